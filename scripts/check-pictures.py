#!/usr/bin/env python3
"""Checks the pictures lumivo-render wrote: output.png, deck_a.png and
deck_b.png are readable 8-bit PNG files of one size, show something (not one
flat colour), and the two decks differ. Given a second folder rendered the
same way, every picture must match its twin there within 3/255 on average.
Usage: check-pictures.py DIR [REFERENCE_DIR]"""
import struct
import sys
import zlib

NAMES = ("output.png", "deck_a.png", "deck_b.png")


def read_png(path):
    """(width, height, channels, rows of bytes) of an 8-bit, non-interlaced
    greyscale, RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    channels = {0: 1, 2: 3, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace:
        raise ValueError("unexpected PNG layout (depth %d, colour %d)" % (depth, colour))
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        previous = line
    return width, height, channels, rows


def main():
    folder = sys.argv[1]
    reference = sys.argv[2] if len(sys.argv) > 2 else None
    failures = []
    pictures = {}
    for name in NAMES:
        try:
            pictures[name] = read_png("%s/%s" % (folder, name))
        except (OSError, ValueError, zlib.error) as e:
            failures.append("%s: %s" % (name, e))
    if not failures:
        sizes = {p[:2] for p in pictures.values()}
        if len(sizes) != 1:
            failures.append("the pictures differ in size: %s" % sorted(sizes))
        for name, (w, h, ch, rows) in pictures.items():
            colours = {row[i:i + ch] for row in rows[::7] for i in range(0, len(row), ch * 7)}
            if len(colours) < 16:
                failures.append("%s shows almost nothing (%d colours)" % (name, len(colours)))
        if pictures["deck_a.png"][3] == pictures["deck_b.png"][3]:
            failures.append("deck A and deck B show the same picture")
    if reference and not failures:
        for name in NAMES:
            try:
                twin = read_png("%s/%s" % (reference, name))
            except (OSError, ValueError, zlib.error) as e:
                failures.append("reference %s: %s" % (name, e))
                continue
            mine = pictures[name]
            if twin[:3] != mine[:3]:
                failures.append("%s: %s, the reference %s" % (name, mine[:3], twin[:3]))
                continue
            total = sum(abs(x - y) for r1, r2 in zip(mine[3], twin[3]) for x, y in zip(r1, r2))
            mean = total / (mine[0] * mine[1] * mine[2])
            if mean > 3.0:
                failures.append("%s differs from the reference by %.2f on average" % (name, mean))
            else:
                print("%s matches the reference (mean difference %.3f)" % (name, mean))
    for f in failures:
        print("FAIL: " + f)
    if not failures:
        print("pictures: %s look right" % ", ".join(NAMES))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
