#!/usr/bin/python3
"""Draws the picture of the Vortaline help window and writes help/res/help.bmp.

The picture is 477 x 264 pixels, 24 bits per pixel, stored bottom-up.  The
BMP headers are written here field by field so that the file is exactly
378,102 bytes with the header values the resource code expects, whatever
the installed imaging library would write.  A PNG copy goes to
help/res/help-preview.png.

Needs python3-pil and fonts-dejavu-core.

Run:  /usr/bin/python3 help/res/make_help_picture.py
"""

import os
import struct
import sys

FONT_DIR = "/usr/share/fonts/truetype/dejavu"

try:
    from PIL import Image, ImageDraw, ImageFont
except ImportError:
    sys.exit("make_help_picture.py needs Python's imaging library: sudo apt-get install python3-pil")
if not os.path.isfile(os.path.join(FONT_DIR, "DejaVuSans.ttf")):
    sys.exit("make_help_picture.py needs the DejaVu fonts: sudo apt-get install fonts-dejavu-core")

W, H = 477, 264
UI_FONT = ImageFont.truetype(os.path.join(FONT_DIR, "DejaVuSans.ttf"), 11)
UI_BOLD = ImageFont.truetype(os.path.join(FONT_DIR, "DejaVuSans-Bold.ttf"), 11)
TOPIC_FONT = ImageFont.truetype(os.path.join(FONT_DIR, "DejaVuSans.ttf"), 12)
TOPIC_BOLD = ImageFont.truetype(os.path.join(FONT_DIR, "DejaVuSans-Bold.ttf"), 12)

# Classic 3-D scheme.
FACE = (0xD4, 0xD0, 0xC8)
LIGHT = FACE
HILITE = (0xFF, 0xFF, 0xFF)
SHADOW = (0x80, 0x80, 0x80)
DKSHADOW = (0x40, 0x40, 0x40)
CAPTION = (0x0A, 0x24, 0x6A)
SELECTED = CAPTION
WHITE = (0xFF, 0xFF, 0xFF)
BLACK = (0x00, 0x00, 0x00)
NAVY = (0x00, 0x00, 0x80)

# Colours for the small pixel-art icons.
ICON_COLOURS = {
    "k": BLACK,
    "w": WHITE,
    "f": FACE,
    "g": SHADOW,
    "s": (0xC0, 0xC0, 0xC0),
    "y": (0xFF, 0xFF, 0x00),
    "o": (0x80, 0x80, 0x00),
    "n": NAVY,
    "c": CAPTION,
    "p": (0x80, 0x00, 0x80),
    "P": (0xC0, 0x40, 0xC0),
    "d": (0x50, 0x00, 0x50),
    "G": (0x00, 0x80, 0x00),
    "L": (0x00, 0xC0, 0x00),
    "l": (0x80, 0xFF, 0x80),
    "b": (0x00, 0x00, 0xFF),
    "B": (0x80, 0xA0, 0xFF),
    "e": (0x00, 0xA0, 0x00),
}

img = Image.new("RGB", (W, H), FACE)
draw = ImageDraw.Draw(img)


# --- primitives ------------------------------------------------------------

def fill(x0, y0, x1, y1, colour):
    """Fills the rectangle with corners (x0, y0) and (x1, y1), both inclusive."""
    draw.rectangle([x0, y0, x1, y1], fill=colour)


def hline(x0, x1, y, colour):
    fill(x0, y, x1, y, colour)


def vline(x, y0, y1, colour):
    fill(x, y0, x, y1, colour)


def edge(x0, y0, x1, y1, tl, br):
    """One ring of a 3-D edge: tl along the top and left, br along the bottom
    and right (the bottom-left and top-right corners belong to br)."""
    hline(x0, x1, y0, tl)
    vline(x0, y0, y1, tl)
    hline(x0, x1, y1, br)
    vline(x1, y0, y1, br)


def window_frame(x0, y0, x1, y1):
    edge(x0, y0, x1, y1, LIGHT, DKSHADOW)
    edge(x0 + 1, y0 + 1, x1 - 1, y1 - 1, HILITE, SHADOW)


def raised(x0, y0, x1, y1, face=FACE):
    """A push button or scroll-bar button."""
    fill(x0, y0, x1, y1, face)
    edge(x0, y0, x1, y1, HILITE, DKSHADOW)
    edge(x0 + 1, y0 + 1, x1 - 1, y1 - 1, LIGHT, SHADOW)


def sunken(x0, y0, x1, y1, face=WHITE):
    """A client edge: list boxes, tree views, the topic pane."""
    fill(x0, y0, x1, y1, face)
    edge(x0, y0, x1, y1, SHADOW, HILITE)
    edge(x0 + 1, y0 + 1, x1 - 1, y1 - 1, DKSHADOW, LIGHT)


def icon(x, y, rows):
    """Stamps pixel art; '.' leaves the background alone."""
    px = img.load()
    for dy, row in enumerate(rows):
        for dx, ch in enumerate(row):
            if ch != ".":
                px[x + dx, y + dy] = ICON_COLOURS[ch]


def text(x, baseline, s, font, colour):
    draw.text((x, baseline), s, font=font, fill=colour, anchor="ls")


def text_width(s, font):
    return int(round(font.getlength(s)))


def underline_first(x, baseline, s, font, colour):
    """Underlines the first letter, the way a keyboard accelerator shows."""
    hline(x, x + text_width(s[0], font) - 1, baseline + 1, colour)


# --- icons -----------------------------------------------------------------

QUESTION_MARK = [
    ".####.",
    "##..##",
    "....##",
    "...##.",
    "..##..",
    "..##..",
    "......",
    "..##..",
    "..##..",
]


def title_icon(x, y):
    """A page with a folded corner and a yellow question mark, 16 x 16."""
    page = [
        "..kkkkkkkk......",
        "..kwwwwwwkk.....",
        "..kwwwwwwkwk....",
        "..kwwwwwwkwwk...",
        "..kwwwwwwkkkkk..",
    ] + ["..kwwwwwwwwwwk.."] * 10 + [
        "..kkkkkkkkkkkk..",
    ]
    icon(x, y, page)
    # The question mark goes on in yellow with a thin olive rim so it stands
    # out from the white page.
    ox, oy = x + 5, y + 4
    mask = {(ox + c, oy + r)
            for r, row in enumerate(QUESTION_MARK)
            for c, ch in enumerate(row) if ch == "#"}
    px = img.load()
    for (mx, my) in sorted(mask):
        for dx in (-1, 0, 1):
            for dy in (-1, 0, 1):
                p = (mx + dx, my + dy)
                if p not in mask and x + 3 <= p[0] <= x + 12 and y + 1 <= p[1] <= y + 14:
                    px[p] = ICON_COLOURS["o"]
    for p in mask:
        px[p] = ICON_COLOURS["y"]


BOOK = [
    "................",
    "...kkkkkkkkkk...",
    "..kPkPPPPPPPPk..",
    "..kPkPpppppppkk.",
    "..kdkPpppppppkwk",
    "..kPkPpppppppkwk",
    "..kdkPpppppppkgk",
    "..kPkPpppppppkwk",
    "..kdkPpppppppkgk",
    "..kPkPpppppppkwk",
    "..kdkPpppppppkgk",
    "..kPkPpppppppkwk",
    "..kdkPpppppppkgk",
    "..kPkkkkkkkkkkwk",
    "...kkwwwwwwwwwgk",
    "....kkkkkkkkkkk.",
]

HIDE = [
    "....................",
    "....................",
    "kkkkkkkkkkkkkkkkkkkk",
    "kcccccccccccccccccck",
    "kcccccccccccccccccck",
    "kkkkkkkkkkkkkkkkkkkk",
    "ksssssskwwwwwwwwwwwk",
    "ksssssskwwwwwwwwwwwk",
    "ksssssskwwwbwwwwwwwk",
    "ksssssskwwbbwwwwwwwk",
    "ksssssskwbbbbbbbbwwk",
    "ksssssskbbbbbbbbbwwk",
    "ksssssskwbbbbbbbbwwk",
    "ksssssskwwbbwwwwwwwk",
    "ksssssskwwwbwwwwwwwk",
    "ksssssskwwwwwwwwwwwk",
    "ksssssskwwwwwwwwwwwk",
    "kkkkkkkkkkkkkkkkkkkk",
    "....................",
    "....................",
]

BACK = [
    "....................",
    "....................",
    "........k...........",
    ".......kk...........",
    "......kLk...........",
    ".....kLLk...........",
    "....kLLLkkkkkkkkkk..",
    "...kLLlllllllllllLk.",
    "..kLLeeeeeeeeeeeeek.",
    ".kLeeeeeeeeeeeeeeek.",
    "kLeeeeeeeeeeeeeeeek.",
    ".kGeeeeeeeeeeeeeeek.",
    "..kGGeeeeeeeeeeeeek.",
    "...kGGGGGGGGGGGGGGk.",
    "....kGGGkkkkkkkkkk..",
    ".....kGGk...........",
    "......kGk...........",
    ".......kk...........",
    "........k...........",
    "....................",
]

PRINT = [
    "....................",
    ".....kkkkkkkkkk.....",
    ".....kwwwwwwwwk.....",
    ".....kwggggggwk.....",
    ".....kwwwwwwwwk.....",
    ".....kwgggggwwk.....",
    ".....kwwwwwwwwk.....",
    "...kkkkkkkkkkkkkk...",
    "..kwwwwwwwwwwwwwfk..",
    ".kwffffffffffffffgk.",
    ".kwffffffffffffLfgk.",
    ".kwffffffffffffffgk.",
    ".kgggggggggggggggkk.",
    ".kfkkkkkkkkkkkkkfgk.",
    ".kfkwwwwwwwwwwkffgk.",
    ".kgkwggggggwwwkgggk.",
    ".kkkwwwwwwwwwwkkkkk.",
    "....kkkkkkkkkkk.....",
    "....................",
    "....................",
]


def mirrored(rows):
    return [row[::-1] for row in rows]


# --- the window ------------------------------------------------------------

# The sizing border is 4 pixels: two rings of 3-D edge, then two of face
# (the picture starts out filled with the face colour).
window_frame(0, 0, W - 1, H - 1)

# Title bar.
TITLE_TOP, TITLE_BOTTOM = 4, 21
fill(4, TITLE_TOP, W - 5, TITLE_BOTTOM, CAPTION)
title_icon(6, TITLE_TOP + 1)
text(26, TITLE_TOP + 13, "Vortaline Converter v1.0", UI_BOLD, WHITE)

# Caption buttons, 16 x 14, the close button set apart by 2 pixels.
BTN_TOP = TITLE_TOP + 2
close_x = W - 5 - 2 - 15
max_x = close_x - 2 - 16
min_x = max_x - 16
for bx in (min_x, max_x, close_x):
    raised(bx, BTN_TOP, bx + 15, BTN_TOP + 13)
# minimise: a bar along the bottom
fill(min_x + 4, BTN_TOP + 9, min_x + 9, BTN_TOP + 10, BLACK)
# maximise: a window with a thick top edge
draw.rectangle([max_x + 3, BTN_TOP + 2, max_x + 11, BTN_TOP + 10], outline=BLACK)
hline(max_x + 3, max_x + 11, BTN_TOP + 3, BLACK)
# close: an X with strokes two pixels wide
for i in range(7):
    for dx in (0, 1):
        draw.point((close_x + 4 + i + dx, BTN_TOP + 3 + i), fill=BLACK)
        draw.point((close_x + 11 - i - dx, BTN_TOP + 3 + i), fill=BLACK)

# Toolbar: flat buttons, each an icon above its label.
TOOL_TOP, TOOL_BOTTOM = 22, 61
hline(4, W - 5, TOOL_BOTTOM - 1, SHADOW)
hline(4, W - 5, TOOL_BOTTOM, HILITE)
TOOL_W = 54
tools = [("Hide", HIDE), ("Back", BACK), ("Forward", mirrored(BACK)),
         ("Print", PRINT)]
for i, (label, art) in enumerate(tools):
    bx = 8 + i * TOOL_W
    icon(bx + (TOOL_W - 20) // 2, TOOL_TOP + 4, art)
    tw = text_width(label, UI_FONT)
    text(bx + (TOOL_W - tw) // 2, TOOL_TOP + 34, label, UI_FONT, BLACK)

# --- navigation pane: tab control with a tree view ---------------------------

NAV_LEFT, NAV_RIGHT = 6, 141
PANE_TOP, PANE_BOTTOM = 64, H - 7
TAB_BOTTOM = PANE_TOP + 17          # last row of the tab strip
BODY_TOP = TAB_BOTTOM + 1


def tab(x0, x1, top, label, selected):
    """A classic tab from x0 to x1 whose top row is `top`."""
    fill(x0 + 1, top + 1, x1 - 1, BODY_TOP, FACE)
    vline(x0, top + 2, BODY_TOP, HILITE)
    draw.point((x0 + 1, top + 1), fill=HILITE)
    hline(x0 + 2, x1 - 2, top, HILITE)
    draw.point((x1 - 1, top + 1), fill=DKSHADOW)
    vline(x1, top + 2, BODY_TOP - (0 if selected else 1), DKSHADOW)
    vline(x1 - 1, top + 1, BODY_TOP - (0 if selected else 1), SHADOW)
    tw = text_width(label, UI_FONT)
    tx = x0 + (x1 - x0 + 1 - tw) // 2
    baseline = TAB_BOTTOM - 4 - (1 if selected else 0)
    text(tx, baseline, label, UI_FONT, BLACK)
    underline_first(tx, baseline, label, UI_FONT, BLACK)


# Tab page body.
edge(NAV_LEFT, BODY_TOP, NAV_RIGHT, PANE_BOTTOM, HILITE, DKSHADOW)
edge(NAV_LEFT + 1, BODY_TOP + 1, NAV_RIGHT - 1, PANE_BOTTOM - 1, LIGHT, SHADOW)

CONTENTS_W = text_width("Contents", UI_FONT) + 14
SEARCH_W = text_width("Search", UI_FONT) + 14
sel_x0 = NAV_LEFT
sel_x1 = NAV_LEFT + 2 + CONTENTS_W + 1
tab(sel_x1 + 1, sel_x1 + SEARCH_W, PANE_TOP + 2, "Search", False)
# The selected tab stands 2 pixels taller and wider and opens into the body.
tab(sel_x0, sel_x1, PANE_TOP, "Contents", True)
fill(sel_x0 + 1, BODY_TOP, sel_x1 - 2, BODY_TOP, FACE)

# Tree view.
TREE = (NAV_LEFT + 4, BODY_TOP + 4, NAV_RIGHT - 4, PANE_BOTTOM - 4)
sunken(*TREE)
item_x, item_y = TREE[0] + 5, TREE[1] + 4
icon(item_x, item_y, BOOK)
label = "Vortaline"
sel_left = item_x + 18
sel_right = sel_left + text_width(label, UI_FONT) + 3
sel_top, sel_bottom = item_y, item_y + 15
fill(sel_left, sel_top, sel_right, sel_bottom, SELECTED)
text(sel_left + 2, sel_bottom - 4, label, UI_FONT, WHITE)
# Focus frame: every other pixel of the highlight's edge, drawn the way an
# XOR focus rectangle comes out over the highlight colour.
focus = tuple(255 - c for c in SELECTED)
for x in range(sel_left, sel_right + 1):
    for y in (sel_top, sel_bottom):
        if (x + y) % 2 == 0:
            draw.point((x, y), fill=focus)
for y in range(sel_top, sel_bottom + 1):
    for x in (sel_left, sel_right):
        if (x + y) % 2 == 0:
            draw.point((x, y), fill=focus)

# --- topic pane ------------------------------------------------------------

TOPIC_LEFT, TOPIC_RIGHT = NAV_RIGHT + 5, W - 7
sunken(TOPIC_LEFT, PANE_TOP, TOPIC_RIGHT, PANE_BOTTOM)

# Vertical scroll bar, 15 pixels wide, disabled: nothing to scroll.
SB_RIGHT = TOPIC_RIGHT - 2
SB_LEFT = SB_RIGHT - 14
SB_TOP, SB_BOTTOM = PANE_TOP + 2, PANE_BOTTOM - 2
px = img.load()
for y in range(SB_TOP, SB_BOTTOM + 1):
    for x in range(SB_LEFT, SB_RIGHT + 1):
        px[x, y] = HILITE if (x + y) % 2 else FACE


def scroll_arrow(top, up):
    raised(SB_LEFT, top, SB_RIGHT, top + 14)
    cx = SB_LEFT + 7
    # a disabled glyph: shadow-coloured, with a white copy one pixel lower right
    for colour, off in ((HILITE, 1), (SHADOW, 0)):
        for row in range(4):
            y = top + 5 + (row if up else 3 - row) + off
            hline(cx - row + off, cx + row + off, y, colour)


scroll_arrow(SB_TOP, True)
scroll_arrow(SB_BOTTOM - 14, False)

# Topic text.
HEADING = "What is Vortaline ?"
BULLET_TEXT = ("Vortaline converts all Solid Edge Part files in a selected "
               "folder to 6 file formats through an easy to use interface.")
MARGIN = 10
text_left = TOPIC_LEFT + 2 + MARGIN
text(text_left, PANE_TOP + 22, HEADING, TOPIC_BOLD, NAVY)

BULLET_INDENT = 24
wrap_left = text_left + BULLET_INDENT
# The topic's text column is narrower than the pane, as a topic page laid out
# with a fixed-width body would be.
WRAP_WIDTH = 246


def wrap(s, font, width):
    lines, line = [], ""
    for word in s.split():
        trial = word if not line else line + " " + word
        if line and font.getlength(trial) > width:
            lines.append(line)
            line = word
        else:
            line = trial
    lines.append(line)
    return lines


lines = wrap(BULLET_TEXT, TOPIC_FONT, WRAP_WIDTH)
assert len(lines) == 3, lines
assert lines[0].endswith(" Part") and lines[1].endswith(" formats"), lines
assert wrap_left + WRAP_WIDTH < SB_LEFT - 4

LINE_H = 16
first_baseline = PANE_TOP + 52
# bullet: a small filled disc level with the middle of the lower-case letters
bx, by = text_left + 8, first_baseline - 6
draw.rectangle([bx, by - 1, bx + 3, by + 2], fill=NAVY)
for cx, cy in ((bx, by - 1), (bx + 3, by - 1), (bx, by + 2), (bx + 3, by + 2)):
    draw.point((cx, cy), fill=WHITE)
for i, line in enumerate(lines):
    text(wrap_left, first_baseline + i * LINE_H, line, TOPIC_FONT, NAVY)


# --- output ----------------------------------------------------------------

def bmp_bytes(image):
    width, height = image.size
    row_bytes = width * 3
    stride = (row_bytes + 3) & ~3
    pad = b"\0" * (stride - row_bytes)
    raw = image.tobytes()          # RGB, top row first
    rows = []
    for y in range(height - 1, -1, -1):
        row = raw[y * row_bytes:(y + 1) * row_bytes]
        bgr = bytearray(row_bytes)
        bgr[0::3] = row[2::3]
        bgr[1::3] = row[1::3]
        bgr[2::3] = row[0::3]
        rows.append(bytes(bgr) + pad)
    pixels = b"".join(rows)
    info = struct.pack(
        "<IiiHHIIiiII",
        40,             # biSize
        width,
        height,         # positive: rows run bottom-up
        1,              # biPlanes
        24,             # biBitCount
        0,              # BI_RGB
        len(pixels),    # biSizeImage
        3780, 3780,     # 96 dpi in pixels per metre
        0, 0,           # no colour table
    )
    offset = 14 + len(info)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return header + info + pixels


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    data = bmp_bytes(img)
    assert len(data) == 378102, len(data)
    with open(os.path.join(here, "help.bmp"), "wb") as f:
        f.write(data)
    img.save(os.path.join(here, "help-preview.png"), optimize=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
