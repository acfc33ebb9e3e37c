#!/bin/sh
# Builds the libFuzzer executables with clang++ and runs each one for a
# bounded time on its seed corpus.
#
#   fuzz/run_fuzzers.sh [BUILD_DIR] [SECONDS_EACH] [TARGET...]
#
# Every target with a corpus in fuzz/corpus/ runs unless targets are named
# (among them key_file and client_stream). RUNS=N runs each for N inputs
# instead of a time.
#
# New inputs go to BUILD_DIR/fuzz/work/<name>/ (the committed corpus is only
# read); crashing inputs to BUILD_DIR/fuzz/crashes/. Exits non-zero when a
# fuzzer finds a fault.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-fuzz}
seconds=${2:-30}
[ $# -ge 2 ] && shift 2 || shift $#
jobs=${JOBS:-4}
runs=${RUNS:-}

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKORVATH_FUZZ=ON -DKORVATH_SANITIZE=ON -DKORVATH_TESTS=OFF
cmake --build "$build" -j "$jobs" --target fuzzers

names=${*:-$(cd "$root/fuzz/corpus" && ls)}
mkdir -p "$build/fuzz/crashes"
status=0
for name in $names; do
    fuzzer="$build/fuzz/fuzz_$name"
    [ -x "$fuzzer" ] || { echo "no fuzzer $fuzzer"; status=1; continue; }
    mkdir -p "$build/fuzz/work/$name"
    max_len=8192
    [ "$name" = key_file ] && max_len=20000 # a whole key file with small tables
    if [ -n "$runs" ]; then
        limit="-runs=$runs"
        echo "== fuzz_$name for $runs inputs"
    else
        limit="-max_total_time=$seconds"
        echo "== fuzz_$name for ${seconds}s"
    fi
    "$fuzzer" "$limit" -max_len="$max_len" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$build/fuzz/crashes/$name-" \
        "$build/fuzz/work/$name" "$root/fuzz/corpus/$name" || status=1
done
exit $status
