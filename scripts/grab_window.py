"""Saves a rectangle of an X display as a PNG file, for scripts/screenshots.sh.

    grab_window.py <display> <x> <y> <width> <height> <png>
"""
import sys

from PIL import ImageGrab

display, x, y, w, h, out = sys.argv[1], *map(int, sys.argv[2:6]), sys.argv[6]
ImageGrab.grab(bbox=(x, y, x + w, y + h), xdisplay=display).convert("RGB").save(out, optimize=True)
print(f"{out}: {w} x {h} at ({x}, {y})")
