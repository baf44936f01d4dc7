"""The damage of old prints and of scans finer than the film's dust: crack
networks and crazing in the emulsion, fields of white specks, large solid
blots, and the enlargement that shows a picture with its damage as a scan
at several times the resolution would.

On a positive print the dust that lay on the negative when it was
printed, the emulsion's flecks and its cracks are white; the damage the
sprites draw is mostly dark and never branches across the picture."""

import math
from typing import Tuple

import numpy as np
import scipy.ndimage as ndi
import torch
import torch.nn.functional as F
from torch import Tensor

# Widths (px) of a crack's trunk, and how far a branch narrows.
CRACK_WIDTH = (1.0, 5.0)
BRANCH_NARROWING = (0.5, 0.85)
# Crazing: the emulsion broken into cells this many px across.
CRAZE_CELL = (14.0, 60.0)
# Large blots (px across) and the specks of a speck field.
BLOT_SIDE = (10.0, 36.0)
SPECK_FIELD_SIDE = (1.5, 6.0)
# A finer scan: the picture, its grain and its damage enlarged this many
# times (log-uniform).
FINER_ZOOM = (1.5, 4.0)


def _splat(size: int, xs: np.ndarray, ys: np.ndarray, widths: np.ndarray) -> Tensor:
    """Coverage (1 x 1 x S x S) of round-ended strokes through the points
    (xs, ys), each point as wide as its width: the points are grouped by
    width, each group's centre line widened by a max filter of that width,
    and the result softened by a fraction of a pixel."""
    out = torch.zeros(1, 1, size, size)
    keep = (xs >= 0) & (xs < size) & (ys >= 0) & (ys < size)
    xs, ys, widths = xs[keep], ys[keep], widths[keep]
    if xs.size == 0:
        return out
    bins = np.clip(np.round(widths).astype(int), 1, 9)
    for b in np.unique(bins):
        sel = bins == b
        line = torch.zeros(size * size)
        idx = torch.from_numpy(ys[sel].astype(np.int64) * size + xs[sel].astype(np.int64))
        line[idx] = 1.0
        line = line.view(1, 1, size, size)
        k = int(b) if b % 2 else int(b) + 1
        if k > 1:
            line = F.max_pool2d(line, k, 1, k // 2)
        out = torch.maximum(out, line)
    return out


def crack_network(rng: np.random.Generator, size: int) -> Tensor:
    """One to four branching cracks across the picture (1 x S x S coverage):
    each a wandering line that now and then kinks and forks, its branches
    narrower than the trunk and tapering, its strength uneven along it."""
    xs, ys, ws = [], [], []
    stack = []
    for _ in range(int(rng.integers(1, 5))):
        # Trunks start anywhere, often off the picture's edge.
        if rng.random() < 0.5:
            side = int(rng.integers(0, 4))
            t = rng.uniform(0, size)
            x, y = ((t, -2.0), (t, size + 1.0), (-2.0, t), (size + 1.0, t))[side]
            theta = (math.pi / 2, -math.pi / 2, 0.0, math.pi)[side] + rng.uniform(-0.9, 0.9)
        else:
            x, y, theta = rng.uniform(0, size), rng.uniform(0, size), rng.uniform(0, 2 * math.pi)
        stack.append((x, y, theta, rng.uniform(*CRACK_WIDTH), rng.uniform(0.4, 1.6) * size, 0))
    points = 0
    while stack and points < 40 * size:  # a cap, so a runaway fork cannot stall a batch
        x, y, theta, width, length, depth = stack.pop()
        steps = max(2, int(length))
        curl = rng.uniform(0.03, 0.15)
        turn = rng.uniform(-curl, curl, steps) + np.where(rng.random(steps) < 0.02, rng.uniform(-0.8, 0.8, steps), 0)
        angle = theta + np.cumsum(turn)
        px, py = x + np.cumsum(np.cos(angle)), y + np.cumsum(np.sin(angle))
        width_at = np.maximum(0.8, width * (1.0 - 0.6 * np.arange(steps) / steps))
        xs.append(px), ys.append(py), ws.append(width_at)
        points += steps
        if depth < 3:
            for i in np.flatnonzero(rng.random(steps) < 0.012):
                stack.append((px[i], py[i], angle[i] + rng.choice((-1, 1)) * rng.uniform(0.4, 1.3),
                              width_at[i] * rng.uniform(*BRANCH_NARROWING), (steps - i) * rng.uniform(0.2, 0.7),
                              depth + 1))
    w = _splat(size, np.concatenate(xs), np.concatenate(ys), np.concatenate(ws))
    w = _soften(w, rng.uniform(0.3, 0.9))
    return (w * _unevenness(rng, size))[0]


def crazing(rng: np.random.Generator, size: int) -> Tensor:
    """A network of fine cracks between cells (1 x S x S coverage): the
    borders of a jittered tiling of cells CRAZE_CELL px across, a pixel or
    two wide, over a patch of the picture with a soft edge."""
    cell = rng.uniform(*CRAZE_CELL)
    n = max(4, int((size / cell) ** 2))
    seeds = np.zeros((size, size), np.int32)
    seeds[rng.integers(0, size, n), rng.integers(0, size, n)] = np.arange(1, n + 1)
    _, (iy, ix) = ndi.distance_transform_edt(seeds == 0, return_indices=True)
    owner = seeds[iy, ix]
    # The cells' borders wander: the tiling read through a gentle warp.
    amp = rng.uniform(1.0, 0.25 * cell)
    cells = int(rng.integers(3, 8))
    dy = (_lowfreq(rng, size, cells) - 0.5) * 2 * amp
    dx = (_lowfreq(rng, size, cells) - 0.5) * 2 * amp
    yy, xx = np.mgrid[0:size, 0:size]
    owner = owner[np.clip(np.rint(yy + dy), 0, size - 1).astype(int), np.clip(np.rint(xx + dx), 0, size - 1).astype(int)]
    border = np.zeros((size, size), bool)
    border[:, 1:] |= owner[:, 1:] != owner[:, :-1]
    border[1:, :] |= owner[1:, :] != owner[:-1, :]
    # Real crazing is broken: a share of the borders' length is missing.
    border &= _lowfreq(rng, size, int(rng.integers(4, 12))) > rng.uniform(0.0, 0.45)
    line = torch.from_numpy(border.astype(np.float32))[None, None]
    if rng.random() < 0.2:
        line = F.max_pool2d(line, 3, 1, 1)
    w = _soften(line, rng.uniform(0.3, 0.8))[0, 0]
    patch = torch.from_numpy((_lowfreq(rng, size, int(rng.integers(2, 4))) - rng.uniform(0.2, 0.6))
                             / rng.uniform(0.03, 0.15)).float().sigmoid()
    return (w * patch * rng.uniform(0.3, 0.9))[None]


def speck_field(rng: np.random.Generator, size: int) -> Tensor:
    """Five to sixty small round specks scattered over the picture (1 x S x
    S coverage): the dust a negative carried when the print was made."""
    n = int(rng.integers(5, 61)) * size * size // (384 * 384) + 1
    rad = rng.uniform(*SPECK_FIELD_SIDE, n) / 2
    cy, cx = rng.uniform(0, size, n), rng.uniform(0, size, n)
    strength = rng.uniform(0.5, 1.0, n)
    w = torch.zeros(size, size)
    for k in range(n):
        y0, y1 = max(0, int(cy[k] - rad[k] - 2)), min(size, int(cy[k] + rad[k] + 3))
        x0, x1 = max(0, int(cx[k] - rad[k] - 2)), min(size, int(cx[k] + rad[k] + 3))
        if y1 <= y0 or x1 <= x0:
            continue
        yy, xx = torch.meshgrid(torch.arange(y0, y1, dtype=torch.float32), torch.arange(x0, x1, dtype=torch.float32),
                                indexing="ij")
        d = ((yy - cy[k]) ** 2 + (xx - cx[k]) ** 2).sqrt()
        w[y0:y1, x0:x1] = torch.maximum(w[y0:y1, x0:x1], (rad[k] + 0.5 - d).clamp(0, 1) * float(strength[k]))
    return w[None]


def blots(rng: np.random.Generator, size: int) -> Tensor:
    """One to four large solid blots (1 x S x S coverage), BLOT_SIDE px
    across: wobbly ellipses with a hard or soft rim, the dirt and the
    emulsion flecks a detector that knows only specks and hairs passes."""
    w = torch.zeros(1, 1, size, size)
    for _ in range(int(rng.integers(1, 5))):
        a = math.exp(rng.uniform(math.log(BLOT_SIDE[0]), math.log(BLOT_SIDE[1]))) / 2
        b = a * rng.uniform(0.45, 1.0)
        ang = rng.uniform(0, math.pi)
        cy, cx = rng.uniform(0, size), rng.uniform(0, size)
        y0, y1 = max(0, int(cy - a - 8)), min(size, int(cy + a + 9))
        x0, x1 = max(0, int(cx - a - 8)), min(size, int(cx + a + 9))
        if y1 <= y0 or x1 <= x0:
            continue
        yy, xx = torch.meshgrid(torch.arange(y0, y1, dtype=torch.float32), torch.arange(x0, x1, dtype=torch.float32),
                                indexing="ij")
        u = (xx - cx) * math.cos(ang) + (yy - cy) * math.sin(ang)
        v = -(xx - cx) * math.sin(ang) + (yy - cy) * math.cos(ang)
        phi = torch.atan2(v, u)
        wobble = (1 + rng.uniform(0, 0.25) * torch.sin(int(rng.integers(2, 6)) * phi + rng.uniform(0, 6.3))
                  + rng.uniform(0, 0.12) * torch.sin(int(rng.integers(5, 11)) * phi))
        d = ((u / a) ** 2 + (v / b) ** 2).sqrt() / wobble
        blot = ((1 - d) * a + 0.5).clamp(0, 1)[None, None]
        rim = rng.uniform(0, 1.5) if rng.random() < 0.7 else rng.uniform(1.5, 3.0)
        w[:, :, y0:y1, x0:x1] = torch.maximum(w[:, :, y0:y1, x0:x1], _soften(blot, rim))
    return w[0]


def finer(picture: Tensor, clean: Tensor, label: Tensor, ignore: Tensor, zoom: float, size: int,
          soften: float) -> Tuple[Tensor, Tensor, Tensor, Tensor]:
    """A picture with its grain and damage enlarged zoom times and cut to
    size x size, as a scan at zoom times the resolution shows the same film:
    everything soft at the new pixel, the damage as wide as the picture's
    detail. The label follows the damage's enlarged middle; its soft rim is
    ignored, as the faint rims of any damage are."""
    out = max(size, int(math.ceil(picture.shape[-1] * zoom)))

    def up(x: Tensor, mode: str) -> Tensor:
        kw = {"align_corners": False} if mode != "nearest" else {}
        return F.interpolate(x[None], size=(out, out), mode=mode, **kw)[0, :, :size, :size]

    p, c = up(picture, "bicubic"), up(clean, "bicubic")
    if soften >= 0.3:
        both = _soften(torch.stack([p, c]), soften)
        p, c = both[0], both[1]
    lab = up(label, "bilinear")
    ign = up(ignore, "bilinear")
    hit = lab > 0.5
    rim = (lab > 0.05) & ~hit
    return p.clamp(0, 1), c.clamp(0, 1), hit.float(), ((ign > 0.05) | rim).float() * (~hit).float()


def _soften(x: Tensor, sigma: float) -> Tensor:
    if sigma < 0.3:
        return x
    r = max(1, int(math.ceil(sigma * 3)))
    k = torch.arange(-r, r + 1, dtype=torch.float32)
    k = torch.exp(-(k * k) / (2 * sigma * sigma))
    k = k / k.sum()
    c = x.shape[1]
    x = F.conv2d(F.pad(x, (r, r, 0, 0), mode="replicate"), k.view(1, 1, 1, -1).repeat(c, 1, 1, 1), groups=c)
    return F.conv2d(F.pad(x, (0, 0, r, r), mode="replicate"), k.view(1, 1, -1, 1).repeat(c, 1, 1, 1), groups=c)


def _lowfreq(rng: np.random.Generator, size: int, cells: int) -> np.ndarray:
    z = torch.from_numpy(rng.random((1, 1, cells, cells)).astype(np.float32))
    return F.interpolate(z, size=(size, size), mode="bicubic", align_corners=False)[0, 0].clamp(0, 1).numpy()


def _unevenness(rng: np.random.Generator, size: int) -> Tensor:
    """A crack's strength along its length: 0.45 to 1, changing over tens
    of pixels."""
    cells = int(rng.integers(3, 10))
    z = torch.from_numpy(rng.random((1, 1, cells, cells)).astype(np.float32))
    z = F.interpolate(z, size=(size, size), mode="bicubic", align_corners=False).clamp(0, 1)
    return 0.45 + 0.55 * z
