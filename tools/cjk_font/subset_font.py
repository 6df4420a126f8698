#!/usr/bin/python3
"""Cuts the carried page font out of a CJK font collection: only the characters that the sources
name (the pages' texts, the core's messages, the built-in skins' names), in one face per weight.
With --emoji, also cuts the colour emoji the sources name out of an emoji font, so the pet's
effects draw on a desktop without one.

  subset_font.py --collection REGULAR.ttc --collection BOLD.ttc --family "Noto Sans CJK SC"
                 --out DIR --license FILE --stamp FILE --sources DIR...
                 [--emoji EMOJI.ttf --emoji-license FILE]

Writes DIR/wobbin-sans-<weight>.otf for each collection and DIR/LICENSE.txt (with --emoji also
DIR/wobbin-emoji.ttf and DIR/LICENSE-emoji.txt); the stamp file lists the characters carried
and the fonts they were cut from. When the stamp already says so and the fonts are there, nothing is
written: the build runs this after every edit of a source, and most edits bring no new character,
so the pages that depend on the stamp are not rebuilt.
"""
import argparse
import os
import re
import sys

from fontTools import subset
from fontTools.ttLib import TTCollection, TTFont

TEXT_SUFFIXES = ('.ts', '.vue', '.cpp', '.h', '.toml', '.json', '.html')
ESCAPE = re.compile(r'\\u\{([0-9a-fA-F]{1,6})\}|\\u([0-9a-fA-F]{4})')
# Printable ASCII and the spaces, marks and quotes a page may draw although no source spells them
# (a tool's own words come quoted either way).
ALWAYS = set(range(0x20, 0x7F)) | {0xA0, 0x2026, 0x3000, 0xFF1A, 0x00D7, 0x26A0, 0x2018, 0x2019, 0x201C, 0x201D}


def source_files(roots):
    for root in roots:
        for folder, dirs, files in os.walk(root):
            dirs[:] = sorted(d for d in dirs if d not in ('node_modules', 'dist', '.git'))
            for name in sorted(files):
                if name.endswith(TEXT_SUFFIXES):
                    yield os.path.join(folder, name)


def characters(files):
    found = set(ALWAYS)
    for path in files:
        with open(path, encoding='utf-8', errors='ignore') as f:
            text = f.read()
        found.update(ord(c) for c in text if ord(c) >= 0x80)
        # Texts written as escapes are texts too.
        for braced, plain in ESCAPE.findall(text):
            code = int(braced or plain, 16)
            if code >= 0x80:
                found.add(code)
    # Controls and the private-use, surrogate and variation ranges draw nothing of their own.
    return sorted(c for c in found if c >= 0x20 and not 0x7F <= c < 0xA0 and not 0xD800 <= c < 0xF900
                  and not 0xFE00 <= c <= 0xFE0F)


def face(collection, family):
    fonts = TTCollection(collection).fonts
    for font in fonts:
        if font['name'].getDebugName(1) == family:
            return font
    names = ', '.join(str(f['name'].getDebugName(1)) for f in fonts)
    sys.exit(f'{collection}: no face "{family}" (has {names})')


def weight_name(font):
    return 'bold' if font['OS/2'].usWeightClass >= 600 else 'regular'


# Emoji sequences join and dress their characters with these; they draw nothing alone.
EMOJI_JOINERS = [0xFE0F, 0x200D]


def cut_emoji(font_path, codes, out, options):
    font = TTFont(font_path)
    mapped = font.getBestCmap()
    wanted = [c for c in codes if c >= 0x80 and c in mapped]
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=wanted + EMOJI_JOINERS)
    subsetter.subset(font)
    font.save(os.path.join(out, 'wobbin-emoji.ttf'))
    return wanted


def stamp_text(codes, args):
    """The characters and the family, then each file read with its size and time, this script too."""
    inputs = args.collection + [args.license] + ([args.emoji, args.emoji_license] if args.emoji else [])
    inputs.append(os.path.abspath(__file__))
    lines = [''.join(chr(c) for c in codes), args.family]
    for path in inputs:
        st = os.stat(path)
        lines.append(f'{path} {st.st_size} {st.st_mtime_ns}')
    return '\n'.join(lines) + '\n'


def up_to_date(args, stamp):
    """The stamp holds stamp_text's lines, then the files written from them."""
    try:
        with open(args.stamp, encoding='utf-8') as f:
            kept = f.read()
    except OSError:
        return False
    if not kept.startswith(stamp):
        return False
    written = kept[len(stamp):].splitlines()
    return bool(written) and all(os.path.isfile(p) for p in written)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--collection', action='append', required=True)
    ap.add_argument('--family', required=True)
    ap.add_argument('--out', required=True)
    ap.add_argument('--license', required=True)
    ap.add_argument('--sources', nargs='+', required=True)
    ap.add_argument('--stamp', required=True)
    ap.add_argument('--emoji')
    ap.add_argument('--emoji-license')
    args = ap.parse_args()
    if bool(args.emoji) != bool(args.emoji_license):
        sys.exit('--emoji and --emoji-license go together')

    files = list(source_files(args.sources))
    codes = characters(files)
    stamp = stamp_text(codes, args)
    if up_to_date(args, stamp):
        return
    os.makedirs(args.out, exist_ok=True)
    options = subset.Options()
    options.name_IDs = ['*']  # the copyright and licence records travel with the font
    options.name_languages = ['*']
    options.notdef_outline = True
    options.layout_features = ['*']
    options.hinting = False
    written = []
    for collection in args.collection:
        font = face(collection, args.family)
        subsetter = subset.Subsetter(options)
        subsetter.populate(unicodes=codes)
        subsetter.subset(font)
        written.append(os.path.join(args.out, f'wobbin-sans-{weight_name(font)}.otf'))
        font.save(written[-1])
    written.append(os.path.join(args.out, 'LICENSE.txt'))
    with open(args.license, encoding='utf-8') as src, open(written[-1], 'w', encoding='utf-8') as dst:
        dst.write(src.read())
    emoji = []
    if args.emoji:
        emoji = cut_emoji(args.emoji, codes, args.out, options)
        written += [os.path.join(args.out, 'wobbin-emoji.ttf'), os.path.join(args.out, 'LICENSE-emoji.txt')]
        with open(args.emoji_license, encoding='utf-8') as src, open(written[-1], 'w', encoding='utf-8') as dst:
            dst.write(src.read())
    with open(args.stamp, 'w', encoding='utf-8') as f:
        f.write(stamp + ''.join(p + '\n' for p in written))
    print(f'carried font: {len(codes)} characters from {len(files)} files'
          + (f', {len(emoji)} emoji' if args.emoji else ''))


if __name__ == '__main__':
    main()
