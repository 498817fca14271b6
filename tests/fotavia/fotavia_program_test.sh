#!/usr/bin/env bash
# The fotavia program end to end on a scratch library: no access says how to grant it; with access the
# albums are listed, an image is fetched and written, a picture is stored as a file-based asset.
set -euo pipefail
fotavia="$1" photolib="$2" data="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export PHOTO_LIBRARY="$work/library" TMPDIR="$work" PHOTO_LIBRARY_TTY=/dev/null
fail() { echo "FAILED: $*" >&2; exit 1; }

"$photolib" init >/dev/null
"$photolib" add "$data/quad.png" "$data/quad.mp4" --album Trip >/dev/null

if "$fotavia" albums >"$work/out" 2>"$work/err"; then fail "albums without access succeeded"; fi
grep -q "photolib access set fotavia authorized" "$work/err" || fail "no hint: $(cat "$work/err")"

"$photolib" access set fotavia authorized
"$fotavia" albums >"$work/out"
grep -q "^Recents.2 assets: 1 images, 1 videos" "$work/out" || fail "albums: $(cat "$work/out")"
grep -q "^Trip" "$work/out" || fail "no Trip album: $(cat "$work/out")"

id="$("$photolib" list | sed -n 2p | cut -d " " -f 1)"  # line 1 is the header
"$fotavia" image "$id" --max-size 16 -o "$work/out.jpg" >"$work/out"
grep -q "degraded=false requestId=" "$work/out" || fail "image deliveries: $(cat "$work/out")"
[ -s "$work/out.jpg" ] || fail "no JPEG written"

"$fotavia" store-jpeg "$data/quad.png" --id "../x" >"$work/out"
[ -f "$work/..%2Fx.jpg" ] || fail "store-jpeg: $(cat "$work/out")"

if "$fotavia" image --file "$work/missing.png" -o "$work/o.jpg" >/dev/null 2>&1; then fail "missing file succeeded"; fi
if "$fotavia" frobnicate >/dev/null 2>&1; then fail "unknown command succeeded"; fi
"$fotavia" --help | grep -q "usage: fotavia" || fail "--help"
echo ok
