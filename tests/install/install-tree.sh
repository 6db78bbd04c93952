#!/usr/bin/env bash
# `cmake --install` into a DESTDIR with a prefix gives exactly the bundle: its
# Turtle files, the plug-in library and the licence, and nothing from the tests,
# the benchmarks, the tools or GoogleTest. The release archive holds the same
# bundle folder with the library stripped, and a host finds the plug-in and its
# presets in the unpacked folder.
#
# usage: install-tree.sh BUILD_DIR LV2_INSTALL_DIR ARCHIVE_NAME
source "$(dirname "$0")/../hosts/common.sh"
build=$1
lv2_dir=$2
archive_name=$3
require_tools cmake cpack tar lv2ls lv2info readelf

expected_bundle="velmorra.lv2/LICENSE
velmorra.lv2/manifest.ttl
velmorra.lv2/presets.ttl
velmorra.lv2/velmorra.so
velmorra.lv2/velmorra.ttl"

destdir=$work_dir/destdir
DESTDIR=$destdir cmake --install "$build" --prefix /usr >"$work_dir/install.log" ||
  { cat "$work_dir/install.log" >&2; fail "cmake --install failed"; }
(cd "$destdir" && find . -mindepth 1 \( -type f -o -type l \) | sed 's|^\./||' | sort) >"$work_dir/files.txt"
sed "s|^|usr/$lv2_dir/|" <<<"$expected_bundle" >"$work_dir/expected.txt"
if ! diff -u "$work_dir/expected.txt" "$work_dir/files.txt"; then
  fail "the install tree holds other files (- expected, + installed)"
fi
# Nothing but the folders on the way to the bundle.
(cd "$destdir" && find . -mindepth 1 -type d | sed 's|^\./||' | sort) >"$work_dir/dirs.txt"
path=""
: >"$work_dir/expected-dirs.txt"
IFS=/ read -ra parts <<<"usr/$lv2_dir/velmorra.lv2"
for part in "${parts[@]}"; do
  path=${path:+$path/}$part
  echo "$path" >>"$work_dir/expected-dirs.txt"
done
sort -o "$work_dir/expected-dirs.txt" "$work_dir/expected-dirs.txt"
diff -u "$work_dir/expected-dirs.txt" "$work_dir/dirs.txt" || fail "the install tree holds other folders"
echo "install tree: $(wc -l <"$work_dir/files.txt") files, all in usr/$lv2_dir/velmorra.lv2"

# The release archive as `cmake --build BUILD --target release` makes it, packed
# into the work folder instead of the build folder.
cpack --config "$build/CPackConfig.cmake" -B "$work_dir/package" >"$work_dir/release.log" ||
  { cat "$work_dir/release.log" >&2; fail "cpack failed"; }
made=$(cd "$work_dir/package" && ls -- *.tar.gz)
[ "$made" = "$archive_name" ] || fail "cpack made '$made', expected $archive_name"
archive=$work_dir/package/$archive_name
tar tzf "$archive" | grep -v '/$' | sort >"$work_dir/archive.txt"
if ! diff -u <(echo "$expected_bundle") "$work_dir/archive.txt"; then
  fail "the release archive holds other files (- expected, + archive)"
fi
mkdir "$work_dir/unpacked"
tar xzf "$archive" -C "$work_dir/unpacked"
[ "$(LV2_PATH=$work_dir/unpacked lv2ls)" = "$VELMORRA_URI" ] || fail "lv2ls does not find the plug-in in the unpacked archive"
LV2_PATH=$work_dir/unpacked lv2info "$VELMORRA_URI" >"$work_dir/info.txt"
grep -q 'Presets:' "$work_dir/info.txt" || fail "no presets in the unpacked archive"
# Stripped (no static symbol table), but still exporting its one entry point.
readelf -W -S "$work_dir/unpacked/velmorra.lv2/velmorra.so" >"$work_dir/sections.txt"
grep -q ' \.symtab ' "$work_dir/sections.txt" && fail "the packed library is not stripped"
readelf -W --dyn-syms "$work_dir/unpacked/velmorra.lv2/velmorra.so" >"$work_dir/symbols.txt"
grep -qE ' FUNC +GLOBAL +DEFAULT +[0-9]+ lv2_descriptor$' "$work_dir/symbols.txt" ||
  fail "the packed library does not export lv2_descriptor"
cmp -s "$work_dir/unpacked/velmorra.lv2/manifest.ttl" "$destdir/usr/$lv2_dir/velmorra.lv2/manifest.ttl" ||
  fail "the archive's manifest differs from the installed one"
echo "release archive: $(wc -l <"$work_dir/archive.txt") files in velmorra.lv2/"
echo "PASS"
