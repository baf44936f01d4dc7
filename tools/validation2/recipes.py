"""The categories: which look each picture takes and what lands on it."""

import math

import numpy as np

from . import kinds, looks, photos
from .compose import compose

LONG_SIDE = 1536
FINER_LONG_SIDE = 512
FINER = 3

# Kind weights. Specks outnumber everything on a real scan; blots are rarer
# but are what a person sees first.
ON_FILM = dict(speck=0.47, lint=0.2, hair=0.08, scratch=0.04, blot=0.14, fleck=0.07)
ON_BUSY = dict(speck=0.46, lint=0.2, hair=0.08, scratch=0.04, blot=0.15, fleck=0.07)
ON_PRINT = dict(speck=0.4, fleck=0.2, scratch=0.1, lint=0.12, blot=0.08, hair=0.05, crack=0.05)
ON_NEGATIVE = dict(speck=0.47, lint=0.2, hair=0.08, scratch=0.06, blot=0.13, fleck=0.06)


def film_grain(rng, picture, size=(0.5, 1.0), amount=(2.5, 6.0), shadows=0.0):
    g = looks.Grain(rng.uniform(*amount), rng.uniform(*size), rng.uniform(0.15, 0.4), shadows)
    return looks.film_grain(rng, picture, g)


def scanner(rng, softness):
    return looks.Scanner(rng.uniform(*softness), rng.uniform(0.6, 1.5))


def at_long_side(photo, long_side):
    size = looks.long_side_size(photo.shape, long_side)
    return looks.resize(photo, size), size[0] / photo.shape[1], size[1] / photo.shape[0]


def ordinary(rng, photo, faces):
    picture, fx, fy = at_long_side(photo, LONG_SIDE)
    g = kinds.Ground(picture.shape[1], picture.shape[0], "slide")
    damage = kinds.scatter(rng, g, ON_FILM, int(rng.integers(10, 41)))
    pair = compose(rng, picture, film_grain(rng, picture), damage, 1.0, scanner(rng, (0.5, 0.8)))
    return [("ordinary photos", pair, photos.scaled_faces(faces, fx, fy))]


def busy(rng, photo, faces):
    """At the photo's own pixel, with opaque black blots on its busiest parts."""
    picture = photo
    g = kinds.Ground(picture.shape[1], picture.shape[0], "slide", reach=max(picture.shape[:2]) / LONG_SIDE)
    damage = kinds.scatter(rng, g, ON_BUSY, int(rng.integers(10, 31)))
    for at in busiest_places(rng, picture, int(rng.integers(4, 9))):
        damage.append(kinds.black_blot(rng, g, at))
    pair = compose(rng, picture, film_grain(rng, picture), damage, 1.0, scanner(rng, (0.45, 0.7)))
    return [("busy photos", pair, photos.scaled_faces(faces, 1.0, 1.0))]


def busiest_places(rng, picture, count, spacing=40.0):
    """Blot centres drawn from the busiest tenth of the picture, apart."""
    m = photos.busy_map(picture)
    h, w = m.shape
    margin = 20
    inner = m[margin:h - margin, margin:w - margin]
    cut = np.quantile(inner, 0.9)
    ys, xs = np.nonzero(inner >= cut)
    weights = inner[ys, xs] ** 2
    order = rng.choice(len(ys), size=min(len(ys), 50 * count), replace=False, p=weights / weights.sum())
    chosen = []
    for j in order:
        p = (float(xs[j] + margin), float(ys[j] + margin))
        if all(math.hypot(p[0] - q[0], p[1] - q[1]) >= spacing for q in chosen):
            chosen.append(p)
        if len(chosen) == count:
            break
    return chosen


def prints(rng, photo, faces):
    picture, fx, fy = at_long_side(photo, LONG_SIDE)
    picture, paper = looks.print_look(rng, picture)
    g = kinds.Ground(picture.shape[1], picture.shape[0], "print", paper=paper)
    boxes = photos.scaled_faces(faces, fx, fy)
    damage = kinds.scatter(rng, g, ON_PRINT, int(rng.integers(15, 41)))
    damage += print_cracks(rng, g, boxes)
    damage += [kinds.crazing(rng, g) for _ in range(int(rng.integers(1, 3)) if rng.random() < 0.4 else 0)]
    # A print's grain is the paper's and the emulsion's, finer and fainter than film's.
    grain = film_grain(rng, picture, size=(0.4, 0.7), amount=(1.5, 3.5))
    pair = compose(rng, picture, grain, damage, 1.0, scanner(rng, (0.6, 0.9)))
    return [("prints", pair, boxes)]


def print_cracks(rng, g, boxes):
    """Crack networks on most prints; on a portrait one often runs across a face."""
    if rng.random() >= 0.6:
        return []
    cracks = [kinds.crack(rng, g) for _ in range(int(rng.integers(1, 4)))]
    if len(boxes) and rng.random() < 0.6:
        x, y, w, h = boxes[rng.integers(len(boxes))]
        heading = rng.uniform(-0.6, 0.6) + (math.pi if rng.random() < 0.5 else 0.0)
        start = (x + w * (1.0 if heading > math.pi / 2 else 0.0), y + h * rng.uniform(0.2, 0.8))
        cracks.append(kinds.crack(rng, g, at=start, heading=heading, shortest=1.5 * w))
    return cracks


def finer(rng, photo, faces):
    """The same frame and the same damage scanned at two resolutions. The finer
    scan's picture is the coarse one enlarged smoothly, softer than its pixel,
    with grain at its own pixel; its damage is drawn at its own pixel."""
    picture, fx, fy = at_long_side(photo, FINER_LONG_SIDE)
    g = kinds.Ground(picture.shape[1], picture.shape[0], "slide", reach=FINER_LONG_SIDE / LONG_SIDE)
    damage = kinds.scatter(rng, g, ON_FILM, int(rng.integers(8, 26)))
    coarse = compose(rng, picture, film_grain(rng, picture, size=(0.5, 0.8)), damage, 1.0,
                     scanner(rng, (0.5, 0.7)))
    size = (picture.shape[1] * FINER, picture.shape[0] * FINER)
    big = looks.resize(picture, size)
    fine = compose(rng, big, film_grain(rng, big, size=(0.5, 0.8)), damage, float(FINER),
                   scanner(rng, (0.5, 0.7)))
    return [("finer scans 1x", coarse, photos.scaled_faces(faces, fx, fy)),
            ("finer scans 3x", fine, photos.scaled_faces(faces, fx * FINER, fy * FINER))]


def negatives(rng, photo, faces):
    picture, fx, fy = at_long_side(photo, LONG_SIDE)
    picture = looks.negative_look(rng, picture)
    g = kinds.Ground(picture.shape[1], picture.shape[0], "negative")
    damage = kinds.scatter(rng, g, ON_NEGATIVE, int(rng.integers(10, 41)))
    grain = film_grain(rng, picture, size=(0.6, 1.1), amount=(3.5, 7.0), shadows=1.5)
    pair = compose(rng, picture, grain, damage, 1.0, scanner(rng, (0.5, 0.8)))
    return [("negatives", pair, photos.scaled_faces(faces, fx, fy))]


# name, pairs, recipe. The finer scans' recipe makes both of its categories.
CATEGORIES = [
    ("ordinary photos", 67, ordinary),
    ("busy photos", 20, busy),
    ("prints", 24, prints),
    ("finer scans", 24, finer),
    ("negatives", 16, negatives),
]
