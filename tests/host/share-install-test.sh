#!/usr/bin/env bash
# Installs VistelloShare into a scratch prefix, as `cmake --install` would for a user, and checks what the
# desktop reads from it: a valid, hidden desktop entry naming the installed program by its absolute path,
# the icon at every size, the desktop database that makes file managers offer the program for audio files
# without taking over as their default player, and a working command.
# Usage: share-install-test.sh BUILD_DIR
set -euo pipefail
build="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# A space in the prefix: the entry's Exec must quote the path.
prefix="$scratch/install prefix"
fail() { echo "share-install-test: $*" >&2; exit 1; }
for tool in desktop-file-validate:desktop-file-utils gio:libglib2.0-bin xdg-mime:xdg-utils; do
  command -v "${tool%%:*}" >/dev/null || fail "${tool%%:*} is missing (scripts/setup installs ${tool#*:})"
done

# The desktop as this test describes it, not the machine's: a player's entry for MP3 and Ogg in a data folder
# after the prefix (as /usr/share comes after /usr/local/share or ~/.local/share), its database refreshed as
# a package's install would.
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share" XDG_CONFIG_HOME="$scratch/config"
export XDG_CONFIG_DIRS="$scratch/config-dirs"
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION GNOME_DESKTOP_SESSION_ID KDE_FULL_SESSION KDE_SESSION_VERSION
player="$scratch/player"
mkdir -p "$player/applications"
cat >"$player/applications/player.desktop" <<'ENTRY'
[Desktop Entry]
Type=Application
Name=Player
Exec=true %U
MimeType=audio/mpeg;audio/ogg;
ENTRY
if command -v update-desktop-database >/dev/null; then
  update-desktop-database -q "$player/applications"
fi
# Later still, a folder without a desktop database: a program there for WAV, and an entry nobody may read.
unindexed="$scratch/unindexed"
mkdir -p "$unindexed/applications"
printf '[Desktop Entry]\nType=Application\nName=Editor\nExec=true %%F\nMimeType=audio/x-wav;\n' \
  >"$unindexed/applications/editor.desktop"
printf '[Desktop Entry]\nType=Application\nName=Locked\nExec=true\nMimeType=audio/x-wav;\n' \
  >"$unindexed/applications/zz-locked.desktop"
chmod 000 "$unindexed/applications/zz-locked.desktop"
export XDG_DATA_DIRS="$prefix/share:$player:$unindexed"
# The prefix's own list, not written by the install: its default for Ogg and its other lines stay as they are.
mkdir -p "$prefix/share/applications"
printf '[Added Associations]\nx-test/kept=kept.desktop;\n\n[Default Applications]\naudio/ogg=mine.desktop;' \
  >"$prefix/share/applications/mimeapps.list"

out="$(cmake --install "$build" --component share --prefix "$prefix" 2>&1)" || fail "install failed: $out"

entry="$prefix/share/applications/vistello-share.desktop"
desktop-file-validate "$entry" || fail "$entry is not a valid desktop entry"
grep -qx 'NoDisplay=true' "$entry" || fail "$entry is shown in menus"
grep -qx 'Icon=vistello-share' "$entry" || fail "$entry names no icon"
grep -qxF "Exec=\"$prefix/bin/vistello-share\" %F" "$entry" ||
  fail "$entry does not run the installed program: $(grep '^Exec=' "$entry")"

# Offered for every audio type (the desktop finds the program through Exec, or leaves the entry out), the
# default only where no other program opens the type; the player stays the default for its types, for
# GLib's desktops and for xdg-mime alike.
flac="$(gio mime audio/flac 2>&1)"
grep -q 'Default application for .*audio/flac.*: vistello-share.desktop$' <<<"$flac" ||
  fail "the desktop does not offer the installed program for FLAC: $flac"
mpeg="$(gio mime audio/mpeg 2>&1)"
grep -q 'Default application for .*audio/mpeg.*: player.desktop$' <<<"$mpeg" ||
  fail "installing made VistelloShare the default for MP3 (gio): $mpeg"
grep -qx $'\tvistello-share.desktop' <<<"$mpeg" || fail "VistelloShare is not offered for MP3 (gio): $mpeg"
[ "$(xdg-mime query default audio/mpeg)" = player.desktop ] ||
  fail "installing made $(xdg-mime query default audio/mpeg) the default for MP3 (xdg-mime)"
[ "$(grep -c '^audio/ogg=' "$prefix/share/applications/mimeapps.list")" = 1 ] &&
  grep -qx 'audio/ogg=mine.desktop;' "$prefix/share/applications/mimeapps.list" ||
  fail "the prefix's own default for Ogg was replaced: $(cat "$prefix/share/applications/mimeapps.list")"
grep -qx 'x-test/kept=kept.desktop;' "$prefix/share/applications/mimeapps.list" ||
  fail "the prefix's mimeapps.list lost a line: $(cat "$prefix/share/applications/mimeapps.list")"
[ "$(xdg-mime query default audio/x-wav)" = editor.desktop ] ||
  fail "installing made $(xdg-mime query default audio/x-wav) the default for WAV (xdg-mime)"
# Installing again changes nothing.
before="$(cat "$prefix/share/applications/mimeapps.list")"
again="$(cmake --install "$build" --component share --prefix "$prefix" 2>&1)" || fail "install failed: $again"
[ "$(cat "$prefix/share/applications/mimeapps.list")" = "$before" ] ||
  fail "installing again changed mimeapps.list: $(cat "$prefix/share/applications/mimeapps.list")"

icons="$prefix/share/icons/hicolor"
[ -f "$icons/scalable/apps/vistello-share.svg" ] || fail "no scalable icon"
for size in 16 24 32 48 64 128 256 512; do
  [ -s "$icons/${size}x${size}/apps/vistello-share.png" ] || fail "no ${size}x${size} icon"
done

if command -v update-desktop-database >/dev/null; then
  grep -q "Refreshed: $prefix/share/applications" <<<"$out" || fail "the desktop database was not refreshed: $out"
  grep -q '^audio/ogg=.*vistello-share.desktop' "$prefix/share/applications/mimeinfo.cache" ||
    fail "the desktop database does not offer the program for audio/ogg"
else
  grep -q "Not refreshed: $prefix/share/applications (update-desktop-database not found" <<<"$out" ||
    fail "the install did not say that the desktop database was left as it was: $out"
fi

"$prefix/bin/vistello-share" --help >/dev/null || fail "the installed command does not run"
resources="$(find "$prefix" -path '*/VistelloShare.appex/Resources' -type d)"
[ -s "$resources/AppIcon.png" ] || fail "the bundle has no window icon"
ls "$resources"/Fonts/VistelloSans*-Regular.* >/dev/null 2>&1 || fail "the bundle has no fallback fonts"
echo "share-install-test: ok"
