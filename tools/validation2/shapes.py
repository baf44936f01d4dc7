"""Outlines and paths of the things that land on film and on prints, in the
units of the picture they are planned on."""

import math

import numpy as np
from scipy.spatial import Voronoi


def blob_outline(rng, centre, area, ragged, elongation=1.0, angle=0.0):
    """A closed irregular outline of the given area. Low harmonics bend it into
    a drop or a clump; `ragged` feeds the high ones that fray its edge, down
    to about a pixel and a half of its rim."""
    radius = math.sqrt(area / math.pi)
    n = int(min(720, max(16, 8 * radius)))
    theta = np.linspace(0.0, 2 * math.pi, n, endpoint=False)
    log_r = np.zeros(n)
    for k in range(1, int(max(4, min(64, 2 * math.pi * radius / 1.5))) + 1):
        amp = 0.28 * k ** -1.3 if k <= 3 else ragged * (k / 4.0) ** -0.7
        log_r += rng.normal(0.0, amp) * np.cos(k * theta + rng.uniform(0, 2 * math.pi))
    r = np.exp(log_r)
    x = r * np.cos(theta) * math.sqrt(elongation)
    y = r * np.sin(theta) / math.sqrt(elongation)
    c, s = math.cos(angle), math.sin(angle)
    pts = np.stack([c * x - s * y, s * x + c * y], axis=1)
    pts *= radius / math.sqrt(max(polygon_area(pts), 1e-6) / math.pi)
    return pts + np.asarray(centre, dtype=np.float64)


def clump_outlines(rng, centre, area, ragged):
    """A clump of dust or a dried drop: a few ragged lobes run together."""
    lobes = int(rng.integers(1, 5))
    shares = rng.dirichlet(np.full(lobes, 2.0))
    r = math.sqrt(area / math.pi)
    out = []
    for share in shares:
        a = rng.uniform(0, 2 * math.pi)
        d = 0.0 if not out else r * rng.uniform(0.3, 0.7)
        at = (centre[0] + d * math.cos(a), centre[1] + d * math.sin(a))
        out.append(blob_outline(rng, at, area * share * 1.15, ragged,
                                rng.uniform(1.0, 2.2), rng.uniform(0, math.pi)))
    return out


def chip_outline(rng, centre, area, elongation):
    """An angular chip, as a flake of emulsion breaks away: few straight sides."""
    n = int(rng.integers(4, 8))
    theta = np.sort(rng.uniform(0, 2 * math.pi, n))
    r = rng.uniform(0.6, 1.0, n)
    x = r * np.cos(theta) * math.sqrt(elongation)
    y = r * np.sin(theta) / math.sqrt(elongation)
    a = rng.uniform(0, math.pi)
    c, s = math.cos(a), math.sin(a)
    pts = np.stack([c * x - s * y, s * x + c * y], axis=1)
    pts *= math.sqrt(area / max(polygon_area(pts), 1e-6))
    return pts + np.asarray(centre, dtype=np.float64)


def polygon_area(pts):
    x, y = pts[:, 0], pts[:, 1]
    return 0.5 * abs(float(np.dot(x, np.roll(y, 1)) - np.dot(y, np.roll(x, 1))))


def bent_path(rng, start, heading, length, step, curl, wave):
    """A path whose curvature is a sum of slow waves: a small `curl` gives a
    hair's long sweep, a large one a fibre's loops."""
    n = max(2, int(length / step) + 1)
    s = np.arange(n) * step
    kappa = np.zeros(n)
    for _ in range(3):
        freq = 2 * math.pi / rng.uniform(wave[0], wave[1])
        kappa += rng.normal(0.0, curl) * np.sin(freq * s + rng.uniform(0, 2 * math.pi))
    heading = heading + np.cumsum(kappa * step)
    x = start[0] + np.cumsum(np.cos(heading) * step) - math.cos(heading[0]) * step
    y = start[1] + np.cumsum(np.sin(heading) * step) - math.sin(heading[0]) * step
    return np.stack([x, y], axis=1)


def taper(n, thick, thin_end, both_ends):
    """Widths along a hair: full for most of it, thinning to its tip(s)."""
    t = np.linspace(0.0, 1.0, n)
    tip = np.clip((1.0 - t) / 0.35, 0.0, 1.0)
    if both_ends:
        tip = np.minimum(tip, np.clip(t / 0.2, 0.0, 1.0))
    return thick * (thin_end + (1.0 - thin_end) * tip)


def crack_branches(rng, start, heading, length, width, depth=0):
    """A crack: a jagged path that keeps its general direction and now and then
    forks, its branches thinner and shorter. Returns [(points, widths)]."""
    step = rng.uniform(2.0, 4.0)
    n = max(3, int(length / step))
    pts = [np.asarray(start, dtype=np.float64)]
    h = heading
    out = []
    widths = []
    for i in range(n):
        h += rng.normal(0.0, 0.35) + 0.25 * (heading - h)
        pts.append(pts[-1] + step * np.array([math.cos(h), math.sin(h)]))
        widths.append(width * (1.0 - 0.5 * i / n))
        if depth < 3 and i > 2 and rng.random() < 0.035:
            side = rng.choice([-1.0, 1.0])
            out += crack_branches(rng, pts[-1], h + side * rng.uniform(0.5, 1.4),
                                  (n - i) * step * rng.uniform(0.3, 0.7),
                                  max(0.7, widths[-1] * 0.7), depth + 1)
    widths.append(widths[-1])
    out.insert(0, (np.array(pts), np.array(widths)))
    return out


def craze_cells(rng, centre, radius, cell):
    """The fine network of a crazed emulsion: walls of an uneven random tiling,
    each wall bent a little, some never cracked through, fading out towards
    the edge of the crazed patch. Returns [(points, strength)]."""
    n = int((2.4 * radius / cell) ** 2)
    seeds = np.asarray(centre) + rng.uniform(-1.2 * radius, 1.2 * radius, size=(n, 2))
    # Cells come in mixed sizes, as crazing splits some large cells again.
    split = seeds[rng.random(n) < 0.3]
    seeds = np.concatenate([seeds, split + rng.normal(0.0, 0.45 * cell, size=split.shape)])
    vor = Voronoi(seeds)
    walls = []
    for a, b in vor.ridge_vertices:
        if a < 0 or b < 0 or rng.random() < 0.25:
            continue
        p, q = vor.vertices[a], vor.vertices[b]
        mid = 0.5 * (p + q)
        d = math.hypot(*(mid - centre)) / radius
        if d > 1.0 or math.hypot(*(q - p)) > 3 * cell:
            continue
        normal = np.array([p[1] - q[1], q[0] - p[0]])
        bend = [p + (q - p) * t + normal * rng.normal(0.0, 0.08) for t in (0.33, 0.67)]
        walls.append((np.array([p, bend[0], bend[1], q]), (1.0 - d ** 2) * rng.uniform(0.4, 1.0)))
    return walls
