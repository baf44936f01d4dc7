"""The second look's material: the candidates a detector marks on made
pictures, cropped as the application crops them, and the variations its
training sees."""

import multiprocessing
import os
import time
from typing import Callable, List, Optional, Sequence, Tuple

import numpy as np
import scipy.ndimage as ndi
import torch
from torch import Tensor

from .compose import Composer
from .measure import median_baseline


def half_res(x: np.ndarray) -> np.ndarray:
    h, w = x.shape[:2]
    x = x[: h // 2 * 2, : w // 2 * 2]
    return x.reshape(h // 2, 2, w // 2, 2, *x.shape[2:]).mean(axis=(1, 3))


def crop_candidate(rgb255: np.ndarray, cand: np.ndarray, cy: float, cx: float) -> np.ndarray:
    """The application's crop: half resolution, 256 x 256 centred on the
    candidate's centroid, R, G, B and the candidate's mask on 0..255. Only
    the window is brought to half resolution (the same values as halving
    the whole picture): a whole picture holds dozens of candidates."""
    hh, hw = cand.shape[0] // 2, cand.shape[1] // 2
    out = np.zeros((4, 256, 256), np.float32)
    hcx, hcy = int(round(cx * 0.5)), int(round(cy * 0.5))
    xs, xe = max(0, hcx - 128), min(hcx + 128, hw)
    ys, ye = max(0, hcy - 128), min(hcy + 128, hh)
    if xs >= xe or ys >= ye:
        return out
    win = (slice(2 * ys, 2 * ye), slice(2 * xs, 2 * xe))
    ox, oy = xs - (hcx - 128), ys - (hcy - 128)
    out[:3, oy:oy + ye - ys, ox:ox + xe - xs] = half_res(rgb255[win]).transpose(2, 0, 1)
    out[3, oy:oy + ye - ys, ox:ox + xe - xs] = half_res(cand[win].astype(np.float32) * 255.0)
    return out


def picture_candidates(prob: np.ndarray, p: Tensor, lab: Tensor, ign: Tensor, levels, extra: bool,
                       g: torch.Generator) -> Tuple[List[np.ndarray], List[float]]:
    """The candidates of one picture p (3 x H x W on 0..1, its damage label
    and ignore map) on the detector's answer prob, as crops (float16) and
    labels: 0 when most of the mark is real damage, 1 when it is picture.
    See harvest_candidates for the rules; g draws the growth of the damage
    objects and the order of the median filter's marks."""
    crops, labels = [], []

    def add(rgb255, cand, label):
        ys, xs = np.nonzero(cand)
        crops.append(crop_candidate(rgb255, cand, ys.mean(), xs.mean()).astype(np.float16))
        labels.append(label)

    rgb255 = (p.permute(1, 2, 0).numpy() * 255.0)
    lab0 = lab[0].numpy() > 0.5
    near = lab0 | (ign[0].numpy() > 0.5)
    for level in levels:
        big, n = ndi.label(prob > level, structure=np.ones((3, 3)))
        if n == 0:
            continue
        sizes = ndi.sum(np.ones_like(prob), big, index=np.arange(1, n + 1))
        for i in np.nonzero(sizes >= 300)[0] + 1:
            cand = big == i
            frac = float(lab0[cand].mean())
            if 0.25 < frac < 0.6:
                continue  # ambiguous: neither clearly damage nor clearly picture
            if frac <= 0.25 and float(near[cand].mean()) > 0.25:
                continue  # mostly on damage too faint to label
            if level < 0.5 and frac >= 0.6:
                continue
            add(rgb255, cand, 0.0 if frac >= 0.6 else 1.0)
    if not extra:
        return crops, labels
    glab, _ = ndi.label(lab0, structure=np.ones((3, 3)))
    for i, sl in enumerate(ndi.find_objects(glab), 1):
        if sl is None:
            continue
        grow = int(torch.randint(0, 3, (1,), generator=g))
        # The object's box and the growth around it: dilating there gives
        # what dilating the whole picture gives.
        win = tuple(slice(max(0, s.start - grow), s.stop + grow) for s in sl)
        obj = glab[win] == i
        if grow:
            obj = ndi.binary_dilation(obj, iterations=grow)
        if obj.sum() >= 300:
            whole = np.zeros_like(lab0)
            whole[win] = obj
            add(rgb255, whole, 0.0)
    base = ndi.binary_closing(median_baseline(p[None]) > 0.5, structure=np.ones((3, 3)), iterations=2)
    blab, bn = ndi.label(base, structure=np.ones((3, 3)))
    sizes = np.bincount(blab.ravel(), minlength=bn + 1)
    boxes = ndi.find_objects(blab)
    taken = 0
    for i in torch.randperm(bn, generator=g).tolist():
        if taken >= 3:
            break
        if sizes[i + 1] < 300:
            continue
        cand = blab[boxes[i]] == i + 1
        if float(near[boxes[i]][cand].mean()) > 0.05:
            continue
        whole = np.zeros_like(lab0)
        whole[boxes[i]] = cand
        add(rgb255, whole, 1.0)
        taken += 1
    return crops, labels


def stacked(crops: List[np.ndarray], labels: List[float]) -> Tuple[np.ndarray, np.ndarray]:
    """The crops as one array, each let go of as it is copied: a harvest of
    whole pictures holds gigabytes of them, and np.stack would need twice
    that at its end."""
    x = np.empty((len(crops), 4, 256, 256), np.float16)
    for i in range(len(crops)):
        x[i] = crops[i]
        crops[i] = None
    return x, np.array(labels, np.float32)


def harvest_candidates(prob_fn, comp: Composer, pictures: int, size: int, log, levels=(0.5, 0.2),
                       extra: bool = False) -> Tuple[np.ndarray, np.ndarray]:
    """Large marks (>= 300 px) a detector makes on composited pictures:
    label 0 when most of the mark is real damage, 1 when it is picture. The
    marks above 0.5 are what the application asks about; with lower levels,
    near misses add examples of picture detail. With `extra` (training
    only), two more sources widen the little the detector gives: the large
    damage objects themselves (grown by 0-2 px, as a mark covers them), kept;
    and the large marks of the median-difference filter away from damage,
    which are picture detail, vetoed (at most three per picture)."""
    crops, labels = [], []
    for k in range(pictures):
        p, lab, ign, _ = comp.sample(size, damaged=comp.r() < 0.8)
        c, y = picture_candidates(prob_fn(p[None]), p, lab, ign, levels, extra, comp.g)
        crops += c
        labels += y
        if (k + 1) % 50 == 0:
            log(f"  harvested {len(labels)} candidates from {k + 1} pictures "
                f"({int(np.sum(labels))} picture detail)")
    return stacked(crops, labels)


def cached_harvest(path: str, make: Callable[[], Tuple[np.ndarray, np.ndarray]], log,
                   part: str = "") -> Tuple[np.ndarray, np.ndarray]:
    """A harvest (crops, labels) read back from path where one is kept there,
    else made by make() and kept there (nothing kept when path is ""). A
    harvest is deterministic and long, and does not stop on an interrupt, so
    a run paused after one reads it back under a key of all that decides it."""
    if path and os.path.exists(path):
        with np.load(path) as f:
            log(f"  {part}: {len(f['y'])} candidates read back from {path}")
            return f["x"], f["y"]
    x, y = make()
    if path:
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        tmp = path + ".part.npz"
        np.savez(tmp, x=x, y=y)
        os.replace(tmp, path)
    return x, y


# The picture maker of the harvest in hand, set before its worker processes
# are forked: they inherit it and its sources instead of having them sent.
_DRAW: Optional[Callable[[int], Tuple[Tensor, Tensor, Tensor]]] = None


def _start_drawing() -> None:
    torch.set_num_threads(1)


def _drawn(seed: int) -> Tuple[int, np.ndarray, np.ndarray, np.ndarray]:
    """A picture of _DRAW as bytes (its values are 8-bit already) and its
    label and ignore map as booleans: a quarter of the floats to send."""
    p, lab, ign = _DRAW(seed)
    return (seed, np.rint(p.numpy() * 255).astype(np.uint8), lab[0].numpy() > 0.5, ign[0].numpy() > 0.5)


def harvest_pictures(prob_fn, draw: Callable[[int], Tuple[Tensor, Tensor, Tensor]], seeds: Sequence[int], log,
                     levels=(0.5,), extra: bool = False, workers: int = 0) -> Tuple[np.ndarray, np.ndarray]:
    """The candidates of harvest_candidates on the pictures draw(seed) makes
    (3 x S x S on 0..1, label, ignore), one for each seed, in order;
    `workers` forked processes make them while this one runs the detector.
    Each picture's growth of objects and order of the median filter's marks
    are drawn from its own seed, so any number of workers harvests the
    same."""
    global _DRAW
    crops: List[np.ndarray] = []
    labels: List[float] = []
    t0 = time.time()

    def take(k: int, seed: int, p: Tensor, lab: Tensor, ign: Tensor) -> None:
        c, y = picture_candidates(prob_fn(p[None]), p, lab, ign, levels, extra, torch.Generator().manual_seed(seed))
        crops.extend(c)
        labels.extend(y)
        if (k + 1) % 10 == 0 or k + 1 == len(seeds):
            log(f"  harvested {len(labels)} candidates from {k + 1} pictures ({int(np.sum(labels))} picture "
                f"detail; {(k + 1) * 60 / max(1e-6, time.time() - t0):.2f} pictures/min)")

    if workers <= 0:
        for k, seed in enumerate(seeds):
            p, lab, ign = draw(seed)
            take(k, seed, p, lab, ign)
        return stacked(crops, labels)
    _DRAW = draw
    try:
        with multiprocessing.get_context("fork").Pool(workers, initializer=_start_drawing) as pool:
            for k, (seed, p, lab, ign) in enumerate(pool.imap(_drawn, seeds, chunksize=1)):
                take(k, seed, torch.from_numpy(p).float() / 255, torch.from_numpy(lab)[None].float(),
                     torch.from_numpy(ign)[None].float())
    finally:
        _DRAW = None
    return stacked(crops, labels)


def vary_crops(x: Tensor, g: torch.Generator) -> Tensor:
    """Training crops turned and mirrored, their colours swapped, sometimes
    inverted (negatives), their tone and saturation varied: the few dozen
    training photos must not teach the second look that a colour or a tone
    is picture."""
    n = x.shape[0]
    if float(torch.rand(1, generator=g)) < 0.5:
        x = x.flip(3)
    if float(torch.rand(1, generator=g)) < 0.5:
        x = x.flip(2)
    if float(torch.rand(1, generator=g)) < 0.5:
        x = x.transpose(2, 3)
    rgb, mask = x[:, :3], x[:, 3:]
    inside = (rgb.sum(1, keepdim=True) > 0).float()  # beyond the frame the crop stays 0
    perm = torch.stack([torch.randperm(3, generator=g) for _ in range(n)])
    rgb = torch.gather(rgb, 1, perm[:, :, None, None].expand(-1, -1, *rgb.shape[2:]))
    inv = (torch.rand(n, 1, 1, 1, generator=g) < 0.3).float()
    rgb = rgb * (1 - inv) + (255 - rgb) * inv
    gain = torch.exp(torch.randn(n, 1, 1, 1, generator=g) * 0.2)
    offset = torch.randn(n, 1, 1, 1, generator=g) * 15
    sat = torch.rand(n, 1, 1, 1, generator=g) * 1.2
    grey = rgb.mean(1, keepdim=True)
    rgb = grey + (rgb - grey) * sat
    rgb = ((rgb - 128) * gain + 128 + offset).clamp(0, 255)
    return torch.cat([rgb * inside, mask], 1)
