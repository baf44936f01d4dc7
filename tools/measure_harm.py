#!/usr/bin/python3
"""What the whole product does to clean pictures: every clean twin of a
validation folder through `derodedo-cli` (detection, second look, repair, as
a user runs it), the result set against the twin. A repair that changes the
picture where nothing was wrong is a false mark's harm; it counts as visible
when the change, smoothed over the grain (a Gaussian of HARM_SIGMA px), moves
HARM_AREA px or more by HARM_LEVELS levels or more: a pole, a mast, a letter,
a face's feature. A change under that (a patch of grass made again with its
own grain) repairs invisibly on texture.

    /usr/bin/python3 tools/measure_harm.py --pictures DIR [--models DIR] [--json OUT]

--models: a folder holding the models to run instead of resources/models/
(the rest of the resources are taken from the source tree)."""

import argparse
import glob
import json
import os
import re
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import scipy.ndimage as ndi
import skimage.io

from training import scratch
from training.constants import REPO

HARM_SIGMA = 1.5
HARM_LEVELS = 12
HARM_AREA = 16
CLI = os.path.join(REPO, "build", "src", "app", "shell", "derodedo-cli")


def resources_with(models: str, folder: str) -> str:
    """A resources folder of links: the source tree's resources with `models`
    in place of their models/."""
    res = os.path.join(folder, "resources")
    os.makedirs(res)
    src = os.path.join(REPO, "resources")
    for name in os.listdir(src):
        target = os.path.abspath(models) if name == "models" else os.path.join(src, name)
        os.symlink(target, os.path.join(res, name))
    return res


def harm(twin: np.ndarray, out: np.ndarray):
    """(visible harms: their pixel counts, pixels changed at all)."""
    d = np.abs(out.astype(np.float32) - twin.astype(np.float32))
    smooth = np.max([ndi.gaussian_filter(d[..., c], HARM_SIGMA) for c in range(3)], 0)
    lab, n = ndi.label(smooth >= HARM_LEVELS, structure=np.ones((3, 3)))
    sizes = np.bincount(lab.ravel(), minlength=n + 1)[1:]
    return [int(s) for s in sizes if s >= HARM_AREA], int((d.max(-1) > 2).sum())


def run_one(cli: str, twin: str, work: str, env) -> dict:
    out = os.path.join(work, os.path.basename(twin).replace("-c.png", "-c-out.png"))
    r = subprocess.run([cli, twin, out], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0:
        return {"twin": twin, "failed": r.stdout[-300:]}
    a = skimage.io.imread(twin)[..., :3]
    b = skimage.io.imread(out)[..., :3]
    visible, changed = harm(a, b)
    scratch.remove(out)
    return {"twin": twin, "visible": visible, "changed_px": changed, "mp": a.shape[0] * a.shape[1] / 1e6}


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--pictures", required=True)
    ap.add_argument("--models", default="")
    ap.add_argument("--half", choices=("even", "odd"), default="")
    ap.add_argument("--categories", default="")
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--cli", default=CLI)
    ap.add_argument("--json", default="")
    args = ap.parse_args()
    twins = sorted(glob.glob(os.path.join(args.pictures, "*-c.png")))
    by = {}
    for t in twins:
        by.setdefault(re.sub(r"-\d+-c\.png$", "", os.path.basename(t)), []).append(t)
    if args.categories:
        by = {c: v for c, v in by.items() if c in args.categories.split(",")}
    if args.half:
        by = {c: v[int(args.half == "odd")::2] for c, v in by.items()}
    work = scratch.make_folder("harm-", dir=tempfile.gettempdir())
    home = os.path.join(work, "home")
    env = {k: v for k, v in os.environ.items() if not k.startswith("DERODEDO_")}
    env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config"),
                "XDG_DATA_HOME": os.path.join(home, "data"), "XDG_CACHE_HOME": os.path.join(home, "cache"),
                "XDG_STATE_HOME": os.path.join(home, "state"), "DERODEDO_LOG": os.path.join(home, "cli.log"),
                "DERODEDO_SECOND_LOOK_DIR": os.path.join(home, "second-look"), "OMP_NUM_THREADS": "4"})
    if args.models:
        env["DERODEDO_RESOURCES"] = resources_with(args.models, work)
    figures = {}
    with ThreadPoolExecutor(args.jobs) as pool:
        for cat, items in by.items():
            got = list(pool.map(lambda t: run_one(args.cli, t, work, env), items))
            failed = [g for g in got if "failed" in g]
            ok = [g for g in got if "failed" not in g]
            mp = sum(g["mp"] for g in ok)
            vis = [s for g in ok for s in g["visible"]]
            figures[cat] = {"pictures": len(ok), "failed": len(failed), "visible_harms": len(vis),
                            "visible_per_mp": len(vis) / max(mp, 1e-9), "visible_px": int(sum(vis)),
                            "changed_px_per_mp": sum(g["changed_px"] for g in ok) / max(mp, 1e-9),
                            "worst": sorted(((max(g["visible"]), os.path.basename(g["twin"])) for g in ok
                                             if g["visible"]), reverse=True)[:3]}
            print(f"{cat}: {figures[cat]}", flush=True)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(figures, f, indent=1)
    scratch.remove(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
