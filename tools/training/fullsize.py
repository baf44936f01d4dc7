"""Validation as the product runs: whole pictures of a scan's size, each
damaged one with its clean twin (the same picture, grain and scanner noise
without the damage), sent through the application's own detection road
(`build/bench/detector_marks`: the tiled passes with their overlaps, the
frame border and its carry, the second look, the default sensitivity, as
Detect runs them before it looks again). Per category: recall and precision on the damaged
pictures, false marks per megapixel on the twins, over a range of raw
thresholds (each folded into the model's logit bias, as an export does), and
what the second look took out on the way."""

import functools
import json
import math
import multiprocessing
import os
import subprocess
import tempfile
from typing import Dict, List, Sequence

import numpy as np
import skimage.io
import torch

import scipy.ndimage as ndi

from .constants import CAL_EXTENT, CONTRAST_BINS, RECALL_SLACK, REPO, SIZE_BINS, TILE
from .measure import (FINER_VAL_SMALL, FINER_VAL_ZOOM, VAL_CATEGORIES, anchor, category_composer, category_pairs,
                      components, drawable_categories, found_objects, object_metrics)
from . import faces, scratch
from .nets import DetectorExport, export

MARKS_TOOL = os.path.join(REPO, "build", "bench", "detector_marks")
FULL_SIDE = 1536  # four overlapping tiles of the application's 1024
FULL_PAIRS = 8  # damaged pictures per category, each with its clean twin
FULL_SEED = 999_301
# A mark of this many pixels inside a face box counts the picture as one
# whose face a repair would damage.
FACE_MARK = 300
# The ordinary photos' category holds one pair for each held-out photograph
# (up to this many): they are of many kinds, and eight would not tell.
ORDINARY_PAIRS = 67


def bias_for(threshold: float) -> float:
    """The logit offset that moves a raw threshold onto the application's 0.5."""
    return -math.log(threshold / (1 - threshold))


def make_pictures(folder: str, sources: Dict, sprites, film: bool = True, pairs: int = FULL_PAIRS,
                  side: int = FULL_SIDE, seed: int = FULL_SEED, ordinary_pairs: int = ORDINARY_PAIRS,
                  workers: int = 1) -> Dict[str, List]:
    """Writes each category's damaged pictures and their twins as PNG into
    folder, with their labels; returns per category [(damaged path, twin
    path, label, ignore)]. Pictures the folder holds already are read back.
    Each picture is drawn from a seed of its own, so `workers` processes
    make the same pictures as one."""
    jobs = []
    drawable = drawable_categories(sources)
    for ci, cat in enumerate(VAL_CATEGORIES):
        if cat in drawable:
            jobs += [(ci, cat, k) for k in range(category_pairs(cat, sources, pairs, ordinary_pairs))]
    job = functools.partial(_make_picture, folder, sources, sprites, film, side, seed)
    if workers > 1:
        with multiprocessing.get_context("fork").Pool(workers) as pool:
            made = pool.map(job, jobs, chunksize=1)
    else:
        made = [job(j) for j in jobs]
    out: Dict[str, List] = {}
    for (_, cat, _), pair in zip(jobs, made):
        out.setdefault(cat, []).append(pair)
    return out


def _make_picture(folder: str, sources: Dict, sprites, film: bool, side: int, seed: int, job):
    """One damaged picture and its twin (see make_pictures)."""
    ci, cat, k = job
    torch.set_num_threads(1)
    stem = cat.replace(" ", "-")
    paths = [os.path.join(folder, f"{stem}-{k:02d}-{name}.png") for name in ("d", "c")]
    truth = truth_file(paths[0])
    if all(os.path.exists(f) for f in paths + [truth]):  # made before, by the same seeds
        with np.load(truth) as f:
            return paths[0], paths[1], f["label"], f["ignore"]
    kind = VAL_CATEGORIES[cat][0]
    if kind == "finer":  # the same pictures and damage as the 1x twins, enlarged
        ci = list(VAL_CATEGORIES).index("finer scans 1x")
    comp = category_composer(cat, sources, sprites, (seed + ci) * 1000 + k, film, k)
    n = FINER_VAL_SMALL if kind == "finer 1x" else faces.SMALL_PICTURE_SIDE if kind == "small picture" \
        else comp.picture_side(side)

    def draw():
        if kind == "finer":
            return comp.finer_sample(side, True, True, zoom=FINER_VAL_ZOOM)
        return comp.sample(n, val=True)
    p, lab, ign, twin = draw()
    while float(lab.sum()) == 0:
        p, lab, ign, twin = draw()
    boxes = np.zeros((0, 4), np.int32)
    if kind == "small picture":  # the picture ends where the small photo does
        rows, cols = comp.valid or p.shape[1:]
        p, lab, ign, twin = (t[:, :rows, :cols] for t in (p, lab, ign, twin))
        boxes = faces.boxes_in_small_picture(comp.photos[0], comp.small_geometry)
    for path, img in zip(paths, (p, twin)):
        skimage.io.imsave(path, (img.permute(1, 2, 0).numpy() * 255).round().astype(np.uint8), check_contrast=False)
    label, ignore = lab[0].numpy() > 0.5, ign[0].numpy() > 0.5
    np.savez_compressed(truth, label=label, ignore=ignore, faces=boxes)
    return paths[0], paths[1], label, ignore


def truth_file(damaged: str) -> str:
    return damaged.removesuffix("-d.png") + "-truth.npz"


def face_boxes(damaged: str) -> np.ndarray:
    """The face boxes (x, y, w, h) of a validation picture; none for most."""
    with np.load(truth_file(damaged)) as f:
        return f["faces"] if "faces" in f.files else np.zeros((0, 4), np.int32)


_objects: Dict[str, Dict[str, np.ndarray]] = {}


def damage_objects(damaged: str, twin: str, label: np.ndarray) -> Dict[str, np.ndarray]:
    """Every damage object of a picture (CAL_EXTENT px across or more): its
    component id, anchor, long side and contrast, the most it moved any channel
    of the clean twin, in 8-bit levels. Read once per picture."""
    if damaged in _objects:
        return _objects[damaged]
    diff = np.abs(skimage.io.imread(damaged)[..., :3].astype(np.int16)
                  - skimage.io.imread(twin)[..., :3].astype(np.int16)).max(-1)
    lab, _ = components(label)
    ids, ys, xs, extent, contrast = [], [], [], [], []
    for i, sl in enumerate(ndi.find_objects(lab), 1):
        if sl is None:
            continue
        ext = max(sl[0].stop - sl[0].start, sl[1].stop - sl[1].start)
        if ext < CAL_EXTENT:
            continue
        y, x, _ = anchor(lab, i, sl)
        ids.append(i); ys.append(y); xs.append(x); extent.append(ext)
        contrast.append(int(diff[sl][lab[sl] == i].max()))
    _objects[damaged] = {k: np.array(v, dtype=np.int32) for k, v in
                         (("id", ids), ("y", ys), ("x", xs), ("extent", extent), ("contrast", contrast))}
    return _objects[damaged]


# A long thin damage object (a hair, a scratch, a crack): this many px
# across or more, and no more pixels than LONG_THIN times its long side.
# Repair fills only what is marked, so for these the share marked counts,
# not whether the one anchor point is.
LONG_EXTENT = 40
LONG_THIN = 6


def long_marked(after: np.ndarray, label: np.ndarray) -> List[float]:
    """The share of each long thin damage object's pixels that is marked."""
    lab, _ = components(label > 0.5)
    shares = []
    for i, sl in enumerate(ndi.find_objects(lab), 1):
        if sl is None:
            continue
        ext = max(sl[0].stop - sl[0].start, sl[1].stop - sl[1].start)
        own = lab[sl] == i
        if ext < LONG_EXTENT or own.sum() > LONG_THIN * ext:
            continue
        shares.append(float(after[sl][own].mean()))
    return shares


def bin_name(lo: int, bins: Sequence[int]) -> str:
    i = list(bins).index(lo)
    return f"{lo}+" if i == 0 else f"{lo}-{bins[i - 1]}" if lo else f"<{bins[i - 1]}"


def binned_recall(found: List[np.ndarray], objects: List[Dict[str, np.ndarray]]) -> Dict[str, Dict[str, List[int]]]:
    """[found, objects] per contrast bin and per size bin, over pictures
    (found: per picture, whether each of its objects' anchors is marked)."""
    hit = np.concatenate(found) if found else np.zeros(0, bool)
    contrast = np.concatenate([o["contrast"] for o in objects]) if objects else np.zeros(0, int)
    extent = np.concatenate([o["extent"] for o in objects]) if objects else np.zeros(0, int)
    out = {"contrast": {}, "size": {}}
    for key, values, bins in (("contrast", contrast, CONTRAST_BINS), ("size", extent, SIZE_BINS)):
        upper = np.inf
        for lo in bins:
            inside = (values >= lo) & (values < upper)
            out[key][bin_name(lo, bins)] = [int(hit[inside].sum()), int(inside.sum())]
            upper = lo
    return out


def run_road(model: str, biases: Sequence[float], images: Sequence[str], folder: str, verifier: str,
             tool: str = MARKS_TOOL, threads: int = 0, knobs: Dict[str, str] = None, processes: int = 1,
             options: Sequence[str] = ()) -> None:
    """Marks of every image at every offset, written by the application's
    road into folder (see bench/detector_marks.cpp). verifier: the second
    look's model file, or "off"; knobs: the road's own DERODEDO_ settings to
    run it with (none of the caller's reach it); options: the tool's own
    (--coarse, --no-face-features)."""
    home = tempfile.mkdtemp(prefix="road-home-", dir=folder)
    env = {k: v for k, v in os.environ.items() if not k.startswith("DERODEDO_")}
    env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config"),
                "XDG_DATA_HOME": os.path.join(home, "data"), "XDG_CACHE_HOME": os.path.join(home, "cache"),
                "DERODEDO_SECOND_LOOK_DIR": os.path.join(home, "second-look"),
                "DERODEDO_LOG": os.path.join(home, "road.log"), "DERODEDO_VERIFIER_MODEL": verifier,
                "DERODEDO_CPU_ONLY": "1"})
    if threads:
        env["OMP_NUM_THREADS"] = str(threads)
    env.update(knobs or {})
    # Several processes, each on a share of the images: much of each offset's
    # work after the net (the face search, the second look) runs on one core.
    shares = [images[k::processes] for k in range(max(1, processes)) if images[k::processes]]
    runs = [subprocess.Popen([tool, *options, model, folder, ",".join(f"{b:.6f}" for b in biases), *share], env=env,
                             stdout=subprocess.DEVNULL) for share in shares]
    failed = [r.args for r in runs if r.wait() != 0]
    if failed:
        raise subprocess.CalledProcessError(1, failed[0])


def read_marks(folder: str, image: str, k: int, shape) -> np.ndarray:
    stem = os.path.splitext(os.path.basename(image))[0]
    return np.fromfile(os.path.join(folder, f"{stem}.{k}.marks"), np.uint8).reshape(shape)


def score(pairs: List, folder: str, k: int) -> Dict[str, float]:
    """Figures of one category at offset k: after the second look and, for
    what it took out, before it."""
    tp = fn = ptp = pfp = stp = sfn = 0
    lost = false_after = false_before = 0
    with_faces = faced = 0
    mp = 0.0
    found, objects, long_shares = [], [], []
    for damaged, twin, lab, ign in pairs:
        m = read_marks(folder, damaged, k, lab.shape)
        after = m == 1
        long_shares += long_marked(after, lab)
        objects.append(damage_objects(damaged, twin, lab))
        ob = objects[-1]
        found.append(found_objects(after, components(lab)[0], ob["id"], ob["y"], ob["x"]))
        o = object_metrics(after, lab, ign)
        tp += o["tp"]; fn += o["fn"]; ptp += o["ptp"]; pfp += o["pfp"]
        small = object_metrics(after, lab, ign, CAL_EXTENT)
        stp += small["tp"] - o["tp"]; sfn += small["fn"] - o["fn"]
        lost += object_metrics(m > 0, lab, ign)["tp"] - o["tp"]
        c = read_marks(folder, twin, k, lab.shape)
        false_after += components(c == 1)[1]
        false_before += components(c > 0)[1]
        mp += c.size / 1e6
        boxes = face_boxes(damaged)
        if len(boxes):
            with_faces += 1
            # On the twin, and on the damaged picture off its damage: a mark
            # a repair would paint a face's part out with.
            off_damage = after & ~lab & ~ign
            faced += faces.marks_on_faces(c == 1, boxes, FACE_MARK) or faces.marks_on_faces(off_damage, boxes, FACE_MARK)
    return {"recall": tp / max(1, tp + fn), "precision": ptp / max(1, ptp + pfp),
            "false_marks_per_mp": false_after / mp, "small_recall": stp / max(1, stp + sfn),
            "objects": tp + fn, "small_objects": stp + sfn, "marks": ptp + pfp,
            "vetoed_false_marks_per_mp": (false_before - false_after) / mp, "lost_objects": lost,
            "pictures_with_faces": with_faces, "marked_faces": faced, "by": binned_recall(found, objects),
            # Long thin objects: how many, the mean share of each marked, and
            # the share of them marked over 0.8 of their pixels.
            "long_objects": len(long_shares), "long_marked": float(np.mean(long_shares)) if long_shares else 0.0,
            "long_whole": float(np.mean([x >= 0.8 for x in long_shares])) if long_shares else 0.0}


def validate(model: str, thresholds: Sequence[float], pictures: Dict[str, List], folder: str, verifier: str,
             raw: bool = True, log=print, threads: int = 0,
             knobs: Dict[str, str] = None, processes: int = 1,
             options: Sequence[str] = ()) -> Dict[str, Dict[str, Dict[str, float]]]:
    """Figures per category and threshold. raw: the model answers without
    an operating point of its own (thresholds are raw); else thresholds are
    on the model's own answer (0.5: as it ships)."""
    biases = [bias_for(t) for t in thresholds]
    images = [p for pairs in pictures.values() for d, c, _, _ in pairs for p in (d, c)]
    marks = scratch.make_folder("marks-", dir=folder)
    run_road(model, biases, images, marks, verifier, threads=threads, knobs=knobs, processes=processes,
             options=options)
    out = {}
    for cat, pairs in pictures.items():
        out[cat] = {f"{t:g}": score(pairs, marks, k) for k, t in enumerate(thresholds)}
        log(f"  {cat}: " + json.dumps({t: {key: round(v, 3) for key, v in e.items() if key != "by"}
                                       for t, e in out[cat].items()}))
    for f in os.listdir(marks):
        if f.endswith(".marks"):
            scratch.remove(os.path.join(marks, f))
    return out


def beats(new: Dict[str, float], old: Dict[str, float], slack: float = 0.0) -> bool:
    """Marks less of the clean twins (or, where neither marks any, none) and
    finds at least as much, less `slack` of recall."""
    fewer = new["false_marks_per_mp"] < old["false_marks_per_mp"] or new["false_marks_per_mp"] == 0
    return new["recall"] >= old["recall"] - slack - 1e-9 and fewer


def choose(curve: Dict[str, Dict[str, Dict[str, float]]], reference: Dict[str, Dict[str, float]]):
    """The lowest threshold (the most found) at which the detector beats the
    reference in every category: fewer false marks everywhere, and recall
    within RECALL_SLACK of the reference's (a false mark costs the user
    more than a miss: Repair replaces the picture under it, where a missed
    speck is one stroke). None when there is none."""
    thresholds = sorted(next(iter(curve.values())), key=float)
    for t in thresholds:
        if all(beats(curve[cat][t], reference[cat], RECALL_SLACK.get(cat, RECALL_SLACK[""]))
               for cat in curve if cat in reference):
            return t
    return None


def table(rows: Dict[str, Dict[str, Dict[str, float]]], categories=VAL_CATEGORIES) -> List[str]:
    """rows: label -> category -> figures. A markdown table of recall /
    precision / false marks per MP (small-speck recall after them)."""
    out = ["| category | " + " | ".join(rows) + " |", "|---" * (len(rows) + 1) + "|"]
    for cat in categories:
        cells = []
        for label in rows:
            e = rows[label].get(cat)
            faced = f", faces marked {e['marked_faces']} of {e['pictures_with_faces']}" \
                if e is not None and e.get("pictures_with_faces") else ""
            cells.append("" if e is None else f"{e['recall']:.3f} / {e['precision']:.3f} / "
                         f"{e['false_marks_per_mp']:.1f} ({e['small_recall']:.2f}){faced}")
        out.append(f"| {cat} | " + " | ".join(cells) + " |")
    return out


def binned_table(rows: Dict[str, Dict[str, Dict[str, float]]], categories=VAL_CATEGORIES) -> List[str]:
    """rows: label -> category -> figures. Recall of each category's damage
    by its contrast against the clean twin (8-bit levels) and by its long
    side (px), found of all."""
    heads = [("contrast", bin_name(lo, CONTRAST_BINS)) for lo in CONTRAST_BINS] + \
        [("size", bin_name(lo, SIZE_BINS) + " px") for lo in SIZE_BINS]
    out = ["| category | detector | " + " | ".join(f"{h} levels" if k == "contrast" else h for k, h in heads) + " |",
           "|---" * (len(heads) + 2) + "|"]
    for cat in categories:
        for label in rows:
            e = rows[label].get(cat)
            if e is None or "by" not in e:
                continue
            cells = []
            for k, h in heads:
                found, n = e["by"][k][h.removesuffix(" px")]
                cells.append(f"{found / n:.2f} ({n})" if n else "")
            out.append(f"| {cat} | {label} | " + " | ".join(cells) + " |")
    return out


def curve_table(curve: Dict[str, Dict[str, Dict[str, float]]]) -> List[str]:
    """Recall / false marks per MP of every category over the thresholds."""
    thresholds = sorted(next(iter(curve.values())), key=float)
    out = ["| raw threshold | " + " | ".join(curve) + " |", "|---" * (len(curve) + 1) + "|"]
    for t in thresholds:
        out.append(f"| {t} | " + " | ".join(f"{curve[c][t]['recall']:.3f} / {curve[c][t]['false_marks_per_mp']:.1f}"
                                             for c in curve) + " |")
    return out


def export_raw(net, path: str) -> None:
    """The detector exported without an operating point (bias 0), for the
    road to move by each threshold's offset."""
    export(DetectorExport(net, 0.0), torch.zeros(1, TILE, TILE, 4, dtype=torch.uint8), path)
