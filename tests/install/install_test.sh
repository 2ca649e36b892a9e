#!/usr/bin/env bash
# An install into a temporary prefix, moved elsewhere afterwards: its files, and its programs run
# from there (the viewer's windows through veskar-screenshot copied beside the installed viewer).
#   install_test.sh CMAKE BUILD_DIR SCREENSHOT_PROGRAM WORK_DIR VERSION
set -euo pipefail
cmake=$1 build=$2 screenshot=$3 work=$4 version=$5

fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
"$cmake" --install "$build" --prefix "$work/prefix" >/dev/null
# Nothing in the install may depend on where it was put.
mv "$work/prefix" "$work/moved"
p=$work/moved

for f in bin/veskar bin/veskar-viewer bin/veskar-tex libexec/veskar/pvr2bmp.dll libexec/veskar/pvr2png.dll \
         share/applications/org.veskar.viewer.desktop share/metainfo/org.veskar.viewer.metainfo.xml \
         share/icons/hicolor/scalable/apps/org.veskar.viewer.svg share/icons/hicolor/48x48/apps/org.veskar.viewer.png \
         share/man/man1/veskar.1.gz share/man/man1/veskar-viewer.1.gz share/man/man1/veskar-tex.1.gz \
         share/man/man1/pvr2bmp.dll.1.gz share/man/man1/pvr2png.dll.1.gz \
         share/doc/veskar/copyright share/doc/veskar/changelog.gz; do
  [ -f "$p/$f" ] || fail "$f is not installed"
done
for f in bin/veskar bin/veskar-viewer bin/veskar-tex libexec/veskar/pvr2bmp.dll libexec/veskar/pvr2png.dll; do
  [ -x "$p/$f" ] || fail "$f is not executable"
done

# Every program answers --version, the viewer without a display.
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
[ "$("$p/bin/veskar-tex" --version)" = "veskar-tex $version" ] || fail "veskar-tex --version"
[ "$("$p/bin/veskar-viewer" --version)" = "veskar-viewer $version" ] || fail "veskar-viewer --version"
[ "$("$p/libexec/veskar/pvr2bmp.dll" --version)" = "pvr2bmp.dll $version" ] || fail "pvr2bmp.dll --version"
[ "$("$p/libexec/veskar/pvr2png.dll" --version)" = "pvr2png.dll $version" ] || fail "pvr2png.dll --version"

# veskar-tex on the demo archive.
demo=$work/demo
"$p/bin/veskar-tex" make-demo "$demo" >/dev/null
"$p/bin/veskar-tex" --base "$demo" list "$demo/DEMO.DAT" >"$work/list.txt"
rows=$(($(wc -l <"$work/list.txt") - 1))
[ "$rows" -gt 0 ] && tail -n 1 "$work/list.txt" | grep -q "^total	.*	$rows\$" || fail "veskar-tex list: $(tail -n 1 "$work/list.txt")"

# The launcher makes the user's base folder and hands its arguments to the viewer.
[ "$(XDG_DATA_HOME="$work/data" "$p/bin/veskar" --version)" = "veskar-viewer $version" ] || fail "veskar --version"
for f in System Temp; do [ -d "$work/data/veskar/$f" ] || fail "the launcher made no $f/"; done
grep -q "Header.sys" "$work/data/veskar/README.txt" || fail "the launcher wrote no README.txt"

# The viewer's windows, run from the installed bin/, preview through the installed converters:
# a bitmap texture (pvr2bmp.dll) and the first "Small VQ" one (pvr2png.dll).
cp "$screenshot" "$p/bin/veskar-screenshot"
small_vq=$(awk -F'\t' '$4 == "Small VQ" { print NR - 1; exit }' "$work/list.txt")
mkdir -p "$work/shots"
preview() {
  (cd "$demo" && QT_QPA_PLATFORM=offscreen "$p/bin/veskar-screenshot" "$demo/DEMO.DAT" "$work/shots" 1 "$small_vq" \
     >/dev/null 2>"$work/viewer.err")
}
preview || fail "veskar-screenshot: $(cat "$work/viewer.err")"
if grep -q "is not found" "$work/viewer.err"; then fail "the viewer did not find the converters: $(cat "$work/viewer.err")"; fi
[ -f "$work/shots/viewer-row-$small_vq.png" ] || fail "no picture of row $small_vq"
# Without the installed converters the same run misses them: the look-up above was theirs.
mv "$p/libexec/veskar" "$work/converters-away"
preview || true
grep -q "pvr2bmp.dll .* is not found" "$work/viewer.err" || fail "the converters were found elsewhere"

rm -rf "$work"
echo "install test passed"
