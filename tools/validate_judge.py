#!/usr/bin/python3
"""Measures the film detector with the blot judge as the product runs them:
whole pictures of a validation folder (each damaged picture beside its clean
twin and its truth, as tools/validate_detectors.py or
tools/make_validation2.py write them) through the application's detection
road (build/bench/detector_marks: the net's passes, the frame border, the
second look, the default sensitivity), the judge's marks laid over the
net's at each judge threshold given. Per category: recall of the damage
objects, recall of the plainly visible ones (PLAIN_PX pixels or more moved
PLAIN_LEVELS levels or more off the twin), false marks per megapixel on the
twins, and the pictures with a mark on a face.

    /usr/bin/python3 tools/validate_judge.py --pictures DIR [--judge MODEL.pt ...] \\
        [--thresholds 0.3,0.5,0.7] [--half even|odd] [--cache DIR] [--json OUT]

With --cache the road runs once without the judge (its marks and its map
kept in DIR, with the blot finder's spots and crops) and every judge given
is measured on them: its answers are asked here, of the spots the map leaves
unmarked, as the road asks them. Without --cache the judge runs in the road
(the first one given)."""

import argparse
import glob
import json
import os
import re
import sys

os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")

import numpy as np  # noqa: E402
import skimage.io  # noqa: E402

from training import faces, fullsize, scratch  # noqa: E402
from training.constants import REPO  # noqa: E402
from training.measure import components, found_objects, object_metrics  # noqa: E402

PLAIN_PX = 50
PLAIN_LEVELS = 40


def pairs_in(folder: str):
    """category -> [(damaged, twin, label, ignore)] of every pair in folder."""
    out = {}
    for d in sorted(glob.glob(os.path.join(folder, "*-d.png"))):
        truth = d.removesuffix("-d.png") + "-truth.npz"
        twin = d.removesuffix("-d.png") + "-c.png"
        if not (os.path.exists(truth) and os.path.exists(twin)):
            continue
        cat = re.sub(r"-\d+-d\.png$", "", os.path.basename(d)).replace("-", " ")
        with np.load(truth) as t:
            out.setdefault(cat, []).append((d, twin, t["label"], t["ignore"]))
    return out


def read_spots(path: str):
    """[(score, pixel indices)] of a .spots file."""
    raw = np.fromfile(path, "<i4")
    n, k, out = int(raw[0]), 1, []
    for _ in range(n):
        score = float(raw[k + 3:k + 4].view("<f4")[0])
        m = int(raw[k + 4])
        out.append((score, raw[k + 5:k + 5 + m]))
        k += 5 + m
    return out


def with_judge(marks: np.ndarray, spots, t: float) -> np.ndarray:
    """The road's marks (net and second look) with the judge's spots at or above t."""
    out = (marks == 1).ravel().copy()
    for score, px in spots:
        if score >= t:
            out[px] = True
    return out.reshape(marks.shape)


def plain_objects(damaged: str, twin: str, label: np.ndarray):
    """(component ids, anchors ys, xs) of the plainly visible damage objects."""
    diff = np.abs(skimage.io.imread(damaged)[..., :3].astype(np.int16)
                  - skimage.io.imread(twin)[..., :3].astype(np.int16)).max(-1)
    lab, n = components(label)
    strong = np.bincount(lab[diff >= PLAIN_LEVELS].ravel(), minlength=n + 1)
    ids = [i for i in range(1, n + 1) if strong[i] >= PLAIN_PX]
    ys, xs = [], []
    for i in ids:
        yy, xx = np.nonzero(lab == i)
        j = np.argmin((yy - yy.mean()) ** 2 + (xx - xx.mean()) ** 2)
        ys.append(yy[j]); xs.append(xx[j])
    return lab, ids, ys, xs


def read_map(folder: str, image: str, shape) -> np.ndarray:
    stem = os.path.splitext(os.path.basename(image))[0]
    return np.fromfile(os.path.join(folder, f"{stem}.0.map"), np.float32).reshape(shape)


def judged_spots(folder: str, image: str, shape, model) -> list:
    """[(answer, pixels)] of the spots the cached map leaves unmarked, each
    answered by `model` (a TorchScript judge)."""
    import torch
    from training.judge_data import read_spots as read_finder
    stem = os.path.splitext(os.path.basename(image))[0]
    spots, crops, pix = read_finder(folder, stem)
    if len(spots) == 0:
        return []
    prob = read_map(folder, image, shape)
    w = shape[1]
    keep = []
    for k, s in enumerate(spots):
        r = int(s["r"])
        box = prob[s["y"] - r:s["y"] + r + 1, s["x"] - r:s["x"] + r + 1]
        if box.max() <= 0.5:
            keep.append(k)
    if not keep:
        return []
    with torch.no_grad():
        x = torch.from_numpy(crops[keep]).float() / 255
        answers = torch.cat([model(x[i:i + 1024]) for i in range(0, len(x), 1024)]).numpy()
    return [(float(a), pix[k]) for a, k in zip(answers, keep)]


def score(pairs, folder: str, thresholds, model=None):
    out = {}
    cache = []
    for damaged, twin, lab, ign in pairs:
        stem_d, stem_c = (os.path.splitext(os.path.basename(p))[0] for p in (damaged, twin))
        md = fullsize.read_marks(folder, damaged, 0, lab.shape)
        mc = fullsize.read_marks(folder, twin, 0, lab.shape)
        if model is None:
            sd = read_spots(os.path.join(folder, f"{stem_d}.0.spots"))
            sc = read_spots(os.path.join(folder, f"{stem_c}.0.spots"))
        else:
            sd = judged_spots(folder, damaged, lab.shape, model)
            sc = judged_spots(folder, twin, lab.shape, model)
        cache.append((damaged, twin, lab, ign, md, mc, sd, sc, plain_objects(damaged, twin, lab),
                      fullsize.face_boxes(damaged)))
    for t in thresholds:
        tp = fn = ptp = pfp = 0
        plain_found = plain_n = 0
        false = 0
        mp = 0.0
        with_faces = faced = 0
        for damaged, twin, lab, ign, md, mc, sd, sc, (glab, ids, ys, xs), boxes in cache:
            after = with_judge(md, sd, t)
            o = object_metrics(after, lab, ign)
            tp += o["tp"]; fn += o["fn"]; ptp += o["ptp"]; pfp += o["pfp"]
            found = found_objects(after, glab, ids, ys, xs)
            plain_found += int(found.sum()); plain_n += len(ids)
            c = with_judge(mc, sc, t)
            false += components(c)[1]
            mp += c.size / 1e6
            if len(boxes):
                with_faces += 1
                off = after & ~lab & ~ign
                faced += faces.marks_on_faces(c, boxes, fullsize.FACE_MARK) or \
                    faces.marks_on_faces(off, boxes, fullsize.FACE_MARK)
        out[f"{t:g}"] = {"recall": tp / max(1, tp + fn), "plain": plain_found / max(1, plain_n),
                         "plain_objects": plain_n, "objects": tp + fn, "precision": ptp / max(1, ptp + pfp),
                         "false_marks_per_mp": false / max(mp, 1e-9), "false_marks": false,
                         "pictures_with_faces": with_faces, "marked_faces": faced}
    return out


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--pictures", required=True)
    ap.add_argument("--model", default=os.path.join(REPO, "resources", "models", "DustDetector.pt"))
    ap.add_argument("--judge", action="append", default=[],
                    help="a TorchScript judge (several with --cache); the bundled BlotJudge.pt when none is given")
    ap.add_argument("--cache", default="", help="a folder for the road's marks, map and spots, kept between runs")
    ap.add_argument("--finder", default=os.path.join(REPO, "build", "bench", "blot_crops"))
    ap.add_argument("--verifier", default=os.path.join(REPO, "resources", "models", "Verifier.pt"))
    ap.add_argument("--thresholds", default="0.3,0.4,0.5,0.6,0.7,0.8,0.9")
    ap.add_argument("--tool", default=fullsize.MARKS_TOOL)
    ap.add_argument("--half", choices=("even", "odd"), default="")
    ap.add_argument("--categories", default="", help="comma-separated, as the file names give them")
    ap.add_argument("--processes", type=int, default=2)
    ap.add_argument("--threads", type=int, default=0)
    ap.add_argument("--json", default="")
    args = ap.parse_args()
    pictures = pairs_in(args.pictures)
    if args.categories:
        keep = [c.replace("-", " ") for c in args.categories.split(",")]
        pictures = {c: v for c, v in pictures.items() if c in keep}
    if args.half:
        pictures = {c: v[int(args.half == "odd")::2] for c, v in pictures.items()}
    images = [p for v in pictures.values() for d, c, _, _ in v for p in (d, c)]
    judges = args.judge or [os.path.join(REPO, "resources", "models", "BlotJudge.pt")]
    thresholds = [float(t) for t in args.thresholds.split(",")] + [2.0]  # 2: the net alone
    figures = {}
    if args.cache:
        import subprocess
        import torch
        torch.set_num_threads(4)
        os.makedirs(args.cache, exist_ok=True)
        todo = [p for p in images if not os.path.exists(os.path.join(args.cache, os.path.basename(p)[:-4] + ".0.map"))]
        if todo:
            fullsize.run_road(args.model, [0.0], todo, args.cache, args.verifier, tool=args.tool, threads=args.threads,
                              processes=args.processes, options=["--maps", "--judge", "off"])
        todo = [p for p in images if not os.path.exists(os.path.join(args.cache, os.path.basename(p)[:-4] + ".pix"))]
        for i in range(0, len(todo), 16):
            subprocess.run([args.finder, args.cache, *todo[i:i + 16]], check=True, stdout=subprocess.DEVNULL)
        for judge in judges:
            model = torch.jit.load(judge)
            figures[judge] = {cat: score(v, args.cache, thresholds, model) for cat, v in pictures.items()}
    else:
        work = scratch.make_folder("judge-road-", dir=os.path.dirname(os.path.abspath(args.pictures.rstrip("/"))))
        fullsize.run_road(args.model, [0.0], images, work, args.verifier, tool=args.tool, threads=args.threads,
                          processes=args.processes, options=["--spots", "--judge", judges[0]])
        figures[judges[0]] = {cat: score(v, work, thresholds) for cat, v in pictures.items()}
        scratch.remove(work)
    print("| judge | category | judge threshold | recall | plain (objects) | false marks / MP | faces marked |")
    print("|---|---|---|---|---|---|---|")
    for judge, per in figures.items():
        for cat, rows in per.items():
            for t, e in rows.items():
                name = "net alone" if float(t) > 1 else t
                print(f"| {os.path.basename(judge)} | {cat} | {name} | {e['recall']:.3f} | {e['plain']:.3f} "
                      f"({e['plain_objects']}) | {e['false_marks_per_mp']:.2f} ({e['false_marks']}) | "
                      f"{e['marked_faces']} of {e['pictures_with_faces']} |")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"pictures": args.pictures, "half": args.half, "figures": figures}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
