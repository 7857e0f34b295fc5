#!/usr/bin/python3
"""Draws the Vortaline application icon and writes it as app/res/vortaline.ico.

The icon holds a single 32 x 32 image with 16 colours (4 bits per pixel) and
a 1-bit AND mask.  The ICO container is written here byte by byte so that the
format stays exactly that, whatever the installed imaging library would pick.

A preview, scaled up 8 times over a checkerboard, goes to
app/res/vortaline-icon-preview.png (this part needs python3-pil).

Run:  /usr/bin/python3 app/res/make_icon.py
"""

import os
import struct
import sys

SIZE = 32

# The 16-colour palette in the order Windows uses for 4-bit icons and bitmaps.
PALETTE = [
    (0x00, 0x00, 0x00),  # 0  black
    (0x80, 0x00, 0x00),  # 1  dark red
    (0x00, 0x80, 0x00),  # 2  dark green
    (0x80, 0x80, 0x00),  # 3  olive
    (0x00, 0x00, 0x80),  # 4  navy
    (0x80, 0x00, 0x80),  # 5  purple
    (0x00, 0x80, 0x80),  # 6  teal
    (0xC0, 0xC0, 0xC0),  # 7  silver
    (0x80, 0x80, 0x80),  # 8  grey
    (0xFF, 0x00, 0x00),  # 9  red
    (0x00, 0xFF, 0x00),  # 10 lime
    (0xFF, 0xFF, 0x00),  # 11 yellow
    (0x00, 0x00, 0xFF),  # 12 blue
    (0xFF, 0x00, 0xFF),  # 13 magenta
    (0x00, 0xFF, 0xFF),  # 14 cyan
    (0xFF, 0xFF, 0xFF),  # 15 white
]

BLACK, DKRED, NAVY, SILVER, GREY, RED, YELLOW, WHITE = 0, 1, 4, 7, 8, 9, 11, 15

# None marks a transparent pixel.
canvas = [[None] * SIZE for _ in range(SIZE)]


def put(x, y, c):
    if 0 <= x < SIZE and 0 <= y < SIZE:
        canvas[y][x] = c


def fill(x0, y0, x1, y1, c):
    """Fills the rectangle with corners (x0, y0) and (x1, y1), both inclusive."""
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            put(x, y, c)


def frame(x0, y0, x1, y1, c):
    for x in range(x0, x1 + 1):
        put(x, y0, c)
        put(x, y1, c)
    for y in range(y0, y1 + 1):
        put(x0, y, c)
        put(x1, y, c)


def stack_page(x, y, face):
    """One page of a document stack: 8 x 9, navy edge, a folded top-right corner."""
    x1, y1 = x + 7, y + 8
    fill(x, y, x1, y1, face)
    frame(x, y, x1, y1, NAVY)
    # folded corner
    put(x1, y, None)
    put(x1 - 1, y, NAVY)
    put(x1, y + 1, NAVY)
    put(x1 - 1, y + 1, NAVY)


def doc_stack(x, y):
    """Three pages, each set 2 pixels up and right of the one in front of it.

    The pages behind are yellow, the front page white with yellow rules, so the
    stack reads as yellow-and-white with dark blue edges.  Covers 12 x 13 pixels
    from (x, y)."""
    stack_page(x + 4, y, YELLOW)
    stack_page(x + 2, y + 2, WHITE)
    stack_page(x, y + 4, WHITE)
    for ry in (y + 7, y + 9, y + 11):
        fill(x + 2, ry, x + 5, ry, YELLOW)


def text_page(x, y, lines):
    """One output page: 9 x 13, grey edge, white face, black text lines."""
    x1, y1 = x + 8, y + 12
    fill(x, y, x1, y1, WHITE)
    frame(x, y, x1, y1, GREY)
    # a silver shade along the bottom and right, inside the edge
    fill(x + 1, y1 - 1, x1 - 1, y1 - 1, SILVER)
    fill(x1 - 1, y + 1, x1 - 1, y1 - 1, SILVER)
    for i, width in enumerate(lines):
        fill(x + 2, y + 2 + 2 * i, x + 1 + width, y + 2 + 2 * i, BLACK)


def output_pages(x, y):
    """Three cascaded output pages covering 13 x 19 pixels from (x, y).

    Each page sits 2 right and 3 down from the one behind it, so the top text
    line of the pages behind still shows."""
    text_page(x, y, [5])
    text_page(x + 2, y + 3, [5])
    text_page(x + 4, y + 6, [5, 3, 5, 4, 2])


def stamp(x, y, rows, c):
    """Puts colour c wherever rows (strings, one per line) have a '#'."""
    for dy, row in enumerate(rows):
        for dx, ch in enumerate(row):
            if ch == "#":
                put(x + dx, y + dy, c)


# --- the picture -----------------------------------------------------------

doc_stack(6, 0)     # the folder of part files, top left
doc_stack(6, 19)    # the same files again, bottom left
output_pages(18, 11)

# Curved arrow down the left side, from the front page of the upper stack to
# the front page of the lower stack, head pointing right into the lower one.
stamp(0, 8, [
    "....##",   # y 8
    "..####",
    ".###..",
    ".##...",   # y 11
] + [".##..."] * 13 + [  # y 12 .. 24
    ".###..",   # y 25
    ".####.",
    ".#####",   # y 27, the tip touches the page at x 6
    "..###.",
    "...#..",
], RED)

# Straight arrow from the upper stack down and right to the output pages.
stamp(18, 2, [
    "##.......",
    ".##......",
    "..##.....",
    "...##...#",
    "....##.##",
    ".....####",
    ".....####",
    "....#####",
    "...######",   # y 10, the tip at x 26
], RED)

# --- ICO output ------------------------------------------------------------

def ico_bytes():
    xor_rows = []
    and_rows = []
    # BMP rows run bottom-up.
    for y in range(SIZE - 1, -1, -1):
        row = canvas[y]
        xor = bytearray()
        for x in range(0, SIZE, 2):
            hi = row[x] if row[x] is not None else 0
            lo = row[x + 1] if row[x + 1] is not None else 0
            xor.append((hi << 4) | lo)
        mask = bytearray(SIZE // 8)
        for x in range(SIZE):
            if row[x] is None:
                mask[x // 8] |= 0x80 >> (x % 8)
        xor_rows.append(bytes(xor))   # 16 bytes, already a multiple of 4
        and_rows.append(bytes(mask))  # 4 bytes, already a multiple of 4
    xor_data = b"".join(xor_rows)
    and_data = b"".join(and_rows)

    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    header = struct.pack(
        "<IiiHHIIiiII",
        40,                 # biSize
        SIZE,               # biWidth
        SIZE * 2,           # biHeight: XOR bitmap and AND mask together
        1,                  # biPlanes
        4,                  # biBitCount
        0,                  # biCompression = BI_RGB
        len(xor_data) + len(and_data),  # biSizeImage
        0, 0,               # pixels per metre
        0, 0,               # biClrUsed, biClrImportant
    )
    image = header + palette + xor_data + and_data

    icondir = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack(
        "<BBBBHHII",
        SIZE, SIZE,         # width, height
        16,                 # colour count
        0,                  # reserved
        1,                  # planes
        4,                  # bits per pixel
        len(image),         # bytes in resource
        6 + 16,             # offset of the image
    )
    return icondir + entry + image


def write_preview(path, scale=8, cell=8):
    from PIL import Image

    side = SIZE * scale
    img = Image.new("RGB", (side, side))
    px = img.load()
    for y in range(side):
        for x in range(side):
            c = canvas[y // scale][x // scale]
            if c is None:
                dark = ((x // cell) + (y // cell)) % 2
                px[x, y] = (0xCC, 0xCC, 0xCC) if dark else (0xFF, 0xFF, 0xFF)
            else:
                px[x, y] = PALETTE[c]
    img.save(path, optimize=False)


def main():
    # Checked before anything is written, so that a missing library leaves no half-made artwork.
    try:
        import PIL  # noqa: F401
    except ImportError:
        sys.stderr.write("make_icon.py needs Python's imaging library for the preview: "
                         "sudo apt-get install python3-pil\n")
        return 1
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "vortaline.ico"), "wb") as f:
        f.write(ico_bytes())
    write_preview(os.path.join(here, "vortaline-icon-preview.png"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
