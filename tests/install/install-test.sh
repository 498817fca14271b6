#!/usr/bin/env bash
# Installs the project into a scratch prefix, as `cmake --install` does for a user, and checks that the
# installed programs run with no LD_LIBRARY_PATH (fotavia finds libFotavia and the media module through
# its relative run path), that nothing installed carries debug information, and that every program has
# its man page. Prints the install's size.
# Usage: install-test.sh BUILD_DIR
set -euo pipefail
build="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/prefix"
fail() { echo "install-test: $*" >&2; exit 1; }

out="$(cmake --install "$build" --prefix "$prefix" 2>&1)" || fail "install failed: $out"

for program in photolib fotavia vistello-share; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not installed"
  env LD_LIBRARY_PATH= "$prefix/bin/$program" --help >/dev/null 2>&1 ||
    fail "bin/$program --help fails without LD_LIBRARY_PATH"
  [ -s "$prefix/share/man/man1/$program.1" ] || fail "no man page for $program"
done

runpath="$(readelf -d "$prefix/bin/fotavia" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')"
[ "$runpath" = '$ORIGIN/../lib' ] || fail "bin/fotavia's run path is '$runpath', not relative to it"

while IFS= read -r -d '' file; do
  if readelf -S "$file" 2>/dev/null | grep -q '\.debug_info'; then
    fail "$file carries debug information"
  fi
done < <(find "$prefix" -type f \( -perm -u+x -o -name '*.so*' \) -print0)

# The programs at work: a library made and opened, and a picture decoded through the media module.
library="$scratch/library"
env LD_LIBRARY_PATH= "$prefix/bin/photolib" --library "$library" init >/dev/null || fail "photolib init fails"
env LD_LIBRARY_PATH= "$prefix/bin/photolib" --library "$library" access set fotavia authorized >/dev/null ||
  fail "photolib access set fails"
env LD_LIBRARY_PATH= "$prefix/bin/fotavia" --library "$library" albums >/dev/null || fail "fotavia albums fails"
python3 - "$scratch/tiny.png" <<'PY'
import struct, sys, zlib
width, height = 16, 12
rows = b"".join(b"\0" + bytes(v for x in range(width) for v in (x * 16, y * 20, 128)) for y in range(height))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY
env LD_LIBRARY_PATH= "$prefix/bin/fotavia" image --file "$scratch/tiny.png" --max-size 8 -o "$scratch/out.jpg" \
  >/dev/null || fail "fotavia image --file fails"
[ -s "$scratch/out.jpg" ] || fail "fotavia image wrote nothing"

echo "install-test: ok, $(du -sh "$prefix" | cut -f1) installed"
