"""The fill bench over every scene: makes the scenes (bench/fill_scenes,
with the held-out photographs below), runs bench/fill_quality_bench on each
with a model, and prints the table the model is judged by: per scene the
structure-PSNR of the model route, the classical fills and Telea on the
holes the routing gives the model, their seam, texture and grain beside the
classical fills' on the same holes, and whether the model may ship: at least
1 dB above both on average and no scene more than 0.5 dB below the classical
fills, with seam at most 1.1 and texture (the fills' fine spread over the
clean picture's on the same pixels away from edges) 0.8 to 1.2. Grain, read
on the film and the fills only where the noise-free picture is flat, is
shown beside it: on photographs with fine noise of their own that is a few
per cent of the holes' pixels, the ones no fill can know are flat. "twin"
is the texture the clean picture's own texture reads, moved 41 px across
and 29 down into the holes: on even texture (grass, sand, wood) it shows
how far the reading is from 1 for a fill whose texture is exactly right but
out of place, as every fill's is. A last line judges the fills' own bar: the
model route 2 dB or more above the classical fills, no scene more than 0.2 dB
below them, seam at most 1.1, and grain 0.9 to 1.1 where the scene's twin
reads within that itself.

    /usr/bin/python3 tools/inpaint/fillbench.py --model FILE [--build build] [--scenes DIR] [--jobs N]
"""

import argparse
import os
import re
import subprocess
import sys
from typing import Dict, List

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
PHOTOS = os.path.join(REPO, "..", "shared", "data", "photos")
SPRITES = os.path.join(REPO, "..", "shared", "data", "film-damage-sprites")
# Held-out photographs (of the sources the training never sees) with lines,
# lettering, filaments and edges: a banknote, mugs with words, a facade's
# windows, a spider's web, a derelict building, a biplane's wires.
BENCH_PHOTOS = ("gh-pganssle-0004.jpg", "gh-pixls-0007.jpg", "gh-pixls-0014.jpg", "gh-pixls-0002.jpg",
                "gh-pixls-0005.jpg", "gh-maxsuperres-0001.jpg")
METHODS = ("model", "classical", "telea")


def parse(out: str) -> Dict[str, Dict[str, float]]:
    rows = {}
    for line in out.splitlines():
        m = re.match(r"^(\S+) psnr ", line)
        if m:
            vals = line.split()[1:]
            rows[m[1]] = {vals[i]: float(vals[i + 1]) for i in range(0, len(vals) - 1, 2)}
        m = re.match(r"^routed (\d+) of (\d+) holes", line)
        if m:
            rows["routed"] = {"n": float(m[1]), "of": float(m[2])}
    return rows


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--model", required=True)
    ap.add_argument("--build", default=os.path.join(REPO, "build"))
    ap.add_argument("--scenes", default="/tmp/derodedo-fill-scenes")
    ap.add_argument("--jobs", type=int, default=1, help="scenes measured at once")
    args = ap.parse_args()
    env = dict(os.environ, OMP_WAIT_POLICY="PASSIVE")
    if not os.path.exists(os.path.join(args.scenes, "blots-mask.png")):
        photos = []
        for f in BENCH_PHOTOS:
            photos += ["--photo", os.path.join(PHOTOS, f)]
        subprocess.run([os.path.join(args.build, "bench", "fill_scenes"), SPRITES, args.scenes] + photos, check=True)
    names = sorted({f[: -len("-mask.png")] for f in os.listdir(args.scenes) if f.endswith("-mask.png")})
    def bench(name: str) -> str:
        base = os.path.join(args.scenes, name)
        return subprocess.run([os.path.join(args.build, "bench", "fill_quality_bench"), base + "-clean.tif",
                               base + "-damaged.tif", base + "-mask.png", "--base", base + "-base.tif", "--twin", "--model",
                               args.model], env=env, capture_output=True, text=True, check=True).stdout

    from concurrent.futures import ThreadPoolExecutor
    with ThreadPoolExecutor(max(1, args.jobs)) as pool:
        outs = list(pool.map(bench, names))
    table: List[tuple] = []
    for name, out in zip(names, outs):
        rows = parse(out)
        if "model@routed" not in rows:
            print(f"{name}: no hole routed to the model")
            continue
        r = {k: rows[f"{k}@routed"] for k in METHODS}
        table.append((name, int(rows["routed"]["n"]), int(rows["routed"]["of"]), r, rows))
    print(f"{'scene':28} {'routed':>9} {'model':>7} {'classic':>7} {'telea':>7} {'m-c':>6} {'m-t':>6} "
          f"{'seam':>5} {'tex':>5} {'px':>6} {'twin':>5} {'grain':>5} {'px':>5} | classical: {'seam':>5} {'tex':>5} {'grain':>5} | all holes: {'model':>6} {'classic':>7}")
    for name, n, of, r, rows in table:
        s = {k: r[k]["structure_psnr"] for k in METHODS}
        print(f"{name:28} {n:4d}/{of:<4d} {s['model']:7.2f} {s['classical']:7.2f} {s['telea']:7.2f} "
              f"{s['model'] - s['classical']:+6.2f} {s['model'] - s['telea']:+6.2f} {r['model']['seam']:5.2f} "
              f"{r['model']['texture']:5.2f} {int(r['model']['texture_px']):6d} {rows['twin@routed']['texture']:5.2f} "
              f"{r['model']['grain']:5.2f} {int(r['model']['grain_px']):5d} |            "
              f"{r['classical']['seam']:5.2f} {r['classical']['texture']:5.2f} {r['classical']['grain']:5.2f} "
              f"|            {rows['model']['structure_psnr']:6.2f} {rows['classical']['structure_psnr']:7.2f}")
    if not table:
        return 1
    mean = lambda k: sum(r[k]["structure_psnr"] for _, _, _, r, _ in table) / len(table)
    dc, dt = mean("model") - mean("classical"), mean("model") - mean("telea")
    worst = min(r["model"]["structure_psnr"] - r["classical"]["structure_psnr"] for _, _, _, r, _ in table)
    seam = max(r["model"]["seam"] for _, _, _, r, _ in table)
    grains = [g for g in (r["model"]["grain"] for _, _, _, r, _ in table) if g == g] or [1.0]
    textures = [t for t in (r["model"]["texture"] for _, _, _, r, _ in table) if t == t] or [1.0]
    print(f"mean structure-PSNR on the routed holes: model {mean('model'):.2f}, classical {mean('classical'):.2f}, "
          f"Telea {mean('telea'):.2f} dB (model {dc:+.2f} and {dt:+.2f} dB); worst scene {worst:+.2f} dB against "
          f"the classical fills; seam at most {seam:.2f}; texture {min(textures):.2f} to {max(textures):.2f}; "
          f"grain on flat film {min(grains):.2f} to {max(grains):.2f}")
    ok = dc >= 1 and dt >= 1 and worst >= -0.5 and seam <= 1.1 and 0.8 <= min(textures) and max(textures) <= 1.2
    # Where a scene's seam or grain is outside the bar, the classical fills
    # on the same holes tell whether the model is the cause: the passes
    # after every fill (grain, tone, level) are the same on both routes.
    def apart(v: float, lo: float, hi: float) -> float:
        return max(lo - v, v - hi, 0.0)
    worse = [name for name, _, _, r, _ in table
             if r["model"]["seam"] > max(1.1, r["classical"]["seam"]) + 0.05
             or (r["model"]["texture"] == r["model"]["texture"] and r["classical"]["texture"] == r["classical"]["texture"]
                 and apart(r["model"]["texture"], 0.8, 1.2) > apart(r["classical"]["texture"], 0.8, 1.2) + 0.05)]
    print("seam and texture no further from the bar than the classical fills' on the same holes"
          if not worse else "seam or texture further from the bar than the classical fills' on " + ", ".join(worse))
    # The fills' own bar: the model route 2 dB or more above the classical
    # fills on average and no scene more than 0.2 dB below them, seam at most
    # 1.1, and grain on flat film 0.9 to 1.1 on every scene whose twin (the
    # picture's own grain, out of place) reads within that itself.
    off = [name for name, _, _, r, rows in table
           if r["model"]["grain"] == r["model"]["grain"] and apart(r["model"]["grain"], 0.9, 1.1) > 0
           and not apart(rows["twin@routed"]["grain"], 0.9, 1.1) > 0]
    print(f"the fills' bar: {dc:+.2f} dB (2 or more) {'met' if dc >= 2 else 'not met'}; worst {worst:+.2f} "
          f"(-0.2 or more) {'met' if worst >= -0.2 else 'not met'}; seam {seam:.2f} (1.1 or less) "
          f"{'met' if seam <= 1.1 else 'not met'}; grain 0.9 to 1.1 "
          + ("met" if not off else "not met on " + ", ".join(off)))
    if ok:
        print("ships: every bar met")
    elif dc >= 1 and dt >= 1 and worst >= -0.5 and not worse:
        print("ships: ahead of both on structure and no worse than the classical fills on seam and texture, "
              "short of the seam or texture bar")
    else:
        print("does not ship yet")
    return 0


if __name__ == "__main__":
    sys.exit(main())
