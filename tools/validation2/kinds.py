"""The kinds of damage, each with the sizes, opacities and tones it takes on
film and on prints.

Sizes are in the pixels of a picture about 1536 px long; `Ground.reach` scales
lengths for a smaller frame. Dust on a slide or a positive scan blocks light
and reads dark; on a negative the same dust blocks light before inversion and
reads bright; on a print the loss of emulsion bares the paper and reads white.
"""

import math
from dataclasses import dataclass, field

import numpy as np

from . import shapes


@dataclass
class Ground:
    """What the damage lies on: the picture's planned size and its kind."""
    width: int
    height: int
    look: str                      # "slide", "negative" or "print"
    reach: float = 1.0             # lengths relative to a 1536 px picture
    paper: tuple = (1.0, 1.0, 1.0)  # a print's bare paper


@dataclass
class Damage:
    kind: str
    polarity: str
    opacity: float
    colour: tuple
    parts: list                    # ("polygon", pts, value) / ("stroke", pts, widths, values)
    soft: float = 0.0              # edge softness, in the drawn picture's pixels
    mottle: float = 0.0            # unevenness of a blot's density
    rim: float = 0.0               # a dried drop's darker ring, its width in planning px
    seed: int = 0
    box: tuple = field(default=(0, 0, 0, 0))

    def finish(self):
        lo = np.array([np.inf, np.inf])
        hi = -lo
        for part in self.parts:
            grow = 0.5 * float(np.max(part[2])) if part[0] == "stroke" else 0.0
            lo = np.minimum(lo, part[1].min(axis=0) - grow)
            hi = np.maximum(hi, part[1].max(axis=0) + grow)
        self.box = (float(lo[0]), float(lo[1]), float(hi[0]), float(hi[1]))
        return self


def loguniform(rng, lo, hi):
    return float(math.exp(rng.uniform(math.log(lo), math.log(hi))))


def anywhere(rng, g, margin=0.02):
    return (rng.uniform(margin, 1 - margin) * g.width, rng.uniform(margin, 1 - margin) * g.height)


# --- tones --------------------------------------------------------------

def dark_tone(rng):
    v = rng.uniform(0.01, 0.10)
    tint = [(1.0, 1.0, 1.0), (1.0, 0.8, 0.6), (0.85, 0.92, 1.0)][rng.choice(3, p=[0.6, 0.25, 0.15])]
    return tuple(float(v * t) for t in tint)


def bright_tone(rng, g):
    if g.look == "print":
        lift = rng.uniform(0.99, 1.04)
        return tuple(float(min(1.0, p * lift)) for p in g.paper)
    v = rng.uniform(0.9, 1.0)
    tint = [(1.0, 1.0, 1.0), (0.92, 1.0, 1.0), (1.0, 0.97, 0.9)][rng.choice(3, p=[0.6, 0.2, 0.2])]
    return tuple(float(min(1.0, v * t)) for t in tint)


def polarity(rng, g, kind):
    """Which way a kind of damage moves the picture on this ground."""
    if g.look == "negative":
        return "bright" if rng.random() < 0.92 else "dark"
    if g.look == "print":
        lost_emulsion = kind in ("speck", "fleck", "crack", "crazing", "scratch")
        if lost_emulsion:
            return "bright" if rng.random() < 0.9 else "dark"
        return "dark" if rng.random() < 0.8 else "bright"
    if kind == "speck" and rng.random() < 0.08:
        return "bright"  # a pinhole in the emulsion lets the lamp through
    return "dark"


def opacity(rng, opaque_share):
    return 1.0 if rng.random() < opaque_share else float(rng.uniform(0.3, 0.8))


def new(rng, g, kind, parts, opaque_share, **kw):
    pol = kw.pop("pol", None) or polarity(rng, g, kind)
    tone = dark_tone(rng) if pol == "dark" else bright_tone(rng, g)
    return Damage(kind, pol, kw.pop("op", None) or opacity(rng, opaque_share), tone, parts,
                  seed=int(rng.integers(1 << 31)), **kw).finish()


# --- kinds ---------------------------------------------------------------

def speck(rng, g, at=None):
    area = loguniform(rng, 2, 20) if rng.random() < 0.75 else loguniform(rng, 20, 120)
    pts = shapes.blob_outline(rng, at or anywhere(rng, g), area, rng.uniform(0.02, 0.1),
                              rng.uniform(1.0, 2.0), rng.uniform(0, math.pi))
    soft = 0.0 if rng.random() < 0.5 else rng.uniform(0.3, 0.9)
    return new(rng, g, "speck", [("polygon", pts, 1.0)], 0.55, soft=soft)


def fleck(rng, g, at=None):
    pts = shapes.chip_outline(rng, at or anywhere(rng, g), loguniform(rng, 6, 150), rng.uniform(1.5, 5))
    return new(rng, g, "fleck", [("polygon", pts, 1.0)], 0.75)


def lint(rng, g, at=None):
    centre = at or anywhere(rng, g)
    strands = 1 if rng.random() < 0.65 else int(rng.integers(3, 8))
    parts = []
    for _ in range(strands):
        length = (loguniform(rng, 20, 300) if strands == 1 else rng.uniform(15, 90)) * g.reach
        start = np.asarray(centre) + rng.normal(0, 4 * g.reach, 2) * (strands > 1)
        pts = shapes.bent_path(rng, start, rng.uniform(0, 2 * math.pi), max(length, 8.0), 1.0,
                               rng.uniform(0.03, 0.12), (15, 60))
        width = rng.choice([1.0, 1.5, 2.0, 3.0], p=[0.35, 0.3, 0.25, 0.1]) * rng.uniform(0.85, 1.15)
        widths = width * rng.uniform(0.8, 1.1, len(pts))
        values = np.clip(rng.uniform(0.85, 1.0) + 0.1 * np.sin(np.arange(len(pts)) / 9.0), 0, 1)
        parts.append(("stroke", pts, widths, values))
    return new(rng, g, "lint", parts, 0.5, soft=rng.uniform(0.0, 0.5))


def hair(rng, g, at=None):
    length = loguniform(rng, 100, 800) * g.reach
    pts = shapes.bent_path(rng, at or anywhere(rng, g, 0.1), rng.uniform(0, 2 * math.pi), length,
                           2.0, rng.uniform(0.002, 0.012), (150, 600))
    widths = shapes.taper(len(pts), rng.uniform(1.0, 4.0), rng.uniform(0.25, 0.5), rng.random() < 0.4)
    t = np.linspace(0, 1, len(pts))
    values = np.clip(1.0 - rng.uniform(0.0, 0.4) * (0.5 + 0.5 * np.sin(2 * math.pi * t * rng.uniform(1, 4))), 0, 1)
    return new(rng, g, "hair", [("stroke", pts, widths, values)], 0.0,
               op=float(rng.uniform(0.4, 0.9)), soft=rng.uniform(0.0, 0.4))


def scratch(rng, g, at=None):
    """Scratches follow the film's travel, so most run with a picture side."""
    which = rng.choice(3, p=[0.6, 0.25, 0.15])
    heading = [math.pi / 2, 0.0, rng.uniform(0, math.pi)][which] + rng.normal(0, 0.03)
    extent = g.height if which == 0 else g.width
    length = rng.uniform(0.25, 1.0) * extent
    cx, cy = at or anywhere(rng, g)
    start = (cx - 0.5 * length * math.cos(heading), cy - 0.5 * length * math.sin(heading))
    pts = shapes.bent_path(rng, start, heading, length, 3.0, rng.uniform(0.0, 0.0004), (400, 1500))
    width = rng.uniform(1.0, 2.5)
    widths = width * rng.uniform(0.85, 1.1, len(pts))
    values = np.clip(rng.uniform(0.7, 1.0) + 0.2 * np.sin(np.arange(len(pts)) / rng.uniform(5, 30)), 0, 1)
    parts = _broken(rng, pts, widths, values) if rng.random() < 0.4 else [("stroke", pts, widths, values)]
    return new(rng, g, "scratch", parts, 0.0, op=float(rng.uniform(0.3, 0.9)), soft=rng.uniform(0.0, 0.4))


def _broken(rng, pts, widths, values):
    parts, i, n = [], 0, len(pts)
    while i < n - 2:
        run = int(rng.integers(8, 60))
        j = min(n, i + run)
        parts.append(("stroke", pts[i:j], widths[i:j], values[i:j]))
        i = j + int(rng.integers(2, 15))
    return parts or [("stroke", pts, widths, values)]


def blot(rng, g, at=None, area=None, opaque=None):
    """A dried drop or a clump: ragged edged, often with a satellite or two."""
    centre = at or anywhere(rng, g)
    area = area or loguniform(rng, 50, 2000) * g.reach ** 2
    opaque = rng.random() < 0.7 if opaque is None else opaque
    parts = [("polygon", p, 1.0) for p in shapes.clump_outlines(rng, centre, area, rng.uniform(0.03, 0.12))]
    r = math.sqrt(area / math.pi)
    for _ in range(int(rng.integers(0, 4)) if rng.random() < 0.35 else 0):
        a = rng.uniform(0, 2 * math.pi)
        d = r * rng.uniform(1.1, 1.8)
        at2 = (centre[0] + d * math.cos(a), centre[1] + d * math.sin(a))
        parts.append(("polygon", shapes.blob_outline(rng, at2, area * rng.uniform(0.01, 0.06), 0.05), 1.0))
    kw = dict(soft=0.0 if rng.random() < 0.6 else rng.uniform(0.3, 0.8), mottle=rng.uniform(0.0, 0.15))
    if opaque:
        return new(rng, g, "blot", parts, 1.0, op=1.0, **kw)
    return new(rng, g, "blot", parts, 0.0, op=float(rng.uniform(0.3, 0.8)), rim=max(1.0, 0.15 * r), **kw)


def black_blot(rng, g, at):
    """Opaque near-black dust of 50-600 px: the blot a busy subject must not hide."""
    d = blot(rng, g, at, area=loguniform(rng, 50, 600), opaque=True)
    d.polarity = "dark"
    d.colour = tuple(float(rng.uniform(0.01, 0.06)) for _ in range(3))
    d.mottle = rng.uniform(0.0, 0.06)
    return d


def crack(rng, g, at=None, heading=None, shortest=80):
    heading = rng.uniform(0, 2 * math.pi) if heading is None else heading
    length = loguniform(rng, max(80, shortest), max(500, 1.5 * shortest)) * g.reach
    branches = shapes.crack_branches(rng, at or anywhere(rng, g), heading, length, rng.uniform(0.9, 2.5))
    parts = [("stroke", p, w, np.clip(rng.uniform(0.75, 1.0, len(p)), 0, 1)) for p, w in branches]
    return new(rng, g, "crack", parts, 0.0, op=float(rng.uniform(0.6, 1.0)), soft=rng.uniform(0.0, 0.3))


def crazing(rng, g, at=None):
    radius = rng.uniform(50, 200) * g.reach
    walls = shapes.craze_cells(rng, np.asarray(at or anywhere(rng, g)), radius,
                               max(6.0, rng.uniform(8, 20) * g.reach))
    width = rng.uniform(0.5, 0.9)
    parts = [("stroke", p, np.full(len(p), width), np.full(len(p), fade)) for p, fade in walls]
    if not parts:
        return speck(rng, g, at)
    return new(rng, g, "crazing", parts, 0.0, op=float(rng.uniform(0.25, 0.55)), soft=rng.uniform(0.0, 0.3))


KINDS = dict(speck=speck, fleck=fleck, lint=lint, hair=hair, scratch=scratch, blot=blot,
             crack=crack, crazing=crazing)


def scatter(rng, g, mix, count):
    """`count` objects drawn from a {kind: weight} mix, placed anywhere."""
    kinds = list(mix)
    p = np.array([mix[k] for k in kinds], dtype=np.float64)
    picks = rng.choice(len(kinds), size=count, p=p / p.sum())
    return [KINDS[kinds[i]](rng, g) for i in picks]
