#!/usr/bin/env bash
# Stages the cross-built programs with everything they load into a portable folder, then packs it as
# a zip and as a per-user NSIS installer. Usage: stage.sh SDK BUILD_DIR VERSION
# Writes BUILD_DIR/tavro-VERSION-windows-x64.zip and BUILD_DIR/tavro-VERSION-windows-x64-setup.exe.
set -euo pipefail

sdk=$1 build=$2 version=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
name=tavro-$version-windows-x64
stage=$build/stage/$name
triplet=x86_64-w64-mingw32

# The plugins the programs load: the window system, the styles, TLS through Schannel, SVG images
# and icons, the icon format, and SQLite for the update history.
plugins=(
    platforms/qwindows.dll
    styles/qwindowsvistastyle.dll
    tls/qschannelbackend.dll tls/qcertonlybackend.dll
    imageformats/qsvg.dll imageformats/qico.dll
    iconengines/qsvgicon.dll
    sqldrivers/qsqlite.dll
)
# Qt's own texts for the interface's five languages (Chinese in both scripts).
qt_languages=(en ru fa zh_CN zh_TW es)
# Where the DLLs the programs import are looked for; any other import is part of Windows.
dll_dirs=("$sdk/bin" "/usr/lib/gcc/$triplet/$($triplet-g++-posix -dumpversion)" "/usr/$triplet/lib")

rm -rf "$build/stage"
mkdir -p "$stage/plugins" "$stage/translations"
cp "$build/src/app/tavro.exe" "$build/src/cli/tavro-cli.exe" "$stage/"
for plugin in "${plugins[@]}"; do
    mkdir -p "$stage/plugins/$(dirname "$plugin")"
    cp "$sdk/plugins/$plugin" "$stage/plugins/$plugin"
done
for language in "${qt_languages[@]}"; do
    cp "/usr/share/qt6/translations/qtbase_$language.qm" "$stage/translations/"
done
# Qt finds its plugins and translations beside the programs, wherever the folder is put.
printf '[Paths]\nPrefix = .\nPlugins = plugins\nTranslations = translations\n' >"$stage/qt.conf"
cp "$root/resources/icons/LICENSE" "$stage/LICENSE.icons.txt"
# The interface's font where Windows has none of its own (as under Wine): DejaVu Sans, which also
# has the Persian letters. The program loads what it finds in "fonts".
mkdir -p "$stage/fonts"
cp /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf "$stage/fonts/"
cp /usr/share/doc/fonts-dejavu-core/copyright "$stage/LICENSE.fonts.txt"

# Every DLL that a program or plugin imports, and those that they import in turn.
imports() {
    "$triplet-objdump" -p "$1" | awk '/DLL Name:/ { print $3 }'
}
pending=("$stage"/*.exe)
while IFS= read -r -d '' plugin; do pending+=("$plugin"); done < <(find "$stage/plugins" -name '*.dll' -print0)
declare -A seen=()
while ((${#pending[@]})); do
    file=${pending[0]}
    pending=("${pending[@]:1}")
    while IFS= read -r dll; do
        key=${dll,,}
        [ -z "${seen[$key]:-}" ] || continue
        seen[$key]=1
        for dir in "${dll_dirs[@]}"; do
            if [ -f "$dir/$dll" ]; then
                cp "$dir/$dll" "$stage/"
                pending+=("$stage/$dll")
                break
            fi
        done
    done < <(imports "$file")
done
find "$stage" -name '*.exe' -o -name '*.dll' | xargs "$triplet-strip" --strip-unneeded

rm -f "$build/$name.zip"
(cd "$build/stage" && cmake -E tar cf "$build/$name.zip" --format=zip "$name")
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$build/$name-setup.exe" \
    -DICON="$root/packaging/windows/tavro.ico" "$root/packaging/windows/tavro.nsi"
