#!/usr/bin/env bash
# The Debian package as CPack makes it from a built tree: its name, its fields
# (architecture, dependencies from the libraries the plug-in links, a
# description), its files (the bundle in /usr/lib/lv2/velmorra.lv2, the
# licence and changelog where Debian keeps them, nothing else), and lintian
# reporting no error. For the build machine's own architecture it is also
# installed with dpkg, found by lv2ls, played through lv2apply, and removed
# again, leaving nothing behind.
#
# dpkg installs it into a root folder of the test's own (dpkg --root), whose
# package database starts as a copy of the machine's, so that dpkg checks the
# dependencies against what the machine has installed. Installing into the
# machine itself would need root, take dpkg's lock while other work may be
# using apt, and put a second Velmorra beside whatever a developer installed.
#
# usage: debian-package.sh BUILD_DIR DEB_NAME ARCH
source "$(dirname "$0")/../hosts/common.sh"
build=$1
deb_name=$2
arch=$3
require_tools cpack dpkg dpkg-deb dpkg-shlibdeps lintian lv2ls lv2apply sox

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work_dir/package" >"$work_dir/cpack.log" 2>&1 ||
  { cat "$work_dir/cpack.log" >&2; fail "cpack -G DEB failed"; }
made=$(cd "$work_dir/package" && ls -- *.deb)
[ "$made" = "$deb_name" ] || fail "cpack made '$made', expected $deb_name"
deb=$work_dir/package/$deb_name

# --- fields
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = velmorra ] || fail "Package: $(field Package)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture), expected $arch"
version=${deb_name#velmorra_}
version=${version%%_*}
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), expected $version"
depends=$(field Depends)
[ -n "$depends" ] || fail "no Depends"
# Each output is taken whole before it is searched: with pipefail, grep -q
# leaving at its first match can end the writer with SIGPIPE and fail the
# pipeline although the line was there.
grep -q '^ .*LV2' <<<"$(field Description)" || fail "no long description"
echo "fields: Architecture $arch, Depends $depends"

# --- files: every path, folders included, with the usual modes
dpkg-deb -c "$deb" | awk '{ print $1, $6 }' | sort -k2 >"$work_dir/contents.txt"
sort -k2 >"$work_dir/expected.txt" <<'FILES'
drwxr-xr-x ./usr/
drwxr-xr-x ./usr/lib/
drwxr-xr-x ./usr/lib/lv2/
drwxr-xr-x ./usr/lib/lv2/velmorra.lv2/
-rw-r--r-- ./usr/lib/lv2/velmorra.lv2/LICENSE
-rw-r--r-- ./usr/lib/lv2/velmorra.lv2/manifest.ttl
-rw-r--r-- ./usr/lib/lv2/velmorra.lv2/presets.ttl
-rw-r--r-- ./usr/lib/lv2/velmorra.lv2/velmorra.so
-rw-r--r-- ./usr/lib/lv2/velmorra.lv2/velmorra.ttl
drwxr-xr-x ./usr/share/
drwxr-xr-x ./usr/share/doc/
drwxr-xr-x ./usr/share/doc/velmorra/
-rw-r--r-- ./usr/share/doc/velmorra/changelog.gz
-rw-r--r-- ./usr/share/doc/velmorra/copyright
FILES
diff -u "$work_dir/expected.txt" "$work_dir/contents.txt" ||
  fail "the package holds other files (- expected, + dpkg-deb -c)"
mkdir "$work_dir/unpacked"
dpkg-deb -x "$deb" "$work_dir/unpacked"
grep -q '^License: ISC' "$work_dir/unpacked/usr/share/doc/velmorra/copyright" || fail "copyright names no ISC licence"
gzip -dc "$work_dir/unpacked/usr/share/doc/velmorra/changelog.gz" | head -1 |
  grep -qxF "velmorra ($version) unstable; urgency=medium" || fail "changelog.gz does not open with $version"
# Depends names, for every library the plug-in links, a package that provides
# it for the package's architecture: the one owning a file of that name, or,
# for Debian's cross packages (libc6-arm64-cross), the target's package they
# stand for. No architecture qualifier is left in the field.
[[ $depends == *:* ]] && fail "Depends carries an architecture qualifier: $depends"
depends_names=" $(sed 's/([^)]*)//g; s/[,|]/ /g' <<<"$depends" | tr -s ' ') "
readelf -d "$work_dir/unpacked/usr/lib/lv2/velmorra.lv2/velmorra.so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' \
  >"$work_dir/needed.txt"
[ -s "$work_dir/needed.txt" ] || fail "readelf shows no linked library"
while read -r soname; do
  owners=$(dpkg -S "*/$soname" 2>/dev/null | sed -n "s/^\([^:]*\):$arch: .*/\1/p; s/^\([^:]*\)-$arch-cross: .*/\1/p" | sort -u)
  [ -n "$owners" ] || fail "no $arch package on this machine provides $soname"
  covered=no
  for owner in $owners; do [[ $depends_names == *" $owner "* ]] && covered=yes; done
  [ "$covered" = yes ] || fail "Depends ($depends) names none of $(echo $owners), which provide $soname"
done <"$work_dir/needed.txt"
echo "Depends covers the linked $(tr '\n' ' ' <"$work_dir/needed.txt")"
cmp -s "$work_dir/unpacked/usr/lib/lv2/velmorra.lv2/manifest.ttl" "$build/velmorra.lv2/manifest.ttl" ||
  fail "the package's manifest differs from the built bundle's"
echo "contents: $(grep -vc '^d' "$work_dir/contents.txt") files as expected"

# --- lintian: warnings and notes are shown, errors fail (lintian then exits
# with a status other than 0, as it does when it cannot check the package)
status=0
lintian --tag-display-limit 0 "$deb" >"$work_dir/lintian.txt" 2>&1 || status=$?
cat "$work_dir/lintian.txt"
grep -q '^E: ' "$work_dir/lintian.txt" && fail "lintian reports errors"
[ "$status" -eq 0 ] || fail "lintian could not check the package (exit status $status)"

if [ "$arch" != "$(dpkg --print-architecture)" ]; then
  echo "PASS (not installed: the package is for $arch, this machine is $(dpkg --print-architecture))"
  exit 0
fi

# --- install, find, play, remove, in a root of the test's own
root=$work_dir/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
cp /var/lib/dpkg/status "$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
not_root=()
[ "$(id -u)" -eq 0 ] || not_root=(--force-not-root)
dpkg_root() { dpkg --root="$root" "${not_root[@]}" "$@"; }
find "$root" -mindepth 1 -not -path "$root/var/lib/dpkg*" | sort >"$work_dir/before.txt"
dpkg_root -i "$deb" >"$work_dir/install.log" 2>&1 || { cat "$work_dir/install.log" >&2; fail "dpkg -i failed"; }
grep -qx 'Status: install ok installed' <<<"$(dpkg_root -s velmorra)" || fail "dpkg does not list velmorra as installed"
grep -qx /usr/lib/lv2/velmorra.lv2/velmorra.so <<<"$(dpkg_root -L velmorra)" || fail "dpkg -L does not list the library"
[ "$(LV2_PATH=$root/usr/lib/lv2 lv2ls)" = "$VELMORRA_URI" ] || fail "lv2ls does not find the installed plug-in"
sox -D -n -r 48000 -c 2 -e floating-point -b 32 "$work_dir/pluck.wav" synth 0.5 pluck E2 vol 0.5 2>/dev/null
LV2_PATH=$root/usr/lib/lv2 lv2apply -i "$work_dir/pluck.wav" -o "$work_dir/played.wav" "$VELMORRA_URI" \
  >"$work_dir/lv2apply.log" 2>&1 || { cat "$work_dir/lv2apply.log" >&2; fail "lv2apply failed on the installed plug-in"; }
# The installed plug-in plays what the built one plays.
LV2_PATH=$(stage_bundle "$build/velmorra.lv2") lv2apply -i "$work_dir/pluck.wav" -o "$work_dir/built.wav" \
  "$VELMORRA_URI" >>"$work_dir/lv2apply.log" 2>&1 || { cat "$work_dir/lv2apply.log" >&2; fail "lv2apply failed"; }
cmp -s <(sox "$work_dir/played.wav" -t f32 -) <(sox "$work_dir/built.wav" -t f32 -) ||
  fail "the installed plug-in plays other samples than the built one"
sox "$work_dir/played.wav" -n stat 2>&1 | awk '/^Maximum amplitude/ { found = 1; exit !($3 > 0.01) } END { exit !found }' ||
  fail "the installed plug-in played silence"
dpkg_root --purge velmorra >"$work_dir/remove.log" 2>&1 || { cat "$work_dir/remove.log" >&2; fail "dpkg --purge failed"; }
find "$root" -mindepth 1 -not -path "$root/var/lib/dpkg*" | sort >"$work_dir/after.txt"
diff -u "$work_dir/before.txt" "$work_dir/after.txt" || fail "removing the package left files behind (+ left)"
dpkg_root -s velmorra >/dev/null 2>&1 && fail "dpkg still knows velmorra after --purge"
grep -q '^velmorra' <<<"$(ls "$root/var/lib/dpkg/info")" && fail "dpkg's database keeps files of velmorra"
echo "installed into a test root, found by lv2ls, played, purged without a trace"
echo "PASS"
