#!/usr/bin/env bash
# Sets up, builds (debug, with sanitizers) and runs every test inside a private network namespace
# with only loopback up and a private D-Bus session with a fresh, unlocked keyring.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset debug >/dev/null
cmake --build --preset debug

if [ "$(id -u)" -eq 0 ]; then
    exec unshare -n -- scripts/test-inside-sandbox.sh "$@"
else
    exec unshare -rn -- scripts/test-inside-sandbox.sh "$@"
fi
