"""What the pictures are made from: the photos (skimage's samples and the
wallpaper packages') and the alpha planes of the film damage sprites."""

import glob
import os
import re
import struct
from typing import Tuple

import numpy as np
import skimage.io
import torch
import torch.nn.functional as F
from torch import Tensor

from .constants import CATEGORIES, PHOTO_SIDE, WALLPAPER_ROOT


def wallpaper_file(rel: str) -> str:
    """The picture file of a wallpaper entry ("" when there is none)."""
    path = os.path.join(WALLPAPER_ROOT, rel)
    if not os.path.isdir(path):
        return path if os.path.isfile(path) else ""
    sizes = []
    for f in glob.glob(os.path.join(path, "contents", "images", "*")):
        m = re.fullmatch(r"(\d+)x(\d+)\.\w+", os.path.basename(f))
        if m:
            sizes.append((int(m[1]) * int(m[2]), f))
    return max(sizes)[1] if sizes else ""


def load_photo(path: str) -> Tensor:
    img = skimage.io.imread(path)
    if img.ndim == 2:
        img = np.stack([img] * 3, -1)
    img = img[..., :3].astype(np.float32) / 255.0
    t = torch.from_numpy(img).permute(2, 0, 1).contiguous()
    s = PHOTO_SIDE / min(t.shape[1:])
    if s < 1:
        size = (round(t.shape[1] * s), round(t.shape[2] * s))
        t = F.interpolate(t[None], size=size, mode="bilinear", antialias=True, align_corners=False)[0].clamp(0, 1)
    return t


def load_texture(path: str) -> Tensor:
    """A photographed texture (PNG, or a GIMP pattern: a big-endian header
    of size, version, width, height, bytes per pixel, "GPAT" and a name,
    then the pixels), 3 x H x W on 0..1."""
    if not path.endswith(".pat"):
        return load_photo(path)
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 24 or data[20:24] != b"GPAT":
        raise ValueError(f"{path}: not a GIMP pattern")
    header, _, w, h, bpp = struct.unpack(">5I", data[:20])
    if not (0 < w <= 4096 and 0 < h <= 4096 and bpp in (1, 2, 3, 4)) or header + w * h * bpp > len(data):
        raise ValueError(f"{path}: bad GIMP pattern header")
    px = np.frombuffer(data[header:header + w * h * bpp], np.uint8).reshape(h, w, bpp)
    px = np.repeat(px[..., :1], 3, -1) if bpp < 3 else px[..., :3]
    return torch.from_numpy(px.astype(np.float32) / 255.0).permute(2, 0, 1).contiguous()


def load_sprites(damage_dir: str, per_category: int, rng: np.random.Generator) -> Tuple[Tensor, Tensor]:
    """Alpha planes at 200 x 200 (float16) and each sprite's category index.
    Sprites are split by index: every fifth file (seeded) is kept for
    validation."""
    train, val = [], []
    for ci, cat in enumerate(CATEGORIES):
        files = sorted(glob.glob(os.path.join(damage_dir, cat, "*.png")))
        idx = rng.permutation(len(files))[: per_category]
        for k, i in enumerate(idx):
            a = skimage.io.imread(files[i])
            a = a[..., 3] if a.ndim == 3 and a.shape[2] == 4 else (a if a.ndim == 2 else a[..., 0])
            t = torch.from_numpy(a.astype(np.float32) / 255.0)[None, None]
            t = F.avg_pool2d(t, 2)[0, 0].to(torch.float16)
            (val if k % 5 == 0 else train).append((t, ci))
    def stack(lst):
        return torch.stack([t for t, _ in lst]), torch.tensor([c for _, c in lst])
    return stack(train), stack(val)
