"""What the pictures are made from: the photos (skimage's samples and the
wallpaper packages') and the alpha planes of the film damage sprites."""

import glob
import io
import os
import re
import struct
import zipfile
from typing import Dict, List, Tuple

import numpy as np
import skimage.io
import torch
import torch.nn.functional as F
from torch import Tensor

from .constants import (CATEGORIES, PHOTO_SIDE, UFOAI_COPYRIGHT, UFOAI_FOLDERS, UFOAI_HOLDOUT, UFOAI_PK3,
                        WALLPAPER_ROOT)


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


def copyright_licences(path: str) -> Dict[str, str]:
    """The licence of each file stanza of a machine-readable Debian
    copyright file, by its patterns (its holders stay in that file)."""
    out: Dict[str, str] = {}
    files: List[str] = []
    field = ""
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line.strip():
                files, field = [], ""
                continue
            m = re.match(r"^(\S[^:]*):\s*(.*)$", line)
            if m:
                field = m[1]
                if field == "Files":
                    files = m[2].split()
                elif field == "License":
                    for name in files:
                        out[name] = m[2].strip()
            elif field == "Files":
                files += line.split()
    return out


def ufoai_textures() -> Tuple[List[Tuple[str, str]], List[Tuple[str, str]]]:
    """The photographed material textures of Debian's ufoai-textures (grass,
    dirt, rock, sand, wood, bark, brick, concrete, carpet, roofs, streets):
    the colour pictures of at least 256 px on each side in UFOAI_FOLDERS,
    without the normal, specular and glow maps beside them. Returns
    (training, held out) lists of (name inside the archive, licence): every
    UFOAI_HOLDOUT-th picture, by name, is held out."""
    from PIL import Image  # Debian's python3-pil, which skimage needs anyway
    licences = copyright_licences(UFOAI_COPYRIGHT)
    with zipfile.ZipFile(UFOAI_PK3) as z:
        names = []
        for n in sorted(z.namelist()):
            m = re.fullmatch(r"textures/([^/]+)/[^/]+\.(png|jpg)", n)
            if not m or m[1] not in UFOAI_FOLDERS or re.search(r"_(nm|sm|gm|glow|g)\.(png|jpg)$", n):
                continue
            with Image.open(io.BytesIO(z.read(n))) as im:
                if min(im.size) >= 256 and im.mode in ("RGB", "L"):
                    names.append(n)
    out = [(n, licences.get("base/" + n, licences["*"])) for n in names]
    return ([e for i, e in enumerate(out) if i % UFOAI_HOLDOUT],
            [e for i, e in enumerate(out) if i % UFOAI_HOLDOUT == 0])


def load_ufoai_texture(name: str) -> Tensor:
    with zipfile.ZipFile(UFOAI_PK3) as z:
        img = skimage.io.imread(io.BytesIO(z.read(name)))
    if img.ndim == 2:
        img = np.stack([img] * 3, -1)
    return torch.from_numpy(img[..., :3].astype(np.float32) / 255.0).permute(2, 0, 1).contiguous()
