#!/usr/bin/env bash
# Checks the Windows build under Wine, inside the private network namespace that scripts/windows.sh
# made (only loopback up: Wine's programs use the host's sockets, so the simulated miners on 127.x.y.z
# are reached and nothing else can be). Every Wine session has a fresh prefix of its own.
#   1. tavro-cli.exe --version from the portable folder;
#   2. the core and command-line test programs built for Windows (the list below; the tests that cannot
#      run under Wine are printed with their reason);
#   3. the simulator's farm (tavro-minersim.exe) scanned and updated by tavro-cli.exe, with the miner
#      password saved in the Windows credential store and read back from it;
#   4. tavro.exe on a virtual X server: a scan from the fleet screen, then a screenshot of it
#      (BUILD_DIR/windows-fleet.png), then the same in Persian, right to left (windows-fleet-fa.png);
#   5. the installer run silently into a fresh prefix, the installed programs started, and the
#      uninstaller run.
# Usage: check.sh SDK BUILD_DIR VERSION | check.sh --list-tests
set -euo pipefail

# The tests built for Windows and run under Wine.
wine_tests=(
    test_async_conventions test_event_log test_app_localizations test_miner_scan_range test_locks
    test_settings test_miner test_miner_manager test_korvel_update test_settings_validator
    test_settings_writer test_korvel_update_cache test_miner_sorbexos test_minersim test_sha256_stream_qt
    test_http_gateway test_safe_flashing test_sha256_digest test_sha256_digest_fallback
    test_miner_probe_sockets test_cli_arguments test_cli_output test_cli_network_scan test_console_input
    test_platform_services test_update_history test_staged_rollout test_application_font test_farm_inventory
    test_inventory_reconciler
)
# The tests that do not run under Wine, and why.
declare -A not_under_wine=(
    [test_cli_program]="stops tavro-cli with kill(SIGINT) and keeps its credentials in a gnome-keyring of its own on D-Bus (POSIX only); step 3 runs the Windows program instead"
    [test_network_tools]="stands in for nslookup, ipconfig and the DNS flush with shell scripts, which Windows cannot run; Wine's own network tools say nothing about a real Windows"
    [test_ping_tool]="the same shell-script stand-ins for the network tools"
    [test_app_update_check]="the same shell-script stand-ins (for the command that opens a URL)"
    [test_settings_without_keyring]="takes the Secret Service away through D-Bus; Windows' credential store cannot be taken away so"
    [test_tavro_shell]="a widget test: the fleet screen is checked under Wine by step 4 instead"
    [test_settings_view]="a widget test: run on Linux with GCC and Clang"
    [test_debug_view]="a widget test: run on Linux with GCC and Clang"
    [test_miner_manager_view]="a widget test: run on Linux with GCC and Clang"
    [test_keyboard_access]="a widget test: run on Linux with GCC and Clang"
    [test_miner_filter_proxy]="the fleet screen's sorting and filtering model, a widget-library test: run on Linux with GCC and Clang"
    [test_update_history_flow]="drives tavro-cli with its credentials in a gnome-keyring on D-Bus (POSIX only) and the desktop's history page (a widget test): run on Linux with GCC and Clang"
    [test_package]="builds and installs the Debian package"
    [test_cli_manual_page]="reads the manual page and bash completion that only the Linux build writes, with man and bash"
    [test_manual_screenshots]="drives the desktop application offscreen for the manual's screenshots: run on Linux with GCC"
    [test_neighbour_link]="makes veth links between Linux network namespaces (ip, unshare) to read the kernel's neighbour table; the Windows table is read by GetIpNetTable2 in the same interface"
    [test_sha256_stream_openssl]="not built for Windows, which has no OpenSSL: the simulator hashes with Qt there (test_sha256_stream_qt)"
)

if [ "${1:-}" = --list-tests ]; then
    printf '%s\n' "${wine_tests[@]}"
    exit 0
fi

sdk=$1 build=$2 version=$3
stage=$build/stage/tavro-$version-windows-x64
work=$(mktemp -d -t tavro-wine.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for prefix in "$work"/prefix-*; do
        [ -d "$prefix" ] && WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

ip link set lo up
if ip -o link show | grep -v ': lo:' | grep -q .; then
    echo "check.sh: refusing to run: the namespace has interfaces other than loopback" >&2
    exit 1
fi

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
failures=0
fail() {
    echo "check.sh: FAILED: $*" >&2
    failures=$((failures + 1))
}
new_prefix() {
    export WINEPREFIX=$work/prefix-$1
    wineboot --init >/dev/null 2>&1
    wineserver -w
}
windows_path() {
    winepath -w "$1" 2>/dev/null
}

# A virtual screen for the window steps; each Wine session starts its own Xvfb-independent desktop.
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$display

# Starts a numbered step, printing how long the one before took.
step_start=$SECONDS step_name=
step() {
    [ -z "$step_name" ] || echo "-- $step_name: $((SECONDS - step_start)) s"
    step_start=$SECONDS step_name=$1
    [ -z "$1" ] || echo "== $1"
}

step "0. a fresh Wine prefix"
new_prefix main

step "1. tavro-cli.exe --version"
version_out=$(wine "$stage/tavro-cli.exe" --version </dev/null | tr -d '\r') || fail "--version exited with $?"
[ "$version_out" = "tavro-cli $version" ] || fail "--version printed \"$version_out\""
echo "$version_out"

step "2. test programs"
for test in "${!not_under_wine[@]}"; do
    echo "not under Wine: $test: ${not_under_wine[$test]}"
done
test_path="$(windows_path "$sdk/bin");$(windows_path "/usr/lib/gcc/x86_64-w64-mingw32/$(x86_64-w64-mingw32-g++-posix -dumpversion)");$(windows_path /usr/x86_64-w64-mingw32/lib)"
plugin_path=$(windows_path "$sdk/plugins")
wineserver -k || true
# A killed wineserver still writes the registry on its way out.
wineserver -w || true
rm -rf "$build/wine-logs"
mkdir -p "$build/wine-logs"
passed=0 failed=0
for test in "${wine_tests[@]}"; do
    program=$(find "$build/tests" -maxdepth 1 -name "$test.exe" | head -n 1)
    if [ -z "$program" ]; then
        fail "$test.exe was not built"
        failed=$((failed + 1))
        continue
    fi
    # Each program in a copy of the fresh prefix: what one test leaves in the registry, the credential
    # store or the profile's folders is never seen by the next.
    rm -rf "$work/prefix-test"
    # Never copy a prefix whose wineserver may still be writing to it (its registry's .tmp files come
    # and go under cp's feet).
    WINEPREFIX=$work/prefix-main wineserver -w 2>/dev/null || true
    cp -a "$work/prefix-main" "$work/prefix-test"
    log=$build/wine-logs/$test.log
    start=$SECONDS
    status=0
    # Qt Test writes to the debugger's output, not to standard output, when there is no console:
    # the log goes to a file instead.
    (cd "$work" && WINEPREFIX=$work/prefix-test WINEPATH="$test_path" QT_PLUGIN_PATH="$plugin_path" \
        QT_QPA_PLATFORM=offscreen timeout 300 wine "$program" -o "$(windows_path "$log"),txt" -maxwarnings 0 \
        </dev/null >"$build/wine-logs/$test.out" 2>&1) || status=$?
    WINEPREFIX=$work/prefix-test wineserver -k 2>/dev/null || true
    WINEPREFIX=$work/prefix-test wineserver -w 2>/dev/null || true
    if ((status == 0)); then
        passed=$((passed + 1))
        echo "passed: $test ($((SECONDS - start)) s)"
    else
        failed=$((failed + 1))
        tr -d '\r' <"$log" 2>/dev/null | grep -E -A3 '^(FAIL|QFATAL|Totals)' | head -n 40 >&2 || true
        ((status != 124)) || echo "$test: timed out after 300 s" >&2
        fail "$test ($((SECONDS - start)) s; log: $log)"
    fi
done
rm -rf "$work/prefix-test"
grep -h '^SKIP' "$build"/wine-logs/test_*.log | tr -d '\r' || true
echo "$passed passed, $failed failed"

step "3. the simulator's farm scanned and updated by tavro-cli.exe"
WINEPATH="$test_path" wine "$build/tools/minersim/tavro-minersim.exe" --miners 4 --first 127.0.7.2 \
    --update-port 8080 --password 'k3y from wine' >"$work/minersim.out" 2>&1 </dev/null &
pids+=($!)
for _ in $(seq 300); do
    grep -q 'Ctrl-C stops' "$work/minersim.out" && break
    sleep 0.1
done
grep -q 'Ctrl-C stops' "$work/minersim.out" || fail "the simulator did not start: $(cat "$work/minersim.out")"
export TAVRO_UPDATE_BASE_URL=http://127.0.0.1:8080
cli() {
    wine "$stage/tavro-cli.exe" "$@" | tr -d '\r'
    return "${PIPESTATUS[0]}"
}
scan=$(cli scan 127.0.7.0/29 --format csv </dev/null) || fail "scan exited with $?"
echo "$scan"
[ "$(grep -c '^127\.0\.7\.' <<<"$scan")" -eq 4 ] || fail "the scan did not list the 4 miners"
printf 'k3y from wine\n' | cli settings set miner_password || fail "saving the password failed"
cli settings show </dev/null | grep -q '^miner_password=\*\*\*\*\*\*\*\*$' || fail "settings show does not mask a saved password"
update=$(cli update 127.0.7.0/29 --all --yes </dev/null) || fail "update exited with $?"
echo "$update"
rescan=$(cli scan 127.0.7.0/29 --format json </dev/null) || fail "the scan after the update exited with $?"
echo "$rescan"
# The version the update said it would install ("address  firmware  new version" lines) is what
# every miner reports afterwards.
new_version=$(awk '$1 ~ /^127\.0\.7\./ && NF == 3 { print $3; exit }' <<<"$update")
[ -n "$new_version" ] || fail "the update named no version to install"
[ "$(grep -c "\"fwVersion\": \"$new_version\"" <<<"$rescan")" -eq 4 ] ||
    fail "the scan after the update does not show the new version $new_version on the 4 miners"

step "4. tavro.exe: a scan on the fleet screen, in English and in Persian"
wine reg add 'HKCU\Software\Tavro\Tavro' /v scan_interval_first /t REG_SZ /d 127.0.7.1 /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Tavro\Tavro' /v scan_interval_last /t REG_SZ /d 127.0.7.8 /f >/dev/null 2>&1
wait_for_log() {
    for _ in $(seq 600); do
        grep -Eq "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}
# fleet_screenshot NAME SCAN_BUTTON_X: starts tavro.exe, scans from the fleet screen and writes
# BUILD_DIR/NAME-start.png and BUILD_DIR/NAME.png.
fleet_screenshot() {
    local name=$1 scan_x=$2 gui_log=$work/$1.jsonl
    wine "$stage/tavro.exe" --event-log "$(windows_path "$work")\\$name.jsonl" >"$work/$name.out" 2>&1 &
    local gui=$!
    pids+=("$gui")
    if ! wait_for_log "$gui_log" '"Application started."'; then
        fail "tavro.exe did not start: $(cat "$work/$name.out")"
        return
    fi
    local window
    window=$(timeout 60 xdotool search --sync --name '^Tavro$' | head -n 1)
    xdotool windowmove "$window" 0 0 windowsize "$window" 1200 760
    sleep 2
    import -window root "$build/$name-start.png"
    xdotool mousemove --window "$window" "$scan_x" "${TAVRO_SCAN_BUTTON_Y:-657}" click 1
    wait_for_log "$gui_log" '"kind":"response".*127\.0\.7\.5' || fail "$name: the fleet screen's scan reached no miner"
    sleep 3
    import -window root "$build/$name.png"
    echo "screenshot: $build/$name.png"
    # Only the program: the simulator goes on serving the next screenshot.
    kill "$gui" 2>/dev/null || true
    wait "$gui" 2>/dev/null || true
}
# At this size "Scan Network" sits at the fleet screen's bottom left, above the navigation bar
# (measured on the Linux build; windows-fleet-start.png shows where it is under Wine); right to left,
# at the bottom right.
fleet_screenshot windows-fleet "${TAVRO_SCAN_BUTTON_X:-85}"
wine reg add 'HKCU\Software\Tavro\Tavro' /v language /t REG_SZ /d fa /f >/dev/null 2>&1
fleet_screenshot windows-fleet-fa $((1200 - ${TAVRO_SCAN_BUTTON_X:-85}))
wineserver -k || true

step "5. the installer, silently, into a fresh prefix"
new_prefix install
wine "$build/tavro-$version-windows-x64-setup.exe" /S
wineserver -w
user_dir=$WINEPREFIX/drive_c/users/${USER:-$(id -un)}
installed=$user_dir/AppData/Local/Programs/Tavro
[ -f "$installed/tavro.exe" ] || fail "the installer put no tavro.exe in $installed"
[ -f "$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Tavro.lnk" ] ||
    fail "the installer made no Start-menu shortcut"
installed_version=$(wine "$installed/tavro-cli.exe" --version </dev/null | tr -d '\r') || true
[ "$installed_version" = "tavro-cli $version" ] || fail "the installed tavro-cli printed \"$installed_version\""
wine "$installed/tavro.exe" --event-log 'C:\installed.jsonl' >"$work/installed.out" 2>&1 &
pids+=($!)
wait_for_log "$WINEPREFIX/drive_c/installed.jsonl" '"Application started."' ||
    fail "the installed tavro.exe did not start: $(cat "$work/installed.out")"
wineserver -k || true
wine "$installed/uninstall.exe" /S
wineserver -w
sleep 2
[ ! -e "$installed/tavro.exe" ] || fail "the uninstaller left tavro.exe behind"

step ""
if ((failures)); then
    echo "check.sh: $failures check(s) failed" >&2
    exit 1
fi
echo "check.sh: every check passed"
