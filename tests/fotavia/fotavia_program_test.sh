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
grep -Eq "^Recents +2 +1 +1 +0  " "$work/out" || fail "albums: $(cat "$work/out")"
grep -q "^Trip " "$work/out" || fail "no Trip album: $(cat "$work/out")"

id="$("$photolib" list | sed -n 2p | cut -d " " -f 1)"  # line 1 is the header
"$fotavia" image "$id" --max-size 16 -o "$work/out.jpg" >"$work/out"
grep -q "degraded=false requestId=" "$work/out" || fail "image deliveries: $(cat "$work/out")"
[ -s "$work/out.jpg" ] || fail "no JPEG written"

"$fotavia" store-jpeg "$data/quad.png" --id "../x" >"$work/out"
[ -f "$work/..%2Fx.jpg" ] || fail "store-jpeg: $(cat "$work/out")"

# browse without a display says so and fails.
expect_no_display() {
    if env -u DISPLAY -u WAYLAND_DISPLAY "$fotavia" browse >"$work/out" 2>"$work/err"; then fail "browse without a display succeeded"; fi
    grep -q "browse needs a display" "$work/err" || fail "browse without a display: $(cat "$work/err")"
}
expect_no_display
# A display that is named but cannot be reached: an error, not a window nobody sees.
if env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=:4242 "$fotavia" browse >"$work/out" 2>"$work/err"; then
    fail "browse on an unreachable display succeeded"
fi
grep -q "cannot open a window" "$work/err" || fail "browse on an unreachable display: $(cat "$work/err")"

# --file errors name the cause; the output format follows the extension or is refused.
expect_error() { # message, command...
    local message="$1"; shift
    if "$@" >"$work/out" 2>"$work/err"; then fail "succeeded: $*"; fi
    grep -qF "$message" "$work/err" || fail "$*: expected '$message', got: $(cat "$work/err")"
}
expect_error "cannot read $work/missing.png: no such file" "$fotavia" image --file "$work/missing.png" -o "$work/o.jpg"
expect_error "cannot read $work: it is a folder" "$fotavia" image --file "$work" -o "$work/o.jpg"
echo "not a picture" >"$work/text.png"
expect_error "not a picture or video fotavia can decode" "$fotavia" image --file "$work/text.png" -o "$work/o.jpg"
if [ "$(id -u)" != 0 ]; then
    cp "$data/quad.png" "$work/locked.png" && chmod 000 "$work/locked.png"
    expect_error "not readable (permission denied)" "$fotavia" image --file "$work/locked.png" -o "$work/o.jpg"
fi
expect_error "must end in .jpg, .jpeg or .png" "$fotavia" image --file "$data/quad.png" -o "$work/o.bmp"
"$fotavia" image --file "$data/quad.png" --max-size 32 -o "$work/o.PNG" >/dev/null
[ "$(head -c 8 "$work/o.PNG" | od -An -c | tr -d ' \n')" = "211PNG\r\n032\n" ] || fail "-o .png did not write PNG"
# A disk that is full (no byte can be written; the compressed outputs of these small pictures are far below
# any other limit): the old output stays as it was, nothing is left beside it, and the error names the file.
"$fotavia" image --file "$data/quad.png" --max-size 16 -o "$work/keep.png" >/dev/null
cp "$work/keep.png" "$work/keep.before"
# Its messages go through a pipe, which the file-size limit does not cover.
(trap '' XFSZ; ulimit -f 0; status=0; "$fotavia" image --file "$data/quad.png" -o "$work/keep.png" 2>&1 || status=$?
 echo "exit $status") | cat >"$work/err"
if grep -qx 'exit 0' "$work/err"; then
    fail "a write past the size limit succeeded"
fi
grep -qF "writing $work/keep.png" "$work/err" || fail "full disk: $(cat "$work/err")"
cmp -s "$work/keep.png" "$work/keep.before" || fail "a failed write changed the old output"
[ -z "$(find "$work" -maxdepth 1 -name '.unnamed-*')" ] || fail "a failed write left a file behind"
"$fotavia" image --file "$data/quad.mp4" --max-size 32 -o "$work/v.jpg" >"$work/out" || fail "video --file: $(cat "$work/out")"
grep -q "poster frame" "$work/out" && [ -s "$work/v.jpg" ] || fail "no poster frame: $(cat "$work/out")"

# A folder without a library is reported, not created.
expect_error "no library here" env PHOTO_LIBRARY="$work/none" "$fotavia" albums
[ ! -e "$work/none" ] || fail "albums created a library"

# An album's assets; change lines as position ranges.
"$fotavia" album Trip >"$work/out" || fail "album Trip: $(cat "$work/out")"
[ "$(grep -Ec "^ *[01]  [^ ]+ +(image|video) +64x32$" "$work/out")" = 2 ] || fail "album Trip: $(cat "$work/out")"
expect_error "no album Nowhere" "$fotavia" album Nowhere

# The lists are tables aligned in a terminal's columns (wide characters take two), with --json the same as
# JSON. Titles that would forge a row or act on the terminal are quoted in the table and exact in JSON.
for title in "$(printf 'Two\nLines')" "$(printf 'Red\033[31m')" "写真 アルバム" "Café"; do
    "$photolib" album create "$title" >/dev/null
done
"$fotavia" albums >"$work/table" || fail "albums: $(cat "$work/table")"
"$fotavia" albums --json >"$work/json" || fail "albums --json: $(cat "$work/json")"
"$fotavia" album Trip >"$work/album-table" || fail "album Trip: $(cat "$work/album-table")"
"$fotavia" album --json Trip >"$work/album-json" || fail "album --json Trip: $(cat "$work/album-json")"
python3 - "$work" <<'PY' || fail "tables and JSON disagree: $(cat "$work/table" "$work/json")"
import json, re, sys, unicodedata
work = sys.argv[1]

def columns(text):
    return sum(0 if unicodedata.combining(c) else 2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)

def check_aligned(lines, numeric):
    # Every cell starts (text) or ends (numbers) in its header's column; cells are two or more spaces apart.
    header = lines[0]
    starts = [m.start() for m in re.finditer(r"\S+", header)]
    for line in lines[1:]:
        cells = [c for c in line.split("  ") if c != ""]
        assert len(cells) == len(starts), (line, cells)
        at = 0
        for k, cell in enumerate(cells):
            at = line.index(cell, at)
            first = columns(line[:at]) + len(cell) - len(cell.lstrip())
            end = first + columns(cell.strip())
            at += len(cell)
            if k in numeric:
                right = starts[k + 1] - 2 if k + 1 < len(starts) else None
                assert right is None or end == right, ("number not right-aligned", line)
            else:
                assert first == starts[k], ("cell not in its column", line, cells[k])

table = open(f"{work}/table", encoding="utf-8").read().splitlines()
albums = json.load(open(f"{work}/json", encoding="utf-8"))
assert table[0].split() == ["ALBUM", "ASSETS", "IMAGES", "VIDEOS", "AUDIO", "ID"], table[0]
assert len(table) == 1 + len(albums), "a title forged a row"
assert "\x1b" not in "".join(table), "an escape reached the terminal"
check_aligned(table, numeric={1, 2, 3, 4})
by_title = {a["title"]: a for a in albums}
recents = by_title["Recents"]
assert (recents["kind"], recents["count"], recents["images"], recents["videos"], recents["audio"]) == ("smart", 2, 1, 1, 0), recents
assert by_title["Trip"]["kind"] == "album" and by_title["Trip"]["count"] == 2
for title, shown in [("Two\nLines", '"Two\\nLines"'), ("Red\x1b[31m", '"Red\\033[31m"'), ("写真 アルバム", "写真 アルバム"), ("Café", "Café")]:
    assert by_title[title]["count"] == 0 and by_title[title]["kind"] == "album", title
    row = [line for line in table if line.startswith(shown + " ")]
    assert len(row) == 1 and row[0].endswith(by_title[title]["id"]), (title, shown, table)
assert [line.split()[-1] for line in table[1:]] == [a["id"] for a in albums], "table and JSON differ in ids or order"

album_table = open(f"{work}/album-table", encoding="utf-8").read().splitlines()
album = json.load(open(f"{work}/album-json", encoding="utf-8"))
assert album_table[0] == f"Trip: 2 assets, {album['id']}" and album["title"] == "Trip", album_table[0]
assert album_table[1].split() == ["POS", "ID", "TYPE", "SIZE"], album_table[1]
check_aligned(album_table[1:], numeric={0})
assert album["count"] == 2 and [a["position"] for a in album["assets"]] == [0, 1]
assert sorted(a["mediaType"] for a in album["assets"]) == ["image", "video"]
assert [line.split()[1] for line in album_table[2:]] == [a["id"] for a in album["assets"]]
assert all((a["width"], a["height"]) == (64, 32) for a in album["assets"])
PY
# Usage errors exit 2 and name what is wrong.
while IFS='|' read -r message args; do
    status=0
    # shellcheck disable=SC2086 # the arguments are words
    "$fotavia" $args >"$work/out" 2>"$work/err" || status=$?
    [ "$status" = 2 ] && grep -qF "$message" "$work/err" || fail "fotavia $args: exit $status: $(cat "$work/err")"
done <<'CASES'
albums takes only --json, got 'Trip'|albums Trip
albums takes only --json, got '--jsonx'|albums --json --jsonx
album needs one ALBUM|album --json
album needs one ALBUM|album Trip Other
CASES
"$fotavia" watch --changes 1 >"$work/watch" 2>&1 &
watcher=$!
for _ in $(seq 1 100); do grep -q "^watching" "$work/watch" && break; sleep 0.1; done
"$photolib" favorite "$id" >/dev/null
wait "$watcher" || fail "watch: $(cat "$work/watch")"
grep -q "Favorites: inserted 0 removed none" "$work/watch" || fail "watch: $(cat "$work/watch")"
# Damaged pages of the album members, which opening the store does not read: the album list still shows the
# stored counts, but an album's assets are an error, not an album shown empty; `photolib recover` rebuilds
# the store from the originals (the album is gone with it).
store="$PHOTO_LIBRARY/library.sqlite"
sqlite3 "$store" "PRAGMA wal_checkpoint(TRUNCATE)" >/dev/null
page_size="$(sqlite3 "$store" "PRAGMA page_size")"
for page in $(sqlite3 "$store" "SELECT rootpage FROM sqlite_master WHERE tbl_name = 'album_members' AND rootpage > 0"); do
    head -c "$page_size" /dev/zero | tr '\0' 'Z' | dd of="$store" bs="$page_size" seek=$((page - 1)) conv=notrunc status=none
done
"$fotavia" albums >"$work/out" || fail "albums over damaged members: $(cat "$work/err")"
grep -Eq "^Trip +2 " "$work/out" || fail "albums over damaged members: $(cat "$work/out")"
expect_error "is damaged" "$fotavia" album Trip
"$photolib" recover >/dev/null 2>"$work/err" || fail "recover: $(cat "$work/err")"
grep -q "rebuilt the library from 2 originals" "$work/err" || fail "recover: $(cat "$work/err")"
"$photolib" access set fotavia authorized
"$fotavia" albums >"$work/out" || fail "albums after recover: $(cat "$work/out")"
grep -Eq "^Recents +2 +1 +1 +0  " "$work/out" || fail "albums after recover: $(cat "$work/out")"
if "$fotavia" frobnicate >/dev/null 2>&1; then fail "unknown command succeeded"; fi
"$fotavia" --help | grep -q "usage: fotavia" || fail "--help"
"$fotavia" --version | grep -q "^fotavia [0-9]" || fail "--version: $("$fotavia" --version)"
echo ok
