#!/usr/bin/env bash
# Sets up, builds (release) and starts the application. With --demo first, starts it on a simulated
# farm instead, in an isolated profile (scripts/demo.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--demo" ]; then
    shift
    exec scripts/demo.sh "$@"
fi

scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target tavro tavro-cli

exec build/release/src/app/tavro "$@"
