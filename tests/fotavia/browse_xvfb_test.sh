#!/usr/bin/env bash
# fotavia browse in a virtual X display, driven by keys as a user would: the grid of an album drawn
# complete (every visible cell with its final thumbnail, by the program's own frame log); photolib's
# edits (a favourite, an added and a removed asset) show in the grid as they are made; Enter opens the
# first picture, Escape goes back to the grid, to the album list, and closes the window.
# Usage: browse_xvfb_test.sh FOTAVIA PHOTOLIB DATA-DIR
set -euo pipefail
fotavia="$1" photolib="$2" data="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export PHOTO_LIBRARY="$work/library" TMPDIR="$work" PHOTO_LIBRARY_TTY=/dev/null HOME="$work"
fail() { echo "FAILED: $*" >&2; exit 1; }

"$photolib" init >/dev/null
for i in 1 2 3 4 5 6; do
    { cat "$data/quad.png"; printf '%s' "$i"; } >"$work/q$i.png" # distinct files, one picture
done
"$photolib" add "$work"/q[1-5].png --album Trip >/dev/null
first="$("$photolib" list --album Trip | sed -n 2p | awk '{ print $2 }')" # after the header: position, id
"$photolib" access set fotavia authorized >/dev/null

cat >"$work/drive.sh" <<DRIVE
#!/usr/bin/env bash
set -u
"$fotavia" browse --album Trip --frame-log "$work/frames" 2>"$work/err" &
pid=\$!
waitfor() { # pattern: a frame log line
    for _ in \$(seq 200); do grep -q "\$1" "$work/frames" 2>/dev/null && return 0; sleep 0.05; done
    echo "no frame matching '\$1'" >&2; kill \$pid; return 1
}
waitfor "screen grid cells 5 blank 0 incomplete 0 items 5 favourites 0" || exit 1
"$photolib" favorite "$first" >/dev/null; waitfor "items 5 favourites 1" || exit 1
"$photolib" add "$work/q6.png" --album Trip >/dev/null; waitfor "incomplete 0 items 6 favourites 1" || exit 1
"$photolib" album remove Trip "$first" >/dev/null; waitfor "items 5 favourites 0" || exit 1
window=\$(xdotool search --name Fotavia | head -1)
[ -n "\$window" ] || { echo "no window" >&2; kill \$pid; exit 1; }
xdotool windowfocus --sync "\$window" 2>/dev/null || true
xdotool key --window "\$window" Return; waitfor "screen picture" || exit 1
xdotool key --window "\$window" Escape; sleep 0.3
xdotool key --window "\$window" Escape; waitfor "screen albums" || exit 1
sleep 0.2
xdotool key --window "\$window" Escape
for _ in \$(seq 100); do kill -0 \$pid 2>/dev/null || break; sleep 0.05; done
if kill -0 \$pid 2>/dev/null; then echo "the window did not close" >&2; kill \$pid; exit 1; fi
wait \$pid
DRIVE
chmod +x "$work/drive.sh"
xvfb-run -a -s "-screen 0 1280x1024x24" "$work/drive.sh" || fail "browse under Xvfb: $(cat "$work/err" 2>/dev/null) $(tail -5 "$work/frames" 2>/dev/null)"
# The order of screens the keys went through.
screens="$(sed -n 's/.* screen \([a-z]*\).*/\1/p' "$work/frames" | uniq | tr '\n' ' ')"
[ "$screens" = "grid picture grid albums " ] || fail "screens shown: $screens"
echo "ok: $(wc -l <"$work/frames") frames"
