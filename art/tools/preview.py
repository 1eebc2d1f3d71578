#!/usr/bin/python3
"""Composes the scene from the rendered PNGs the way the editor layers them, so that the
pieces can be checked against each other by eye before (and apart from) the editor.

Writes art/preview/*.png (not committed).  Needs PIL (python3-pil).
Usage: preview.py [density]   (default 2)
"""
import json
import math
import os
import sys

from PIL import Image, ImageChops, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
ART = os.path.dirname(HERE)
KIT_ART = os.path.join(os.path.dirname(ART), "kit", "art")
OUT = os.path.join(ART, "preview")
D = int(sys.argv[1]) if len(sys.argv) > 1 else 2
W, H = 560, 420

with open(os.path.join(ART, "art.json")) as fh:
    LAYOUT = json.load(fh)["layout"]

_cache = {}


def art(name):
    if name not in _cache:
        folder = KIT_ART if name == "logo" else ART
        _cache[name] = Image.open(os.path.join(folder, "%s@%dx.png" % (name, D))).convert("RGBA")
    return _cache[name]


def rect(name):
    return [float(v) for v in LAYOUT[name][:4]]


def point(name):
    return float(LAYOUT[name][0]), float(LAYOUT[name][1])


# 2-D affine transforms as (a, b, c, d, e, f): x' = a x + b y + c, y' = d x + e y + f
IDENT = (1, 0, 0, 0, 1, 0)


def mul(p, q):
    """p after q."""
    a, b, c, d, e, f = p
    A, B, C, D_, E, F = q
    return (a * A + b * D_, a * B + b * E, a * C + b * F + c, d * A + e * D_, d * B + e * E, d * C + e * F + f)


def translate(x, y):
    return (1, 0, x, 0, 1, y)


def scale(s, t=None):
    return (s, 0, 0, 0, s if t is None else t, 0)


def rotate_deg(deg, cx=0.0, cy=0.0):
    a = math.radians(deg)
    r = (math.cos(a), -math.sin(a), 0, math.sin(a), math.cos(a), 0)
    return mul(translate(cx, cy), mul(r, translate(-cx, -cy)))


def invert(m):
    a, b, c, d, e, f = m
    det = a * e - b * d
    ia, ib, id_, ie = e / det, -b / det, -d / det, a / det
    return (ia, ib, -(ia * c + ib * f), id_, ie, -(id_ * c + ie * f))


def apply(m, x, y):
    return m[0] * x + m[1] * y + m[2], m[3] * x + m[4] * y + m[5]


def draw(canvas, name, r, t=IDENT, opacity=1.0, clip=None):
    """Draws art `name` stretched into design rect r, moved by design transform t."""
    if opacity <= 0:
        return
    img = art(name)
    x, y, w, h = r
    to_design = (w / img.width, 0, x, 0, h / img.height, y)
    m = mul(scale(D), mul(t, to_design))
    layer = img.transform(canvas.size, Image.AFFINE, invert(m), resample=Image.BICUBIC)
    alpha = layer.getchannel("A")
    if opacity < 1:
        alpha = alpha.point(lambda v: int(v * opacity + 0.5))
    if clip is not None:
        alpha = ImageChops.multiply(alpha, clip)
    layer.putalpha(alpha)
    canvas.alpha_composite(layer)


def ellipse_clip(r):
    m = Image.new("L", (W * D, H * D), 0)
    x, y, w, h = r
    ImageDraw.Draw(m).ellipse([x * D, y * D, (x + w) * D, (y + h) * D], fill=255)
    return m


def rect_clip(r):
    m = Image.new("L", (W * D, H * D), 0)
    x, y, w, h = r
    ImageDraw.Draw(m).rectangle([math.floor(x * D), math.floor(y * D), math.ceil((x + w) * D) - 1, math.ceil((y + h) * D) - 1], fill=255)
    return m


def puff_mask(amount):
    """The cheek field and mask for a puff amount, stretched over the box."""
    bx, by, bw, bh = rect("box")
    w, h = 192, 90
    m = Image.new("L", (w, h), 0)
    keeps = []
    i = 0
    while "puffKeep%d" % i in LAYOUT:
        keeps.append(rect("puffKeep%d" % i))
        i += 1
    lo, hi = amount / 2, amount / 2 + 0.3
    px_ = m.load()
    for yy in range(h):
        for xx in range(w):
            px, py = bx + (xx + 0.5) * bw / w, by + (yy + 0.5) * bh / h
            u = 1.0
            for c in ("puffCheekL", "puffCheekR"):
                cx, cy, cw, ch = rect(c)
                a, b = cw / 2, ch / 2
                u = min(u, math.hypot((px - cx - a) / a, (py - cy - b) / b))
            for k in keeps:
                e = max(py - (k[1] + k[3]), k[1] - py, px - (k[0] + k[2]), k[0] - px) / 6
                g = 1 if e < 0 else 0 if e > 1 else 1 - (3 - 2 * e) * e * e
                u = max(u, g)
            field = round(255 * u) / 255
            fr = (field - lo) / (hi - lo)
            px_[xx, yy] = 255 if fr < 0 else 0 if fr > 1 else round(255 * (1 - (3 - 2 * fr) * fr * fr))
    big = Image.new("L", (W * D, H * D), 0)
    big.paste(m.resize((round(bw * D), round(bh * D)), Image.BILINEAR), (round(bx * D), round(by * D)))
    return big


def tip_offset(stage):
    tx, ty = point("tip%d" % (stage * 20))
    dx, dy = point("tipDrawn")
    return tx - dx, ty - dy


def smoke_transform(copy, t, stage):
    p = (0.5 * copy + t / 6) % 1.0
    rx, ry = point("plumeRoot")
    tx, ty = point("tipDrawn")
    ox, oy = tip_offset(stage)
    tx, ty = tx + ox, ty + oy
    a = 4 * math.sin(2 * math.pi * t / 9) - 40
    rise = 26 * p
    ar = math.radians(a)
    m = mul(scale((1 + 0.3 * p) * 0.55), translate(-rx, -ry))
    m = mul(rotate_deg(a), m)
    return mul(translate(tx + rise * math.cos(ar), ty + rise * math.sin(ar)), m), p


def screw_transform(i, f):
    x, y, w, h = rect("screw%d" % i)
    fx, fy, fh, _ = rect("screwFloor%d" % i)
    u, v = x + w / 2, y + h / 2
    r = f / 0.8
    if r < 1:
        wob, hh, k = math.sin(math.pi * r), fh * r, 1 + 0.15 * r
    else:
        r, wob, hh, k = 1, 0, fh, 1.15
    b = 0 if f < 0.8 else 3 * math.sin(math.pi * (f - 0.8) / 0.2)
    s = 1 if i == 0 else -1
    m = mul(scale(k), translate(-u, -v))
    m = mul(rotate_deg(s * 90 * wob + hh), m)
    return mul(translate(u + (fx - u) * r, v + (fy - v) * r * r - b), m)


def scene(stage=2, knob=-27.0, needle=0.0, lit=0.0, rays=1.0, lids=False, puff=0.0, ash=1.0, ash_stage=None,
          heap=0.0, screws=None, wing=0.0, leg=0.0, shift=0.0, smoke=0.0, smoke_time=1.5, haze=0.0, haze_time=0.0):
    c = art("panel").copy()
    draw(c, "needle", rect("needle"), rotate_deg(needle, *point("needlePivot")), clip=ellipse_clip(rect("meterFace")))
    draw(c, "meterCover", rect("meterCover"))
    draw(c, "box%d" % (stage * 20), rect("box"))
    if puff > 0:
        draw(c, "puff", rect("box"), clip=puff_mask(puff))
    if lids:
        for side in "LR":
            n = "lid%s%d" % (side, stage * 20)
            if n in LAYOUT:
                draw(c, n, rect(n))
            else:
                draw(c, "lid" + side, rect("eye%s%d" % (side, stage * 20)))
    draw(c, "knobBody", rect("knobBody"))
    draw(c, "knob", rect("knob"), rotate_deg(knob - LAYOUT["knobAngle"][0], *point("knobPivot")))
    draw(c, "label", rect("label"))
    draw(c, "lamp", rect("lamp"))
    if lit > 0:
        cx, cy = point("lampCentre")
        draw(c, "lampLit", rect("lampLit"), opacity=lit)
        draw(c, "lampRays", rect("lampRays"), mul(translate(cx, cy), mul(scale(rays), translate(-cx, -cy))), opacity=lit)
    if ash < 1:
        st = stage if ash_stage is None else ash_stage
        ox, oy = tip_offset(st)
        q = ash / 0.6
        dy = -26 if q < 0 else 0 if q > 1 else -26 * (1 - q) ** 2
        top = point("tip%d" % (st * 20))[1] + 1
        a = rect("ashFall")
        ux0, uy0 = min(a[0], a[0] + ox), min(a[1], a[1] + oy)
        ux1, uy1 = max(a[0] + a[2], a[0] + a[2] + ox), max(a[1] + a[3], a[1] + a[3] + oy)
        bottom = uy1 + 2
        clip = rect_clip((ux0 - 4, min(bottom, top), ux1 - ux0 + 8, max(bottom - top, 0)))
        op = ash / 0.1 if ash < 0.1 else (1 if (ash - 0.55) <= 0 else 1 - ((ash - 0.55) / 0.45) ** 2 * (3 - 2 * (ash - 0.55) / 0.45))
        draw(c, "ashFall", a, translate(ox, oy + dy), opacity=op, clip=clip)
    draw(c, "ashHeap", rect("ashHeap"), opacity=heap)
    f = screws if screws is not None else (1.0 if stage == 5 else 0.0)
    if f > 0:
        e = (f - 0.7) / 0.3
        shade = 0 if e < 0 else 0.35 if e > 1 else 0.35 * e * e * (3 - 2 * e)
        for i in range(int(LAYOUT["screwCount"][0])):
            if shade > 0:
                fx, fy, _, _ = rect("screwFloor%d" % i)
                sh = Image.new("L", c.size, 0)
                ImageDraw.Draw(sh).ellipse([(fx - 11) * D, (fy + 3 - 3.85) * D, (fx + 11) * D, (fy + 3 + 3.85) * D], fill=int(255 * shade))
                black = Image.new("RGBA", c.size, (0, 0, 0, 0))
                black.putalpha(sh)
                c.alpha_composite(black)
            draw(c, "screw%d" % i, rect("screw%d" % i), screw_transform(i, f))
    m = translate(shift, 0)
    draw(c, "mothLegs", rect("mothLegs"), mul(m, rotate_deg(leg, *point("mothLegRoot"))))
    draw(c, "mothBody", rect("mothBody"), m)
    draw(c, "mothWings", rect("mothWings"), mul(m, rotate_deg(wing, *point("mothWingRoot"))))
    if smoke > 0:
        for copy in (0, 1):
            t, p = smoke_transform(copy, smoke_time, stage)
            draw(c, "plume", rect("plume"), t, opacity=math.sin(math.pi * p) * smoke)
    if haze > 0:
        dx = 7 * math.sin(2 * math.pi * haze_time / 13)
        dy = 2.45 * math.sin(2 * math.pi * haze_time / 10.01 + 1.3)
        breath = 1 - (1 - math.cos(2 * math.pi * haze_time / 7)) * 0.125
        draw(c, "haze", rect("haze"), translate(dx, dy), opacity=breath * haze)
    draw(c, "logo", rect("logo"))
    return c


def sheet(images, cols, label_h=0):
    w, h = images[0].size
    rows = (len(images) + cols - 1) // cols
    s = Image.new("RGBA", (w * cols, h * rows), (0, 0, 0, 255))
    for i, im in enumerate(images):
        s.paste(im, ((i % cols) * w, (i // cols) * h))
    return s


def crop(im, r, pad=10):
    x, y, w, h = r
    return im.crop((int((x - pad) * D), int((y - pad) * D), int((x + w + pad) * D), int((y + h + pad) * D)))


def main():
    os.makedirs(OUT, exist_ok=True)
    knob_for = lambda st: (2 * (st * 20) / 100 - 1) * 135
    stages = [scene(stage=s, knob=knob_for(s)) for s in range(6)]
    for s, im in enumerate(stages):
        im.convert("RGB").save(os.path.join(OUT, "stage%d.png" % s))
    face = crop  # noqa
    faces = [crop(im, (190, 100, 230, 160), 0) for im in stages]
    sheet(faces, 3).convert("RGB").save(os.path.join(OUT, "faces.png"))
    lids = [crop(scene(stage=s, knob=knob_for(s), lids=True), (190, 100, 230, 110), 0) for s in range(6)]
    sheet(lids, 3).convert("RGB").save(os.path.join(OUT, "lids.png"))
    knobs = [crop(scene(knob=a), (60, 125, 95, 115), 0) for a in (-135, -90, -27, 15.02, 60, 135)]
    sheet(knobs, 6).convert("RGB").save(os.path.join(OUT, "knob.png"))
    lamp = [crop(scene(lit=l, rays=r), (80, 120, 55, 45), 0) for l, r in ((0, 1), (0.4, 0.95), (1, 1.05))]
    sheet(lamp, 3).convert("RGB").save(os.path.join(OUT, "lamp.png"))
    meters = [crop(scene(needle=n), (255, 48, 62, 58), 0) for n in (0, 47.5, 95)]
    sheet(meters, 3).convert("RGB").save(os.path.join(OUT, "needle.png"))
    puff = [crop(scene(stage=s, knob=knob_for(s), puff=0.4), (170, 110, 250, 150), 0) for s in (0, 2, 5)]
    sheet(puff, 3).convert("RGB").save(os.path.join(OUT, "puff.png"))
    ash = [crop(scene(stage=s, ash=a, heap=hp, knob=knob_for(s)), (290, 190, 160, 225), 0)
           for s, a, hp in ((2, 0.05, 0), (2, 0.3, 0), (2, 0.5, 0), (2, 0.7, 0.6), (4, 0.4, 1), (0, 0.4, 1))]
    sheet(ash, 6).convert("RGB").save(os.path.join(OUT, "ash.png"))
    # in place in the box one stage below the top, then the fall at the top stage
    screws = [crop(scene(stage=4, knob=knob_for(4)), (370, 120, 100, 300), 0)]
    screws += [crop(scene(stage=5, knob=135, screws=f), (370, 120, 100, 300), 0) for f in (0.05, 0.2, 0.4, 0.6, 0.8, 0.9, 1)]
    sheet(screws, 8).convert("RGB").save(os.path.join(OUT, "screws.png"))
    moth = [crop(scene(wing=w, leg=l, shift=s), (285, 370, 70, 45), 0) for w, l, s in ((0, 0, 0), (-20, 0, 0), (4, 0, 0), (0, 12, 0), (0, -9, 2.5))]
    sheet(moth, 5).convert("RGB").save(os.path.join(OUT, "moth.png"))
    full = [scene(stage=s, knob=knob_for(s), smoke=0.5 + 0.06 * s, smoke_time=1.5 + s, haze=0.3 + 0.14 * s, haze_time=2 * s,
                  lit=min(1, 0.2 * s), needle=19 * s, puff=0.08 * s, heap=1 if s == 3 else 0) for s in range(6)]
    for s, im in enumerate(full):
        im.convert("RGB").save(os.path.join(OUT, "full%d.png" % s))
    print("previews in", OUT)


if __name__ == "__main__":
    main()
