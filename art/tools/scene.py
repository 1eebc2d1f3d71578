#!/usr/bin/python3
"""Writes the SVG sources of the scene (art/src/*.svg).

Every picture is drawn in design coordinates: its viewBox is its layout rectangle from
art/art.json, so pieces that must meet (eyes and lids, knob and pivot, tip and ash) are
placed from the same numbers the editor uses.  Run render.py afterwards.
"""
import json
import math
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
ART = os.path.dirname(HERE)
SRC = os.path.join(ART, "src")

with open(os.path.join(ART, "art.json")) as f:
    LAYOUT = json.load(f)["layout"]

# The kit's palette and the scene's own warm shades.
BG = "#1f1d1b"
TEXT = "#f2e9dc"
ACCENT = "#ff7a3d"
ACCENT_SOFT = "#8a4a2a"
INK = "#231915"
CASING = "#6e3b24"
CASING_DARK = "#3a1f14"
CASING_LIGHT = "#9a5733"
FRONT = "#9b8163"
FRONT_DARK = "#75604a"
FRONT_LIGHT = "#b49a79"
EYE_WHITE = "#ece1cb"
PAPER = "#efe6d6"
CORK = "#c07a40"
ASH = "#8d8781"
ASH_DARK = "#5f5a55"
STAGES = [0, 20, 40, 60, 80, 100]


def rect(name):
    return tuple(float(v) for v in LAYOUT[name][:4])


def point(name):
    r = LAYOUT[name]
    return float(r[0]), float(r[1])


def f(v):
    return ("%.3f" % v).rstrip("0").rstrip(".")


def doc(view, body, defs="", size=None):
    x, y, w, h = view
    if size is None:
        size = (w, h)
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="%s %s %s %s">\n'
            '<defs>%s</defs>\n%s\n</svg>\n' % (size[0], size[1], f(x), f(y), f(w), f(h), defs, body))


def ellipse_in(r, inset=0.0):
    x, y, w, h = r
    return x + w / 2, y + h / 2, max(w / 2 - inset, 0.5), max(h / 2 - inset, 0.5)


def intersect(a, b):
    x0, y0 = max(a[0], b[0]), max(a[1], b[1])
    x1, y1 = min(a[0] + a[2], b[0] + b[2]), min(a[1] + a[3], b[1] + b[3])
    return x0, y0, x1 - x0, y1 - y0


def clock_dir(deg):
    """Unit vector for an angle counted clockwise from twelve o'clock (y points down)."""
    a = math.radians(deg)
    return math.sin(a), -math.cos(a)


# ------------------------------------------------------------------------------------------
# The box
# ------------------------------------------------------------------------------------------

def box_outline(k, inset=0.0):
    """Silhouette of the box at squash k (0..1): the left top caves in, the sides bulge."""
    xl, xr = 42.0 - 2 * k + inset, 416.5 - inset
    yl, yr = 111.0 + 15 * k + inset, 109.0 + 3 * k + inset
    yb = 280.0 - inset
    dent = 16 * k
    r = 9.0 - inset * 0.5
    bl = xl - 4 * k
    br = xr + 0.5 * k
    p = "M %s %s " % (f(xl), f(yl + r))
    p += "Q %s %s %s %s " % (f(xl), f(yl), f(xl + r), f(yl))
    p += "C %s %s %s %s %s %s " % (f(xl + 90), f(yl + 2 * dent), f(200), f(yr + 2 * dent + 4 * k), f(260), f(yr + dent * 0.6))
    p += "S %s %s %s %s " % (f(xr - 40), f(yr), f(xr - r), f(yr))
    p += "Q %s %s %s %s " % (f(xr), f(yr), f(xr), f(yr + r))
    p += "C %s %s %s %s %s %s " % (f(br), f(yr + 60), f(br), f(yb - 60), f(xr), f(yb - r))
    p += "Q %s %s %s %s " % (f(xr), f(yb), f(xr - r), f(yb))
    p += "L %s %s " % (f(xl + r), f(yb))
    p += "Q %s %s %s %s " % (f(xl), f(yb), f(xl), f(yb - r))
    p += "C %s %s %s %s %s %s Z" % (f(bl), f(yb - 55), f(bl), f(yl + 55), f(xl), f(yl + r))
    return p


def screw_centre(i):
    x, y, w, h = rect("screw%d" % i)
    return x + w / 2, y + h / 2


EXPR = {
    # lid: share of the eye covered from the top; tilt: lid line slope towards the nose;
    # look: pupil offset as a share of the eye radii; pupil: pupil radius share;
    # brow: (lift, inner end lift, arch); mouth: kind
    0: dict(lid=0.46, tilt=-0.05, look=(0.25, 0.25), pupil=0.42, brow=(3, -1, 2), mouth="smirk"),
    20: dict(lid=0.22, tilt=0.0, look=(0.1, 0.05), pupil=0.36, brow=(4, 0, 1), mouth="flat"),
    40: dict(lid=0.30, tilt=0.22, look=(-0.35, 0.05), pupil=0.36, brow=(2, -5, 0), mouth="tight"),
    60: dict(lid=0.04, tilt=-0.1, look=(0.0, -0.05), pupil=0.2, brow=(6, 6, 2), mouth="wobble"),
    80: dict(lid=0.0, tilt=0.0, look=(0.0, 0.0), pupil=0.12, brow=(5, 3, 4), mouth="teeth"),
    100: dict(lid=0.10, tilt=-0.25, look=(0.0, -0.25), pupil=0.3, brow=(4, 9, 1), mouth="frown"),
}


def eye_white_rect(side, s):
    eye = rect("eye%s%d" % (side, s))
    lid = "lid%s%d" % (side, s)
    if lid in LAYOUT:
        eye = intersect(eye, rect(lid))
    return eye


def draw_eye(side, s):
    e = EXPR[s]
    cx, cy, rx, ry = ellipse_in(eye_white_rect(side, s), 1.6)
    cid = "eye%s%d" % (side, s)
    out = []
    out.append('<clipPath id="%s"><ellipse cx="%s" cy="%s" rx="%s" ry="%s"/></clipPath>' % (cid, f(cx), f(cy), f(rx), f(ry)))
    # socket shadow, the white, the pupil
    out.append('<ellipse cx="%s" cy="%s" rx="%s" ry="%s" fill="%s" opacity="0.35"/>' % (f(cx + 0.6), f(cy + 1.2), f(rx + 2.2), f(ry + 2.2), FRONT_DARK))
    out.append('<ellipse cx="%s" cy="%s" rx="%s" ry="%s" fill="url(#white)"/>' % (f(cx), f(cy), f(rx), f(ry)))
    lx, ly = e["look"]
    if side == "R" and s == 40:
        lx = -0.2
    pr = e["pupil"] * min(rx, ry) * (1.25 if s in (60, 80, 100) else 1.0)
    if s in (60, 80):
        pr = max(pr, 2.4)
    px, py = cx + lx * (rx - pr), cy + ly * (ry - pr)
    g = ['<g clip-path="url(#%s)">' % cid]
    # bloodshot veins from the top stage on
    if s >= 80:
        rnd = random.Random(7 + s + (1 if side == "R" else 0))
        for _ in range(4):
            a = rnd.uniform(0, 2 * math.pi)
            x0, y0 = cx + rx * math.cos(a), cy + ry * math.sin(a)
            x1, y1 = cx + 0.55 * rx * math.cos(a + 0.2), cy + 0.55 * ry * math.sin(a + 0.2)
            g.append('<path d="M %s %s Q %s %s %s %s" stroke="#c0583a" stroke-width="0.7" fill="none" opacity="0.7"/>'
                     % (f(x0), f(y0), f((x0 + x1) / 2 + 2), f((y0 + y1) / 2), f(x1), f(y1)))
    g.append('<circle cx="%s" cy="%s" r="%s" fill="#3a2a1e"/>' % (f(px), f(py), f(pr * 1.55)))
    g.append('<circle cx="%s" cy="%s" r="%s" fill="%s"/>' % (f(px), f(py), f(pr), INK))
    g.append('<circle cx="%s" cy="%s" r="%s" fill="%s"/>' % (f(px - pr * 0.45), f(py - pr * 0.5), f(max(pr * 0.38, 0.8)), TEXT))
    if s == 100:  # tears welling up at the bottom of the eye
        g.append('<ellipse cx="%s" cy="%s" rx="%s" ry="%s" fill="#9fc3d6" opacity="0.55"/>' % (f(cx), f(cy + ry), f(rx), f(ry * 0.28)))
    # heavy upper lid of the expression
    if e["lid"] > 0:
        top = cy - ry
        yh = top + 2 * ry * e["lid"]
        t = e["tilt"] * ry * (1 if side == "L" else -1)
        xa, xb = cx - rx - 2, cx + rx + 2
        g.append('<path d="M %s %s L %s %s L %s %s Q %s %s %s %s Z" fill="url(#front)"/>'
                 % (f(xa), f(top - 2), f(xb), f(top - 2), f(xb), f(yh + t), f(cx), f(yh + 2.5), f(xa), f(yh - t)))
        g.append('<path d="M %s %s Q %s %s %s %s" stroke="%s" stroke-width="1.6" fill="none" stroke-linecap="round"/>'
                 % (f(xa), f(yh - t), f(cx), f(yh + 2.5), f(xb), f(yh + t), INK))
    g.append('</g>')
    out.extend(g)
    out.append('<ellipse cx="%s" cy="%s" rx="%s" ry="%s" fill="none" stroke="%s" stroke-width="1.3"/>' % (f(cx), f(cy), f(rx), f(ry), INK))
    return out


def draw_brow(side, s):
    e = EXPR[s]
    x, y, w, h = rect("eye%s%d" % (side, s))
    lift, inner, arch = e["brow"]
    top = y - lift
    if s == 80:
        top = y + 1  # the eyes have popped past the brows' usual place: brows sit on the lids
    inner_x = x + w if side == "L" else x
    outer_x = x if side == "L" else x + w
    # keep the whole stroke inside the picture: the box's top edge is the limit
    y_in = max(top - inner, 108.0)
    y_out = max(top + (inner * 0.3), 108.0)
    mx = (inner_x + outer_x) / 2
    ctrl = max(min(y_in, y_out) - arch - 2, 2 * 107.8 - (y_in + y_out) / 2)
    return ['<path d="M %s %s Q %s %s %s %s" stroke="%s" stroke-width="3.4" fill="none" stroke-linecap="round"/>'
            % (f(outer_x + (3 if side == "L" else -3)), f(y_out), f(mx), f(ctrl), f(inner_x + (-2 if side == "L" else 2)), f(y_in), INK)]


def cigarette(s):
    tx, ty = point("tip%d" % s)
    sx, sy = 313.0, 221.0 + (3 if s in (0, 100) else 0)
    if s == 80:
        sx, sy = 318.0, 220.0
    dx, dy = tx - sx, ty - sy
    n = math.hypot(dx, dy)
    ux, uy = dx / n, dy / n
    out = []
    if s == 100:  # a bent, broken-backed cigarette
        mx, my = sx + dx * 0.55 - uy * 2.5, sy + dy * 0.55 + ux * 2.5 - 3
        path = "M %s %s L %s %s L %s %s" % (f(sx), f(sy), f(mx), f(my), f(tx - ux * 1.5), f(ty - uy * 1.5))
    else:
        path = "M %s %s L %s %s" % (f(sx), f(sy), f(tx - ux * 1.5), f(ty - uy * 1.5))
    out.append('<path d="%s" stroke="%s" stroke-width="6.2" fill="none" stroke-linecap="round" stroke-linejoin="round" opacity="0.35"/>' % (path, INK))
    out.append('<path d="%s" stroke="%s" stroke-width="4.6" fill="none" stroke-linecap="butt" stroke-linejoin="round"/>' % (path, PAPER))
    out.append('<path d="M %s %s L %s %s" stroke="%s" stroke-width="4.6" fill="none"/>' % (f(sx), f(sy), f(sx + ux * 6), f(sy + uy * 6), CORK))
    # a ring of grey ash behind the ember, then the ember itself on the tip point
    ax, ay = tx - ux * 4.5, ty - uy * 4.5
    out.append('<path d="M %s %s L %s %s" stroke="%s" stroke-width="4.6" fill="none"/>' % (f(ax), f(ay), f(tx - ux * 1.8), f(ty - uy * 1.8), ASH))
    out.append('<circle cx="%s" cy="%s" r="4.2" fill="url(#ember)"/>' % (f(tx), f(ty)))
    out.append('<circle cx="%s" cy="%s" r="1.6" fill="#ffd9a0"/>' % (f(tx - ux * 0.6), f(ty - uy * 0.6)))
    return out


def mouth(s):
    kind = EXPR[s]["mouth"]
    x, y, w, h = rect("puffKeep2")
    cx, cy = x + w / 2, y + h / 2
    out = []
    st = 'stroke="%s" stroke-width="2.6" fill="none" stroke-linecap="round" stroke-linejoin="round"' % INK
    if kind == "smirk":
        out.append('<path d="M %s %s Q %s %s %s %s" %s/>' % (f(cx - 17), f(cy - 1), f(cx - 2), f(cy + 5), f(cx + 15), f(cy + 2), st))
        out.append('<path d="M %s %s q -3 -1 -4 -3" %s/>' % (f(cx - 17), f(cy - 1), st))
    elif kind == "flat":
        out.append('<path d="M %s %s Q %s %s %s %s" %s/>' % (f(cx - 16), f(cy + 1), f(cx), f(cy + 2), f(cx + 16), f(cy), st))
    elif kind == "tight":
        out.append('<path d="M %s %s L %s %s Q %s %s %s %s" %s/>' % (f(cx - 15), f(cy + 3), f(cx - 4), f(cy + 1), f(cx + 6), f(cy - 1), f(cx + 16), f(cy + 1), st))
    elif kind == "wobble":
        out.append('<path d="M %s %s q 4 -4 8 0 t 8 0 t 8 0 t 8 0" %s/>' % (f(cx - 17), f(cy + 2), st))
        out.append('<ellipse cx="%s" cy="%s" rx="3.5" ry="2.6" fill="%s"/>' % (f(cx + 2), f(cy + 7), INK))
    elif kind == "teeth":
        out.append('<rect x="%s" y="%s" width="34" height="13" rx="5" fill="%s" stroke="%s" stroke-width="2.2"/>' % (f(cx - 19), f(cy - 6), EYE_WHITE, INK))
        out.append('<path d="M %s %s h 34" stroke="%s" stroke-width="1.2"/>' % (f(cx - 19), f(cy + 0.5), INK))
        for i in range(1, 5):
            out.append('<path d="M %s %s v 13" stroke="%s" stroke-width="1.1"/>' % (f(cx - 19 + i * 6.8), f(cy - 6), INK))
    elif kind == "frown":
        out.append('<path d="M %s %s Q %s %s %s %s" %s/>' % (f(cx - 17), f(cy + 7), f(cx - 1), f(cy - 8), f(cx + 15), f(cy + 6), st))
        out.append('<path d="M %s %s q -2 1 -2 4" %s/>' % (f(cx - 17), f(cy + 7), st))
    return out


def nose():
    x, y, w, h = rect("puffKeep1")
    cx, cy = x + w / 2, y + h / 2
    return ['<path d="M %s %s q -7 9 -1 11 q 4 1.5 8 -1" stroke="%s" stroke-width="2.2" fill="none" stroke-linecap="round" opacity="0.85"/>'
            % (f(cx + 1), f(cy - 8), INK),
            '<ellipse cx="%s" cy="%s" rx="5" ry="3" fill="%s" opacity="0.25"/>' % (f(cx + 2), f(cy + 4), CASING_DARK)]


def knob_scale():
    px, py = point("knobPivot")
    out = []
    for i in range(11):
        d = -135 + 27 * i
        ux, uy = clock_dir(d)
        r0, r1 = 32.5, 36.5 if i % 5 == 0 else 35
        out.append('<path d="M %s %s L %s %s" stroke="%s" stroke-width="1.6" stroke-linecap="round" opacity="0.8"/>'
                   % (f(px + ux * r0), f(py + uy * r0), f(px + ux * r1), f(py + uy * r1), TEXT))
    return out


def box_defs():
    return ('<linearGradient id="front" x1="0" y1="0" x2="0.3" y2="1">'
            '<stop offset="0" stop-color="%s"/><stop offset="0.55" stop-color="%s"/><stop offset="1" stop-color="%s"/></linearGradient>'
            '<linearGradient id="casing" x1="0" y1="0" x2="0" y2="1">'
            '<stop offset="0" stop-color="%s"/><stop offset="0.5" stop-color="%s"/><stop offset="1" stop-color="%s"/></linearGradient>'
            '<linearGradient id="plate" x1="0" y1="0" x2="0" y2="1">'
            '<stop offset="0" stop-color="#5b4636"/><stop offset="1" stop-color="#3f3026"/></linearGradient>'
            '<radialGradient id="white" cx="0.42" cy="0.38" r="0.7">'
            '<stop offset="0" stop-color="#fbf4e6"/><stop offset="0.8" stop-color="%s"/><stop offset="1" stop-color="#c9b99c"/></radialGradient>'
            '<radialGradient id="ember" cx="0.5" cy="0.5" r="0.5">'
            '<stop offset="0" stop-color="#ffe0a8"/><stop offset="0.45" stop-color="%s"/><stop offset="1" stop-color="%s" stop-opacity="0"/></radialGradient>'
            '<radialGradient id="blush" cx="0.5" cy="0.5" r="0.5">'
            '<stop offset="0" stop-color="#c2603c" stop-opacity="0.55"/><stop offset="1" stop-color="#c2603c" stop-opacity="0"/></radialGradient>'
            '<filter id="soft" x="-20%%" y="-20%%" width="140%%" height="140%%"><feGaussianBlur stdDeviation="1.2"/></filter>'
            % (FRONT_LIGHT, FRONT, FRONT_DARK, CASING_LIGHT, CASING, CASING_DARK, EYE_WHITE, ACCENT, ACCENT))


def box_svg(s):
    k = s / 100.0
    stage = STAGES.index(s)
    out = []
    # contact shadow on the table
    out.append('<ellipse cx="228" cy="280" rx="184" ry="3" fill="#000" opacity="0.45" filter="url(#soft)"/>')
    # rubber feet
    for fx in (66, 392):
        out.append('<rect x="%d" y="276" width="22" height="8" rx="3" fill="#1a1512"/>' % fx)
    out.append('<path d="%s" fill="url(#casing)" stroke="%s" stroke-width="1.6"/>' % (box_outline(k), CASING_DARK))
    # a bright rim along the top edge where the room's light catches it
    out.append('<path d="%s" fill="none" stroke="%s" stroke-width="1.2" opacity="0.5" clip-path="url(#topHalf)"/>' % (box_outline(k, 1.2), "#c07448"))
    out.append('<clipPath id="frontClip"><path d="%s"/></clipPath>' % box_outline(k, 8))
    out.append('<path d="%s" fill="url(#front)" stroke="%s" stroke-width="1.2"/>' % (box_outline(k, 8), CASING_DARK))
    g = ['<g clip-path="url(#frontClip)">']
    rnd = random.Random(20240 + stage)
    # brushed streaks and grime
    base = random.Random(99)
    for _ in range(26):
        y = base.uniform(115, 275)
        x = base.uniform(50, 380)
        g.append('<path d="M %s %s h %s" stroke="#fff" stroke-width="0.6" opacity="0.06"/>' % (f(x), f(y), f(base.uniform(12, 40))))
    for _ in range(10 + 4 * stage):
        x, y = base.uniform(175, 405), base.uniform(115, 275)
        g.append('<circle cx="%s" cy="%s" r="%s" fill="%s" opacity="%s"/>' % (f(x), f(y), f(base.uniform(0.8, 3.2)), ACCENT_SOFT, f(base.uniform(0.2, 0.45))))
    # the control plate on the left
    g.append('<rect x="52" y="100" width="110" height="200" fill="url(#plate)"/>')
    # the seam buckles as the box is squashed
    seam = "M 162 100 C %s 160 %s 220 162 300" % (f(162 + 9 * k), f(162 - 6 * k))
    g.append('<path d="%s" stroke="%s" stroke-width="2" fill="none"/>' % (seam, CASING_DARK))
    g.append('<path d="%s" stroke="%s" stroke-width="1" fill="none" opacity="0.5" transform="translate(2 0)"/>' % (seam, FRONT_LIGHT))
    # crumples along the top edge, more at every stage
    crumple = random.Random(3)
    for i in range(3 * stage):
        cx_ = crumple.uniform(60, 400)
        top = 120 + 14 * k if cx_ < 200 else 118 + 5 * k
        g.append('<path d="M %s %s q %s %s %s %s" stroke="%s" stroke-width="1" fill="none" opacity="0.55"/>'
                 % (f(cx_), f(top), f(crumple.uniform(-3, 3)), f(6 + 3 * k), f(crumple.uniform(-2, 2)), f(10 + 8 * k), CASING_DARK))
    for rx_, ry_ in ((60, 262), (154, 262)):
        g.append('<circle cx="%d" cy="%d" r="2.4" fill="#2a1f18"/><circle cx="%s" cy="%s" r="1" fill="#8d7660"/>' % (rx_, ry_, f(rx_ - 0.6), f(ry_ - 0.6)))
    g.extend(knob_scale())
    # cheeks: a faint blush that deepens as the box suffers
    for c in ("puffCheekL", "puffCheekR"):
        cx, cy, ax, ay = ellipse_in(rect(c))
        g.append('<ellipse cx="%s" cy="%s" rx="%s" ry="%s" fill="url(#blush)" opacity="%s"/>' % (f(cx), f(cy + 4), f(ax * 0.5), f(ay * 0.42), f(0.35 + 0.12 * stage)))
    # dents and creases
    if stage >= 2:
        g.append('<path d="M 190 %s q 30 10 60 2" stroke="%s" stroke-width="1.4" fill="none" opacity="0.6"/>' % (f(128 + 6 * k), CASING_DARK))
    if stage >= 3:
        g.append('<path d="M 70 %s l 18 8 l 16 -4 l 22 7" stroke="%s" stroke-width="1.2" fill="none" opacity="0.7"/>' % (f(122 + 12 * k), INK))
        g.append('<ellipse cx="380" cy="268" rx="14" ry="5" fill="%s" opacity="0.35"/>' % CASING_DARK)
    if stage >= 4:  # a strip of tape holding a split seam
        g.append('<g transform="rotate(-14 395 200)"><rect x="372" y="194" width="44" height="11" fill="#d8c9a6" opacity="0.85"/>'
                 '<path d="M 372 194 l 2 2 l -2 2 l 2 2 l -2 2 l 2 2" stroke="#b3a27f" stroke-width="0.8" fill="none"/></g>')
    if stage >= 5:  # cracks
        g.append('<path d="M 176 116 l 8 14 l -4 9 l 10 12 l -3 10" stroke="%s" stroke-width="1.3" fill="none"/>' % INK)
        g.append('<path d="M 404 170 l -10 8 l 3 9 l -8 10" stroke="%s" stroke-width="1.1" fill="none"/>' % INK)
    # sweat
    if stage >= 3:
        for i in range(stage - 2):
            x = 270 + 62 * i + 8 * stage
            y = 118 + 14 * (i % 2) + 4 * stage
            g.append('<path d="M %s %s q -4 7 0 9 q 4 -2 0 -9 Z" fill="#b9d4df" stroke="#5b7480" stroke-width="0.8" opacity="0.9"/>' % (f(x), f(y)))
    g.append('</g>')
    out.extend(g)
    # screw holes: the screws sit in them until the box gives up.  The editor draws the
    # screws themselves only while they fall or lie on the floor, so below the top stage
    # they are part of the box, drawn exactly as their own pictures at their own places:
    # a screw that starts to fall leaves its spot without a jump.
    for i in range(2):
        cx, cy = screw_centre(i)
        out.append('<circle cx="%s" cy="%s" r="4.6" fill="#120d0a"/><circle cx="%s" cy="%s" r="4.6" fill="none" stroke="%s" stroke-width="0.8" opacity="0.6"/>'
                   % (f(cx), f(cy), f(cx), f(cy), CASING_LIGHT))
    if s != STAGES[-1]:
        out.extend(screw0_body())
        out.extend(screw1_body())
    # the face
    out.extend(nose())
    out.extend(mouth(s))
    for side in ("L", "R"):
        out.extend(draw_eye(side, s))
        out.extend(draw_brow(side, s))
    out.extend(cigarette(s))
    defs = box_defs() + (SCREW_DEFS if s != STAGES[-1] else "") + '<clipPath id="topHalf"><rect x="0" y="0" width="600" height="150"/></clipPath>'
    return doc(rect("box"), "\n".join(out), defs)


def puff_svg():
    """Round, swollen cheeks; the editor shows them through a mask that grows from their centres."""
    out = []
    defs = ('<radialGradient id="bulge" cx="0.4" cy="0.34" r="0.7">'
            '<stop offset="0" stop-color="#c9ad8a"/><stop offset="0.55" stop-color="%s"/>'
            '<stop offset="0.9" stop-color="%s"/><stop offset="1" stop-color="#5e4a37"/></radialGradient>'
            '<radialGradient id="red" cx="0.5" cy="0.5" r="0.5">'
            '<stop offset="0" stop-color="#c8603a" stop-opacity="0.55"/><stop offset="1" stop-color="#c8603a" stop-opacity="0"/></radialGradient>'
            '<radialGradient id="fadeOut" cx="0.5" cy="0.5" r="0.5">'
            '<stop offset="0.8" stop-color="#000" stop-opacity="0.35"/><stop offset="1" stop-color="#000" stop-opacity="0"/></radialGradient>'
            '<filter id="blur" x="-30%%" y="-30%%" width="160%%" height="160%%"><feGaussianBlur stdDeviation="1.4"/></filter>' % (FRONT_LIGHT, FRONT))
    for c in ("puffCheekL", "puffCheekR"):
        cx, cy, ax, ay = ellipse_in(rect(c))
        rx, ry = ax * 0.4, ay * 0.4
        out.append('<ellipse cx="%s" cy="%s" rx="%s" ry="%s" fill="url(#fadeOut)"/>' % (f(cx + 2.5), f(cy + 4), f(rx + 5), f(ry + 5)))
        out.append('<ellipse cx="%s" cy="%s" rx="%s" ry="%s" fill="url(#bulge)" stroke="%s" stroke-width="1.5" stroke-opacity="0.8"/>'
                   % (f(cx), f(cy), f(rx), f(ry), CASING_DARK))
        out.append('<ellipse cx="%s" cy="%s" rx="%s" ry="%s" fill="url(#red)"/>' % (f(cx + rx * 0.05), f(cy + ry * 0.15), f(rx * 0.7), f(ry * 0.55)))
        out.append('<ellipse cx="%s" cy="%s" rx="%s" ry="%s" fill="#fff7e8" opacity="0.6" filter="url(#blur)"/>'
                   % (f(cx - rx * 0.38), f(cy - ry * 0.45), f(rx * 0.26), f(ry * 0.15)))
        out.append('<path d="M %s %s A %s %s 0 0 0 %s %s" stroke="%s" stroke-width="1.6" fill="none" opacity="0.5"/>'
                   % (f(cx - rx * 0.75), f(cy + ry * 0.55), f(rx * 0.95), f(ry * 0.95), f(cx + rx * 0.75), f(cy + ry * 0.55), CASING_DARK))
    return doc(rect("box"), "\n".join(out), defs)


# ------------------------------------------------------------------------------------------
# Lids
# ------------------------------------------------------------------------------------------

def lid_body(r):
    cx, cy, rx, ry = ellipse_in(r, 0.4)
    out = []
    out.append('<ellipse cx="%s" cy="%s" rx="%s" ry="%s" fill="url(#lid)" stroke="%s" stroke-width="1.3"/>' % (f(cx), f(cy), f(rx - 0.65), f(ry - 0.65), INK))
    ly = cy + ry * 0.25
    out.append('<path d="M %s %s Q %s %s %s %s" stroke="%s" stroke-width="1.7" fill="none" stroke-linecap="round"/>'
               % (f(cx - rx * 0.8), f(ly - ry * 0.1), f(cx), f(ly + ry * 0.45), f(cx + rx * 0.8), f(ly - ry * 0.1), INK))
    for i in (-1, 0, 1):
        bx = cx + i * rx * 0.4
        by = ly + ry * 0.22 - abs(i) * ry * 0.08
        out.append('<path d="M %s %s l %s %s" stroke="%s" stroke-width="1.1" stroke-linecap="round"/>' % (f(bx), f(by), f(i * 1.5), f(max(2.0, ry * 0.18)), INK))
    return out


LID_DEFS = ('<linearGradient id="lid" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="%s"/>'
            '<stop offset="1" stop-color="%s"/></linearGradient>' % (FRONT_LIGHT, FRONT_DARK))


def lid_svg(name):
    if name in LAYOUT:
        return doc(rect(name), "\n".join(lid_body(rect(name))), LID_DEFS)
    size = {"lidL": (44, 26), "lidR": (38, 26)}[name]
    r = (0, 0, size[0], size[1])
    return doc(r, "\n".join(lid_body(r)), LID_DEFS)


# ------------------------------------------------------------------------------------------
# Knob, lamp, label, meter
# ------------------------------------------------------------------------------------------

def knob_svg():
    px, py = point("knobPivot")
    a = LAYOUT["knobAngle"][0]
    ux, uy = clock_dir(a)
    R = 21.6
    # The art turns about its centre, so its shading is round: no highlight that would spin.
    defs = ('<radialGradient id="k" cx="0.5" cy="0.5" r="0.5"><stop offset="0" stop-color="#7a4a2b"/>'
            '<stop offset="0.75" stop-color="#5c3520"/><stop offset="1" stop-color="#2e190e"/></radialGradient>'
            '<radialGradient id="cap" cx="0.5" cy="0.5" r="0.5"><stop offset="0" stop-color="#94603b"/>'
            '<stop offset="0.7" stop-color="#7a4c2d"/><stop offset="1" stop-color="#4a2a18"/></radialGradient>')
    out = ['<circle cx="%s" cy="%s" r="%s" fill="url(#k)" stroke="#1c0f08" stroke-width="1.2"/>' % (f(px), f(py), f(R))]
    for i in range(36):  # knurled rim
        d = i * 10
        vx, vy = clock_dir(d)
        out.append('<path d="M %s %s L %s %s" stroke="#24130a" stroke-width="1" opacity="0.55"/>'
                   % (f(px + vx * (R - 2.6)), f(py + vy * (R - 2.6)), f(px + vx * (R - 0.6)), f(py + vy * (R - 0.6))))
    out.append('<circle cx="%s" cy="%s" r="%s" fill="url(#cap)" stroke="#2a170c" stroke-width="0.8"/>' % (f(px), f(py), f(R - 4.5)))
    out.append('<circle cx="%s" cy="%s" r="%s" fill="none" stroke="#c08a5c" stroke-width="0.7" opacity="0.45"/>' % (f(px), f(py), f(R - 5.6)))
    # the pointer
    out.append('<path d="M %s %s L %s %s" stroke="%s" stroke-width="3.2" stroke-linecap="round"/>'
               % (f(px + ux * 5), f(py + uy * 5), f(px + ux * (R - 2.2)), f(py + uy * (R - 2.2)), TEXT))
    return doc(rect("knob"), "\n".join(out), defs)


def knob_body_svg():
    px, py = point("knobPivot")
    defs = ('<filter id="b" x="-30%" y="-30%" width="160%" height="160%"><feGaussianBlur stdDeviation="2"/></filter>'
            '<radialGradient id="w" cx="0.4" cy="0.35" r="0.7"><stop offset="0" stop-color="#7b6a5a"/><stop offset="1" stop-color="#3a2e26"/></radialGradient>')
    out = ['<circle cx="%s" cy="%s" r="25" fill="#000" opacity="0.55" filter="url(#b)"/>' % (f(px + 2.5), f(py + 3.5)),
           '<circle cx="%s" cy="%s" r="26" fill="url(#w)" stroke="#1f1712" stroke-width="1"/>' % (f(px), f(py)),
           '<circle cx="%s" cy="%s" r="24" fill="none" stroke="#9b8a78" stroke-width="0.6" opacity="0.6"/>' % (f(px), f(py))]
    return doc(rect("knobBody"), "\n".join(out), defs)


def lamp_svg():
    cx, cy = point("lampCentre")
    defs = ('<radialGradient id="g" cx="0.4" cy="0.35" r="0.7"><stop offset="0" stop-color="#6b2f1c"/>'
            '<stop offset="1" stop-color="#2a110a"/></radialGradient>'
            '<linearGradient id="m" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#a89a8a"/><stop offset="1" stop-color="#3c332c"/></linearGradient>')
    out = ['<circle cx="%s" cy="%s" r="9.1" fill="url(#m)" stroke="#1a1410" stroke-width="0.8"/>' % (f(cx), f(cy + 0.4)),
           '<circle cx="%s" cy="%s" r="6.7" fill="url(#g)" stroke="#140a06" stroke-width="0.8"/>' % (f(cx), f(cy)),
           '<ellipse cx="%s" cy="%s" rx="2.6" ry="1.6" fill="#fff" opacity="0.35"/>' % (f(cx - 2.3), f(cy - 3))]
    return doc(rect("lamp"), "\n".join(out), defs)


def lamp_lit_svg():
    cx, cy = point("lampCentre")
    defs = ('<radialGradient id="g" cx="0.5" cy="0.5" r="0.5"><stop offset="0" stop-color="#fff3cf"/>'
            '<stop offset="0.45" stop-color="#ffb062"/><stop offset="0.75" stop-color="%s" stop-opacity="0.85"/>'
            '<stop offset="1" stop-color="%s" stop-opacity="0"/></radialGradient>' % (ACCENT, ACCENT))
    out = ['<circle cx="%s" cy="%s" r="8.4" fill="url(#g)"/>' % (f(cx), f(cy))]
    return doc(rect("lampLit"), "\n".join(out), defs)


def lamp_rays_svg():
    cx, cy = point("lampCentre")
    x, y, w, h = rect("lampRays")
    defs = ('<radialGradient id="r" gradientUnits="userSpaceOnUse" cx="%s" cy="%s" r="19"><stop offset="0.3" stop-color="#ffc27a" stop-opacity="0.9"/>'
            '<stop offset="1" stop-color="%s" stop-opacity="0"/></radialGradient>' % (f(cx), f(cy), ACCENT))
    out = []
    for i in range(10):
        a = math.radians(i * 36 + 18)
        ex = min(abs((x + w - cx) if math.cos(a) > 0 else (cx - x)) / max(abs(math.cos(a)), 1e-6),
                 abs((y + h - cy) if math.sin(a) > 0 else (cy - y)) / max(abs(math.sin(a)), 1e-6)) - 0.5
        r0 = 8.5
        wdt = math.radians(6)
        p = [(cx + r0 * math.cos(a - wdt), cy + r0 * math.sin(a - wdt)), (cx + ex * math.cos(a), cy + ex * math.sin(a)),
             (cx + r0 * math.cos(a + wdt), cy + r0 * math.sin(a + wdt))]
        out.append('<path d="M %s %s L %s %s L %s %s Z" fill="url(#r)"/>' % tuple(f(v) for q in p for v in q))
    out.append('<circle cx="%s" cy="%s" r="12" fill="url(#r)" opacity="0.5"/>' % (f(cx), f(cy)))
    return doc(rect("lampRays"), "\n".join(out), defs)


def label_svg():
    x, y, w, h = rect("label")
    cx, cy = x + w / 2, y + h / 2
    defs = ('<linearGradient id="t" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#e3d4b0"/>'
            '<stop offset="1" stop-color="#c7b48c"/></linearGradient>')
    tape = "M %s %s l 3 2 l -2 2 l 2 3 l -2 2 l 2 3 l -1 2 L %s %s l -2 -2 l 2 -3 l -2 -2 l 2 -3 l -2 -2 Z" % (
        f(x + 3), f(y + 4), f(x + w - 3), f(y + h - 4))
    tape = "M %s %s L %s %s l -2 3 l 2 3 l -2 3 l 2 3 l -2 3 L %s %s l 2 -3 l -2 -3 l 2 -3 l -2 -3 Z" % (
        f(x + 3), f(y + 4), f(x + w - 3), f(y + 3), f(x + 4), f(y + h - 4))
    out = ['<g transform="rotate(-2.5 %s %s)">' % (f(cx), f(cy)),
           '<path d="%s" fill="#000" opacity="0.3" transform="translate(0.8 1.2)"/>' % tape,
           '<path d="%s" fill="url(#t)" opacity="0.95"/>' % tape,
           '<text x="%s" y="%s" font-family="DejaVu Sans" font-weight="bold" font-size="11.5" letter-spacing="0.6" '
           'text-anchor="middle" fill="#2b1d16" transform="skewX(-6)">SQUEEZE</text>' % (f(cx + 0.8 + (cy + 4.2) * math.tan(math.radians(6))), f(cy + 4.2)),
           '</g>']
    return doc(rect("label"), "\n".join(out), defs)


def needle_svg():
    px, py = point("needlePivot")
    a = LAYOUT["needleAngle"][0]
    ux, uy = clock_dir(a)
    L = 30.5
    out = ['<path d="M %s %s L %s %s" stroke="#140d0a" stroke-width="1.3" stroke-linecap="round"/>' % (f(px - ux * 0.5), f(py - uy * 0.5), f(px + ux * L), f(py + uy * L)),
           '<path d="M %s %s L %s %s" stroke="#b8341c" stroke-width="1.3" stroke-linecap="round"/>' % (f(px + ux * (L - 7)), f(py + uy * (L - 7)), f(px + ux * L), f(py + uy * L)),
           '<circle cx="%s" cy="%s" r="0.9" fill="#140d0a"/>' % (f(px), f(py))]
    return doc(rect("needle"), "\n".join(out))


def meter_cover_svg():
    x, y, w, h = rect("meterCover")
    mx, my, mr, _ = ellipse_in(rect("meterFace"))
    defs = ('<linearGradient id="c" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#5a4a3c"/>'
            '<stop offset="1" stop-color="#2d241d"/></linearGradient>'
            '<clipPath id="face"><circle cx="%s" cy="%s" r="%s"/></clipPath>' % (f(mx), f(my), f(mr + 3)))
    out = ['<g clip-path="url(#face)">',
           '<path d="M %s %s Q %s %s %s %s L %s %s L %s %s Z" fill="url(#c)" stroke="#1a140f" stroke-width="0.8"/>'
           % (f(x + 0.5), f(y + 5), f(x + w / 2), f(y - 2), f(x + w - 0.5), f(y + 5), f(x + w - 0.5), f(y + h), f(x + 0.5), f(y + h)),
           '<path d="M %s %s Q %s %s %s %s" stroke="#8c7a66" stroke-width="0.6" fill="none" opacity="0.7"/>' % (f(x + 2), f(y + 5.2), f(x + w / 2), f(y - 0.8), f(x + w - 2), f(y + 5.2)),
           '<circle cx="%s" cy="%s" r="1.3" fill="#1a140f"/>' % (f(x + w / 2), f(y + 7.5)),
           '</g>']
    return doc(rect("meterCover"), "\n".join(out), defs)


# ------------------------------------------------------------------------------------------
# Smoke, ash, haze
# ------------------------------------------------------------------------------------------

def plume_svg():
    rx, ry = point("plumeRoot")
    x, y, w, h = rect("plume")
    defs = ('<filter id="b1" x="-20%%" y="-20%%" width="140%%" height="140%%"><feGaussianBlur stdDeviation="1.1"/></filter>'
            '<filter id="b2" x="-20%%" y="-20%%" width="140%%" height="140%%"><feGaussianBlur stdDeviation="5"/></filter>'
            '<linearGradient id="fade" gradientUnits="userSpaceOnUse" x1="%s" y1="%s" x2="%s" y2="%s">'
            '<stop offset="0" stop-color="#ece4d8" stop-opacity="0.95"/><stop offset="0.5" stop-color="#ddd3c5" stop-opacity="0.6"/>'
            '<stop offset="1" stop-color="#cfc4b4" stop-opacity="0"/></linearGradient>' % (f(rx), f(ry), f(x + w), f(y)))
    out = []
    # (width, blur, points): a thin rising thread that curls and widens into soft veils
    wisps = [
        (2.0, "b1", [(338, 198), (356, 176), (340, 158), (366, 134), (392, 118), (414, 104), (446, 86), (482, 64), (514, 54), (554, 40)]),
        (1.3, "b1", [(334, 202), (352, 188), (374, 178), (370, 152), (394, 140), (428, 130), (440, 104), (468, 92), (500, 84), (540, 62)]),
        (9.0, "b2", [(344, 194), (368, 166), (384, 150), (402, 130), (432, 112), (452, 98), (482, 80), (510, 66), (530, 56), (552, 46)]),
        (16.0, "b2", [(360, 180), (390, 150), (410, 136), (430, 118), (460, 100), (490, 86), (505, 76), (525, 64), (540, 56), (556, 48)]),
        (0.9, "b1", [(330, 205), (346, 190), (340, 172), (356, 160), (376, 160), (398, 150), (410, 128), (436, 116), (468, 116), (500, 104)]),
    ]
    for width, flt, pts in wisps:
        d = "M %s %s L %s %s " % (f(x + 0.5), f(ry - 1), f(pts[0][0]), f(pts[0][1]))
        for i in range(1, len(pts) - 1, 2):
            d += "Q %s %s %s %s " % (f(pts[i][0]), f(pts[i][1]), f(pts[i + 1][0]), f(pts[i + 1][1]))
        out.append('<path d="%s" stroke="url(#fade)" stroke-width="%s" fill="none" stroke-linecap="round" opacity="%s" filter="url(#%s)"/>'
                   % (d, f(width), "0.35" if width > 5 else "1", flt))
    return doc(rect("plume"), "\n".join(out), defs)


def ash_fall_svg():
    tx, ty = point("tipDrawn")
    x, y, w, h = rect("ashFall")
    hx, hy, hw, hh = rect("ashHeap")
    drift = hx + 27 - tx + 3  # the flakes come down on the top of the heap
    rnd = random.Random(5)
    out = []
    # the broken-off column, still roughly in one piece, then flakes drifting towards the heap
    out.append('<rect x="%s" y="%s" width="5" height="11" rx="2" fill="%s" transform="rotate(12 %s %s)"/>' % (f(tx - 2.5), f(y + 6), ASH, f(tx), f(y + 11)))
    out.append('<path d="M %s %s v 9" stroke="%s" stroke-width="1" transform="rotate(12 %s %s)"/>' % (f(tx - 0.8), f(y + 7), ASH_DARK, f(tx), f(y + 11)))
    for i in range(40):
        t = rnd.random()
        yy = y + 22 + t * (h - 26)
        xx = tx - 3 + t * t * drift + rnd.uniform(-4, 4)
        r = rnd.uniform(0.5, 1.6) * (1.2 - 0.5 * t)
        out.append('<circle cx="%s" cy="%s" r="%s" fill="%s" opacity="%s"/>' % (f(min(max(xx, x + 2), x + w - 2)), f(yy), f(r), ASH if i % 3 else "#b3ada6", f(0.9 - 0.4 * t)))
    out.append('<path d="M %s %s q 2 70 %s %s" stroke="%s" stroke-width="2.4" fill="none" opacity="0.22"/>' % (f(tx - 1), f(y + 20), f(x + w - 4 - tx), f(h - 24), ASH))
    return doc(rect("ashFall"), "\n".join(out))


def ash_heap_svg():
    x, y, w, h = rect("ashHeap")
    base = y + h - 6
    defs = ('<filter id="b" x="-20%" y="-50%" width="140%" height="200%"><feGaussianBlur stdDeviation="1.5"/></filter>'
            '<linearGradient id="g" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#a39d96"/><stop offset="1" stop-color="#5e5852"/></linearGradient>')
    out = ['<ellipse cx="%s" cy="%s" rx="24" ry="3.5" fill="#000" opacity="0.45" filter="url(#b)"/>' % (f(x + 27), f(base + 2)),
           '<path d="M %s %s Q %s %s %s %s Q %s %s %s %s Z" fill="url(#g)"/>' % (f(x + 6), f(base + 1), f(x + 18), f(base - 13), f(x + 27), f(base - 12), f(x + 40), f(base - 10), f(x + 50), f(base + 1))]
    rnd = random.Random(11)
    for _ in range(26):
        xx = rnd.uniform(x + 3, x + w - 3)
        yy = base + rnd.uniform(-2, 3) - max(0, 10 - abs(xx - x - 27) * 0.5) * rnd.random()
        out.append('<circle cx="%s" cy="%s" r="%s" fill="%s"/>' % (f(xx), f(yy), f(rnd.uniform(0.5, 1.4)), "#8f8983" if rnd.random() < 0.6 else "#c0bab3"))
    out.append('<ellipse cx="%s" cy="%s" rx="14" ry="9" fill="#c9c2ba" opacity="0.25" filter="url(#b)"/>' % (f(x + 27), f(base - 14)))
    return doc(rect("ashHeap"), "\n".join(out), defs)


def haze_svg():
    # The picture reaches past the canvas by more than its drift, so no edge of it ever shows.
    x, y, w, h = rect("haze")
    defs = ('<filter id="h" x="%s" y="%s" width="%s" height="%s" filterUnits="userSpaceOnUse" color-interpolation-filters="sRGB">'
            '<feTurbulence type="fractalNoise" baseFrequency="0.0045 0.009" numOctaves="2" seed="7" result="n"/>'
            '<feColorMatrix in="n" type="matrix" values="0 0 0 0 0.86  0 0 0 0 0.79  0 0 0 0 0.70  0 0 0 1.3 -0.42" result="a"/>'
            '<feGaussianBlur in="a" stdDeviation="10"/></filter>'
            '<linearGradient id="v" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#fff" stop-opacity="1"/>'
            '<stop offset="0.7" stop-color="#fff" stop-opacity="0.75"/><stop offset="1" stop-color="#fff" stop-opacity="0.35"/></linearGradient>'
            '<mask id="m"><rect x="%s" y="%s" width="%s" height="%s" fill="url(#v)"/></mask>'
            % (f(x - 40), f(y - 40), f(w + 80), f(h + 80), f(x), f(y), f(w), f(h)))
    out = ['<g mask="url(#m)"><rect x="%s" y="%s" width="%s" height="%s" filter="url(#h)"/></g>' % (f(x - 20), f(y - 20), f(w + 40), f(h + 40)),
           '<rect x="%s" y="%s" width="%s" height="%s" fill="#d8cbb6" opacity="0.06"/>' % (f(x), f(y), f(w), f(h))]
    return doc(rect("haze"), "\n".join(out), defs)


# ------------------------------------------------------------------------------------------
# Screws and moth
# ------------------------------------------------------------------------------------------

def screw_head(cx, cy, r, slot_deg, cross):
    ux, uy = clock_dir(slot_deg + 90)
    out = ['<circle cx="%s" cy="%s" r="%s" fill="url(#s)" stroke="#1e1813" stroke-width="0.8"/>' % (f(cx), f(cy), f(r)),
           '<path d="M %s %s L %s %s" stroke="#241c16" stroke-width="1.5" stroke-linecap="round"/>' % (f(cx - ux * r * 0.7), f(cy - uy * r * 0.7), f(cx + ux * r * 0.7), f(cy + uy * r * 0.7))]
    if cross:
        out.append('<path d="M %s %s L %s %s" stroke="#241c16" stroke-width="1.5" stroke-linecap="round"/>' % (f(cx + uy * r * 0.7), f(cy - ux * r * 0.7), f(cx - uy * r * 0.7), f(cy + ux * r * 0.7)))
    out.append('<ellipse cx="%s" cy="%s" rx="%s" ry="%s" fill="#fff" opacity="0.3"/>' % (f(cx - r * 0.35), f(cy - r * 0.4), f(r * 0.3), f(r * 0.18)))
    return out


SCREW_DEFS = ('<radialGradient id="s" cx="0.38" cy="0.34" r="0.75"><stop offset="0" stop-color="#d2c6b4"/>'
              '<stop offset="0.6" stop-color="#8d8172"/><stop offset="1" stop-color="#4a4038"/></radialGradient>')


def screw0_body():
    x, y, w, h = rect("screw0")
    cx, cy = screw_centre(0)
    # a loose screw: the head on its hole, a turn of thread showing beside it
    out = ['<path d="M %s %s L %s %s" stroke="#6d6256" stroke-width="4" stroke-linecap="round"/>' % (f(x + 3.5), f(cy + 1.5), f(cx - 3), f(cy + 0.5))]
    for i in range(4):
        xx = x + 3 + i * 2.6
        out.append('<path d="M %s %s l 1.2 4" stroke="#3a322b" stroke-width="0.8"/>' % (f(xx), f(cy - 0.6)))
    out.extend(screw_head(cx + 2, cy, 5.7, 30, False))
    return out


def screw1_body():
    cx, cy = screw_centre(1)
    return screw_head(cx, cy, 7.8, -20, True)


def screw0_svg():
    return doc(rect("screw0"), "\n".join(screw0_body()), SCREW_DEFS)


def screw1_svg():
    return doc(rect("screw1"), "\n".join(screw1_body()), SCREW_DEFS)


def moth_body_svg():
    x, y, w, h = rect("mothBody")
    defs = ('<radialGradient id="f" cx="0.45" cy="0.35" r="0.7"><stop offset="0" stop-color="#a08a70"/>'
            '<stop offset="1" stop-color="#54463a"/></radialGradient>')
    out = ['<ellipse cx="%s" cy="%s" rx="6.2" ry="4.4" fill="url(#f)"/>' % (f(x + 10), f(y + 8)),
           '<circle cx="%s" cy="%s" r="3" fill="#6a5846"/>' % (f(x + 4), f(y + 7.6)),
           '<circle cx="%s" cy="%s" r="0.9" fill="#111"/>' % (f(x + 2.9), f(y + 7)),
           '<path d="M %s %s q -2 -3 -1.5 -4.2 M %s %s q 0 -3 2 -4.2" stroke="#4d3f33" stroke-width="0.7" fill="none"/>' % (f(x + 3.4), f(y + 5.2), f(x + 4.6), f(y + 5.1))]
    for i in range(4):
        out.append('<path d="M %s %s v 7" stroke="#463a30" stroke-width="0.6" opacity="0.6"/>' % (f(x + 7.5 + i * 2.2), f(y + 4.6)))
    return doc(rect("mothBody"), "\n".join(out), defs)


def moth_wings_svg():
    rx, ry = point("mothWingRoot")
    x, y, w, h = rect("mothWings")
    defs = ('<linearGradient id="w" x1="0" y1="0" x2="1" y2="0.6"><stop offset="0" stop-color="#a8937a"/>'
            '<stop offset="1" stop-color="#6a5a4a"/></linearGradient>')
    # Two folded wings swept back from the root, the far one peeking out behind.
    far = ('M %s %s C %s %s %s %s %s %s C %s %s %s %s %s %s Z'
           % (f(rx), f(ry - 1), f(x + 12), f(y + 0.5), f(x + w - 4), f(y + 0.5), f(x + w - 1), f(y + 6),
              f(x + w - 6), f(y + 10), f(x + 14), f(y + 9), f(rx), f(ry + 1)))
    near = ('M %s %s C %s %s %s %s %s %s C %s %s %s %s %s %s C %s %s %s %s %s %s Z'
            % (f(rx - 0.5), f(ry - 2), f(x + 10), f(y + 3), f(x + w - 6), f(y + 5), f(x + w - 1.5), f(y + 15),
               f(x + w - 0.5), f(y + 22), f(x + w - 6), f(y + h - 0.8), f(x + 16), f(y + h - 3),
               f(x + 8), f(y + h - 6), f(rx - 1), f(ry + 4), f(rx - 0.5), f(ry + 2)))
    out = ['<path d="%s" fill="#5a4b3e" stroke="#30261f" stroke-width="0.6"/>' % far,
           '<path d="%s" fill="url(#w)" stroke="#30261f" stroke-width="0.7"/>' % near,
           '<path d="M %s %s Q %s %s %s %s" stroke="#3b3028" stroke-width="0.6" fill="none" opacity="0.6"/>' % (f(rx + 1), f(ry), f(x + 15), f(y + 11), f(x + w - 2), f(y + 16)),
           '<path d="M %s %s Q %s %s %s %s" stroke="#3b3028" stroke-width="0.5" fill="none" opacity="0.5"/>' % (f(rx + 1), f(ry + 1.5), f(x + 14), f(y + 17), f(x + w - 5), f(y + h - 3)),
           '<circle cx="%s" cy="%s" r="2.3" fill="#3e332a" opacity="0.7"/>' % (f(x + 17), f(y + 14)),
           '<circle cx="%s" cy="%s" r="1" fill="#d6c4a6" opacity="0.7"/>' % (f(x + 17), f(y + 14)),
           '<path d="M %s %s Q %s %s %s %s" stroke="#d6c4a6" stroke-width="0.8" fill="none" opacity="0.35"/>' % (f(x + 9), f(y + 8), f(x + 18), f(y + 7), f(x + w - 4), f(y + 12))]
    return doc(rect("mothWings"), "\n".join(out), defs)


def moth_legs_svg():
    rx, ry = point("mothLegRoot")
    x, y, w, h = rect("mothLegs")
    foot = y + h - 1
    out = []
    for ex, kx in ((x + 1.5, x + 4), (x + 7, x + 8), (x + 13, x + 12), (x + 18, x + 17.5), (x + 21.5, x + 20.5)):
        out.append('<path d="M %s %s Q %s %s %s %s" stroke="#3b3028" stroke-width="0.75" fill="none" stroke-linecap="round"/>' % (f(rx), f(ry), f(kx), f(y + 3), f(ex), f(foot)))
    return doc(rect("mothLegs"), "\n".join(out))


# ------------------------------------------------------------------------------------------
# The room (opaque) and the maker's badge
# ------------------------------------------------------------------------------------------

def panel_svg():
    mx, my, mr, _ = ellipse_in(rect("meterFace"))
    px, py = point("needlePivot")
    a0 = LAYOUT["needleAngle"][0]
    defs = ('<linearGradient id="wall" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#241f1b"/>'
            '<stop offset="1" stop-color="%s"/></linearGradient>'
            '<radialGradient id="glow" gradientUnits="userSpaceOnUse" cx="170" cy="40" r="330"><stop offset="0" stop-color="#6a4a30" stop-opacity="0.55"/>'
            '<stop offset="1" stop-color="#6a4a30" stop-opacity="0"/></radialGradient>'
            '<linearGradient id="floor" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#2c231d"/><stop offset="1" stop-color="#1b1613"/></linearGradient>'
            '<linearGradient id="top" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#5a4230"/><stop offset="1" stop-color="#3e2d21"/></linearGradient>'
            '<linearGradient id="apron" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#3d2b1f"/><stop offset="1" stop-color="#2a1e16"/></linearGradient>'
            '<radialGradient id="face" cx="0.45" cy="0.4" r="0.6"><stop offset="0" stop-color="#e9dcc0"/><stop offset="1" stop-color="#b9a785"/></radialGradient>'
            '<radialGradient id="bulb" gradientUnits="userSpaceOnUse" cx="170" cy="52" r="60"><stop offset="0" stop-color="#ffcf8a" stop-opacity="0.55"/>'
            '<stop offset="1" stop-color="#ff9a4d" stop-opacity="0"/></radialGradient>'
            '<radialGradient id="vig" cx="0.5" cy="0.45" r="0.75"><stop offset="0.6" stop-color="#000" stop-opacity="0"/><stop offset="1" stop-color="#000" stop-opacity="0.5"/></radialGradient>'
            '<filter id="b" x="-20%%" y="-20%%" width="140%%" height="140%%"><feGaussianBlur stdDeviation="3"/></filter>' % BG)
    out = ['<rect x="0" y="0" width="560" height="420" fill="url(#wall)"/>']
    for i in range(0, 560, 28):  # faded wallpaper stripes
        out.append('<rect x="%d" y="0" width="10" height="352" fill="#3a2f26" opacity="0.22"/>' % i)
    out.append('<rect x="0" y="0" width="560" height="352" fill="url(#glow)"/>')
    # a window onto the night, upper right
    out.append('<rect x="420" y="22" width="112" height="128" fill="#15171a" stroke="#3b2e24" stroke-width="6"/>')
    out.append('<rect x="424" y="26" width="104" height="120" fill="#1d2126"/>')
    out.append('<path d="M 476 24 V 148 M 422 86 H 530" stroke="#3b2e24" stroke-width="4"/>')
    out.append('<circle cx="505" cy="50" r="7" fill="#cdbf9c" opacity="0.35"/>')
    out.append('<rect x="414" y="150" width="124" height="7" fill="#3f3024"/>')
    # bare bulb on its cord
    out.append('<path d="M 170 0 V 38" stroke="#14100d" stroke-width="1.6"/>')
    out.append('<rect x="164" y="36" width="12" height="9" rx="1.5" fill="#3a3029"/>')
    out.append('<circle cx="170" cy="54" r="60" fill="url(#bulb)"/>')
    out.append('<ellipse cx="170" cy="54" rx="8" ry="10" fill="#ffd79a" opacity="0.9"/>')
    out.append('<ellipse cx="168" cy="51" rx="3.5" ry="4.5" fill="#fff3dc"/>')
    # skirting and floor
    out.append('<rect x="0" y="340" width="560" height="14" fill="#2e241d"/>')
    out.append('<rect x="0" y="340" width="560" height="2" fill="#4a392c"/>')
    out.append('<rect x="0" y="354" width="560" height="66" fill="url(#floor)"/>')
    for i in range(-6, 16):
        x0 = 280 + i * 44
        out.append('<path d="M %s 354 L %s 420" stroke="#130f0c" stroke-width="1" opacity="0.7"/>' % (f(x0), f(280 + (x0 - 280) * 1.6)))
    for yy in (366, 384, 406):
        out.append('<path d="M 0 %d H 560" stroke="#130f0c" stroke-width="0.8" opacity="0.35"/>' % yy)
    # the table: legs, apron, top
    out.append('<ellipse cx="235" cy="372" rx="225" ry="8" fill="#000" opacity="0.5" filter="url(#b)"/>')
    for lx in (40, 410):
        out.append('<rect x="%d" y="292" width="14" height="80" fill="#2e2118"/>' % lx)
        out.append('<rect x="%d" y="292" width="3" height="80" fill="#4a3628" opacity="0.6"/>' % lx)
    for lx in (72, 380):
        out.append('<rect x="%d" y="292" width="10" height="58" fill="#211810"/>' % lx)
    out.append('<path d="M 14 277 L 456 277 L 462 286 L 8 286 Z" fill="url(#top)"/>')
    out.append('<rect x="8" y="286" width="454" height="12" fill="url(#apron)"/>')
    out.append('<path d="M 8 286 H 462" stroke="#6f523b" stroke-width="1" opacity="0.7"/>')
    for i in range(7):
        out.append('<path d="M %d 280 q 40 1.5 80 0" stroke="#2d2118" stroke-width="0.6" fill="none" opacity="0.6"/>' % (20 + 60 * i))
    # the meter: a round gauge on a post behind the box
    out.append('<rect x="282" y="96" width="8" height="20" fill="#2a221c"/>')
    out.append('<circle cx="%s" cy="%s" r="%s" fill="#2c241e" stroke="#0f0c0a" stroke-width="1"/>' % (f(mx + 1.5), f(my + 2.5), f(mr + 4.5)))
    out.append('<circle cx="%s" cy="%s" r="%s" fill="#4b4036" stroke="#17120e" stroke-width="1"/>' % (f(mx), f(my), f(mr + 3.6)))
    out.append('<circle cx="%s" cy="%s" r="%s" fill="url(#face)"/>' % (f(mx), f(my), f(mr)))
    # the scale, concentric with the needle's pivot, over the needle's travel
    R = 25.5
    for i in range(11):
        d = a0 + 9.5 * i
        ux, uy = clock_dir(d)
        r1 = R - (3.6 if i % 2 == 0 else 2.2)
        col = "#b8341c" if i >= 8 else "#2b211a"
        out.append('<path d="M %s %s L %s %s" stroke="%s" stroke-width="0.9"/>' % (f(px + ux * r1), f(py + uy * r1), f(px + ux * R), f(py + uy * R), col))
    ax0, ay0 = clock_dir(a0)
    ax1, ay1 = clock_dir(a0 + 76)
    ax2, ay2 = clock_dir(a0 + 95)
    out.append('<path d="M %s %s A %s %s 0 0 1 %s %s" stroke="#2b211a" stroke-width="0.8" fill="none"/>' % (f(px + ax0 * R), f(py + ay0 * R), f(R), f(R), f(px + ax1 * R), f(py + ay1 * R)))
    out.append('<path d="M %s %s A %s %s 0 0 1 %s %s" stroke="#b8341c" stroke-width="2" fill="none"/>' % (f(px + ax1 * R), f(py + ay1 * R), f(R), f(R), f(px + ax2 * R), f(py + ay2 * R)))
    out.append('<text x="%s" y="%s" font-family="DejaVu Sans" font-size="6" font-weight="bold" fill="#3a2c22" text-anchor="middle">VU</text>' % (f(mx - 4), f(my + 2)))
    out.append('<path d="M %s %s A %s %s 0 0 1 %s %s" stroke="#fff" stroke-width="1.5" fill="none" opacity="0.18"/>' % (f(mx - mr + 3), f(my - 4), f(mr - 3), f(mr - 3), f(mx + 2), f(my - mr + 3)))
    out.append('<rect x="0" y="0" width="560" height="420" fill="url(#vig)"/>')
    return doc(rect("content"), "\n".join(out), defs)


def logo_svg():
    defs = ('<radialGradient id="g" cx="0.4" cy="0.35" r="0.7"><stop offset="0" stop-color="#3a302a"/>'
            '<stop offset="1" stop-color="#191614"/></radialGradient>')
    out = ['<circle cx="22" cy="22" r="20.5" fill="url(#g)" stroke="%s" stroke-width="2"/>' % ACCENT,
           '<circle cx="22" cy="22" r="16.8" fill="none" stroke="%s" stroke-width="0.8" opacity="0.8"/>' % ACCENT_SOFT,
           # a marrow bone laid across an M
           '<path d="M 12 30 V 14 L 22 25 L 32 14 V 30" stroke="%s" stroke-width="3.4" fill="none" stroke-linejoin="round" stroke-linecap="round"/>' % TEXT,
           '<circle cx="22" cy="33.5" r="1.6" fill="%s"/>' % ACCENT]
    return doc((0, 0, 44, 44), "\n".join(out), defs)


def main():
    os.makedirs(SRC, exist_ok=True)
    pieces = {
        "panel": panel_svg(), "haze": haze_svg(), "puff": puff_svg(),
        "knob": knob_svg(), "knobBody": knob_body_svg(), "label": label_svg(),
        "lamp": lamp_svg(), "lampLit": lamp_lit_svg(), "lampRays": lamp_rays_svg(),
        "needle": needle_svg(), "meterCover": meter_cover_svg(),
        "plume": plume_svg(), "ashFall": ash_fall_svg(), "ashHeap": ash_heap_svg(),
        "screw0": screw0_svg(), "screw1": screw1_svg(),
        "mothBody": moth_body_svg(), "mothWings": moth_wings_svg(), "mothLegs": moth_legs_svg(),
        "logo": logo_svg(),
    }
    for s in STAGES:
        pieces["box%d" % s] = box_svg(s)
    for side in ("L", "R"):
        pieces["lid" + side] = lid_svg("lid" + side)
        for s in STAGES[1:]:
            pieces["lid%s%d" % (side, s)] = lid_svg("lid%s%d" % (side, s))
    for name, text in pieces.items():
        with open(os.path.join(SRC, name + ".svg"), "w") as fh:
            fh.write(text)
    print("wrote %d sources" % len(pieces))


if __name__ == "__main__":
    main()
