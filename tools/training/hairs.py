"""Hairs and fibres drawn as a scan shows them in focus: a smooth wandering
curve one to five pixels wide, one tone over its whole length, running on
across the crop or curling up inside it.

The sprites' hairs are scanned, resampled at any size and angle and mostly
blurred; a net on the pretrained encoder, taught only those, took a crisp
dark hair two pixels wide drawn across a picture for picture detail and
marked it over a tenth of its length at most, at every width tried up to
five pixels. What sets a hair apart from a wire or a grass blade is what it
does not do: it keeps one width and one tone over sky, table and cup alike,
and it does not taper or catch the light."""

import math

import numpy as np
import torch
from PIL import Image, ImageDraw
from torch import Tensor

from .compose import gaussian_blur, lowfreq

SUPERSAMPLE = 2  # drawn at twice the size and reduced, for an antialiased edge
WIDTH = (1.0, 5.0)  # px, log-uniform: most hairs are one or two pixels wide


def curve(c, size: int, length: float, step: float, wander: float):
    """The points of a smooth wandering path from a point of the crop (or
    from its edge, as a hair running in from outside does)."""
    if c.r() < 0.5:
        x, y = c.r(0, size), c.r(0, size)
    else:  # entering from an edge
        edge = c.ri(0, 4)
        t = c.r(0, size)
        x, y = ((0, t), (size - 1, t), (t, 0), (t, size - 1))[edge]
    a, turn = c.r(0, 2 * math.pi), 0.0
    points = [(x, y)]
    for _ in range(max(2, int(length / step))):
        turn = 0.85 * turn + wander * (2 * c.r() - 1) * 1.7
        a += turn
        x, y = x + step * math.cos(a), y + step * math.sin(a)
        points.append((x, y))
    return points


def coverage(points, width: float, size: int) -> Tensor:
    """The path's coverage (1 x S x S), drawn at SUPERSAMPLE times the size
    and reduced by area."""
    big = size * SUPERSAMPLE
    layer = Image.new("L", (big, big), 0)
    pts = [(x * SUPERSAMPLE, y * SUPERSAMPLE) for x, y in points]
    ImageDraw.Draw(layer).line(pts, fill=255, width=max(1, round(width * SUPERSAMPLE)), joint="curve")
    small = layer.resize((size, size), Image.BOX)
    return torch.from_numpy(np.asarray(small, dtype=np.float32) / 255.0)[None]


def drawn_hairs(c, p: Tensor, label: Tensor, ignore: Tensor) -> Tensor:
    """One to three hairs (long, gently bending) or curled fibres (short,
    winding) laid on p by the Composer c as any damage is (labelled where
    they stand out of the grain); their pixels weigh DOT_WEIGHT in the loss,
    as a lone hair's do (c.heavy). Taught at the weight of any damage, the
    net learnt them while the rate was high and gave them up as it fell."""
    size = p.shape[-1]
    before = label.clone()
    for _ in range(c.ri(1, 4)):
        if c.r() < 0.7:  # a hair
            length, step, wander = c.r(size * 0.3, size * 3), c.r(3, 6), c.r(0.005, 0.04)
            width = math.exp(c.r(math.log(WIDTH[0]), math.log(WIDTH[1])))
        else:  # a fibre of lint, curled
            length, step, wander = c.r(40, 220), 3.0, c.r(0.04, 0.1)
            width = c.r(1.5, 3.5)
        w = coverage(curve(c, size, length, step, wander), width, size)
        if float(w.max()) < 0.05:
            continue
        if c.r() < 0.6:
            w = gaussian_blur(w[None], c.r(0.3, 0.9))[0]
        p = c.composite(p, w, label, ignore)
    c.weigh_heavy_since(before, label)
    return p


def bare_branches(c, p: Tensor) -> Tensor:
    """One to three bare trees' crowns drawn into the picture p before its
    grain: branches forking into ever thinner twigs, light against a dark
    wood or dark against the sky. A net taught crack networks on prints
    took a wood of bare trees for a print's white cracks; what tells twigs
    apart is that they taper, fork at sharp angles from a thicker limb, and
    their tone shades along them."""
    size = p.shape[-1]
    big = size * SUPERSAMPLE
    light = c.r() < 0.6
    ink = torch.zeros(1, size, size)
    tone = torch.zeros(1, size, size)
    for _ in range(c.ri(1, 4)):
        tree = Image.new("L", (big, big), 0)
        start = (c.r(0, size), c.r(size * 0.5, size * 1.1))
        limb(c, ImageDraw.Draw(tree), start, c.r(-math.pi * 0.85, -math.pi * 0.15), c.r(size * 0.25, size * 0.6),
             c.r(2.0, 6.0), c.ri(3, 6))
        cover = torch.from_numpy(np.asarray(tree.resize((size, size), Image.BOX), dtype=np.float32) / 255.0)[None]
        level = c.r(0.6, 0.95) if light else c.r(0.03, 0.3)
        tone = torch.where(cover > 0.02, torch.full_like(tone, level), tone)
        ink = torch.maximum(ink, cover)
    ink = gaussian_blur(ink[None], c.r(0.3, 1.2))[0]
    # Shaded along the limbs: the tone drifts slowly over the crop.
    shade = tone + (lowfreq(c.g, 1, 1, size, c.ri(2, 5))[0] - 0.5) * 0.2
    return p * (1 - ink) + shade.clamp(0, 1) * ink


def limb(c, draw, start, heading: float, length: float, width: float, depth: int) -> None:
    """A limb from start, bending a little, tapering from width to about
    two thirds of it, forking at its end into two or three thinner limbs
    until depth runs out or the twig is under half a pixel."""
    x, y = start
    steps = max(2, int(length / 4))
    end_width = width * c.r(0.55, 0.75)
    for k in range(steps):
        heading += c.r(-0.08, 0.08)
        nx, ny = x + 4 * math.cos(heading), y + 4 * math.sin(heading)
        w = width + (end_width - width) * k / steps
        draw.line([(x * SUPERSAMPLE, y * SUPERSAMPLE), (nx * SUPERSAMPLE, ny * SUPERSAMPLE)], fill=255,
                  width=max(1, round(w * SUPERSAMPLE)))
        x, y = nx, ny
    if depth <= 1 or end_width < 0.5:
        return
    for _ in range(c.ri(2, 4)):
        limb(c, draw, (x, y), heading + c.r(-0.9, 0.9), length * c.r(0.5, 0.8), end_width, depth - 1)
