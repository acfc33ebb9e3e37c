#!/usr/bin/env bash
# Every C++ source of the project is in the project's own .clang-format style.
# Names each file that differs and the command that mends it.
set -u
root="${1:?usage: check_format.sh SOURCE_DIR}"
cd "$root" || exit 2
if ! command -v clang-format >/dev/null 2>&1; then
    echo "clang-format is not installed (Debian package clang-format)"
    exit 1
fi
bad=0
while IFS= read -r -d '' file; do
    if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
        echo "not formatted: $file (fix: clang-format -i $file, or make format)"
        bad=$((bad + 1))
    fi
done < <(find src client master tools tests bench fuzz \( -name '*.cpp' -o -name '*.h' \) -print0 2>/dev/null | sort -z)
if [ "$bad" -ne 0 ]; then
    echo "$bad file(s) differ from .clang-format"
    exit 1
fi
echo "every source file matches .clang-format"
