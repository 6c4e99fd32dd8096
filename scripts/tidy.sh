#!/usr/bin/env bash
# Runs clang-tidy 16 with the repository's .clang-tidy over every C++ source of the project, using the
# compile commands of the Clang build (configured here when missing). Fails on any finding. A finding
# that is right to keep is justified in place with a NOLINT comment that names the check and says why.
#   scripts/tidy.sh [file-regex]     e.g. scripts/tidy.sh 'src/core/miner/'
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh lint
[ -f build/clang/compile_commands.json ] || cmake --preset clang >/dev/null
# Generated sources (moc) must exist for the files that include them.
mapfile -t autogen < <(ninja -C build/clang -t targets all | sed -n 's/^\([A-Za-z0-9_.-]*_autogen\): phony$/\1/p')
nice -n 10 cmake --build --preset clang --target "${autogen[@]}" >/dev/null

# Our own sources only, never the generated ones under build/.
filter=${1:-"^$PWD/(src|tools|bench|tests)/"}
nice -n 10 run-clang-tidy-16 -quiet -p build/clang -j "$(nproc)" -clang-tidy-binary clang-tidy-16 "$filter"
