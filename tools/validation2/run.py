"""Making the whole set: photos to categories, pairs in worker processes, the
files, the manifest and the summary."""

import json
import multiprocessing
import os

import numpy as np
from PIL import Image

from . import photos, recipes

MARK = ".made-by-make_validation2"
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PLAIN_LEVELS = 40
PLAIN_PIXELS = 50


def claim_folder(out):
    """Write only into a folder this tool made (or an empty one it now marks),
    and never into the repository."""
    out = os.path.realpath(out)
    if out == REPO or out.startswith(REPO + os.sep):
        raise SystemExit(f"refusing to write pictures into the repository: {out}")
    if os.path.isdir(out) and os.listdir(out) and not os.path.exists(os.path.join(out, MARK)):
        raise SystemExit(f"{out} holds files this tool did not make; give a new or empty folder")
    os.makedirs(out, exist_ok=True)
    open(_own_path(out, MARK), "w").close()
    return out


def _own_path(out, name):
    """A file of ours in the claimed folder; a link there might lead elsewhere."""
    path = os.path.join(out, name)
    if os.path.islink(path):
        raise SystemExit(f"refusing to write through a link: {path}")
    return path


def survey(photo_dir, names, workers):
    """Each held-out photo's edge energy and faces, in the list's order."""
    paths = [os.path.join(photo_dir, n) for n in names]
    with multiprocessing.Pool(workers) as pool:
        return pool.map(_survey_one, paths)


def _survey_one(path):
    picture = photos.load(path)
    return dict(energy=photos.edge_energy(picture), faces=photos.faces(picture).tolist())


def assign(seed, names, facts):
    """Photos per category: every photo once as an ordinary photo, the busiest
    as busy ones; the prints, finer scans and negatives on photos apart from
    one another, each with its share of the photos of people (the prints a
    double share: old prints are mostly of people)."""
    rng = np.random.default_rng([seed, 7])
    n = len(names)
    counts = {name: count for name, count, _ in recipes.CATEGORIES}
    by_energy = sorted(range(n), key=lambda i: -facts[i]["energy"])
    chosen = {"ordinary photos": list(range(n)), "busy photos": by_energy[:counts["busy photos"]]}
    people = [int(i) for i in rng.permutation(n) if facts[i]["faces"]]
    others = [int(i) for i in rng.permutation(n) if not facts[i]["faces"]]
    weights = {"prints": 2 * counts["prints"], "finer scans": counts["finer scans"],
               "negatives": counts["negatives"]}
    total, share_of_people = sum(weights.values()), len(people)
    for name, weight in weights.items():
        take = min(counts[name], int(round(share_of_people * weight / total)), len(people))
        chosen[name] = people[:take] + others[:counts[name] - take]
        people, others = people[take:], others[counts[name] - take:]
    return chosen


def tasks(seed, photo_dir, out, names, facts, chosen, limit):
    for c, (name, count, _) in enumerate(recipes.CATEGORIES):
        for k, i in enumerate(chosen[name][:count][:limit]):
            yield dict(seed=seed, category=c, k=k, photo=names[i], path=os.path.join(photo_dir, names[i]),
                       faces=facts[i]["faces"], out=out)


def make_pair(task):
    _, _, recipe = recipes.CATEGORIES[task["category"]]
    rng = np.random.default_rng([task["seed"], task["category"], task["k"]])
    made = recipe(rng, photos.load(task["path"]), np.asarray(task["faces"]).reshape(-1, 4))
    entries = []
    for category, pair, faces in made:
        name = f"{category.replace(' ', '-')}-{task['k']:02d}"
        _write(task["out"], name, pair, faces)
        h, w = pair.label.shape
        entries.append(dict(name=name, category=category, photo=task["photo"], width=w, height=h,
                            faces=faces.tolist(), objects=pair.objects))
    return entries


def _write(out, name, pair, faces):
    Image.fromarray(pair.damaged).save(_own_path(out, f"{name}-d.png"))
    Image.fromarray(pair.clean).save(_own_path(out, f"{name}-c.png"))
    np.savez_compressed(_own_path(out, f"{name}-truth.npz"), label=pair.label, ignore=pair.ignore,
                        faces=np.asarray(faces, dtype=np.int32).reshape(-1, 4))


def make_all(seed, photo_dir, out, workers, limit=None, held_out=photos.HELD_OUT):
    out = claim_folder(out)
    names = photos.held_out_names(held_out)
    facts = survey(photo_dir, names, workers)
    chosen = assign(seed, names, facts)
    work = list(tasks(seed, photo_dir, out, names, facts, chosen, limit))
    with multiprocessing.Pool(workers) as pool:
        entries = [e for made in pool.imap_unordered(make_pair, work) for e in made]
    entries.sort(key=lambda e: e["name"])
    summary = summarise(entries)
    with open(_own_path(out, "manifest.json"), "w", encoding="utf-8") as f:
        json.dump(dict(seed=seed, plainly_visible=dict(levels=PLAIN_LEVELS, pixels=PLAIN_PIXELS),
                       summary=summary, pairs=entries), f, indent=1)
    return out, summary


def summarise(entries):
    summary = {}
    for e in entries:
        s = summary.setdefault(e["category"], dict(pairs=0, objects=0, counted=0, plain=0, faces=0))
        s["pairs"] += 1
        s["faces"] += len(e["faces"])
        for o in e["objects"]:
            s["objects"] += 1
            s["counted"] += o["counted"]
            s["plain"] += o["peak"] >= PLAIN_LEVELS and o["pixels"] >= PLAIN_PIXELS
    return summary
