#!/usr/bin/env bash
# Builds the Windows SDK that the cross build links against: Qt's qtbase and qtsvg, QCoro and QtKeychain,
# compiled with Debian's MinGW-w64 into one prefix. The SDK is cached outside the source tree under a key
# made of the versions and of this recipe's revision. It is built in a work folder next to it and moved
# into place only when every step has passed, so a broken SDK is never reused; an interrupted build
# resumes at the step that did not finish. Prints the SDK's path as its last line.
#
#   TAVRO_SDK_CACHE       where SDKs are kept (default: ${XDG_CACHE_HOME:-$HOME/.cache}/tavro-sdk)
#   TAVRO_QCORO_SRC       a QCoro 0.8.0 source folder; without it the release archive is downloaded
#   TAVRO_QTKEYCHAIN_SRC  a QtKeychain 0.13.2 source folder; likewise
#   TAVRO_QTSVG_SRC       a qtsvg 6.4.2 source folder; likewise
#   TAVRO_SDK_JOBS        parallel compile jobs (default: the number of cores)
#   TAVRO_SDK_NICE        the compilers' niceness (default: 19, the build mostly waits for the CPU)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

# Bump when a configure option changes, so that an SDK built with the old options is not taken.
recipe=1
qcoro_version=0.8.0
qtkeychain_version=0.13.2
qtsvg_version=6.4.2
qcoro_url=https://github.com/danvratil/qcoro/archive/refs/tags/v$qcoro_version.tar.gz
qcoro_sha256=28f90d817f42352084242f7a1ff090c5cff92359e4dbecea8f04d39ebcf630f8
qtkeychain_url=https://github.com/frankosterfeld/qtkeychain/archive/v$qtkeychain_version.tar.gz
qtkeychain_sha256=20beeb32de7c4eb0af9039b21e18370faf847ac8697ab3045906076afbc4caa5
qtsvg_url=https://download.qt.io/archive/qt/6.4/$qtsvg_version/submodules/qtsvg-everywhere-src-$qtsvg_version.tar.xz
qtsvg_sha256=b746af3cb1793621d8ed7eae38d9ad5a15541dc2742031069f2ae3fe87590314

die() {
    echo "windows sdk: $*" >&2
    exit 1
}

installed_version() {
    dpkg-query -W -f='${Version}' "$1" 2>/dev/null || true
}

# The target qtbase must be the host's version: its moc, rcc and uic generate the target's code.
qtbase_deb=$(installed_version qt6-base-dev)
[ -n "$qtbase_deb" ] || die "qt6-base-dev is not installed (scripts/setup.sh windows)"
qt_version=${qtbase_deb%%+*}
[ "$qt_version" = "$qtsvg_version" ] || die "the host's Qt is $qt_version; this recipe builds qtsvg $qtsvg_version"
# Debian's qtbase source leaves out the bundled SQLite; the SQL driver gets it from Debian's sqlite3 source.
sqlite_deb=$(installed_version libsqlite3-0)
[ -n "$sqlite_deb" ] || sqlite_deb=$(apt-cache policy libsqlite3-0 | awk '/Candidate:/ { print $2 }')
[ -n "$sqlite_deb" ] || die "no version of sqlite3 known to apt"
command -v x86_64-w64-mingw32-g++-posix >/dev/null || die "MinGW-w64 is not installed (scripts/setup.sh windows)"
gcc_version=$(x86_64-w64-mingw32-g++-posix -dumpfullversion)

key="qt$qt_version-svg$qtsvg_version-qcoro$qcoro_version-keychain$qtkeychain_version-sqlite${sqlite_deb%%-*}"
key="$key-mingw$gcc_version-r$recipe"
cache=${TAVRO_SDK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tavro-sdk}
sdk=$cache/$key
if [ -f "$sdk/tavro-sdk.complete" ]; then
    echo "windows sdk: reusing $sdk" >&2
    echo "$sdk"
    exit 0
fi

work=$cache/$key.partial
prefix=$work/prefix
mkdir -p "$work/stamps" "$work/logs" "$work/src" "$work/build"
jobs=${TAVRO_SDK_JOBS:-$(nproc)}
niceness=${TAVRO_SDK_NICE:-19}
toolchain=$root/packaging/windows/mingw-w64-x86_64.cmake
timings=$work/logs/timings.txt

# Runs one named step once: its output goes to its own log, its time to the timings; a failure names
# the step and shows the end of its log.
step() {
    local name=$1 start=$SECONDS
    shift
    if [ -f "$work/stamps/$name" ]; then
        echo "windows sdk: $name: done before" >&2
        return
    fi
    echo "windows sdk: $name ..." >&2
    # In a subshell of its own, not under "if", so that errexit stops the step at its first failure.
    local status=0
    set +e
    (
        set -e
        "$@"
    ) >"$work/logs/$name.log" 2>&1
    status=$?
    set -e
    if ((status)); then
        tail -n 40 "$work/logs/$name.log" >&2
        die "step '$name' failed (log: $work/logs/$name.log)"
    fi
    printf '%-24s %6d s\n' "$name" $((SECONDS - start)) | tee -a "$timings" >&2
    touch "$work/stamps/$name"
}

# A source folder from the variable, or the release archive checked against its SHA-256.
source_dir() {
    local name=$1 given=$2 url=$3 sha=$4 dest=$work/src/$1
    rm -rf "$dest"
    mkdir -p "$dest"
    if [ -n "$given" ]; then
        [ -f "$given/CMakeLists.txt" ] || {
            echo "$given is not a source folder of $name"
            return 1
        }
        cp -a "$given/." "$dest/"
    else
        local archive=$work/src/$(basename "$url")
        curl -fL --retry 3 -o "$archive" "$url"
        echo "$sha  $archive" | sha256sum -c -
        tar -xf "$archive" -C "$dest" --strip-components=1
    fi
}

cmake_target() {
    cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_FIND_ROOT_PATH="$prefix" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake "$@"
}

qtbase_source() {
    local src=$work/src/qtbase-deb
    rm -rf "$src"
    "$here/deb-src.sh" qt6-base "$qtbase_deb" "$src"
    rm -rf "$work/src/qtbase"
    mv "$src"/qt6-base-*/ "$work/src/qtbase"
}

sqlite_amalgamation() {
    local src=$work/src/sqlite-deb out=$work/build/sqlite
    rm -rf "$src" "$out"
    "$here/deb-src.sh" sqlite3 "$sqlite_deb" "$src"
    mkdir -p "$out"
    (cd "$out" && "$src"/sqlite3-*/configure --disable-tcl && make sqlite3.c)
    mkdir -p "$work/src/qtbase/src/3rdparty/sqlite"
    cp "$out/sqlite3.c" "$out/sqlite3.h" "$out/sqlite3ext.h" "$work/src/qtbase/src/3rdparty/sqlite/"
}

# wintab.h is not in Debian's source (tablet events off); OpenGL stays on, as the Windows platform
# plugin needs it (configure picks dynamic OpenGL); TLS is Schannel's, so no OpenSSL is needed.
qtbase_configure() {
    cmake_target -S "$work/src/qtbase" -B "$work/build/qtbase" \
        -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
        -DFEATURE_tabletevent=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF \
        -DFEATURE_openssl=OFF -DFEATURE_schannel=ON \
        -DFEATURE_sql=ON -DFEATURE_sql_sqlite=ON -DFEATURE_system_sqlite=OFF \
        -DFEATURE_sql_odbc=OFF -DFEATURE_sql_psql=OFF -DFEATURE_sql_mysql=OFF
}

build_install() {
    nice -n "$niceness" cmake --build "$1" --parallel "$jobs" && cmake --install "$1"
}

qtsvg_all() {
    source_dir qtsvg "${TAVRO_QTSVG_SRC:-}" "$qtsvg_url" "$qtsvg_sha256"
    cmake_target -S "$work/src/qtsvg" -B "$work/build/qtsvg" -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
    build_install "$work/build/qtsvg"
}

qcoro_all() {
    source_dir qcoro "${TAVRO_QCORO_SRC:-}" "$qcoro_url" "$qcoro_sha256"
    cmake_target -S "$work/src/qcoro" -B "$work/build/qcoro" -DUSE_QT_VERSION=6 -DBUILD_SHARED_LIBS=ON \
        -DQCORO_BUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DQCORO_WITH_QTQUICK=OFF -DQCORO_WITH_QML=OFF \
        -DQCORO_WITH_QTWEBSOCKETS=OFF -DQCORO_WITH_QTDBUS=OFF
    build_install "$work/build/qcoro"
}

qtkeychain_all() {
    source_dir qtkeychain "${TAVRO_QTKEYCHAIN_SRC:-}" "$qtkeychain_url" "$qtkeychain_sha256"
    cmake_target -S "$work/src/qtkeychain" -B "$work/build/qtkeychain" -DBUILD_WITH_QT6=ON \
        -DBUILD_TRANSLATIONS=OFF -DBUILD_TEST_APPLICATION=OFF -DBUILD_SHARED_LIBS=ON
    build_install "$work/build/qtkeychain"
}

step qtbase-source qtbase_source
step sqlite-amalgamation sqlite_amalgamation
step qtbase-configure qtbase_configure
step qtbase-build build_install "$work/build/qtbase"
step qtsvg qtsvg_all
step qcoro qcoro_all
step qtkeychain qtkeychain_all

cp "$timings" "$prefix/tavro-sdk.timings"
echo "$key" >"$prefix/tavro-sdk.complete"
rm -rf "$sdk"
mv "$prefix" "$sdk"
rm -rf "$work"
echo "windows sdk: built $sdk" >&2
echo "$sdk"
