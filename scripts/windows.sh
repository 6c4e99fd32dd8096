#!/usr/bin/env bash
# Builds Tavro for 64-bit Windows on this Debian machine and checks the result under Wine:
#  1. installs the cross toolchain, Wine and NSIS (scripts/setup.sh windows);
#  2. prepares the Windows SDK (Qt, QCoro, QtKeychain built with MinGW-w64), reused when cached;
#  3. cross-builds tavro.exe, tavro-cli.exe, the simulator and the core and command-line tests;
#  4. stages the portable zip and the installer in build/windows;
#  5. unless --no-check, runs the checks of scripts/windows/check.sh under Wine in a private network
#     namespace with only loopback up.
# Each step's time is printed at the end. The SDK's variables are those of scripts/windows/sdk.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

check=1
for argument in "$@"; do
    case $argument in
    --no-check) check=0 ;;
    *)
        echo "usage: scripts/windows.sh [--no-check]" >&2
        exit 2
        ;;
    esac
done

build=$root/build/windows
version=$(sed -n 's/^project(Tavro VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
timings=()
step() {
    local name=$1 start=$SECONDS
    shift
    echo "windows: $name ..." >&2
    # In a subshell of its own, not under "if", so that errexit stops the step at its first failure.
    local status=0
    set +e
    (
        set -e
        "$@"
    )
    status=$?
    set -e
    if ((status)); then
        echo "windows: step '$name' failed" >&2
        exit 1
    fi
    timings+=("$(printf '%-12s %6d s' "$name" $((SECONDS - start)))")
}

step setup scripts/setup.sh windows
sdk_output=$(mktemp)
step sdk sh -c 'scripts/windows/sdk.sh >"$1"' sh "$sdk_output"
sdk=$(tail -n 1 "$sdk_output")
rm -f "$sdk_output"

configure() {
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/packaging/windows/mingw-w64-x86_64.cmake" \
        -DCMAKE_FIND_ROOT_PATH="$sdk" -DQT_HOST_PATH=/usr \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DCMAKE_CROSSCOMPILING_EMULATOR=wine -DTAVRO_SANITIZE=OFF >/dev/null
}
# The programs and the tests that check/windows.sh runs; the desktop's widget tests and the
# benchmarks are left to the native build.
targets=(tavro tavro-cli tavro-minersim)
build_all() {
    local tests
    mapfile -t tests < <(scripts/windows/check.sh --list-tests)
    nice -n 10 cmake --build "$build" --target "${targets[@]}" "${tests[@]}"
}
step configure configure
step build build_all
step package scripts/windows/stage.sh "$sdk" "$build" "$version"

if ((check)); then
    if [ "$(id -u)" -eq 0 ]; then
        step check unshare -n -- scripts/windows/check.sh "$sdk" "$build" "$version"
    else
        step check unshare -rn -- scripts/windows/check.sh "$sdk" "$build" "$version"
    fi
fi

echo "windows: built $build/tavro-$version-windows-x64.zip and $build/tavro-$version-windows-x64-setup.exe"
printf 'windows: %s\n' "${timings[@]}"
