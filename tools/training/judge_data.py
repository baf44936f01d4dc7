"""The blot judge's material: whole training pictures drawn as the film
detector's training draws them, with more of what people scan (finer scans,
busy subjects, old prints, blots), each with its clean twin; on both, every
spot the application's blot finder proposes (build/bench/blot_crops), with
the judge's crop as the application makes it and a label from the picture's
damage. The crops are written to shards of their own, so that the judge
trains for many passes over pictures that took long to draw."""

import multiprocessing
import os
import subprocess
from typing import Dict, List, Tuple

import numpy as np
import scipy.ndimage as ndi
import skimage.io
import torch

from . import scratch
from .compose import Composer
from .constants import REPO

CROPS_TOOL = os.path.join(REPO, "build", "bench", "blot_crops")
BLOT = np.dtype([("x", "<i4"), ("y", "<i4"), ("r", "<i4"), ("channel", "<i4"), ("dark", "<i4"),
                 ("contrast", "<f4"), ("ring", "<f4")])
CROP_SHAPE = (6, 32, 32)
# A spot is damage when most of what it would mark is; picture when next to
# nothing of it touches damage or its faint rims; neither in between.
DAMAGE_SHARE = 0.5
PICTURE_SHARE = 0.02
# Negatives kept: busy ground gives thousands a picture, and the judge needs
# their variety more than their number. Each kept one weighs 1 / this share.
PICTURE_KEEP = 0.25
# What people scan, more of it than the detector's own mix draws.
MAIN_CASE = dict(prints_share=0.25, finer_share=0.35, crisp_finer=0.7, busy_share=0.3, blot_share=0.3,
                 small_picture_share=0.05)


def read_spots(folder: str, stem: str) -> Tuple[np.ndarray, np.ndarray, List[np.ndarray]]:
    """(spots, crops as uint8 [n, 6, 32, 32], each spot's pixel indices) as
    blot_crops wrote them for `stem`."""
    raw = open(os.path.join(folder, stem + ".blots"), "rb").read()
    n = int(np.frombuffer(raw[:4], "<i4")[0])
    spots = np.frombuffer(raw[4:], BLOT, count=n).copy()
    crops = np.fromfile(os.path.join(folder, stem + ".crops"), np.uint8).reshape(n, *CROP_SHAPE)
    flat = np.fromfile(os.path.join(folder, stem + ".pix"), "<i4")
    pix, k = [], 0
    for _ in range(n):
        m = int(flat[k])
        pix.append(flat[k + 1:k + 1 + m])
        k += 1 + m
    return spots, crops, pix


def spot_labels(pix: List[np.ndarray], label: np.ndarray, ignore: np.ndarray) -> np.ndarray:
    """1 damage, 0 picture, -1 neither (see DAMAGE_SHARE)."""
    lab = label.ravel()
    near = (ndi.binary_dilation(label, iterations=2) | ignore).ravel()
    out = np.full(len(pix), -1, np.int8)
    for i, p in enumerate(pix):
        if len(p) == 0:
            continue
        if lab[p].mean() >= DAMAGE_SHARE:
            out[i] = 1
        elif near[p].mean() <= PICTURE_SHARE:
            out[i] = 0
    return out


def run_finder(folder: str, images: List[str], out: str) -> None:
    subprocess.run([_sources.get("tool", CROPS_TOOL), out, *images], check=True, stdout=subprocess.DEVNULL)


# What the drawing processes draw from, set before they are forked: the
# photos and textures run to gigabytes and are shared, not sent.
_sources: Dict = {}


def _picture(args) -> Dict:
    """One drawn picture and its twin through the finder: the kept spots'
    crops, labels, weights and figures."""
    seed, side, work = args
    torch.set_num_threads(1)
    extras = dict(_sources["extras"])
    comp = Composer(_sources["photos"], _sources["sprites"], seed, True, mix=extras.pop("mix"),
                    texture_photos=_sources["textures"])
    for k, v in extras.items():
        setattr(comp, k, v)
    p, lab, ign, twin = comp.sample(side, val=True)
    kind = "print" if comp.drew_print else "finer" if comp.drew_finer else "other"
    label, ignore = lab[0].numpy() > 0.5, ign[0].numpy() > 0.5
    rng = np.random.default_rng(seed)
    folder = scratch.make_folder("judge-", dir=work)
    names = []
    for name, img in (("d", p), ("c", twin)):
        path = os.path.join(folder, f"{seed}-{name}.png")
        skimage.io.imsave(path, (img.permute(1, 2, 0).numpy() * 255).round().astype(np.uint8), check_contrast=False)
        names.append(path)
    run_finder(folder, names, folder)
    crops, labels, weights, info = [], [], [], []
    for name, (lb, ig) in (("d", (label, ignore)), ("c", (np.zeros_like(label), np.zeros_like(ignore)))):
        spots, cr, pix = read_spots(folder, f"{seed}-{name}")
        y = spot_labels(pix, lb, ig)
        keep = (y == 1) | ((y == 0) & (rng.random(len(y)) < PICTURE_KEEP))
        crops.append(cr[keep])
        labels.append(y[keep])
        weights.append(np.where(y[keep] == 1, 1.0, 1.0 / PICTURE_KEEP).astype(np.float32))
        info.append(np.stack([spots["r"][keep], spots["contrast"][keep].round().astype(np.int32),
                              np.full(keep.sum(), {"print": 1, "finer": 2, "other": 0}[kind])], 1))
    scratch.remove(folder)
    return {"crops": np.concatenate(crops), "labels": np.concatenate(labels), "weights": np.concatenate(weights),
            "info": np.concatenate(info).astype(np.int32)}


def make_shards(photos, sprites, textures, extras: Dict, seeds: List[int], side: int, out: str, workers: int,
                per_shard: int, log, tool: str = CROPS_TOOL) -> List[str]:
    """Draws the pictures of `seeds` and writes their spots to shards of
    `per_shard` pictures in `out` (judge-<first seed>.npz); a shard that is
    there already is kept. tool: the blot_crops program. Returns the shards'
    paths."""
    os.makedirs(out, exist_ok=True)
    work = scratch.make_folder("judge-work-", dir=out)
    paths = []
    _sources.update(photos=photos, sprites=sprites, textures=textures, extras=extras, tool=tool)
    ctx = multiprocessing.get_context("fork")
    with ctx.Pool(workers) as pool:
        for i in range(0, len(seeds), per_shard):
            part = seeds[i:i + per_shard]
            path = os.path.join(out, f"judge-{part[0]}.npz")
            paths.append(path)
            if os.path.exists(path):
                continue
            jobs = [(s, side, work) for s in part]
            got = pool.map(_picture, jobs, chunksize=1)
            shard = {k: np.concatenate([g[k] for g in got]) for k in got[0]}
            np.savez(path + ".tmp.npz", **shard)
            os.replace(path + ".tmp.npz", path)
            y = shard["labels"]
            log(f"{path}: {len(part)} pictures, {int((y == 1).sum())} damage, {int((y == 0).sum())} picture spots")
    scratch.remove(work)
    return paths
