#!/usr/bin/env bash
# Formats every C++ file of the project with the repository's .clang-format; with --check, changes
# nothing and fails when a file differs from its formatted form (the test command runs that).
# The formatter is Debian 12's clang-format 14: other versions format some constructs differently.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
case ${1:-} in
--check) check=1 ;;
"") ;;
*)
    echo "usage: scripts/format.sh [--check]" >&2
    exit 2
    ;;
esac

formatter=$(command -v clang-format-14 || command -v clang-format || true)
[ -n "$formatter" ] || {
    echo "format: clang-format is not installed (scripts/setup.sh)" >&2
    exit 1
}
mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'tools/*.cpp' 'tools/*.h' \
    'bench/*.cpp' 'bench/*.h')
if ((check)); then
    if ! "$formatter" --dry-run -Werror "${files[@]}" 2>/tmp/tavro-format.$$; then
        grep -E '^[^ ].*: (error|warning):' /tmp/tavro-format.$$ | sed 's/:[0-9]*:[0-9]*: .*//' | sort -u >&2
        rm -f /tmp/tavro-format.$$
        echo "format: the files above differ from their formatted form; run scripts/format.sh" >&2
        exit 1
    fi
    rm -f /tmp/tavro-format.$$
    echo "format: ${#files[@]} files as formatted" >&2
else
    "$formatter" -i "${files[@]}"
fi
