"""Measurement: the detectors' answers, the object and pixel figures, the
validation pictures, each detector's operating point and the second
look's veto level."""

import math
from typing import Dict, Tuple

import numpy as np
import scipy.ndimage as ndi
import torch
from torch import Tensor

from .compose import Composer, as_float
from .constants import (BUSY_PHOTOS, BUSY_ZOOM, CAL_EXTENT, DEFAULT_THRESHOLD, SMALL_SCAN_PAIRS, TILE,
                        VERIFIER_CAL_KEEP, VERIFIER_KEEP, VERIFIER_WORTH, VETO)
from .nets import DustNet, VerifierNet


def predict_logits(net: DustNet, x: Tensor) -> Tensor:
    """x: [1, 3, H, W] 0..1 -> logits [H, W]."""
    net.eval()
    with torch.no_grad():
        a = torch.ones_like(x[:, :1])
        return net.answer(torch.cat([x, a], 1))[0, 0]


def predict(net: DustNet, x: Tensor, bias: float = 0.0) -> Tensor:
    """x: [1, 3, H, W] 0..1 -> probabilities [H, W], as the exported model
    answers them."""
    return torch.sigmoid(predict_logits(net, x) + bias)


def scripted_predict(model, x: Tensor) -> Tensor:
    """x: [1, 3, H, W] 0..1 -> probabilities [H, W] of an exported detector
    (the shipped one, say), given the bytes the application gives it."""
    with torch.no_grad():
        rgb = (x[0] * 255).round().clamp(0, 255).to(torch.uint8)
        bgra = torch.stack([rgb[2], rgb[1], rgb[0], torch.full_like(rgb[0], 255)], -1)[None]
        out = model(bgra)
        p = out["probability"] if isinstance(out, dict) else out
        return p.reshape(x.shape[-2], x.shape[-1])


def median_baseline(x: Tensor, thr_levels: float = 24.0, k: int = 7) -> np.ndarray:
    """Classic dust-and-scratches: luma that departs from its k x k median by
    more than thr_levels counts as damage (returned as a 0/1 map)."""
    luma = (0.299 * x[0, 0] + 0.587 * x[0, 1] + 0.114 * x[0, 2]).numpy() * 255
    med = ndi.median_filter(luma, size=k)
    return (np.abs(luma - med) > thr_levels).astype(np.float32)


def components(mask: np.ndarray):
    lab, n = ndi.label(mask, structure=np.ones((3, 3)))
    return lab, n


def anchor(lab, i, sl):
    """A component's centroid, or its own pixel nearest to it when the
    centroid lies off it; and its pixel count."""
    ys, xs = np.nonzero(lab[sl] == i)
    ys = ys + sl[0].start
    xs = xs + sl[1].start
    cy, cx = ys.mean(), xs.mean()
    iy, ix = int(round(cy)), int(round(cx))
    if lab[iy, ix] == i:
        return iy, ix, ys.size
    j = np.argmin((ys - cy) ** 2 + (xs - cx) ** 2)
    return ys[j], xs[j], ys.size


# A damage object at least this share of whose pixels is marked counts as
# found wherever its anchor lies.
FOUND_SHARE = 0.5


def found_objects(pm: np.ndarray, glab: np.ndarray, ids, ys, xs) -> np.ndarray:
    """Whether each damage object (its component id in glab and its anchor)
    is found by the marks pm: its anchor is marked, or FOUND_SHARE of its
    pixels are. Repair fills what is marked, so a hair marked but for the
    faint tail its anchor fell on (the pixel nearest the centroid of a
    curve often lies on one) is repaired, not missed."""
    ids = np.asarray(ids, dtype=np.int64)
    if ids.size == 0:
        return np.zeros(0, dtype=bool)
    shares = np.asarray(ndi.mean(pm, glab, ids), dtype=np.float64)
    return pm[np.asarray(ys), np.asarray(xs)].astype(bool) | (shares >= FOUND_SHARE)


def object_metrics(pm: np.ndarray, label: np.ndarray, ignore: np.ndarray, min_extent: int = 20) -> Dict[str, int]:
    """Object recall/precision counts for the marks pm (bool). A ground-truth
    object (8-connected, long side >= min_extent px) is found as
    found_objects says; a mark (long side or pixel count >= min_extent)
    is true when its anchor falls in a ground-truth object grown by 2 px,
    and is not counted when it falls on damage too faint to be asked for."""
    glab, gn = components(label > 0.5)
    plab, pn = components(pm)
    gl_dil = ndi.binary_dilation(label > 0.5, iterations=2)
    ig_dil = ndi.binary_dilation(ignore > 0.5, iterations=2)
    ids, ys, xs = [], [], []
    for i, sl in enumerate(ndi.find_objects(glab), 1):
        if sl is None:
            continue
        ext = max(sl[0].stop - sl[0].start, sl[1].stop - sl[1].start)
        if ext < min_extent:
            continue
        y, x, _ = anchor(glab, i, sl)
        ids.append(i); ys.append(y); xs.append(x)
    found = found_objects(pm, glab, ids, ys, xs)
    tp = int(found.sum())
    fn = int(found.size - tp)
    ptp = pfp = 0
    for i, sl in enumerate(ndi.find_objects(plab), 1):
        if sl is None:
            continue
        ext = max(sl[0].stop - sl[0].start, sl[1].stop - sl[1].start)
        y, x, npx = anchor(plab, i, sl)
        if ext < min_extent and npx < min_extent:
            continue  # marks are measured at the same size as the objects
        if gl_dil[y, x]:
            ptp += 1
        elif not ig_dil[y, x]:
            pfp += 1
    return {"tp": tp, "fn": fn, "ptp": ptp, "pfp": pfp}


def evaluate_maps(damaged_maps, clean_maps, thr: float = DEFAULT_THRESHOLD, min_extent: int = 20) -> Dict[str, float]:
    """damaged_maps: (probability, label, ignore) per damaged picture;
    clean_maps: probability per clean picture."""
    tp = fn = ptp = pfp = 0
    inter = psum = lsum = 0.0
    for pred, label, ignore in damaged_maps:
        pb = pred > thr
        m = object_metrics(pb, label, ignore, min_extent)
        tp += m["tp"]; fn += m["fn"]; ptp += m["ptp"]; pfp += m["pfp"]
        lb = label > 0.5
        keep = ignore < 0.5
        inter += float((pb & lb).sum()); psum += float((pb & keep).sum()); lsum += float(lb.sum())
    false_marks = 0
    mp = 0.0
    for pred in clean_maps:
        _, n = components(pred > thr)
        false_marks += n
        mp += pred.size / 1e6
    recall = tp / max(1, tp + fn)
    precision = ptp / max(1, ptp + pfp)
    return {
        "recall": recall,
        "precision": precision,
        "pixel_f1": 2 * inter / max(1.0, psum + lsum),
        "false_marks_per_mp": false_marks / max(mp, 1e-9),
        "objects": tp + fn,
        "marks": ptp + pfp,
    }


def evaluate(pred_fn, val_set, clean_set) -> Dict[str, float]:
    return evaluate_maps([(pred_fn(x), lab, ign) for x, lab, ign in val_set], [pred_fn(x) for x in clean_set])


def make_val(photos, sprites, seed: int, film: bool, n_damaged: int, n_clean: int, size: int = TILE,
             holdout: bool = True, photos_only: bool = False):
    comp = Composer(photos, sprites, seed, film, holdout)
    if photos_only:
        comp.mix = (1.0, 1.0, 1.0, 1.0)
    damaged, clean = [], []
    for _ in range(n_damaged):
        p, lab, ign, _ = comp.sample(size, val=True)
        damaged.append((p[None], lab[0].numpy(), ign[0].numpy()))
    for _ in range(n_clean):
        p, _, _, _ = comp.sample(size, val=True, damaged=False)
        clean.append(p[None])
    return damaged, clean


# The validation split's categories: the kind of picture, whether it is a
# negative (bright damage on an inverted picture) and the share of the
# damage that is bright.
VAL_CATEGORIES = {
    "photos": ("photo", False, 0.3),
    "skies": ("sky", False, 0.3),
    "textures": ("texture", False, 0.3),
    "negatives": ("", True, 1.0),
    # Held-out ordinary photographs at a scan's softness (sources["ordinary"]).
    "ordinary photos": ("ordinary", False, 0.3),
    # The harder ones, near-black damage on each: small scans enlarged
    # (sources["ordinary"]), and the busiest held-out photos (crowds,
    # machines, fine dark architecture, foliage, fabric; sources["busy"])
    # at their own pixel and enlarged twice.
    "small scans": ("small", False, 0.0),
    "busy photos": ("busy", False, 0.0),
    "busy enlarged": ("busy enlarged", False, 0.0),
    # Positive prints of the held-out photographs with an old print's damage:
    # white specks and flecks, crack networks and crazing, mixed with dark.
    "prints": ("print", False, 0.7),
    # The same held-out photographs and damage at a third of the side, and
    # enlarged three times with their grain and damage as a finer scan of
    # the same film is: what the finer scan finds against what the 1x does.
    "finer scans 1x": ("finer 1x", False, 0.3),
    "finer scans": ("finer", False, 0.3),
    # Whole held-out photographs with faces brought down to a print of
    # 256-800 px (not square), half of them with a print's damage: besides
    # recall and false marks, the pictures with a mark on a face.
    "small pictures": ("small picture", False, 0.3),
}
# Pairs of the prints and of each finer-scan category (a held-out
# photograph each).
PRINT_PAIRS = 24
# The finer scans' enlargement, and the side of their 1x pictures.
FINER_VAL_ZOOM = 3
FINER_VAL_SMALL = 514
# Where each kind of validation picture comes from, when not from the
# photos, skies and textures every run has.
HELD_OUT_KINDS = {"ordinary": "ordinary", "small": "ordinary", "busy": "busy", "busy enlarged": "busy",
                  "print": "ordinary", "finer 1x": "ordinary", "finer": "ordinary", "small picture": "people"}


def drawable_categories(sources: Dict):
    """The validation categories whose held-out pictures sources holds."""
    return [c for c in VAL_CATEGORIES
            if VAL_CATEGORIES[c][0] not in HELD_OUT_KINDS or sources.get(HELD_OUT_KINDS[VAL_CATEGORIES[c][0]])]


def category_pairs(category: str, sources: Dict, pairs: int, ordinary_pairs: int) -> int:
    """How many pictures a validation category holds: one for each
    held-out photograph where it is made of them (up to ordinary_pairs, or
    SMALL_SCAN_PAIRS small scans), else pairs."""
    kind = VAL_CATEGORIES[category][0]
    if kind == "small":
        return min(SMALL_SCAN_PAIRS, len(sources["ordinary"]))
    if kind in ("print", "finer 1x", "finer"):
        return min(PRINT_PAIRS, len(sources["ordinary"]))
    if kind in HELD_OUT_KINDS:
        return min(ordinary_pairs, len(sources[HELD_OUT_KINDS[kind]]))
    return pairs


def busiest(photos, n: int = BUSY_PHOTOS):
    """The n photos with the most fine dark detail: the share of their
    pixels 16 levels or more below their 5 px closing, what a dark line or
    dot a few pixels wide leaves (window bars, railings, leaves, crowds,
    weave)."""
    def busy(p) -> float:
        luma = (as_float(p) * torch.tensor([0.299, 0.587, 0.114]).view(3, 1, 1)).sum(0).numpy() * 255
        return float((ndi.grey_closing(luma, size=5) - luma >= 16).mean())
    order = sorted(range(len(photos)), key=lambda i: -busy(photos[i]))
    return [photos[i] for i in order[:n]]


def category_composer(category: str, sources: Dict, sprites, seed: int, film: bool, k: int) -> Composer:
    """The composer of the k-th picture of a validation category (see
    make_category_val)."""
    kind, negative, bright = VAL_CATEGORIES[category]
    this = kind or ("photo", "sky", "texture")[k % 3]
    photos = sources["photos"] if this == "photo" else sources["skies"] if this == "sky" else []
    if this in HELD_OUT_KINDS:  # one held-out photograph a picture, each in turn
        held = sources[HELD_OUT_KINDS[this]]
        # The small scans take every seventh (a prime count of photos is
        # then walked through without repeats), so that they are not only
        # the first of the list, which the ordinary category starts with.
        # The prints take every fifth for the same reason; the finer scans
        # and their 1x twins the same photograph for the same k.
        step = 7 if this == "small" else 5 if this == "print" else 3 if this.startswith("finer") else 1
        photos = [held[(k * step) % len(held)]]
    comp = Composer(photos, sprites, seed, film, holdout=True,
                    texture_photos=sources["textures"] if this == "texture" else ())
    comp.kind, comp.negative, comp.bright_share = this, negative, bright
    comp.near_black = this in ("small",) + tuple(BUSY_ZOOM)
    return comp


def make_category_val(category: str, sources: Dict, sprites, seed: int, film: bool, n_damaged: int, n_clean: int,
                      size: int = TILE):
    """Damaged and clean pictures of one category. sources holds the
    held-out "photos", "skies" (photos of clouds) and "textures"
    (photographed textures); negatives draw from all three kinds in turn."""
    damaged, clean = [], []
    for k in range(n_damaged + n_clean):
        comp = category_composer(category, sources, sprites, seed * 1000 + k, film, k)
        side = comp.picture_side(size)
        if k < n_damaged:
            p, lab, ign, _ = comp.sample(side, val=True)
            # every validation picture holds damage to find
            while float(lab.sum()) == 0:
                p, lab, ign, _ = comp.sample(side, val=True)
            damaged.append((p[None], lab[0].numpy(), ign[0].numpy()))
        else:
            p, _, _, _ = comp.sample(side, val=True, damaged=False)
            clean.append(p[None])
    return damaged, clean


def calibrate(net: DustNet, photos, sprites, seed: int, film: bool, n_damaged: int, n_clean: int, log) -> Dict:
    """Finds the operating point on pictures made from the training photos
    and sprites with a seed of their own (the validation split stays
    unseen): the threshold with the best object F1 over damage of every size
    that can be seen (CAL_EXTENT px or more across). Most dust is smaller
    than the 20 px of the targets, and a point chosen on large damage alone
    drops the small specks Detect exists for. Returns the logit bias that
    moves it to the application's 0.5."""
    dam, clean = make_val(photos, sprites, seed, film, n_damaged, n_clean, 512, holdout=False)
    dl = [(torch.sigmoid(predict_logits(net, x)).numpy(), lab, ign) for x, lab, ign in dam]
    cl = [torch.sigmoid(predict_logits(net, x)).numpy() for x in clean]
    best = None
    # The low end matters: a detector that has learnt to leave the grain
    # alone answers faint damage well below 0.5, and a grid that stopped at
    # 0.3 chose its own floor and gave recall away.
    for thr in [0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.4, 0.5, 0.6, 0.7, 0.75, 0.8, 0.85, 0.9, 0.93, 0.95, 0.97,
                0.98, 0.99]:
        e = evaluate_maps(dl, cl, thr, CAL_EXTENT)
        score = 2 * e["recall"] * e["precision"] / max(1e-9, e["recall"] + e["precision"])
        log(f"  threshold {thr}: recall {e['recall']:.3f} precision {e['precision']:.3f} "
            f"false marks/MP {e['false_marks_per_mp']:.2f}")
        if best is None or score > best[0]:
            best = (score, thr)
    thr = best[1]
    return {"threshold": thr, "bias": -math.log(thr / (1 - thr)), "f1": best[0]}


def verifier_logits(net: VerifierNet, X: np.ndarray) -> np.ndarray:
    net.eval()
    out = []
    with torch.no_grad():
        for i in range(0, len(X), 32):
            out.append(net.logits(torch.from_numpy(X[i:i + 32].astype(np.float32))).numpy())
    return np.concatenate(out) if out else np.zeros(0)


def verifier_bias(logits: np.ndarray, Y: np.ndarray, keep: float = VERIFIER_CAL_KEEP) -> float:
    """The bias that keeps `keep` of the damage candidates below the veto
    threshold VETO (on candidates the verifier was not trained on)."""
    dmg = logits[Y < 0.5]
    if dmg.size == 0:
        return 0.0
    return math.log(VETO / (1 - VETO)) - float(np.quantile(dmg, keep)) - 0.05


def veto_level(net: VerifierNet, Xc: np.ndarray, Yc: np.ndarray, log) -> Tuple[float, float]:
    """The second look's bias, set on the calibration candidates Xc, Yc
    (see verifier_bias), and the share of their detail it then vetoes."""
    lc = verifier_logits(net, Xc)
    b = verifier_bias(lc, Yc)
    detail = Yc > 0.5
    vetoed = float((lc[detail] + b >= math.log(VETO / (1 - VETO))).mean()) if detail.any() else 0.0
    log(f"  vetoes {vetoed * 100:.1f} % of the calibration detail")
    return vetoed, b


def verifier_scores(net: VerifierNet, bias: float, X: np.ndarray) -> np.ndarray:
    """The veto scores an export of net with bias gives the crops X."""
    return 1 / (1 + np.exp(-(verifier_logits(net, X) + bias)))


def scripted_veto_scores(model, X: np.ndarray) -> np.ndarray:
    """The veto scores of an exported second look (the shipped one, say)."""
    out = []
    with torch.no_grad():
        for i in range(0, len(X), 32):
            out.append(model(torch.from_numpy(X[i:i + 32].astype(np.float32)))["veto"].reshape(-1).numpy())
    return np.concatenate(out) if out else np.zeros(0)


def veto_figures(scores: np.ndarray, Y: np.ndarray) -> Dict[str, float]:
    """On candidates of known kind (Y: 1 picture detail, 0 damage): how many
    of each, the share of the detail vetoed and of the damage kept at VETO."""
    veto = scores >= VETO
    return {
        "detail": int((Y > 0.5).sum()),
        "damage": int((Y < 0.5).sum()),
        "detail_vetoed": float(veto[Y > 0.5].mean()) if (Y > 0.5).any() else float("nan"),
        "damage_kept": float((~veto[Y < 0.5]).mean()) if (Y < 0.5).any() else float("nan"),
    }


def verifier_ships(figures: Dict[str, float]) -> bool:
    """A second look ships when, on held-out candidates, it keeps
    VERIFIER_KEEP of the damage and vetoes VERIFIER_WORTH of the detail."""
    return figures["damage"] > 0 and figures["damage_kept"] >= VERIFIER_KEEP \
        and figures["detail_vetoed"] >= VERIFIER_WORTH
