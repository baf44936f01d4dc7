"""The second look retrained alone, on the candidates of a chosen detector
net: its large marks at the application's operating point on whole
pictures of a scan's size, drawn as the scan2 schedule's main stage draws
the pictures it mines (ordinary photographs first, busy content, texture
families, negatives). Training and calibration pictures come from the
training sources and sprites, the validation pictures from the held-out
ones alone (held-out photographs, validation sprites and textures), so its
figures are on sources training never saw; the second look shipped now is
measured on the same validation candidates beside it."""

import argparse
import hashlib
import json
import os
import time
from typing import Dict, List, Tuple

import numpy as np
import torch
from torch import nn

from .candidates import cached_harvest, harvest_pictures
from .constants import REPO
from . import fullsize, scratch
from .fullsize import bias_for
from .feed import batch_seed
from .loops import SCHEDULES, film_drawing, pick_best, train_second_look
from .measure import busiest, predict, scripted_veto_scores, verifier_scores, verifier_ships, veto_figures
from .mining import MINE_SIDE, whole_picture
from .nets import VerifierNet, detector_from_state, write_verifier
from .photos import PHOTOS_DIR
from .sources import Sources, file_digest, load_sources, missing_sources

# The pictures are drawn as this schedule's main stage draws them.
DRAWING = "scan2"
TRAIN_LEVELS = (0.5, 0.2, 0.1)  # the operating point and, for training only, near misses below it


def arguments() -> argparse.Namespace:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--detector", required=True,
                    help="the detector net: a training state (.pth), or a stage's checkpoint (.ckpt)")
    ap.add_argument("--schedule", choices=sorted(SCHEDULES), default="scan2",
                    help="the schedule the detector was trained by (its net's size) and whose second-look steps, "
                         "seeds and minutes are taken")
    ap.add_argument("--threshold", type=float, required=True,
                    help="the detector's raw operating threshold (where the application's 0.5 on the map falls)")
    ap.add_argument("--pictures", default="400,200,200",
                    help="whole pictures of the training, calibration and validation harvests")
    ap.add_argument("--steps", type=int, default=0, help="second-look training steps (the schedule's when 0)")
    ap.add_argument("--threads", type=int, default=3, help="torch threads")
    ap.add_argument("--workers", type=int, default=2, help="processes making pictures while the detector runs")
    ap.add_argument("--out", required=True,
                    help="folder for Verifier.pt and Verifier.json when the second look ships, else "
                         "Verifier.rejected.pt")
    ap.add_argument("--cache", default=os.path.join(os.path.expanduser("~"), ".cache", "derodedo-training"),
                    help="folder keeping the harvests (gigabytes, never committed; '' to keep none)")
    ap.add_argument("--compare", default=os.path.join(REPO, "resources", "models", "Verifier.pt"),
                    help="the second look shipped now, measured on the same validation candidates")
    ap.add_argument("--damage", default=os.path.join(REPO, "..", "shared", "data", "film-damage-sprites"),
                    help="folder of the film damage sprites")
    ap.add_argument("--photos", default=PHOTOS_DIR, help="folder of the ordinary photographs and their MANIFEST.tsv")
    ap.add_argument("--seed", type=int, default=20261213)
    ap.add_argument("--road-pictures", default="",
                    help="folder of the held-out whole pictures the road check runs on (made there when missing; "
                         "a temporary folder when empty)")
    ap.add_argument("--mirrored", action="store_true",
                    help="an encoder net reads each tile a second time, mirrored about its diagonal, as it ships")
    ap.add_argument("--no-road", action="store_true",
                    help="ship on the held-out candidates alone, without the road check")
    args = ap.parse_args()
    missing = missing_sources(args.damage, args.photos, True)
    if missing:
        ap.error(missing)
    if not 0 < args.threshold < 1:
        ap.error("--threshold must lie between 0 and 1")
    return args


def load_detector(path: str, mirrored: bool) -> nn.Module:
    state = torch.load(path)
    return detector_from_state(state["net"] if "net" in state and isinstance(state["net"], dict) else state,
                               mirrored).eval()


def held_out_photos(src: Sources) -> List[torch.Tensor]:
    """The photographs only the validation sees: the ordinary photographs of
    the held-out sources, skimage's held-out samples, the clouds."""
    return src.ordinary_val + src.val_photos + src.cloud_photos


def road_check(args, net: nn.Module, vnet: VerifierNet, vbias: float, src: Sources, log) -> Dict:
    """The detector with the new second look and with the one shipped now,
    through the application's road on the held-out whole pictures at the
    detector's operating point. The new one ships only if it finds as much
    in every category and marks no more of any clean twin: a second look
    that vetoes well on its own candidates can still take out damage the
    road's larger marks hold."""
    work = scratch.make_folder("road-check-")
    try:
        folder = args.road_pictures or work
        os.makedirs(folder, exist_ok=True)
        sources = {"photos": src.val_photos, "skies": src.cloud_photos, "textures": src.val_textures,
                   "ordinary": src.ordinary_val, "busy": busiest(src.ordinary_val)}
        pictures = fullsize.make_pictures(folder, sources, src.val_sprites, workers=args.workers)
        detector = os.path.join(work, "detector.pt")
        fullsize.export_raw(net, detector)
        new = write_verifier(vnet, vbias, work, True)
        at = f"{args.threshold:g}"
        figures = {name: {cat: e[at] for cat, e in fullsize.validate(
            detector, [args.threshold], pictures, work, look, log=log, threads=args.threads).items()}
            for name, look in (("new", new), ("shipped", args.compare))}
    finally:
        scratch.remove(work)
    worse = [cat for cat, e in figures["new"].items()
             if e["recall"] < figures["shipped"][cat]["recall"] - 1e-9
             or e["false_marks_per_mp"] > figures["shipped"][cat]["false_marks_per_mp"] + 1e-9]
    for cat, e in figures["new"].items():
        old = figures["shipped"][cat]
        log(f"  road, {cat}: new {e['recall']:.3f} / {e['false_marks_per_mp']:.1f}, shipped {old['recall']:.3f} / "
            f"{old['false_marks_per_mp']:.1f} (recall / false marks per MP)")
    return {"figures": figures, "worse": worse, "ships": not worse}


def run() -> int:
    args = arguments()
    sch = SCHEDULES[args.schedule]
    torch.set_num_threads(args.threads)
    os.makedirs(args.out, exist_ok=True)
    t_start = time.time()

    def log(s: str) -> None:
        print(s, flush=True)

    src = load_sources(args.damage, args.photos, sch["sprites"], True, args.seed, log)
    net = load_detector(args.detector, args.mirrored)
    bias = bias_for(args.threshold)
    log(f"detector {args.detector} ({sum(p.numel() for p in net.parameters())} parameters), raw threshold "
        f"{args.threshold:g}; pictures of {MINE_SIDE} px drawn as the {DRAWING} schedule draws them")
    drawing = film_drawing(SCHEDULES[DRAWING], src.more_textures)
    held = held_out_photos(src)
    parts = {
        # part: (photos, sprites, textures, seed, levels, extra sources)
        "train": (src.train_photos, src.train_sprites, src.more_textures, args.seed + 3, TRAIN_LEVELS, True),
        "calibration": (src.train_photos, src.train_sprites, src.more_textures, args.seed + 4, (0.5,), False),
        "validation": (held, src.val_sprites, src.val_textures, 999_003, (0.5,), False),
    }
    counts = dict(zip(parts, (int(n) for n in args.pictures.split(","))))
    detector_digest = file_digest(args.detector)

    def harvest(part: str) -> Tuple[np.ndarray, np.ndarray]:
        photos, sprites, textures, seed, levels, extra = parts[part]
        key = hashlib.sha256(json.dumps({
            "part": part, "detector": detector_digest, "net": sch.get("net", {}), "threshold": args.threshold,
            "pictures": counts[part], "seed": seed, "levels": list(levels), "extra": extra, "side": MINE_SIDE,
            "drawing": {"mix": list(drawing["mix"]), "extras": drawing["extras"]},
            "damage": os.path.abspath(args.damage), "photos": len(photos), "textures": len(textures),
            "sprites": int(sprites[0].shape[0]), **({"mirrored": True} if args.mirrored else {})},
            sort_keys=True).encode()).hexdigest()[:16]
        path = os.path.join(args.cache, f"second-look-{part}-{key}.npz") if args.cache else ""
        log(f"harvesting {part} candidates on {counts[part]} whole pictures")
        x, y = cached_harvest(path, lambda: harvest_pictures(
            lambda p: predict(net, p, bias).numpy(),
            lambda s: whole_picture(photos, sprites, s, True, drawing["mix"], textures, drawing["extras"]),
            [batch_seed(seed, k) for k in range(counts[part])], log, levels, extra, args.workers), log, part)
        log(f"  {part}: {len(y)} candidates, {int(y.sum())} picture detail, {int((y < 0.5).sum())} damage")
        return x, y

    Xt, Yt = harvest("train")
    Xc, Yc = harvest("calibration")
    Xv, Yv = harvest("validation")
    steps = args.steps or sch["steps"].get("verifier", 0)
    (vnet, vbias, info), figures, won = pick_best(
        sch["verifier_seeds"], "second look",
        lambda k: train_second_look(k, args.seed, Xt, Yt, Xc, Yc, sch["verifier"], steps, log), log)
    log(f"second look {won} of {len(figures)} kept (calibration detail vetoed: "
        + ", ".join(f"{f * 100:.1f} %" for f in figures) + ")")
    report = {"detector": args.detector, "threshold": args.threshold, "pictures": counts,
              "candidates": {"train": int(len(Yt)), "calibration": int(len(Yc)), "validation": int(len(Yv))},
              "training": info, "bias": vbias, "validation": veto_figures(verifier_scores(vnet, vbias, Xv), Yv)}
    if os.path.exists(args.compare):
        report["shipped"] = veto_figures(scripted_veto_scores(torch.jit.load(args.compare), Xv), Yv)
    for name in ("validation", "shipped"):
        if name in report:
            v = report[name]
            log(f"{'new' if name == 'validation' else 'shipped'} second look on the validation candidates "
                f"({v['detail']} picture, {v['damage']} damage): vetoes {v['detail_vetoed'] * 100:.1f} % of the "
                f"picture marks, keeps {v['damage_kept'] * 100:.1f} % of the damage")
    report["ships"] = verifier_ships(report["validation"])
    if report["ships"] and not args.no_road and os.path.exists(fullsize.MARKS_TOOL) \
            and os.path.exists(args.compare):
        log("checking the second look through the road on the held-out whole pictures")
        report["road"] = road_check(args, net, vnet, vbias, src, log)
        report["ships"] = report["road"]["ships"]
        if report["road"]["worse"]:
            log("  it finds less or marks more than the shipped second look on: " + ", ".join(report["road"]["worse"]))
    # The second look in --out (the shipped one, say) still serves the
    # detector it was trained for: one that does not ship leaves it there.
    path = write_verifier(vnet, vbias, args.out, report["ships"], drop_stale=False)
    log(f"{'ships' if report['ships'] else 'does not ship'}: written to {path}")
    report["total_minutes"] = (time.time() - t_start) / 60
    log(json.dumps(report, indent=1))
    return 0
