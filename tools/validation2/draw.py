"""Drawing one damage object at a scale: its opacity over a patch and its tone."""

import math
from dataclasses import dataclass

import numpy as np
from scipy import ndimage

from .raster import Patch, SmoothNoise


@dataclass
class Drawn:
    x: int
    y: int
    alpha: np.ndarray    # h x w, 0..1
    colour: np.ndarray   # h x w x 3


def draw(d, scale):
    patch = Patch(d.box, scale, pad=4 + int(math.ceil(3 * d.soft)))
    for part in d.parts:
        if part[0] == "polygon":
            patch.polygon(part[1], part[2])
        else:
            patch.stroke(part[1], part[2], part[3])
    cover = patch.coverage()
    alpha = cover * d.opacity
    if d.rim > 0:
        alpha = _ring(cover, d.opacity, d.rim * scale)
    colour = np.broadcast_to(np.asarray(d.colour, dtype=np.float32), cover.shape + (3,))
    if d.mottle > 0:
        alpha, colour = _mottle(d, patch, alpha, colour)
    if d.soft > 0:
        # The softness is the scanner's and the dust's distance from focus,
        # measured at the pixel drawn: a finer scan is as crisp at its pixel.
        alpha = ndimage.gaussian_filter(alpha, d.soft)
    return Drawn(patch.x, patch.y, alpha.astype(np.float32), np.ascontiguousarray(colour, dtype=np.float32))


def _ring(cover, opacity, width):
    """A dried drop leaves its solids at the edge: denser ring, thinner middle."""
    inner = ndimage.gaussian_filter(cover, max(0.7, width))
    edge = np.clip(2.0 * (cover - inner), 0.0, 1.0)
    return cover * (opacity + (1.0 - opacity) * 0.8 * edge)


def _mottle(d, patch, alpha, colour):
    rng = np.random.default_rng(d.seed)
    x0, y0, x1, y1 = d.box
    cell = max(2.0, 0.15 * math.sqrt((x1 - x0) * (y1 - y0)))
    noise = SmoothNoise(rng, d.box, cell).at(*patch.picture_coords()).astype(np.float32)
    alpha = alpha * (1.0 - d.mottle * (0.5 + 0.5 * noise))
    colour = np.clip(colour * (1.0 + 0.6 * d.mottle * noise)[..., None], 0.0, 1.0)
    return alpha, colour
