#!/bin/sh
# Builds the libFuzzer executables with clang++ and runs each one for a
# bounded time on its seed corpus.
#
#   fuzz/run_fuzzers.sh [BUILD_DIR] [SECONDS_EACH] [TARGET...]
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
    echo "== fuzz_$name for ${seconds}s"
    "$fuzzer" -max_total_time="$seconds" -max_len=8192 -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$build/fuzz/crashes/$name-" \
        "$build/fuzz/work/$name" "$root/fuzz/corpus/$name" || status=1
done
exit $status
