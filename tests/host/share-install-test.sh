#!/usr/bin/env bash
# Installs VistelloShare into a scratch prefix, as `cmake --install` would for a user, and checks what the
# desktop reads from it: a valid, hidden desktop entry, the icon at every size, the desktop database that
# makes file managers offer the program for audio files, and a working command.
# Usage: share-install-test.sh BUILD_DIR
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
fail() { echo "share-install-test: $*" >&2; exit 1; }

out="$(cmake --install "$build" --component share --prefix "$prefix" 2>&1)" || fail "install failed: $out"

entry="$prefix/share/applications/vistello-share.desktop"
command -v desktop-file-validate >/dev/null || fail "desktop-file-validate is missing (scripts/setup installs desktop-file-utils)"
desktop-file-validate "$entry" || fail "$entry is not a valid desktop entry"
grep -qx 'NoDisplay=true' "$entry" || fail "$entry is shown in menus"
grep -qx 'Icon=vistello-share' "$entry" || fail "$entry names no icon"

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
