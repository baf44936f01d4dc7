"""Flat-coloured cells under hard edges: tiles, paving, stained glass,
patchwork, cracked mud. A hole over them must put each edge back where it
ran and leave the flat cells flat; photographs and the detector's texture
families have few such edges at the scale of a blot, and the model's fills
softened them and scattered their steps over the flat parts beside."""

import math

import numpy as np
import torch
from PIL import Image
from scipy.ndimage import binary_dilation
from scipy.spatial import cKDTree
from torch import Tensor


def _seeds(rs, big: int, cell: float) -> np.ndarray:
    """Cell centres over a square of `big` px: scattered at random, or a
    hexagonal lattice (hexagonal cells) turned and a little shaken."""
    if rs.r() < 0.6:
        n = max(4, int((big / cell) ** 2))
        return np.stack([[rs.r(-cell, big + cell), rs.r(-cell, big + cell)] for _ in range(n)])
    t = rs.r(0, math.pi / 3)
    c, s = math.cos(t), math.sin(t)
    reach = int(big * 1.5 / cell) + 2
    j, i = np.mgrid[-reach:reach, -reach:reach].astype(np.float64)
    x = ((i + 0.5 * (j % 2)) * cell).ravel()
    y = (j * cell * math.sqrt(3) / 2).ravel()
    pts = np.stack([c * x - s * y + big / 2, s * x + c * y + big / 2], 1)
    keep = np.all((pts > -2 * cell) & (pts < big + 2 * cell), 1)
    pts = pts[keep]
    shake = rs.r(0, 0.15) * cell
    return pts + np.stack([[rs.r(-shake, shake + 1e-6), rs.r(-shake, shake + 1e-6)] for _ in range(len(pts))])


def _palette(rs, k: int) -> np.ndarray:
    out = []
    for _ in range(k):
        if rs.r() < 0.3:
            v = rs.r(0, 1)
            out.append((v, v, v))
        else:
            out.append(tuple(rs.r(0, 1) for _ in range(3)))
    return np.array(out, np.float32)


def mosaic(rs, size: int) -> Tensor:
    """A 3 x size x size picture of cells 5 to 60 px across in two to eight
    colours, now and then with grout between them, drawn at twice the size
    and reduced so the edges fall between pixels as a scan's do."""
    big = size * 2
    cell = 2 * math.exp(rs.r(math.log(5), math.log(60)))
    seeds = _seeds(rs, big, cell)
    yy, xx = np.mgrid[:big, :big]
    _, label = cKDTree(seeds).query(np.stack([xx.ravel(), yy.ravel()], 1) + 0.5)
    label = label.reshape(big, big)
    pal = _palette(rs, rs.ri(2, 9))
    pick = np.array([rs.ri(0, len(pal)) for _ in range(len(seeds))])
    img = pal[pick[label]]
    if rs.r() < 0.4:
        edge = np.zeros((big, big), bool)
        edge[:, 1:] |= label[:, 1:] != label[:, :-1]
        edge[1:, :] |= label[1:, :] != label[:-1, :]
        width = rs.ri(0, 4)
        if width:
            edge = binary_dilation(edge, iterations=width)
        img[edge] = _palette(rs, 1)[0]
    im = Image.fromarray((img * 255).clip(0, 255).astype(np.uint8)).resize((size, size), Image.BOX)
    return torch.from_numpy(np.asarray(im).astype(np.float32) / 255).permute(2, 0, 1).contiguous()
