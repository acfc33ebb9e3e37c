#!/bin/sh
# Instructions the interpreter executes per loop iteration of one workload of
# bench_interpreter, counted by callgrind: a stable figure on a noisy machine.
# Usage: bench/interpreter_instructions.sh <bench_interpreter> <arith|vector|calls|fields>
set -e
bench=$1
workload=$2
out=$(mktemp)
trap 'rm -f "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect='PR_ExecuteProgram*' \
    "$bench" --benchmark_filter="korvath/$workload\$" --benchmark_min_time=0.01 >/dev/null 2>&1
# Each top-level call runs 5000 loop iterations (LOOP_ITERATIONS).
callgrind_annotate --inclusive=yes --tree=caller "$out" | awk -v w="$workload" '
    /< .*BM_Korvath/ {
        gsub(",", "", $1); calls = $0; sub(/.*\(/, "", calls); sub(/x\).*/, "", calls)
        printf "%s: %d instructions in %d calls, %.1f per loop iteration\n", w, $1, calls, $1 / (calls * 5000)
    }'
