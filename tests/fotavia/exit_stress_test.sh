#!/usr/bin/env bash
# Ends a host many times while it is busy (image requests and caching in flight, changes committed by it
# and by another process at the same moment), each way a host ends: returning from main at once or
# later, exit() in an image result handler, exit() inside a change delivery. Every run must exit 0 with
# nothing on stderr (a sanitizer report included).
set -euo pipefail
host="$1" photolib="$2" data="$3" runs="${4:-12}"
work="$(mktemp -d)"
editor=""
cleanup() {
    # The editor stops between two commands and is waited for: killing its shell would leave a photolib
    # it started still writing into the folder being removed.
    if [ -n "$editor" ]; then touch "$work/stop"; wait "$editor" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
export PHOTO_LIBRARY="$work/library" TMPDIR="$work" PHOTO_LIBRARY_TTY=/dev/null
fail() { echo "FAILED: $*" >&2; exit 1; }

"$photolib" init >/dev/null
"$photolib" add "$data/quad.png" "$data/alpha.png" "$data/quad16.png" "$data/cmyk.jpg" "$data/quad.gif" \
    "$data/quad.webp" "$data/quad.mp4" --album Trip >/dev/null
"$photolib" access set exit-host authorized
first="$("$photolib" list | sed -n 2p | cut -d " " -f 1)"  # line 1 is the header

# Another process commits changes all the while: they arrive through the cross-process watch.
(
    while [ ! -e "$work/stop" ]; do
        "$photolib" favorite "$first" >/dev/null 2>&1 || true
        "$photolib" favorite "$first" --off >/dev/null 2>&1 || true
    done
) &
editor=$!

for seed in $(seq 1 "$runs"); do
    status=0
    timeout 120 "$host" "$PHOTO_LIBRARY" "$seed" 2>"$work/err" || status=$?
    [ "$status" -eq 0 ] || fail "run $seed (way $((seed % 4))) exited with $status: $(head -c 4000 "$work/err")"
    [ ! -s "$work/err" ] || fail "run $seed wrote to stderr: $(head -c 4000 "$work/err")"
done
echo "ok: $runs runs"
