#!/usr/bin/env bash
# Builds the Debian package from a release tree of its own, checks it with lintian, unpacks it into a
# fresh root, checks that every package it depends on is installed here, validates its desktop entry,
# AppStream metainfo and manual pages, and starts both installed programs: tavro-cli for its version,
# the application on a virtual X server until its window is up and its event log says
# "Application started.".
# Usage: test_package.sh SOURCE_DIR BUILD_DIR VERSION
set -euo pipefail

source_dir=$1
build_dir=$2
version=$3

work=$(mktemp -d -t tavro-package.XXXXXX)
app_pid=
xvfb_pid=
# Ends only what this script started; their exit statuses (killed) are not the test's.
cleanup() {
    local pid
    for pid in $app_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Only the two programs are built; the tree is kept between runs, so a second run is incremental.
# -O1: the package is checked for what it installs and that it starts, and CI has two cores to build it.
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG" -DTAVRO_SANITIZE=OFF \
    -DBUILD_TESTING=OFF -DTAVRO_BUILD_TOOLS=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$build_dir" --target tavro tavro-cli
rm -f "$build_dir"/tavro_*.deb
(cd "$build_dir" && cpack -G DEB >/dev/null)
deb=$(find "$build_dir" -maxdepth 1 -name "tavro_${version}_*.deb" | head -n 1)
[ -n "$deb" ] || fail "no tavro_${version}_*.deb in $build_dir"
echo "package: $deb"

[ "$(dpkg-deb -f "$deb" Package)" = tavro ] || fail "package name is $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is $(dpkg-deb -f "$deb" Version)"

depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
for needed in libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6svg6 libqcoro6core libqt6keychain \
    qt6-translations-l10n; do
    grep -q "\b$needed" <<<"$depends" || fail "the dependencies name no $needed"
done
if grep -Eq 'libasan|libubsan' <<<"$depends"; then
    fail "the package was built with sanitizers"
fi

# Each dependency, with its alternatives, must be met by a package installed here.
IFS=',' read -r -a clauses <<<"$depends"
for clause in "${clauses[@]}"; do
    met=
    IFS='|' read -r -a alternatives <<<"$clause"
    for alternative in "${alternatives[@]}"; do
        read -r name relation <<<"$alternative"
        name=${name%%:*}
        installed=$(dpkg-query -W -f='${Status} ${Version}' "$name" 2>/dev/null || true)
        [[ $installed == "install ok installed "* ]] || continue
        if [ -n "${relation:-}" ]; then
            relation=${relation#(}
            relation=${relation%)}
            read -r operator wanted <<<"$relation"
            dpkg --compare-versions "${installed##* }" "$operator" "$wanted" || continue
        fi
        met=yes
        break
    done
    [ -n "$met" ] || fail "dependency not met by the installed packages: $clause"
done

root=$work/root
dpkg -x "$deb" "$root"
metainfo=usr/share/metainfo/app.tavro.Tavro.metainfo.xml
for file in usr/bin/tavro usr/bin/tavro-cli usr/share/applications/tavro.desktop \
    usr/share/icons/hicolor/scalable/apps/tavro.svg "$metainfo" usr/share/man/man1/tavro.1.gz \
    usr/share/man/man1/tavro-cli.1.gz usr/share/bash-completion/completions/tavro-cli \
    usr/share/doc/tavro/copyright usr/share/doc/tavro/changelog.gz; do
    [ -e "$root/$file" ] || fail "the package has no /$file"
done
grep -qx 'Exec=tavro' "$root/usr/share/applications/tavro.desktop" || fail "the desktop entry does not start tavro"
grep -qx 'Icon=tavro' "$root/usr/share/applications/tavro.desktop" || fail "the desktop entry names another icon"

# Debian's conventions, checked with Debian's own tools (installed by scripts/setup.sh), all offline.
desktop-file-validate "$root/usr/share/applications/tavro.desktop" >"$work/desktop.out" 2>&1 ||
    fail "desktop-file-validate: $(cat "$work/desktop.out")"
grep -v ' hint: ' "$work/desktop.out" | grep -q . && fail "desktop-file-validate: $(cat "$work/desktop.out")"
appstreamcli validate --no-net "$root/$metainfo" >"$work/appstream.out" 2>&1 ||
    fail "appstreamcli validate: $(cat "$work/appstream.out")"
newest_release=$(grep -o '<release version="[^"]*"' "$root/$metainfo" | head -n 1 | cut -d'"' -f2)
[ "$newest_release" = "$version" ] || fail "the AppStream metainfo's newest release is $newest_release, not $version"
# The installed manual pages as man shows them: no complaint from groff, and every command of
# tavro-cli --help has its section.
for page in tavro tavro-cli; do
    LC_ALL=C MANWIDTH=100 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" >"$work/$page.man" 2>"$work/$page.man.err" ||
        fail "man -l $page.1.gz: $(cat "$work/$page.man.err")"
    [ ! -s "$work/$page.man.err" ] || fail "man -l $page.1.gz: $(cat "$work/$page.man.err")"
done
for command in scan update history 'settings show' 'settings set'; do
    grep -qx "   tavro-cli $command" "$work/tavro-cli.man" || fail "the manual page has no section for tavro-cli $command"
done
bash -n "$root/usr/share/bash-completion/completions/tavro-cli" || fail "the bash completion is not valid bash"
# Errors and warnings fail (a warning that is right for this package would be overridden with its
# reason: see cmake/TavroPackaging.cmake); what it says below that is shown.
lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian.out" 2>&1 ||
    fail "lintian: $(cat "$work/lintian.out")"
sed 's/^/lintian: /' "$work/lintian.out"

# The programs link the system's Qt: nothing may be missing or come from the build tree.
for program in tavro tavro-cli; do
    libraries=$(ldd "$root/usr/bin/$program")
    grep -q 'not found' <<<"$libraries" && fail "$program misses libraries: $libraries"
    grep -qF "$build_dir" <<<"$libraries" && fail "$program loads libraries from the build tree"
done

cli_version=$(env -u LD_LIBRARY_PATH "$root/usr/bin/tavro-cli" --version)
[ "$cli_version" = "tavro-cli $version" ] || fail "tavro-cli --version printed: $cli_version"
# The desktop program answers --version and --help without any display.
app_version=$(env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/tavro" --version) ||
    fail "tavro --version failed without a display"
[ "$app_version" = "Tavro $version" ] || fail "tavro --version printed: $app_version"
env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/tavro" --help |
    grep -q -- '--event-log' || fail "tavro --help failed without a display"

export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
mkdir -p "$HOME"

# Xvfb chooses a free display number itself and writes it once it listens: a number chosen here
# could be taken by another test's server between the look and the start.
Xvfb -displayfd 5 -nolisten tcp -screen 0 1280x800x24 5>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=
for _ in $(seq 100); do
    [ -s "$work/display" ] && display=:$(tr -d '[:space:]' <"$work/display") && break
    sleep 0.1
done
[ -n "$display" ] || fail "the virtual X server did not start: $(cat "$work/xvfb.log")"
DISPLAY=$display xwininfo -root >/dev/null 2>&1 || fail "the virtual X server did not start: $(cat "$work/xvfb.log")"

log=$work/events.jsonl
env -u LD_LIBRARY_PATH DISPLAY="$display" QT_QPA_PLATFORM=xcb "$root/usr/bin/tavro" --event-log "$log" \
    >"$work/app.out" 2>&1 &
app_pid=$!

window=
started=
for _ in $(seq 300); do
    kill -0 "$app_pid" 2>/dev/null || fail "the application ended: $(cat "$work/app.out")"
    [ -n "$window" ] || window=$(DISPLAY=$display xwininfo -root -tree | grep -E '"Tavro": \(' || true)
    [ -n "$started" ] || started=$(grep -F '"message":"Application started."' "$log" 2>/dev/null || true)
    [ -n "$window" ] && [ -n "$started" ] && break
    sleep 0.1
done
[ -n "$window" ] || fail "no window of the application appeared: $(cat "$work/app.out")"
[ -n "$started" ] || fail "the event log has no \"Application started.\": $(cat "$log" 2>/dev/null)"
echo "window: $window"
echo "started: $started"
echo "package test passed"
