#!/usr/bin/python3
"""Renders art/src/*.svg to PNG at densities 1x, 2x and 3x.

Each density is rendered from the vector source at its own zoom, so none is scaled from
another.  The files are written as 8-bit, non-interlaced RGBA (opaque RGB for the panel)
with no chunks beyond IHDR, IDAT and IEND.  The maker's logo goes to the kit's folder.

Needs rsvg-convert (librsvg2-bin) and PIL (python3-pil).
Usage: render.py [name ...]   (default: every source)
"""
import io
import os
import re
import subprocess
import sys

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
ART = os.path.dirname(HERE)
SRC = os.path.join(ART, "src")
KIT_ART = os.path.join(os.path.dirname(ART), "kit", "art")
OPAQUE = {"panel"}
KIT = {"logo"}


def render(name):
    svg = os.path.join(SRC, name + ".svg")
    with open(svg) as fh:
        head = fh.read(400)
    m = re.search(r'width="(\d+)" height="(\d+)"', head)
    w, h = int(m.group(1)), int(m.group(2))
    out_dir = KIT_ART if name in KIT else ART
    for k in (1, 2, 3):
        png = subprocess.run(["rsvg-convert", "-z", str(k), svg], check=True, capture_output=True).stdout
        img = Image.open(io.BytesIO(png))
        img.load()
        if img.size != (w * k, h * k):
            sys.exit("%s at %dx: %s, expected %dx%d" % (name, k, img.size, w * k, h * k))
        mode = "RGB" if name in OPAQUE else "RGBA"
        if mode == "RGB":
            flat = Image.new("RGBA", img.size, (0, 0, 0, 255))
            flat.alpha_composite(img.convert("RGBA"))
            img = flat
        # A fresh image carries no metadata, so nothing but the pixels is written.
        clean = Image.frombytes(mode, img.size, img.convert(mode).tobytes())
        clean.save(os.path.join(out_dir, "%s@%dx.png" % (name, k)), format="PNG", optimize=True)


def main():
    names = sys.argv[1:] or sorted(n[:-4] for n in os.listdir(SRC) if n.endswith(".svg"))
    for n in names:
        render(n)
    print("rendered %d pictures" % len(names))


if __name__ == "__main__":
    main()
