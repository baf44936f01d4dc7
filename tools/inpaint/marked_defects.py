#!/usr/bin/python3
"""Film composites for bench/marked_defects_bench, and the bench run on
each: what Repair makes of the defects the detector marks.

A composite is a clean photograph (at most 1200 px, with a little film
grain) and its damaged twin: blots cut from the film damage sprites (dirt,
spots, dots, smut; 60 to 700 px), three in four near-black and opaque, the
rest faint (a third to a half of their tone), laid 12 px apart or more, and
the mask of every pixel a blot covers. The photographs are of the grounds a
blot is hardest to fill on whole: grass, knitted and woven cloth, petals
with bright rims, a storm sky's bands of dark and light.

    /usr/bin/python3 tools/inpaint/marked_defects.py --out DIR [--build build] [--jobs N] [--only NAME]...
        [--again] [--data ../shared/data]

DIR must be a new or empty folder outside the repository (or one this tool
made before: it leaves a ".made-by-marked_defects" mark); for each picture
NAME it writes DIR/NAME/clean.png, damaged.png, mask.png and blots.json,
then the bench's output as DIR/NAME/bench.txt (kept with the detector's
seed, map and the repaired picture in DIR/NAME/road). Pictures and maps
made before are used again: `--again` repairs and measures anew with the
maps kept (the repair changed, not the detector). The same seed gives the
same pictures. The bar: every marked defect of 50 px or more filled to
within 25 levels of the clean twin, nothing changed more than 6 px from a
defect by more than 6 levels.
"""

import argparse
import glob
import json
import os
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import scipy.ndimage as ndi
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
SHARED = os.path.join(REPO, "..", "shared", "data")
MARK = ".made-by-marked_defects"
# Name, photograph, seed: a grass field, a rabbit on grass, a man in a red
# sweater, a woman in a yellow sweater, a garden, a pink dahlia, a red
# hibiscus, a gathering storm.
PICTURES = (("grass", "gh-elementary-0027.jpg", 1), ("rabbit", "deb-kphotoalbum-0020.jpg", 2),
            ("redsweater", "gh-blockthemes-0023.jpg", 3), ("sweater", "gh-blockthemes-0088.jpg", 4),
            ("garden", "gh-placecal-0006.jpg", 5), ("dahlia", "gh-elementary-0018.jpg", 6),
            ("hibiscus", "gh-wpfive-0010.jpg", 7), ("storm", "gh-pganssle-0002.jpg", 8))
BLOT_KINDS = ("dirt", "spots", "dots", "smut")


def claim_folder(out: str) -> str:
    out = os.path.realpath(out)
    if out == REPO or out.startswith(REPO + os.sep):
        raise SystemExit(f"refusing to write pictures into the repository: {out}")
    if os.path.isdir(out) and os.listdir(out) and not os.path.exists(os.path.join(out, MARK)):
        raise SystemExit(f"{out} holds files this tool did not make; give a new or empty folder")
    os.makedirs(out, exist_ok=True)
    open(os.path.join(out, MARK), "w").close()
    return out


def blot_shape(rng, path: str):
    """The sprite's cover, scaled to a random area of 60 to 700 px and
    turned; None when it comes out too small or too large."""
    a = np.asarray(Image.open(path).getchannel("A")).astype(np.float64) / 255
    if a.sum() < 50:
        return None
    ys, xs = np.nonzero(a > 0.02)
    a = a[ys.min():ys.max() + 1, xs.min():xs.max() + 1]
    scale = np.sqrt(rng.uniform(60, 700) / max((a > 0.5).sum(), 1))
    if not 0.02 <= scale <= 3:
        return None
    a = ndi.zoom(a, scale, order=1)
    return np.clip(ndi.rotate(a, rng.uniform(0, 360), order=1, reshape=True), 0, 1)


def make(data: str, photo: str, folder: str, seed: int, count: int = 14, side: int = 1200) -> None:
    rng = np.random.default_rng(seed)
    im = Image.open(os.path.join(data, "photos", photo)).convert("RGB")
    s = side / max(im.size)
    if s < 1:
        im = im.resize((round(im.size[0] * s), round(im.size[1] * s)), Image.LANCZOS)
    clean = np.clip(np.asarray(im).astype(np.float64) + rng.normal(0, 2.0, (im.size[1], im.size[0], 3)), 0, 255)
    h, w, _ = clean.shape
    damaged = clean.copy()
    cover = np.zeros((h, w), np.int32)
    pool = sorted(p for kind in BLOT_KINDS for p in glob.glob(os.path.join(data, "film-damage-sprites", kind, "*.png")))
    blots = []
    for _ in range(500):
        if len(blots) == count:
            break
        a = blot_shape(rng, pool[rng.integers(len(pool))])
        if a is None:
            continue
        bh, bw = a.shape
        if bh < 3 or bw < 3 or bh > h // 3 or bw > w // 3:
            continue
        y0, x0 = rng.integers(8, h - bh - 8), rng.integers(8, w - bw - 8)
        if cover[max(y0 - 12, 0):y0 + bh + 12, max(x0 - 12, 0):x0 + bw + 12].any():
            continue
        faint = rng.random() < 0.25
        opacity = rng.uniform(0.3, 0.5) if faint else rng.uniform(0.9, 1.0)
        tone, al = rng.uniform(8, 30), a * opacity
        box = (slice(y0, y0 + bh), slice(x0, x0 + bw))
        damaged[box] = damaged[box] * (1 - al[..., None]) + tone * al[..., None]
        cover[box][a > 0.02] = len(blots) + 1
        blots.append(dict(x=int(x0), y=int(y0), w=int(bw), h=int(bh), px=int((a > 0.02).sum()),
                          opacity=round(float(opacity), 2)))
    os.makedirs(folder, exist_ok=True)
    Image.fromarray(np.round(clean).astype(np.uint8)).save(os.path.join(folder, "clean.png"))
    Image.fromarray(np.round(np.clip(damaged, 0, 255)).astype(np.uint8)).save(os.path.join(folder, "damaged.png"))
    Image.fromarray(np.where(cover > 0, 255, 0).astype(np.uint8)).save(os.path.join(folder, "mask.png"))
    with open(os.path.join(folder, "blots.json"), "w") as f:
        json.dump(blots, f, indent=1)


def bench(build: str, folder: str, again: bool) -> str:
    road = os.path.join(folder, "road")
    args = [os.path.join(build, "bench", "marked_defects_bench")] + \
        [os.path.join(folder, n) for n in ("clean.png", "damaged.png", "mask.png")] + ["--keep", road]
    if again and os.path.exists(os.path.join(road, "map.f32")):
        args += ["--map", os.path.join(road, "map.f32")]
    out = subprocess.run(args, capture_output=True, text=True, check=True).stdout
    with open(os.path.join(folder, "bench.txt"), "w") as f:
        f.write(out)
    return out


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", required=True)
    ap.add_argument("--build", default=os.path.join(REPO, "build"))
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--only", action="append", default=[])
    ap.add_argument("--data", default=SHARED, help="the folder of the photographs and the damage sprites")
    ap.add_argument("--again", action="store_true", help="use the detector's maps kept before")
    a = ap.parse_args()
    out = claim_folder(a.out)
    pictures = [p for p in PICTURES if not a.only or p[0] in a.only]
    for name, photo, seed in pictures:
        if not os.path.exists(os.path.join(out, name, "mask.png")):
            make(a.data, photo, os.path.join(out, name), seed)
    with ThreadPoolExecutor(max(1, a.jobs)) as pool:
        outs = list(pool.map(lambda p: bench(a.build, os.path.join(out, p[0]), a.again), pictures))
    marked = filled = far = 0
    for (name, _, _), text in zip(pictures, outs):
        for line in text.splitlines():
            if "<--" in line:
                print(f"{name}: {line}")
        m = re.search(r": (\d+) marked defects .*?, (\d+) filled .*?; (\d+) px changed far", text)
        if m:
            marked, filled, far = marked + int(m[1]), filled + int(m[2]), far + int(m[3])
            print(f"{name}: {m[2]} of {m[1]} filled; {m[3]} px changed far")
    print(f"all: {filled} of {marked} marked defects of 50 px or more filled to within 25 levels with nothing "
          f"changed far; {far} px changed far from every defect")
    return 0


if __name__ == "__main__":
    sys.exit(main())
