#!/usr/bin/env python3
"""Draws the program's icons and writes them as .ico files: each holds a 32x32
and a 16x16 image with 16 colours (4-bit BMP with an AND mask), drawn from
simple shapes. Run from anywhere; writes into ui/icons/ of the checkout."""
import os
import struct

# The 16-colour palette of Windows, as (red, green, blue).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, GREEN, NAVY, SILVER, GREY, YELLOW, BLUE, WHITE = 0, 2, 4, 7, 8, 11, 12, 15


def in_page(u, v):
    """A sheet of paper with its top right corner folded down."""
    return 0.14 <= u <= 0.74 and 0.05 <= v <= 0.95 and (u - 0.56) <= (v - 0.05)


def in_fold(u, v):
    return u > 0.56 and v < 0.23 and (u - 0.56) <= (v - 0.05)


def in_patch(u, v):
    return 0.44 <= u <= 0.96 and 0.50 <= v <= 0.96


def in_arrow(u, v):
    shaft = 0.60 <= u <= 0.78 and 0.40 <= v <= 0.70
    head = 0.70 <= v <= 0.96 and abs(u - 0.69) <= (0.96 - v) * 0.9
    return shaft or head


def in_diamond(u, v):
    return abs(u - 0.5) + abs(v - 0.5) <= 0.46


def outlined(inside, fill, outline):
    """Fill colour for the shape, outline colour on its edge pixels."""
    def paint(x, y, size):
        def at(px, py):
            return inside((px + 0.5) / size, (py + 0.5) / size)
        if not at(x, y):
            return None
        edge = not all(at(x + dx, y + dy) for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
        return outline if edge else fill(x, y, size)
    return paint


def page_fill(x, y, size):
    u, v = (x + 0.5) / size, (y + 0.5) / size
    if in_fold(u, v):
        return SILVER
    if size >= 32 and 0.24 <= u <= 0.62 and y % 4 == 2 and 0.30 <= v <= 0.80:
        return GREY
    return WHITE


def patch_fill(x, y, size):
    u, v = (x + 0.5) / size, (y + 0.5) / size
    holes = 0.60 <= u <= 0.80 and 0.64 <= v <= 0.82 and (x + y) % 2 == 0
    return SILVER if holes else YELLOW


def layers(*painters):
    def paint(x, y, size):
        colour = None
        for painter in painters:
            drawn = painter(x, y, size)
            if drawn is not None:
                colour = drawn
        return colour
    return paint


PAGE = outlined(in_page, page_fill, BLACK)
DESIGNS = {
    "patch.ico": layers(PAGE, outlined(in_patch, patch_fill, GREEN)),
    "patch-alt.ico": layers(PAGE, outlined(in_arrow, lambda x, y, s: BLUE, NAVY)),
    "mainframe.ico": outlined(in_diamond, lambda x, y, s: BLUE if (x + y) % 2 else NAVY, NAVY),
}


def image(paint, size):
    """BITMAPINFOHEADER, palette, 4-bit colour rows and 1-bit mask rows, bottom row first."""
    pixels = [[paint(x, y, size) for x in range(size)] for y in range(size)]
    colour_rows, mask_rows = b"", b""
    for row in reversed(pixels):
        nibbles = [c if c is not None else 0 for c in row]
        colour = bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, size, 2))
        colour_rows += colour + b"\0" * (-len(colour) % 4)
        bits = 0
        for c in row:
            bits = (bits << 1) | (1 if c is None else 0)
        mask = bits.to_bytes(size // 8, "big")
        mask_rows += mask + b"\0" * (-len(mask) % 4)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0,
                         len(colour_rows) + len(mask_rows), 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    return header + palette + colour_rows + mask_rows


def icon_file(paint):
    images = [image(paint, size) for size in (32, 16)]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries = b""
    for size, data in zip((32, 16), images):
        entries += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    return directory + entries + b"".join(images)


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ui", "icons")
    os.makedirs(out, exist_ok=True)
    for name, paint in DESIGNS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(icon_file(paint))


if __name__ == "__main__":
    main()
