#!/usr/bin/env bash
# Takes the user's manual's screenshots (docs/screenshots/*.png) again from the real application on a
# simulated farm: builds the debug preset's screenshot program and runs it in the test command's
# sandbox (a private network namespace with only loopback up, its own D-Bus session and keyring,
# offscreen), then stores each picture with a palette of 256 colours to keep the files small. Fails,
# naming the screen, when one cannot be captured.
#
# scripts/screenshots.sh [FOLDER]     (default docs/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
folder=${1:-docs/screenshots}

scripts/setup.sh
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
cmake --preset debug >/dev/null
cmake --build --preset debug --target tavro-manual-screens

taken=$(mktemp -d -t tavro-screens.XXXXXX)
trap 'rm -rf "$taken"' EXIT
unshare_args=(-rn)
[ "$(id -u)" -eq 0 ] && unshare_args=(-n)
TAVRO_MANUAL_SCREENS_DIR=$taken TAVRO_MANUAL_SCREENS_FULL=1 TAVRO_TEST_PRESETS=debug \
    unshare "${unshare_args[@]}" -- scripts/test-inside-sandbox.sh -R '^test_manual_screenshots$' --output-on-failure

mkdir -p "$folder"
count=0
for png in "$taken"/*.png; do
    [ -e "$png" ] || break
    convert "$png" -strip -colors 256 "PNG8:$folder/$(basename "$png")"
    count=$((count + 1))
done
[ "$count" -gt 0 ] || { echo "screenshots.sh: no screen was captured" >&2; exit 1; }
echo "screenshots.sh: $count screens in $folder"
