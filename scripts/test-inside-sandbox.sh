#!/usr/bin/env bash
# Second stage of scripts/test.sh, already inside the private network namespace.
set -euo pipefail
cd "$(dirname "$0")/.."

ip link set lo up
if ip -o link show | grep -v ': lo:' | grep -q .; then
    echo "refusing to run tests: the namespace has interfaces other than loopback" >&2
    exit 1
fi

if [ -z "${TAVRO_IN_DBUS_SESSION:-}" ]; then
    export TAVRO_IN_DBUS_SESSION=1
    exec dbus-run-session -- "$0" "$@"
fi

sandbox=$(mktemp -d -t tavro-test.XXXXXX)
keyring_pid=
cleanup() {
    [ -n "$keyring_pid" ] && kill "$keyring_pid" 2>/dev/null
    rm -rf "$sandbox"
}
trap cleanup EXIT
export XDG_DATA_HOME="$sandbox/data" XDG_CONFIG_HOME="$sandbox/config" XDG_CACHE_HOME="$sandbox/cache"
export XDG_RUNTIME_DIR="$sandbox/runtime" HOME="$sandbox/home"
mkdir -p "$XDG_DATA_HOME/keyrings" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$HOME"
chmod 700 "$XDG_RUNTIME_DIR"

# A fresh keyring folder each run, unlocked with a throwaway password.
password="tavro-test-$RANDOM$RANDOM"
printf '%s' "$password" | gnome-keyring-daemon --foreground --unlock --components=secrets >"$sandbox/keyring.out" 2>&1 &
keyring_pid=$!
for _ in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
        break
    fi
    sleep 0.1
done

export QT_QPA_PLATFORM=offscreen
# Leaks are errors; tests/lsan.supp lists the libraries' own, each with its reason.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The builds named (scripts/test.sh gives one at a time); all run even when one has failures.
status=0
for preset in ${TAVRO_TEST_PRESETS:-debug clang}; do
    echo "== tests of the $preset build"
    # Side by side: tests that bind the same loopback block or use the keyring hold a lock (tests/CMakeLists.txt).
    ctest --preset "$preset" --parallel "$(nproc)" "$@" || status=$?
done
exit "$status"
