"""Drawing shapes given in picture coordinates into a small coverage patch.

A shape is described once, in the units of the picture it was planned on,
and can then be drawn at any scale: a finer scan of the same frame draws the
same strand three times larger, and just as crisp at its own pixel, because
the coverage is always found by supersampling at the pixel it is drawn at.
"""

import math

import numpy as np
from PIL import Image, ImageDraw
from scipy import ndimage

# Sixteen samples a pixel give coverage steps of 1/16: finer than the
# 8-bit levels a translucent strand of 0.3 opacity can still change.
SUPERSAMPLE = 4


class Patch:
    """A supersampled canvas over a box of the picture, at a drawing scale."""

    def __init__(self, box, scale, pad=3):
        x0, y0, x1, y1 = box
        self.scale = scale
        self.x = int(math.floor(x0 * scale)) - pad
        self.y = int(math.floor(y0 * scale)) - pad
        self.w = int(math.ceil(x1 * scale)) + pad - self.x
        self.h = int(math.ceil(y1 * scale)) + pad - self.y
        self.image = Image.new("L", (self.w * SUPERSAMPLE, self.h * SUPERSAMPLE), 0)
        self.draw = ImageDraw.Draw(self.image)

    def to_canvas(self, points):
        p = np.asarray(points, dtype=np.float64)
        cx = (p[:, 0] * self.scale - self.x) * SUPERSAMPLE
        cy = (p[:, 1] * self.scale - self.y) * SUPERSAMPLE
        return list(zip(cx.tolist(), cy.tolist()))

    def polygon(self, points, value=1.0):
        self.draw.polygon(self.to_canvas(points), fill=_level(value))

    def stroke(self, points, widths, values):
        """A polyline whose width and opacity vary from vertex to vertex,
        with round joints so that a curl does not show its segments."""
        pts = self.to_canvas(points)
        unit = self.scale * SUPERSAMPLE
        for i in range(len(pts) - 1):
            w = max(1.0, 0.5 * (widths[i] + widths[i + 1]) * unit)
            v = _level(0.5 * (values[i] + values[i + 1]))
            self.draw.line([pts[i], pts[i + 1]], fill=v, width=int(round(w)))
            r = 0.5 * w
            x, y = pts[i + 1]
            if r >= 1.0:
                self.draw.ellipse([x - r, y - r, x + r, y + r], fill=v)

    def coverage(self):
        a = np.asarray(self.image, dtype=np.float32) / 255.0
        a = a.reshape(self.h, SUPERSAMPLE, self.w, SUPERSAMPLE).mean(axis=(1, 3))
        return a

    def picture_coords(self):
        """Picture coordinates (planning units) of every patch pixel's centre."""
        ys = (np.arange(self.h) + self.y + 0.5) / self.scale
        xs = (np.arange(self.w) + self.x + 0.5) / self.scale
        return np.meshgrid(xs, ys)


def _level(value):
    return int(round(255 * min(1.0, max(0.0, value))))


class SmoothNoise:
    """Smooth noise in [-1, 1] defined over the picture plane, so the mottle
    of a blot or the thinning of a hair lands on the same spot at any scale."""

    def __init__(self, rng, box, cell):
        x0, y0, x1, y1 = box
        self.x0, self.y0, self.cell = x0, y0, float(cell)
        nx = int((x1 - x0) / cell) + 4
        ny = int((y1 - y0) / cell) + 4
        self.grid = rng.uniform(-1.0, 1.0, size=(ny, nx)).astype(np.float32)

    def at(self, xs, ys):
        gx = (np.asarray(xs) - self.x0) / self.cell + 1.0
        gy = (np.asarray(ys) - self.y0) / self.cell + 1.0
        v = ndimage.map_coordinates(self.grid, [gy.ravel(), gx.ravel()], order=3, mode="nearest")
        return np.clip(v, -1.0, 1.0).reshape(np.shape(xs))
