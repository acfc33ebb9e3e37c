#!/bin/sh
# Every registered test is named by words: a parameterized case numbered
# (".../3") or carrying its parameter's bytes ("GetParam() = ...") needs a name
# (tests/support/case_names.h).
# Usage: check_test_names.sh BUILD_DIR
cd "$1" || exit 2
names=$(ctest -N) || exit 2
bad=$(printf '%s\n' "$names" | grep -E '^ *Test +#[0-9]+: ' | grep -E '/[0-9]+$|GetParam|TypeParam')
if [ -n "$bad" ]; then
    echo "tests not named by words:"
    printf '%s\n' "$bad"
    exit 1
fi
count=$(printf '%s\n' "$names" | grep -cE '^ *Test +#[0-9]+: ')
[ "$count" -gt 0 ] || { echo "no tests listed in $1"; exit 1; }
echo "$count test names checked"
