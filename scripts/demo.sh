#!/usr/bin/env bash
# The application on a simulated farm, end to end, without a miner: builds the release preset, then
# inside a private network namespace with only loopback up starts tavro-minersim (30 miners of three
# models, a few other web hosts, one silent host, the maker's update host) and starts Tavro on it in
# an isolated profile: its own preferences with the scan range set to the simulated farm, its own
# download cache, its own keyring. Nothing leaves the machine and the user's own profile is untouched.
#
# scripts/demo.sh [TAVRO ARGUMENTS...]
# Environment: TAVRO_DEMO_MINERS (30), TAVRO_DEMO_DELAY_MS (250, before every answer of the farm, so
# that the progress can be followed), TAVRO_DEMO_KEEP (a folder: keep the profile and the logs there).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${TAVRO_DEMO_STAGE:-}" ]; then
    scripts/setup.sh
    cmake --preset release >/dev/null
    cmake --build --preset release --target tavro tavro-minersim
    # A private network namespace: the farm's addresses exist only in it, and no scan can leave it.
    export TAVRO_DEMO_STAGE=namespace
    if [ "$(id -u)" -eq 0 ]; then
        exec unshare -n -- "$0" "$@"
    else
        exec unshare -rn -- "$0" "$@"
    fi
fi

if [ "$TAVRO_DEMO_STAGE" = namespace ]; then
    ip link set lo up
    if ip -o link show | grep -v ': lo:' | grep -q .; then
        echo "demo.sh: refusing to start: the namespace has interfaces other than loopback" >&2
        exit 1
    fi
    # Paths the display needs, taken before the profile replaces HOME and XDG_RUNTIME_DIR.
    export XAUTHORITY="${XAUTHORITY:-$HOME/.Xauthority}"
    if [ -n "${WAYLAND_DISPLAY:-}" ] && [ "${WAYLAND_DISPLAY#/}" = "$WAYLAND_DISPLAY" ]; then
        export WAYLAND_DISPLAY="${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/$WAYLAND_DISPLAY"
    fi
    # The demo's own D-Bus session, so that its keyring is its own.
    export TAVRO_DEMO_STAGE=session
    exec dbus-run-session -- "$0" "$@"
fi

bin=build/release
profile=${TAVRO_DEMO_KEEP:-$(mktemp -d -t tavro-demo.XXXXXX)}
mkdir -p "$profile"
sim_pid=
keyring_pid=
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    [ -n "$keyring_pid" ] && kill "$keyring_pid" 2>/dev/null
    [ -n "${TAVRO_DEMO_KEEP:-}" ] || rm -rf "$profile"
}
trap cleanup EXIT

export HOME="$profile/home" XDG_CONFIG_HOME="$profile/config" XDG_CACHE_HOME="$profile/cache"
export XDG_DATA_HOME="$profile/data" XDG_RUNTIME_DIR="$profile/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/Tavro" "$XDG_CACHE_HOME" "$XDG_DATA_HOME/keyrings" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# A fresh keyring for the miner password, unlocked with a throwaway password.
printf '%s' "tavro-demo-$RANDOM$RANDOM" |
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$profile/keyring.out" 2>&1 &
keyring_pid=$!
for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && break
    sleep 0.1
done

"$bin/tools/minersim/tavro-minersim" --miners "${TAVRO_DEMO_MINERS:-30}" --first 127.0.1.2 \
    --model "KX19 Pro" --model "KX21" --model "KX17 Hydro" --web-hosts 3 --silent-hosts 1 \
    --image-size $((8 * 1024 * 1024)) --delay-ms "${TAVRO_DEMO_DELAY_MS:-250}" >"$profile/minersim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 300); do
    grep -q 'Ctrl-C stops' "$profile/minersim.out" && break
    kill -0 "$sim_pid" 2>/dev/null || { cat "$profile/minersim.out" >&2; exit 1; }
    sleep 0.1
done
cat "$profile/minersim.out"

TAVRO_UPDATE_BASE_URL=$(sed -n 's/^  TAVRO_UPDATE_BASE_URL=//p' "$profile/minersim.out")
range=$(sed -n 's/^Scan range: \(.*\)\. Ctrl-C stops\.$/\1/p' "$profile/minersim.out")
first=${range%% - *}
last=${range##* - }
case "$first $last" in
127.*" "127.*) ;;
*)
    echo "demo.sh: the farm is not on loopback: \"$range\"" >&2
    exit 1
    ;;
esac
export TAVRO_UPDATE_BASE_URL

# The profile's preferences: the scan range of the farm, written before the first start so that no
# scan ever covers the default range.
cat >"$XDG_CONFIG_HOME/Tavro/Tavro.conf" <<EOF
[General]
scan_interval_first=$first
scan_interval_last=$last
EOF

echo "Tavro: scan range $first - $last, update host $TAVRO_UPDATE_BASE_URL, profile $profile"
echo "Event log: $profile/events.jsonl"
"$bin/src/app/tavro" --event-log "$profile/events.jsonl" "$@"
