"""Builds the bundle's fallback fonts: the faces the card falls back to for scripts its brand font lacks.

Usage: FallbackFonts.py RESOURCES OUTPUT

Each face is cut from a Debian font package (see scripts/setup) and renamed, so that the text engine can
never mix it up with a system copy of the same font and every machine draws the shipped languages alike.
Arabic, Hebrew and Devanagari keep their whole script, so that file names in them also read. The CJK faces
keep exactly the characters of their language's strings (RESOURCES/<language>.lproj/*.strings), which is
what keeps the bundle small: the source collections are about 20 MB each. The licence of each source
package is copied beside the fonts.
"""

import pathlib
import re
import shutil
import sys

from fontTools import subset
from fontTools.ttLib import TTCollection, TTFont

NOTO = pathlib.Path("/usr/share/fonts/truetype/noto")
NOTO_CJK = pathlib.Path("/usr/share/fonts/opentype/noto")

# (source file, face family inside it or None, kept text: None for the whole font or the language whose
# strings it serves, new family, output file)
FACES = [
    (NOTO / "NotoSansArabic-Regular.ttf", None, None, "Vistello Sans Arabic", "VistelloSansArabic-Regular.ttf"),
    (NOTO / "NotoSansArabic-Bold.ttf", None, None, "Vistello Sans Arabic", "VistelloSansArabic-Bold.ttf"),
    (NOTO / "NotoSansHebrew-Regular.ttf", None, None, "Vistello Sans Hebrew", "VistelloSansHebrew-Regular.ttf"),
    (NOTO / "NotoSansHebrew-Bold.ttf", None, None, "Vistello Sans Hebrew", "VistelloSansHebrew-Bold.ttf"),
    (NOTO / "NotoSansDevanagari-Regular.ttf", None, None, "Vistello Sans Devanagari",
     "VistelloSansDevanagari-Regular.ttf"),
    (NOTO / "NotoSansDevanagari-Bold.ttf", None, None, "Vistello Sans Devanagari", "VistelloSansDevanagari-Bold.ttf"),
    (NOTO_CJK / "NotoSansCJK-Regular.ttc", "Noto Sans CJK JP", "ja", "Vistello Sans JP", "VistelloSansJP-Regular.otf"),
    (NOTO_CJK / "NotoSansCJK-Bold.ttc", "Noto Sans CJK JP", "ja", "Vistello Sans JP", "VistelloSansJP-Bold.otf"),
    (NOTO_CJK / "NotoSansCJK-Regular.ttc", "Noto Sans CJK SC", "zh-Hans", "Vistello Sans SC",
     "VistelloSansSC-Regular.otf"),
    (NOTO_CJK / "NotoSansCJK-Bold.ttc", "Noto Sans CJK SC", "zh-Hans", "Vistello Sans SC", "VistelloSansSC-Bold.otf"),
    (NOTO_CJK / "NotoSansCJK-Regular.ttc", "Noto Sans CJK KR", "ko", "Vistello Sans KR", "VistelloSansKR-Regular.otf"),
    (NOTO_CJK / "NotoSansCJK-Bold.ttc", "Noto Sans CJK KR", "ko", "Vistello Sans KR", "VistelloSansKR-Bold.otf"),
]

LICENCES = [
    (pathlib.Path("/usr/share/doc/fonts-noto-core/copyright"), "LICENSE-VistelloSans.txt"),
    (pathlib.Path("/usr/share/doc/fonts-noto-cjk/copyright"), "LICENSE-VistelloSansCJK.txt"),
]


def fail(message):
    sys.stderr.write("FallbackFonts.py: " + message + "\n")
    sys.exit(1)


def family_of(font):
    name = font["name"]
    for name_id in (16, 1):
        record = name.getName(name_id, 3, 1, 0x409)
        if record is not None:
            return record.toUnicode()
    return None


def open_face(path, family):
    if not path.is_file():
        fail(f"{path} is missing (scripts/setup installs fonts-noto-core and fonts-noto-cjk)")
    if family is None:
        return TTFont(path)
    for font in TTCollection(path).fonts:
        if family_of(font) == family:
            return font
    fail(f"{path} holds no face of the family {family}")


def rename(font, family):
    name = font["name"]
    style = (name.getName(17, 3, 1, 0x409) or name.getName(2, 3, 1, 0x409)).toUnicode()
    # The weight lives in the family name of some faces ("Noto Sans CJK JP Bold"): keep only the
    # four-style model, where Regular and Bold share one family.
    if style not in ("Regular", "Bold"):
        style = "Bold" if font["OS/2"].usWeightClass >= 600 else "Regular"
    postscript = family.replace(" ", "") + "-" + style
    name.names = [r for r in name.names if r.nameID not in (1, 2, 3, 4, 6, 16, 17, 21, 22)]
    for name_id, text in ((1, family), (2, style), (3, postscript), (4, family + " " + style), (6, postscript)):
        name.setName(text, name_id, 3, 1, 0x409)
        name.setName(text, name_id, 1, 0, 0)
    if "CFF " in font:
        cff = font["CFF "].cff
        cff.fontNames = [postscript]
        top = cff.topDictIndex[0]
        top.FamilyName = family
        top.FullName = family + " " + style


def strings_text(resources, language):
    folder = resources / (language + ".lproj")
    files = sorted(folder.glob("*.strings"))
    if not files:
        fail(f"no strings in {folder}")
    # The tables' comments are for translators, not text the card shows.
    text = "".join(f.read_text(encoding="utf-8") for f in files)
    return re.sub(r"/\*.*?\*/", "", text, flags=re.S)


def main():
    if len(sys.argv) != 3:
        fail("usage: FallbackFonts.py RESOURCES OUTPUT")
    resources = pathlib.Path(sys.argv[1])
    output = pathlib.Path(sys.argv[2])
    output.mkdir(parents=True, exist_ok=True)
    for path, family, language, new_family, file_name in FACES:
        font = open_face(path, family)
        options = subset.Options()
        options.layout_features = ["*"]
        options.name_IDs = ["*"]
        options.name_languages = [0x409, 0]
        options.notdef_outline = True
        options.hinting = False
        options.glyph_names = False
        options.recalc_bounds = True
        subsetter = subset.Subsetter(options)
        if language is None:
            subsetter.populate(unicodes=font.getBestCmap().keys())
        else:
            # The ellipsis closes any line the card truncates.
            subsetter.populate(text=strings_text(resources, language) + "\u2026")
        subsetter.subset(font)
        rename(font, new_family)
        font.save(output / file_name)
    for source, file_name in LICENCES:
        if not source.is_file():
            fail(f"{source} is missing")
        shutil.copyfile(source, output / file_name)


if __name__ == "__main__":
    main()
