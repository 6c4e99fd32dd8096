#!/usr/bin/env bash
# Downloads and unpacks a Debian source package through a private apt state, without changing the
# machine's apt configuration. The deb-src entries are derived from the machine's own apt sources: the
# same URIs, suites and keys, for the release's own suites only (third-party repositories serve no
# sources). Usage: deb-src.sh PACKAGE VERSION DESTINATION_DIRECTORY
set -euo pipefail

package=$1 version=$2 dest=$3
. /etc/os-release
codename=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}

state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
mkdir -p "$state/parts" "$state/lists/partial" "$state/cache/archives/partial"

# deb822 files: each stanza with Types: deb becomes deb-src, keeping only the release's suites.
for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    awk -v c="$codename" '
        function flush() {
            if (types ~ /(^| )deb( |$)/ && enabled != "no" && suites != "") {
                print "Types: deb-src"; print "Suites:" suites
                for (i = 1; i <= n; i++) print lines[i]
                print ""
            }
            types = ""; suites = ""; enabled = ""; n = 0
        }
        /^[[:space:]]*#/ { next }
        /^[[:space:]]*$/ { flush(); next }
        /^Types:/ { types = $0; sub(/^Types:[[:space:]]*/, "", types); next }
        /^Enabled:/ { enabled = tolower($2); next }
        /^Suites:/ {
            for (i = 2; i <= NF; i++)
                if ($i == c || $i == c "-updates" || $i == c "-security") suites = suites " " $i
            next
        }
        { lines[++n] = $0 }
        END { flush() }
    ' "$f"
done >"$state/parts/derived.sources"

# One-line files: "deb [options] URI SUITE COMPONENTS..." lines become deb-src lines.
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] || continue
    awk -v c="$codename" '
        $1 != "deb" { next }
        {
            i = 2
            if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
            s = $(i + 1)
            if (s == c || s == c "-updates" || s == c "-security") { $1 = "deb-src"; print }
        }
    ' "$f"
done >"$state/parts/derived.list"

if ! grep -q . "$state/parts/derived.sources" "$state/parts/derived.list"; then
    echo "deb-src.sh: no apt source for $codename found to derive a deb-src entry from" >&2
    exit 1
fi

apt_opts=(
    -o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$state/parts"
    -o "Dir::State::Lists=$state/lists" -o "Dir::Cache=$state/cache" -o "Debug::NoLocking=true"
    -o "APT::Sandbox::User=root"
)
apt-get "${apt_opts[@]}" -qq update
mkdir -p "$dest"
cd "$dest"
apt-get "${apt_opts[@]}" -qq source --download-only "$package=$version"
dpkg-source -x ./*.dsc >/dev/null
