"""The fill bench over every scene, in two halves: makes the scenes
(bench/fill_scenes), runs bench/fill_quality_bench on each with a model, and
prints per half the table the fills are judged by: per scene the
structure-PSNR of the model route, the classical fills and Telea on the
holes the routing gives the model, their seam, texture and grain beside the
classical fills' on the same holes, and the shipped road against the
classical fills alone on all of the scene's holes.

The tuned half is what the routing, the fills and the model's training are
tuned on: the seven drawn textures, "crossings", "blots", six held-out
photographs with lines, lettering, filaments and edges, two training
photographs of faces with crack networks, "water" (flat water between
bands of fine ripples, under crack networks) and "mosaic" (flat-coloured
cells between grout lines). The held-out half is never tuned
on: three drawn patterns of kinds the tuned half lacks (a truchet tiling,
pixel art, a smooth illustration), ordinary photographs of the held-out
sources of kinds it lacks too (fur in leaves and on grass, the sea, food, a
city's towers of many windows; three faces with crack networks), and
photographed textures that no training saw (cork, cobbles, gravel, sand
ripples, dry grass, bare ground), all soiled with the damage
sprites no training saw. Decisions are taken on the held-out half alone,
and nothing is tuned on it.

The held-out bar, judged on what people scan (its photographs, faces and
photographed textures; its drawn patterns are a check that nothing breaks,
with no goal): the shipped road at least 1 dB above the
classical fills on average on the holes it routes to the model, on no scene
more than 0.2 dB below them (on the routed holes, nor on all of them), and
on textured ground (the photographed textures) the grain of its fills, their
spread around their own low-pass on every pixel of the holes over the
film's 5 to 8 px around them ("grain" on all holes), 0.9 to 1.1. The tuned half is judged as before: the model at least
1 dB above both on average, no scene more than 0.5 dB below the classical
fills, seam at most 1.1 and texture 0.8 to 1.2. Grain, read on the film and
the fills only where the noise-free picture is flat, is shown beside it:
on photographs with fine noise of their own that is a few per cent of the
holes' pixels, the ones no fill can know are flat. "twin" is the texture
the clean picture's own texture reads, moved 41 px across and 29 down into
the holes: on even texture it shows how far the reading is from 1 for a
fill whose texture is exactly right but out of place, as every fill's is.

    /usr/bin/python3 tools/inpaint/fillbench.py --model FILE [--build build] [--scenes DIR] [--jobs N]
        [--half tuned|held-out|both] [--only SCENE]... [--holes] [--keep DIR]
    /usr/bin/python3 tools/inpaint/fillbench.py --report DIR [--half ...] [--only SCENE]...

--keep keeps every scene's bench output, --report prints the tables again
from kept outputs.
"""

import argparse
import os
import re
import subprocess
import sys
import zipfile
from typing import Dict, List

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
PHOTOS = os.path.join(REPO, "..", "shared", "data", "photos")
SPRITES = os.path.join(REPO, "..", "shared", "data", "film-damage-sprites")
# Tuned: held-out photographs (of the sources the training never sees) with
# lines, lettering, filaments and edges: a banknote, mugs with words, a
# facade's windows, a spider's web, a derelict building, a biplane's wires;
# and two training photographs of faces (a film portrait with a shirt's
# stripes on a dark backdrop, braided hair) under crack networks.
BENCH_PHOTOS = ("gh-pganssle-0004.jpg", "gh-pixls-0007.jpg", "gh-pixls-0014.jpg", "gh-pixls-0002.jpg",
                "gh-pixls-0005.jpg", "gh-maxsuperres-0001.jpg")
TUNED_PORTRAITS = ("gh-wpcommunity-0001.jpg", "gh-blockthemes-0007.jpg")
# Held out: a black dog in autumn leaves, the sea's waves, a rabbit's fur on
# grass, a burger and fries, a city's towers of many windows at sunset;
# faces under crack networks: a man's face close up, a laughing woman with
# long hair, four men on a dark ground.
HELD_PHOTOS = ("deb-kphotoalbum-0006.jpg", "deb-kphotoalbum-0017.jpg", "deb-kphotoalbum-0020.jpg",
               "gh-maxresnet-0001.jpg", "gh-maxscene-0003.jpg")
HELD_PORTRAITS = ("deb-kphotoalbum-0011.jpg", "gh-maxsuperres-0003.jpg", "gh-pixls-0010.jpg")
# Photographed textures of the detector's validation split (never trained
# on by any model): scene name and where the picture is.
HELD_TEXTURES = {
    "cork": "/usr/share/mypaint/backgrounds/ramon/HR_Cork.png",
    "cobbles": "ufoai:textures/tex_buildings/floor_se01.png",
    "gravel": "ufoai:textures/tex_nature/railway.png",
    "ripples": "ufoai:textures/tex_nature/desert008.png",
    "drygrass": "ufoai:textures/tex_nature/grass_mowed_dry_c.jpg",
    "ground": "ufoai:textures/tex_nature/sp_ground.jpg",
}
METHODS = ("model", "classical", "telea")
HALVES = ("tuned", "held-out")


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


def check_held_out() -> None:
    """The held-out half holds only pictures no training or tuning uses."""
    from training.constants import TEXTURE_VAL_PHOTOS
    from training.photos import is_held_out, read_manifest
    from training.sources import ufoai_textures
    rows = {r["file"]: r for r in read_manifest(PHOTOS)}
    for f in HELD_PHOTOS + HELD_PORTRAITS:
        if f not in rows or not is_held_out(rows[f]):
            raise SystemExit(f"{f}: not a photograph of the held-out sources")
    _, ufoai_held = ufoai_textures()
    held = {n for n, _ in ufoai_held}
    for name, where in HELD_TEXTURES.items():
        ok = where[len("ufoai:"):] in held if where.startswith("ufoai:") else where in TEXTURE_VAL_PHOTOS
        if not ok:
            raise SystemExit(f"texture {name} ({where}): not of the held-out textures")


def texture_file(name: str, where: str, folder: str) -> str:
    """The texture as a picture file in `folder` named for its scene (those
    of the game's archive taken out of it, the others linked)."""
    packed = where.startswith("ufoai:")
    inner = where[len("ufoai:"):] if packed else where
    out = os.path.join(folder, name + os.path.splitext(inner)[1])
    if os.path.exists(out):
        return out
    if not packed:
        os.symlink(where, out)
        return out
    from training.constants import UFOAI_PK3
    with zipfile.ZipFile(UFOAI_PK3) as z, open(out, "wb") as f:
        f.write(z.read(inner))
    return out


def held_out_sprites(folder: str) -> str:
    """A sprites folder of links to the damage sprites the inpainting
    model's training keeps for validation (never trained on)."""
    import numpy as np
    from training.constants import CATEGORIES
    from training.sources import sprite_split
    _, val = sprite_split(SPRITES, 400, np.random.default_rng(0))
    for path, ci in val:
        d = os.path.join(folder, CATEGORIES[ci])
        os.makedirs(d, exist_ok=True)
        link = os.path.join(d, os.path.basename(path))
        if not os.path.exists(link):
            os.symlink(os.path.abspath(path), link)
    return folder


def make_scenes(build: str, root: str) -> None:
    tool = os.path.join(build, "bench", "fill_scenes")
    tuned = os.path.join(root, "tuned")
    if not os.path.exists(os.path.join(tuned, "mosaic-mask.png")):
        args = [tool, SPRITES, tuned]
        args += [a for f in BENCH_PHOTOS for a in ("--photo", os.path.join(PHOTOS, f))]
        args += [a for f in TUNED_PORTRAITS for a in ("--portrait", os.path.join(PHOTOS, f))]
        subprocess.run(args, check=True)
    held = os.path.join(root, "held-out")
    if not os.path.exists(os.path.join(held, "truchet-mask.png")):
        check_held_out()
        sources = os.path.join(root, "sources")
        os.makedirs(sources, exist_ok=True)
        args = [tool, held_out_sprites(os.path.join(root, "held-out-sprites")), held, "--held-out"]
        args += [a for f in HELD_PHOTOS for a in ("--photo", os.path.join(PHOTOS, f))]
        args += [a for f in HELD_PORTRAITS for a in ("--portrait", os.path.join(PHOTOS, f))]
        args += [a for n, w in HELD_TEXTURES.items() for a in ("--texture", texture_file(n, w, sources))]
        subprocess.run(args, check=True)


def scene_names(folder: str) -> List[str]:
    return sorted(f[: -len("-mask.png")] for f in os.listdir(folder) if f.endswith("-mask.png"))


def label(name: str) -> str:
    for prefix, kind in (("photo-", "photo"), ("portrait-", "portrait"), ("texture-", "texture")):
        if name.startswith(prefix):
            return f"{kind}: {name[len(prefix):]}"
    return name


def real_picture(name: str) -> bool:
    """The held-out half is judged on what people scan: its photographs,
    faces and photographed textures; its drawn patterns (a truchet tiling,
    pixel art, an illustration) are a check that nothing breaks, with no
    goal."""
    return name.startswith(("photo-", "portrait-", "texture-"))


def nan(v: float) -> bool:
    return v != v


def fmt(v: float, spec: str = "5.2f") -> str:
    return format(v, spec) if not nan(v) else "–".rjust(int(spec.split(".")[0]))


def report(half: str, names: List[str], outs: List[str]) -> Dict[str, float]:
    table = []
    for name, out in zip(names, outs):
        rows = parse(out)
        routed = "model@routed" in rows
        table.append((name, rows, routed))
    print(f"\n== {half} half ==")
    print(f"{'scene':30} {'routed':>9} {'model':>6} {'classic':>7} {'telea':>6} {'m-c':>6} {'seam':>5} {'tex':>5} "
          f"{'twin':>5} {'grain':>5} {'px':>6} | classical: {'seam':>5} {'tex':>5} {'grain':>5} | all holes: "
          f"{'road':>6} {'classic':>7} {'r-c':>6} {'tex':>5} {'c.tex':>5} {'twin':>5} | grain: {'road':>5} "
          f"{'cls':>5} {'twin':>5}")
    for name, rows, routed in table:
        allm, allc, twin = rows["model"], rows["classical"], rows.get("twin", {})
        line = f"{label(name)[:30]:30} "
        if routed:
            r = {k: rows[f"{k}@routed"] for k in METHODS}
            s = {k: r[k]["structure_psnr"] for k in METHODS}
            line += (f"{int(rows['routed']['n']):4d}/{int(rows['routed']['of']):<4d} {s['model']:6.2f} "
                     f"{s['classical']:7.2f} {s['telea']:6.2f} {s['model'] - s['classical']:+6.2f} "
                     f"{r['model']['seam']:5.2f} {fmt(r['model']['texture'])} "
                     f"{fmt(rows['twin@routed']['texture'])} {fmt(r['model']['grain'])} "
                     f"{int(r['model']['grain_px']):6d} |            {r['classical']['seam']:5.2f} "
                     f"{fmt(r['classical']['texture'])} {fmt(r['classical']['grain'])} |")
        else:
            line += f"{0:4d}/{int(rows.get('routed', {}).get('of', 0)):<4d}" + " " * 86 + "|"
        line += (f"            {allm['structure_psnr']:6.2f} {allc['structure_psnr']:7.2f} "
                 f"{allm['structure_psnr'] - allc['structure_psnr']:+6.2f} {fmt(allm['texture'])} "
                 f"{fmt(allc['texture'])} {fmt(twin.get('texture', float('nan')))} |        "
                 f"{fmt(allm.get('grain_all', float('nan')))} {fmt(allc.get('grain_all', float('nan')))} "
                 f"{fmt(twin.get('grain_all', float('nan')))}")
        print(line)
    drawn = [(n, rows, r) for n, rows, r in table if half == "held-out" and not real_picture(n)]
    table = [(n, rows, r) for n, rows, r in table if half != "held-out" or real_picture(n)]
    routed = [(n, rows) for n, rows, r in table if r]
    diffs = [rows["model@routed"]["structure_psnr"] - rows["classical@routed"]["structure_psnr"] for _, rows in routed]
    vs_telea = [rows["model@routed"]["structure_psnr"] - rows["telea@routed"]["structure_psnr"] for _, rows in routed]
    whole = [rows["model"]["structure_psnr"] - rows["classical"]["structure_psnr"] for _, rows, _ in table]
    seams = [rows["model@routed"]["seam"] for _, rows in routed]
    textures = [t for t in (rows["model@routed"]["texture"] for _, rows in routed) if not nan(t)]
    grain_on_texture = [(n, rows["model"].get("grain_all", float("nan"))) for n, rows, _ in table
                        if n.startswith("texture-")]
    mean = lambda v: sum(v) / len(v) if v else float("nan")
    f = {
        "scenes": len(table), "routed scenes": len(routed), "mean": mean(diffs), "telea": mean(vs_telea),
        "worst": min(diffs, default=float("nan")), "worst all": min(whole, default=float("nan")),
        "mean all": mean(whole), "seam": max(seams, default=float("nan")),
        "tex lo": min(textures, default=float("nan")), "tex hi": max(textures, default=float("nan")),
    }
    what = "real pictures" if half == "held-out" else "scenes"
    print(f"{half}: {len(routed)} of {len(table)} {what} routed; on the routed holes the model {f['mean']:+.2f} dB "
          f"over the classical fills ({f['telea']:+.2f} over Telea), worst scene {f['worst']:+.2f}; on all holes "
          f"{f['mean all']:+.2f} on average, worst {f['worst all']:+.2f}; seam at most {f['seam']:.2f}; texture "
          f"{f['tex lo']:.2f} to {f['tex hi']:.2f}")
    if drawn:
        checks = []
        for n, rows, r in drawn:
            d = rows["model"]["structure_psnr"] - rows["classical"]["structure_psnr"]
            dr = (f"{rows['model@routed']['structure_psnr'] - rows['classical@routed']['structure_psnr']:+.2f} routed, "
                  if r else "")
            checks.append(f"{label(n)} {dr}{d:+.2f} on all holes")
        print("drawn patterns, a check with no goal: " + "; ".join(checks))
    if half == "held-out":
        off = [f"{label(n)} {g:.2f}" for n, g in grain_on_texture if nan(g) or not 0.9 <= g <= 1.1]
        ok = [f["mean"] >= 1.0, f["worst"] >= -0.2, f["worst all"] >= -0.2, not off]
        print(f"held-out bar: {f['mean']:+.2f} dB on the routed holes (1.0 or more) {'met' if ok[0] else 'not met'}; "
              f"worst scene {f['worst']:+.2f} routed, {f['worst all']:+.2f} on all holes (-0.2 or more) "
              f"{'met' if ok[1] and ok[2] else 'not met'}; grain on textured ground 0.9 to 1.1 "
              + ("met" if not off else "not met on " + ", ".join(off)))
        print("held-out: every bar met" if all(ok) else "held-out: short of the bar")
    else:
        ok = f["mean"] >= 1 and f["telea"] >= 1 and f["worst"] >= -0.5 and f["seam"] <= 1.1 \
            and 0.8 <= f["tex lo"] and f["tex hi"] <= 1.2
        print("tuned: every bar met" if ok else "tuned: short of the bar")
    return f


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--model", help="the model to measure (needed unless --report)")
    ap.add_argument("--build", default=os.path.join(REPO, "build"))
    ap.add_argument("--scenes", default="/tmp/derodedo-fill-scenes")
    ap.add_argument("--jobs", type=int, default=1, help="scenes measured at once")
    ap.add_argument("--half", choices=HALVES + ("both",), default="both")
    ap.add_argument("--only", action="append", default=[], help="a scene to measure (all when none is given)")
    ap.add_argument("--holes", action="store_true", help="the bench lists every hole as well (kept with --keep)")
    ap.add_argument("--keep", help="keep each scene's bench output as DIR/HALF/SCENE.txt")
    ap.add_argument("--report", help="report on the outputs kept in DIR, measuring nothing")
    args = ap.parse_args()
    if args.report:
        for half in HALVES if args.half == "both" else (args.half,):
            folder = os.path.join(args.report, half)
            if not os.path.isdir(folder):
                continue
            names = sorted(f[: -len(".txt")] for f in os.listdir(folder) if f.endswith(".txt"))
            names = [n for n in names if not args.only or n in args.only]
            if names:
                report(half, names, [open(os.path.join(folder, n + ".txt")).read() for n in names])
        return 0
    if not args.model:
        ap.error("--model is needed to measure")
    env = dict(os.environ, OMP_WAIT_POLICY="PASSIVE")
    make_scenes(args.build, args.scenes)

    def bench(job) -> str:
        folder, name = job
        base = os.path.join(folder, name)
        out = subprocess.run([os.path.join(args.build, "bench", "fill_quality_bench"), base + "-clean.tif",
                              base + "-damaged.tif", base + "-mask.png", "--base", base + "-base.tif", "--twin",
                              "--model", args.model] + (["--holes"] if args.holes else []),
                             env=env, capture_output=True, text=True, check=True).stdout
        if args.keep:
            kept = os.path.join(args.keep, os.path.basename(folder))
            os.makedirs(kept, exist_ok=True)
            with open(os.path.join(kept, name + ".txt"), "w") as f:
                f.write(out)
        return out

    from concurrent.futures import ThreadPoolExecutor
    for half in HALVES if args.half == "both" else (args.half,):
        folder = os.path.join(args.scenes, half)
        names = [n for n in scene_names(folder) if not args.only or n in args.only]
        if not names:
            continue
        with ThreadPoolExecutor(max(1, args.jobs)) as pool:
            outs = list(pool.map(bench, [(folder, n) for n in names]))
        report(half, names, outs)
    return 0


if __name__ == "__main__":
    sys.exit(main())
