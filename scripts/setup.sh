#!/usr/bin/env bash
# Installs, when missing, every Debian package that the build, the tests and the demo need.
# Idempotent and quiet when nothing is missing.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-tools-dev-tools qt6-translations-l10n qt6-httpserver-dev
    qt6-svg-dev qt6-image-formats-plugins libqt6svg6
    libqt6sql6-sqlite
    qcoro-qt6-dev qtkeychain-qt6-dev libssl-dev
    gnome-keyring dbus dbus-user-session dbus-x11 libsecret-tools
    iproute2 util-linux bsdutils xvfb xauth x11-apps x11-utils imagemagick
    fonts-wqy-microhei fonts-dejavu-core
    dpkg-dev file ccache
    clang libclang-rt-dev clang-format
    libgl-dev
    # What the demo uses beside the build: the browser opener for a miner's page and nslookup for the
    # network tools' look-up (without them the application starts with a notice).
    xdg-utils bind9-dnsutils
    # The package test's checks of the Debian conventions, and the manual page and shell completion
    # that the tests read.
    lintian appstream desktop-file-utils man-db groff-base bash-completion
)

# Extra groups: "bench" adds the tools the benchmarks compare against; "lint" the static analyser of
# scripts/tidy.sh; "windows" the cross toolchain,
# the tools that build the Windows SDK from source (tclsh makes SQLite's single-file source, curl
# fetches release archives), Wine and its fonts to run the result, the font shipped with the
# Windows build, and NSIS for the installer.
for group in "$@"; do
    case $group in
    bench) packages+=(nmap curl time bc nftables) ;;
    # clang-tidy 16: the first of Debian's with the check for reference parameters of coroutines.
    lint) packages+=(clang-tidy-16) ;;
    windows)
        packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 dpkg-dev tcl curl
            wine wine64 fonts-wine fonts-dejavu-core nsis xvfb xauth xdotool imagemagick)
        ;;
    *) echo "setup.sh: unknown group $group" >&2; exit 2 ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
