#!/usr/bin/env bash
# Sets up, builds (debug, with sanitizers, once with GCC and once with Clang, the compiler family of the
# macOS build) and runs every test of both inside a private network namespace with only loopback up and
# a private D-Bus session with a fresh, unlocked keyring.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each step's time is printed at the end (the README's table of step times comes from it).
steps=()
step_started=$SECONDS
step_done() {
    steps+=("$(printf '%-28s %4d s' "$1" $((SECONDS - step_started)))")
    step_started=$SECONDS
}

scripts/setup.sh
step_done "setup"
# A formatting difference fails the run, after every test has run.
format_status=0
scripts/format.sh --check || format_status=1
step_done "format check"
# TAVRO_TEST_PRESETS chooses the builds (default: both), e.g. TAVRO_TEST_PRESETS=clang.
export TAVRO_TEST_PRESETS=${TAVRO_TEST_PRESETS:-debug clang}
# One compiler cache for every clone on this machine (CI's clean clones included): paths below the
# clone's folder are hashed relative to it.
# Debug info keeps the folder it was built in, so the folder is left out of the hash.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
command -v ccache >/dev/null && ccache --zero-stats >/dev/null
for preset in $TAVRO_TEST_PRESETS; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    step_done "build ($preset)"
done

# Each build's tests run in a sandbox of their own: a fresh namespace, D-Bus session and keyring, so
# that what one suite stored (a miner password) is not there when the other starts. The suites run
# side by side: most tests wait on their fake peers, so two suites share the cores well, and
# addresses, ports and locks are private to each namespace. Every line says which build it is
# from. Both run to their end even when one has failures, so that one run shows all of them.
unshare_args=(-rn)
[ "$(id -u)" -eq 0 ] && unshare_args=(-n)
status=0
suites=()
for preset in $TAVRO_TEST_PRESETS; do
    (TAVRO_TEST_PRESETS=$preset unshare "${unshare_args[@]}" -- scripts/test-inside-sandbox.sh "$@" 2>&1 |
        sed -u "s/^/[$preset] /") &
    suites+=($!)
done
for suite in "${suites[@]}"; do
    wait "$suite" || status=$?
done
step_done "tests ($(echo $TAVRO_TEST_PRESETS | sed 's/ / + /g'), side by side)"
printf '%s\n' "Step times:" "${steps[@]}"
if command -v ccache >/dev/null; then
    ccache --print-stats | awk -F'\t' '
        $1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { hits += $2 }
        $1 == "cache_miss" { misses += $2 }
        END { total = hits + misses; printf "ccache: %d hits of %d compilations (%.0f %%)\n", hits, total, total ? 100 * hits / total : 0 }'
fi
((status)) || status=$format_status
exit "$status"
