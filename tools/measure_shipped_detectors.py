#!/usr/bin/python3
"""Measures detectors exported for the application (by default the shipped
DustDetector.pt and DustDetectorDigital.pt) and the median-difference
baseline on the validation split's categories, as tools/train_models.py
measures them, without training anything. Prints the figures as JSON.

    /usr/bin/python3 tools/measure_shipped_detectors.py [--models DIR] [--damage DIR] [--schedule full]"""

import argparse
import json
import os
import sys

os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")

import numpy as np  # noqa: E402
import torch  # noqa: E402

from training.constants import (CATEGORIES, CLOUD_VAL_PHOTOS, REPO, SKIMAGE_DATA, TEXTURE_VAL_PHOTOS,  # noqa: E402
                                VAL_PHOTOS)
from training.loops import SCHEDULES  # noqa: E402
from training.measure import (VAL_CATEGORIES, drawable_categories, evaluate, make_category_val, median_baseline,  # noqa: E402
                              scripted_predict)
from training.sources import load_photo, load_sprites, load_texture, wallpaper_file  # noqa: E402


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--models", default=os.path.join(REPO, "resources", "models"))
    ap.add_argument("--damage", default=os.path.join(REPO, "..", "shared", "data", "film-damage-sprites"))
    ap.add_argument("--schedule", choices=sorted(SCHEDULES), default="full")
    ap.add_argument("--seed", type=int, default=20261213, help="the training script's seed (picks the sprites)")
    ap.add_argument("--threads", type=int, default=1)
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    sch = SCHEDULES[args.schedule]
    # The same draw of sprites as the training script's (its first use of
    # the seed's generator).
    _, val_sprites = load_sprites(args.damage, sch["sprites"], np.random.default_rng(args.seed))
    sources = {"photos": [load_photo(os.path.join(SKIMAGE_DATA, n)) for n in VAL_PHOTOS],
               "skies": [load_photo(wallpaper_file(p)) for p in CLOUD_VAL_PHOTOS],
               "textures": [load_texture(p) for p in TEXTURE_VAL_PHOTOS]}
    out = {}
    for kind, fname, film, seed in (("film", "DustDetector.pt", True, 999_101),
                                    ("digital", "DustDetectorDigital.pt", False, 999_201)):
        model = torch.jit.load(os.path.join(args.models, fname))
        for ci, cat in enumerate(VAL_CATEGORIES):
            if cat not in drawable_categories(sources):
                continue
            vd, vc = make_category_val(cat, sources, val_sprites, seed + ci, film, *sch["val"])
            out[f"{kind}_{cat}_shipped"] = evaluate(lambda x: scripted_predict(model, x).numpy(), vd, vc)
            out[f"{kind}_{cat}_baseline"] = evaluate(lambda x: median_baseline(x), vd, vc)
            print(cat, kind, json.dumps({k: v for k, v in out.items() if k.startswith(f"{kind}_{cat}")}),
                  file=sys.stderr, flush=True)
    print(json.dumps(out, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
