#!/usr/bin/python3
"""Validates film detectors as the product runs them: whole pictures of a
scan's size (held-out photos, skies, textures, negatives and ordinary
photographs of sources training never saw; of those also small scans
enlarged 2-3x and the busiest at their own pixel and enlarged twice, with
near-black damage; each damaged picture with its clean twin) through the
application's detection road and second look (build/bench/detector_marks,
built with the project), per category recall, precision and false marks/MP
on the twins, over a range of raw thresholds, recall by the damage's
contrast against the twin and by its size, and how much of each long thin
object (hair, scratch, crack) is marked. With a reference, it names the
lowest threshold at which a detector beats it in every category (fewer
false marks/MP everywhere, recall within the slack that
training/constants.py allows each category). Prints markdown tables and writes the figures as JSON.

    /usr/bin/python3 tools/validate_detectors.py --detector new=STATE.pth \\
        --detector shipped=resources/models/DustDetector.pt@0.5 --reference shipped \\
        --thresholds 0.03,0.05,0.1 [--verifier PATH|off] [--json OUT]

A detector is a training state (.pth: exported without an operating point,
swept over --thresholds; A.pth+B.pth for several answering as one, the mean
of their logits) or an exported model, measured at the thresholds
given after @ on its own answer (0.5: as it ships)."""

import argparse
import json
import os
import sys
import tempfile

os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")

import numpy as np  # noqa: E402
import torch  # noqa: E402

from training import faces, fullsize  # noqa: E402
from training.constants import (CLOUD_VAL_PHOTOS, REPO, SKIMAGE_DATA, TEXTURE_VAL_PHOTOS,  # noqa: E402
                                VAL_PHOTOS)
from training.loops import SCHEDULES  # noqa: E402
from training.measure import busiest  # noqa: E402
from training.nets import DustNetMean  # noqa: E402
from training.photos import PHOTOS_DIR, ordinary_photo_split  # noqa: E402
from training.sources import (game_textures, load_game_textures, load_ordinary_photos, load_photo,  # noqa: E402
                              load_sprites, load_texture, load_ufoai_texture, sprite_split, ufoai_textures,
                              wallpaper_file)


def drawn_by_training(damage: str, seed: int):
    """The validation sprites that some schedule's training draws (none,
    while every schedule splits the sprites by the same seed and count)."""
    _, val = sprite_split(damage, SCHEDULES["full"]["sprites"], np.random.default_rng(seed))
    drawn = set()
    for name, sch in SCHEDULES.items():
        if "smoke" not in name:
            drawn |= {f for f, _ in sprite_split(damage, sch["sprites"], np.random.default_rng(seed))[0]}
    return sorted(f for f, _ in val if f in drawn)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--detector", action="append", required=True,
                    help="NAME=STATE.pth[+STATE.pth...] (several answer as one, the mean of their logits) "
                         "or NAME=MODEL.pt@T[,T...]")
    ap.add_argument("--thresholds", default="0.02,0.03,0.04,0.05,0.07,0.1,0.15,0.25")
    ap.add_argument("--reference", default="", help="the detector the others must beat, at its first threshold")
    ap.add_argument("--verifier", default=os.path.join(REPO, "resources", "models", "Verifier.pt"),
                    help="the second look of every detector (a model file, or off)")
    ap.add_argument("--second-look", action="append", default=[],
                    help="NAME=PATH: another second look for the detector NAME")
    ap.add_argument("--pictures", default="", help="folder of the pictures (kept; made there when missing)")
    ap.add_argument("--damage", default="/work/shared/data/film-damage-sprites")
    ap.add_argument("--pairs", type=int, default=fullsize.FULL_PAIRS)
    ap.add_argument("--ordinary-pairs", type=int, default=fullsize.ORDINARY_PAIRS,
                    help="pairs of the ordinary photos' category (one held-out photograph each)")
    ap.add_argument("--photos", default=PHOTOS_DIR,
                    help="folder of the ordinary photographs (their held-out sources make the category)")
    ap.add_argument("--side", type=int, default=fullsize.FULL_SIDE)
    ap.add_argument("--threads", type=int, default=0, help="the road's threads (0: one per core)")
    ap.add_argument("--workers", type=int, default=4, help="processes making the pictures")
    ap.add_argument("--processes", type=int, default=1, help="road processes, each on a share of the pictures")
    ap.add_argument("--knob", action="append", default=[],
                    help="DERODEDO_NAME=VALUE: a setting of the road's own to run it with (e.g. DERODEDO_MIDPASS=0)")
    ap.add_argument("--coarse", action="store_true", help="the detection's pass on a copy reduced to a third as well")
    ap.add_argument("--no-face-features", action="store_true",
                    help="the face guard keeps only the catchlights out, not the marks on a face's features")
    ap.add_argument("--mirrored", action="store_true",
                    help="the encoder nets of training states read each tile a second time, mirrored about its "
                         "diagonal")
    ap.add_argument("--half", choices=("even", "odd"), default="",
                    help="only each category's even or odd pairs: states chosen on one half are confirmed on the "
                         "other, which the choosing never saw")
    ap.add_argument("--json", default="")
    ap.add_argument("--seed", type=int, default=20261213, help="the training script's seed (picks the sprites)")
    args = ap.parse_args()
    moved = [k for k in args.knob if k.split("=", 1)[0] in ("DERODEDO_COARSE", "DERODEDO_FACE_FEATURES")]
    if moved:
        ap.error(f"{moved[0]}: the road no longer reads it; --coarse and --no-face-features set them")
    if not os.path.exists(fullsize.MARKS_TOOL):
        ap.error(f"{fullsize.MARKS_TOOL} is missing: build the project (cmake --build build --target detector_marks)")
    torch.set_num_threads(2)
    trained_on = drawn_by_training(args.damage, args.seed)
    if trained_on:
        ap.error(f"{len(trained_on)} validation sprites are drawn by a schedule's training (e.g. {trained_on[0]})")
    _, val_sprites = load_sprites(args.damage, SCHEDULES["full"]["sprites"], np.random.default_rng(args.seed))
    held = ordinary_photo_split(args.photos)[1] if os.path.isfile(os.path.join(args.photos, "MANIFEST.tsv")) else []
    ordinary = load_ordinary_photos(held)
    sources = {"ordinary": ordinary, "busy": busiest(ordinary), "people": faces.with_faces(ordinary),
               "photos": [load_photo(os.path.join(SKIMAGE_DATA, n)) for n in VAL_PHOTOS],
               "skies": [load_photo(wallpaper_file(p)) for p in CLOUD_VAL_PHOTOS],
               "textures": [load_texture(p) for p in TEXTURE_VAL_PHOTOS]
               + [load_ufoai_texture(n) for n, _ in ufoai_textures()[1]] + load_game_textures(game_textures()[1])}
    work = args.pictures or tempfile.mkdtemp(prefix="fullsize-")
    os.makedirs(work, exist_ok=True)
    looks = dict(s.split("=", 1) for s in args.second_look)
    pictures = fullsize.make_pictures(work, sources, val_sprites, pairs=args.pairs, side=args.side,
                                      ordinary_pairs=args.ordinary_pairs, workers=args.workers)
    if args.half:
        # By the pair's number, so that a finer scan and its 1x twin fall in one half.
        pictures = {cat: pairs[int(args.half == "odd")::2] for cat, pairs in pictures.items()}
    print(f"{sum(len(v) for v in pictures.values())} damaged pictures and their twins of {args.side} px in {work}",
          file=sys.stderr, flush=True)
    grid = [float(t) for t in args.thresholds.split(",")]
    curves = {}
    for spec in args.detector:
        name, what = spec.split("=", 1)
        print(f"{name}:", file=sys.stderr, flush=True)
        if what.endswith(".pth"):
            net = DustNetMean.from_paths(what.split("+"), args.mirrored)
            model = os.path.join(work, f"{name}.pt")
            fullsize.export_raw(net, model)
            thresholds = grid
        else:
            model, _, ts = what.partition("@")
            thresholds = [float(t) for t in (ts or "0.5").split(",")]
        curves[name] = fullsize.validate(model, thresholds, pictures, work, looks.get(name, args.verifier),
                                         log=lambda s: print(s, file=sys.stderr, flush=True), threads=args.threads,
                                         knobs=dict(k.split("=", 1) for k in args.knob), processes=args.processes,
                                         options=["--coarse"] * args.coarse
                                         + ["--no-face-features"] * args.no_face_features)
    out = {"side": args.side, "pairs": args.pairs, "verifier": args.verifier, "curves": curves}
    if args.half:
        out["half"] = args.half
    ref = None
    if args.reference:
        rc = curves[args.reference]
        ref = {cat: rc[cat][sorted(rc[cat], key=float)[0]] for cat in rc}
    rows = {}
    for name, curve in curves.items():
        print(f"\n{name}: recall / false marks per MP over raw thresholds\n")
        print("\n".join(fullsize.curve_table(curve)))
        if ref is not None and name != args.reference:
            t = fullsize.choose(curve, ref)
            out.setdefault("chosen", {})[name] = t
            print(f"\n{name}: " + (f"beats {args.reference} in every category from raw threshold {t} on" if t else
                                   f"beats {args.reference} in every category at none of these thresholds"))
            if t:
                rows[f"{name} @ {t}"] = {cat: curve[cat][t] for cat in curve}
        else:
            first = sorted(next(iter(curve.values())), key=float)[0]
            rows[f"{name} @ {first}"] = {cat: curve[cat][first] for cat in curve}
    print("\nrecall / precision / false marks per MP (recall of specks 4-19 px)\n")
    print("\n".join(fullsize.table(rows)))
    print("\nrecall by contrast against the clean twin and by size, found of all (objects)\n")
    print("\n".join(fullsize.binned_table(rows)))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(out, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
