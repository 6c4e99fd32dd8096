#!/usr/bin/env bash
# Sets up, builds (debug, with sanitizers, once with GCC and once with Clang, the compiler family of the
# macOS build) and runs every test of both inside a private network namespace with only loopback up and
# a private D-Bus session with a fresh, unlocked keyring.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
# TAVRO_TEST_PRESETS chooses the builds (default: both), e.g. TAVRO_TEST_PRESETS=clang.
export TAVRO_TEST_PRESETS=${TAVRO_TEST_PRESETS:-debug clang}
for preset in $TAVRO_TEST_PRESETS; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
done

if [ "$(id -u)" -eq 0 ]; then
    exec unshare -n -- scripts/test-inside-sandbox.sh "$@"
else
    exec unshare -rn -- scripts/test-inside-sandbox.sh "$@"
fi
