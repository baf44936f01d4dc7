"""What the pictures are made from: the photos (skimage's samples and the
wallpaper packages'), the photographed textures (the GIMP patterns and the
games' archives) and the alpha planes of the film damage sprites."""

import functools
import glob
import hashlib
import io
import os
import posixpath
import re
import struct
import time
import zipfile
from dataclasses import dataclass
from typing import Callable, Dict, List, Optional, Sequence, Tuple

import numpy as np
import scipy.ndimage as ndi
import skimage.io
import torch
import torch.nn.functional as F
from torch import Tensor

from .constants import (CATEGORIES, CLOUD_VAL_PHOTOS, GAME_FLAT_SPREAD, GAME_FLAT_STEP, GAME_HOLDOUT, GAME_KIN,
                        GAME_MAPS, GAME_MIN_SIDE, GAME_SAME, GAME_SPLIT_SEED, GAME_TEXTURES, PHOTO_SIDE, SKIMAGE_DATA,
                        TEXTURE_PACKAGES, TEXTURE_PHOTOS, TEXTURE_VAL_PHOTOS, TRAIN_PHOTOS, UFOAI_COPYRIGHT,
                        UFOAI_FOLDERS, UFOAI_HOLDOUT, UFOAI_PK3, VAL_PHOTOS, WALLPAPER_PACKAGES, WALLPAPER_PHOTOS,
                        WALLPAPER_ROOT)


def file_digest(path: str) -> str:
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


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


def to_bytes(p: Tensor) -> Tensor:
    """A picture on 0..1 as bytes (3 x H x W, uint8): the hundreds of photos
    and textures of a mix would take gigabytes as floats."""
    return p if p.dtype == torch.uint8 else (p.clamp(0, 1) * 255).round().to(torch.uint8)


def load_photo_bytes(path: str) -> Tensor:
    return to_bytes(load_photo(path))


def load_ordinary_photos(rows, folder: str = "") -> List[Tensor]:
    """The ordinary photographs of the manifest rows (see photos.py), read
    from folder (the shared data's when empty)."""
    from .photos import photo_path
    return [load_photo_bytes(photo_path(r, folder) if folder else photo_path(r)) for r in rows]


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


def sprite_split(damage_dir: str, per_category: int, rng: np.random.Generator):
    """(training files, validation files) of the film damage sprites, each
    a list of (path, category index): per category up to per_category files
    in a seeded order, every fifth of them kept for validation."""
    train, val = [], []
    for ci, cat in enumerate(CATEGORIES):
        files = sorted(glob.glob(os.path.join(damage_dir, cat, "*.png")))
        idx = rng.permutation(len(files))[: per_category]
        for k, i in enumerate(idx):
            (val if k % 5 == 0 else train).append((files[i], ci))
    return train, val


def load_sprites(damage_dir: str, per_category: int, rng: np.random.Generator) -> Tuple[Tensor, Tensor]:
    """Alpha planes at 200 x 200 (float16) and each sprite's category index,
    of the training and of the validation sprites (see sprite_split)."""
    def stack(files):
        planes = []
        for path, _ in files:
            a = skimage.io.imread(path)
            a = a[..., 3] if a.ndim == 3 and a.shape[2] == 4 else (a if a.ndim == 2 else a[..., 0])
            t = torch.from_numpy(a.astype(np.float32) / 255.0)[None, None]
            planes.append(F.avg_pool2d(t, 2)[0, 0].to(torch.float16))
        return torch.stack(planes), torch.tensor([c for _, c in files])
    train, val = sprite_split(damage_dir, per_category, rng)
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


def mostly_flat(grey: np.ndarray) -> bool:
    """Whether a picture (grey, 0..1) is too flat to teach anything the
    procedural skies do not: see GAME_FLAT_SPREAD."""
    if grey.std() < GAME_FLAT_SPREAD:
        return True
    if (np.abs(np.diff(grey, axis=0)).mean() + np.abs(np.diff(grey, axis=1)).mean()) / 2 < GAME_FLAT_STEP:
        return True
    h, w = grey.shape[0] // 16 * 16, grey.shape[1] // 16 * 16
    blocks = grey[:h, :w].reshape(h // 16, 16, w // 16, 16).std((1, 3))
    return bool((blocks < GAME_FLAT_STEP).mean() > 0.25)


def picture_detail(grey: np.ndarray) -> np.ndarray:
    """What a picture holds, to tell copies and kin apart from pictures that
    merely look alike: its detail at 64 x 64 (less its blur at 3 px,
    wrapping round as the textures tile), of unit length, so that the dot
    product of two is their correlation. The blur is taken off because
    layout alone (a light top, a dark base) makes strangers correlate."""
    t = F.interpolate(torch.from_numpy(grey.astype(np.float32))[None, None], size=(64, 64), mode="area")[0, 0]
    small = t.numpy().astype(np.float64)
    d = small - ndi.gaussian_filter(small, 3, mode="wrap")
    d -= d.mean()
    return (d / max(float(np.linalg.norm(d)), 1e-12)).ravel()


def kin_groups(details: np.ndarray, bound: float) -> List[List[int]]:
    """The pictures (rows of unit detail vectors) joined wherever two
    correlate, either way round, above bound: each group by its members'
    indices, ascending, the groups by their first member."""
    parent = list(range(len(details)))

    def root(i: int) -> int:
        while parent[i] != i:
            parent[i] = parent[parent[i]]
            i = parent[i]
        return i

    if len(details):
        for i, j in zip(*np.nonzero(np.triu(np.abs(details @ details.T) > bound, 1))):
            parent[root(int(j))] = root(int(i))
    groups: Dict[int, List[int]] = {}
    for i in range(len(details)):
        groups.setdefault(root(i), []).append(i)
    return sorted(groups.values())


def game_pixels(z: zipfile.ZipFile, name: str) -> Optional[np.ndarray]:
    """A picture of a game's archive as H x W x 3 bytes, or None when it is
    smaller than GAME_MIN_SIDE on a side or partly transparent (a decal,
    grate or sprite drawn over whatever lies behind it)."""
    from PIL import Image  # Debian's python3-pil, which skimage needs anyway
    with Image.open(io.BytesIO(z.read(name))) as im:
        if min(im.size) < GAME_MIN_SIDE:
            return None
        if im.mode in ("RGBA", "LA", "PA") or "transparency" in im.info:
            if (np.asarray(im.convert("RGBA"))[..., 3] < 255).mean() > 0.01:
                return None
        return np.asarray(im.convert("RGB"))


def split_by_kin(details: np.ndarray, fixed: np.ndarray, fixed_held: Sequence[bool], seed: int,
                 holdout: int) -> List[Optional[bool]]:
    """Sides for new pictures (rows of unit detail vectors): True held out,
    False trained on, None left out. Pictures split before (rows of fixed,
    held out where fixed_held says) keep their sides: new pictures kin to
    them (GAME_KIN, through any chain) go with them, and are left out where
    that kin lies on both sides. The other groups of kin are dealt in an
    order shuffled from seed, each held out whole while fewer than one in
    holdout of the pictures dealt so far are: groups run from one picture
    to a dozen, so the share is kept in pictures, not groups."""
    n = len(details)
    side: List[Optional[bool]] = [None] * n
    free = []
    for members in kin_groups(np.concatenate([details, fixed]), GAME_KIN):
        new = [i for i in members if i < n]
        sides = {bool(fixed_held[i - n]) for i in members if i >= n}
        if new and len(sides) == 1:
            for i in new:
                side[i] = next(iter(sides))
        elif new and not sides:
            free.append(new)
    seen = held = 0
    for g in np.random.default_rng(seed).permutation(len(free)):
        seen += len(free[g])
        out = held * holdout < seen
        held += len(free[g]) if out else 0
        for i in free[g]:
            side[i] = out
    return side


def split_textures() -> Tuple[np.ndarray, List[bool]]:
    """The detail of the photographed textures split before the games'
    (the patterns and papers, ufoai-textures), and whether each is held
    out. ufoai-textures holds copies of Nexuiz's sets (the evil* walls and
    floors, eX's concrete) under other names."""
    details, held = [], []
    ufoai_train, ufoai_held = ufoai_textures()
    for pictures, out in (([load_texture(p) for p in TEXTURE_PHOTOS], False),
                          ([load_texture(p) for p in TEXTURE_VAL_PHOTOS], True),
                          ([load_ufoai_texture(n) for n, _ in ufoai_train], False),
                          ([load_ufoai_texture(n) for n, _ in ufoai_held], True)):
        details += [picture_detail(t.mean(0).numpy()) for t in pictures]
        held += [out] * len(pictures)
    return np.stack(details), held


@functools.lru_cache(maxsize=1)
def game_textures() -> Tuple[Tuple[Tuple[str, str, str], ...], Tuple[Tuple[str, str, str], ...]]:
    """The photographed materials of the games' archives in GAME_TEXTURES
    (the stems each folder gives, less maps, small, transparent and mostly
    flat pictures, and copies of one another or of the textures split
    before). Returns (training, held out) tuples of (package, name inside
    its archive, licence), split by kin (split_by_kin), about one picture
    in GAME_HOLDOUT held out: no picture is trained on whose copy, tint or
    source the validation holds, theirs or the other textures'."""
    fixed, fixed_held = split_textures()
    maps = re.compile(GAME_MAPS, re.I)
    entries: List[Tuple[str, str, str]] = []
    details: List[np.ndarray] = []
    for package, spec in GAME_TEXTURES.items():
        keep = {folder: re.compile(rx, re.I) for folder, rx in spec["keep"].items()}
        with zipfile.ZipFile(spec["archive"]) as z:
            for name in sorted(z.namelist()):
                folder, base = posixpath.split(name)
                stem, ext = posixpath.splitext(base)
                if folder not in keep or ext.lower() not in (".jpg", ".tga", ".png") \
                        or not keep[folder].fullmatch(stem) or maps.fullmatch(stem):
                    continue
                px = game_pixels(z, name)
                if px is None:
                    continue
                grey = px.astype(np.float32).mean(-1) / 255
                if mostly_flat(grey):
                    continue
                entries.append((package, name, spec["licence"]))
                details.append(picture_detail(grey))
    # Of copies within the games only the first is kept; a copy of a
    # texture split before is dropped, as that texture stands for it already.
    d = np.stack(details)
    same = np.abs(d @ d.T) > GAME_SAME
    copy = np.abs(d @ fixed.T).max(1) > GAME_SAME
    kept = []
    for i in range(len(entries)):
        if not copy[i] and not same[i, kept].any():
            kept.append(i)
    entries = [entries[i] for i in kept]
    side = split_by_kin(d[kept], fixed, fixed_held, GAME_SPLIT_SEED, GAME_HOLDOUT)
    return (tuple(e for e, s in zip(entries, side) if s is False),
            tuple(e for e, s in zip(entries, side) if s is True))


def load_game_textures(entries: Sequence[Tuple[str, str, str]], as_bytes: bool = False) -> List[Tensor]:
    """The pictures of game_textures() entries, 3 x H x W on 0..1 (as_bytes:
    uint8), in their order."""
    archives: Dict[str, zipfile.ZipFile] = {}
    out = []
    try:
        for package, name, _ in entries:
            if package not in archives:
                archives[package] = zipfile.ZipFile(GAME_TEXTURES[package]["archive"])
            px = game_pixels(archives[package], name)
            if px is None:
                raise ValueError(f"{package}: {name} is no longer a usable picture")
            t = torch.from_numpy(px.astype(np.uint8) if as_bytes else px.astype(np.float32) / 255.0)
            out.append(t.permute(2, 0, 1).contiguous())
    finally:
        for z in archives.values():
            z.close()
    return out


def missing_sources(damage_dir: str, photos_dir: str, scan: bool) -> str:
    """What a run cannot find of its sources, and how to get it ("" when all
    is there): the damage sprites, the wallpaper photos, the photographed
    textures and, for the scan schedules, the ordinary photographs."""
    missing = [c for c in CATEGORIES if not glob.glob(os.path.join(damage_dir, c, "*.png"))]
    if missing:
        return f"no damage sprites in {damage_dir} for: {', '.join(missing)} (each category is a folder of PNGs)"
    missing = [p for p in list(WALLPAPER_PHOTOS) + list(CLOUD_VAL_PHOTOS) if not wallpaper_file(p)]
    if missing:
        return f"missing wallpaper photos ({', '.join(missing)}): apt-get install {' '.join(WALLPAPER_PACKAGES)}"
    missing = [p for p in list(TEXTURE_PHOTOS) + list(TEXTURE_VAL_PHOTOS) + [UFOAI_PK3, UFOAI_COPYRIGHT]
               + [spec[k] for spec in GAME_TEXTURES.values() for k in ("archive", "copyright")]
               if not os.path.isfile(p)]
    if missing:
        return (f"missing photographed textures ({', '.join(missing[:3])}...): apt-get install "
                f"{' '.join(TEXTURE_PACKAGES)} fonts-dejavu-core")
    if scan and not os.path.isfile(os.path.join(photos_dir, "MANIFEST.tsv")):
        return f"no ordinary photographs in {photos_dir} (a folder of JPEGs with their MANIFEST.tsv)"
    return ""


@dataclass
class Sources:
    """Everything the pictures of a run are made from, split into what
    training sees and what only the validation sees."""
    train_sprites: Tuple[Tensor, Tensor]
    val_sprites: Tuple[Tensor, Tensor]
    train_photos: List[Tensor]  # skimage's training samples, the wallpapers, the ordinary photos' training sources
    val_photos: List[Tensor]  # skimage's held-out samples
    cloud_photos: List[Tensor]  # the held-out wallpapers of clouds
    ordinary_val: List[Tensor]  # the ordinary photos of the held-out sources (scan schedules only)
    ordinary_train: List[Tensor]  # those of the training sources, also among train_photos (scan schedules only)
    train_textures: List[Tensor]  # the textures the detectors' first stages see
    more_textures: List[Tensor]  # those and the games' training materials: fine-tuning and the second look
    val_textures: List[Tensor]  # the held-out textures and materials


def load_sources(damage_dir: str, photos_dir: str, sprites: int, scan: bool, seed: int,
                 log: Callable[[str], None]) -> Sources:
    """Reads a run's sources (see missing_sources for what must be there).
    The scan schedules keep their training pictures as bytes, each as it is
    read: as floats the photos and textures of their mix take some 8 GB,
    shared with every picture-making process."""
    from .photos import ordinary_photo_split
    train_sprites, val_sprites = load_sprites(damage_dir, sprites, np.random.default_rng(seed))
    log(f"sprites: {train_sprites[0].shape[0]} train, {val_sprites[0].shape[0]} validation")
    keep = to_bytes if scan else (lambda t: t)
    train_photos = [keep(load_photo(os.path.join(SKIMAGE_DATA, n))) for n in TRAIN_PHOTOS]
    train_photos += [keep(load_photo(wallpaper_file(p))) for p in WALLPAPER_PHOTOS]
    ordinary_val: List[Tensor] = []
    ordinary_photos: List[Tensor] = []
    if scan:
        # The ordinary photographs, split by source: the held-out sources make
        # the "ordinary photos" category of the validation alone.
        t_ord = time.time()
        ordinary_train, ordinary_held = ordinary_photo_split(photos_dir)
        ordinary_photos = load_ordinary_photos(ordinary_train, photos_dir)
        train_photos += ordinary_photos
        ordinary_val = load_ordinary_photos(ordinary_held, photos_dir)
        log(f"ordinary photographs: {len(ordinary_train)} train, {len(ordinary_held)} held out "
            f"({time.time() - t_ord:.0f} s to read)")
    log(f"photos: {len(train_photos)} train, {len(VAL_PHOTOS)} validation")
    val_photos = [load_photo(os.path.join(SKIMAGE_DATA, n)) for n in VAL_PHOTOS]
    cloud_photos = [load_photo(wallpaper_file(p)) for p in CLOUD_VAL_PHOTOS]
    train_textures = [keep(load_texture(p)) for p in TEXTURE_PHOTOS]
    val_textures = [keep(load_texture(p)) for p in TEXTURE_VAL_PHOTOS]
    # The games' material textures came after the detectors' first stages:
    # fine-tuning and the second look's harvest see them, and the
    # validation's texture category holds those set aside.
    t_games = time.time()
    ufoai_train, ufoai_val = ufoai_textures()
    game_train, game_val = game_textures()
    more_textures = train_textures + [keep(load_ufoai_texture(n)) for n, _ in ufoai_train] \
        + load_game_textures(game_train, as_bytes=scan)
    val_textures += [keep(load_ufoai_texture(n)) for n, _ in ufoai_val] + load_game_textures(game_val, as_bytes=scan)
    log(f"photographed textures: {len(more_textures)} train ({len(train_textures)} before fine-tuning), "
        f"{len(val_textures)} validation; of them "
        + ", ".join(f"{package} {sum(p == package for p, _, _ in game_train)} train and "
                    f"{sum(p == package for p, _, _ in game_val)} validation" for package in GAME_TEXTURES)
        + f" ({time.time() - t_games:.0f} s to read the games' textures)")
    return Sources(train_sprites, val_sprites, train_photos, val_photos, cloud_photos, ordinary_val, ordinary_photos,
                   train_textures, more_textures, val_textures)
