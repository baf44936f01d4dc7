"""A damaged scan and its clean twin, and the truth of what the damage moved.

The damage lies on the film, over its grain, and the scanner sees both: the
twin is the same film without the damage through the same optics and the same
sensor noise, so off the damage the two pictures are equal to the bit.
"""

from dataclasses import dataclass

import numpy as np
from scipy import ndimage

from . import looks
from .draw import draw

# What the truth counts, in 8-bit levels.
MOVED = 10         # a pixel the damage moved by more than this is damage ...
FAINT = 3          # ... by this much up to MOVED, a rim neither found nor false
RISES = 15         # an object nowhere this far above the grain is not asked for
GRAIN_WINDOW = 15  # the neighbourhood the grain's deviation is measured over
REACH = 0.002      # an object's blurred coverage below this does not own a pixel


@dataclass
class Pair:
    damaged: np.ndarray   # uint8 H x W x 3
    clean: np.ndarray
    label: np.ndarray     # bool H x W
    ignore: np.ndarray
    objects: list         # one record a drawn object


def compose(rng, picture, grain, damage, scale, scanner):
    """`picture` is the film's image without grain, `damage` objects planned in
    units `scale` times smaller than its pixel."""
    film = np.clip(picture + grain, 0.0, 1.0)
    drawn = [draw(d, scale) for d in damage]
    delta = _lay(film, drawn)
    noise = looks.sensor_noise(rng, film.shape, scanner)
    clean = looks.scan(film, scanner) + noise
    damaged = clean + looks.scan(delta, scanner)
    c8, d8 = _to_u8(clean), _to_u8(damaged)
    sd = _grain_deviation(clean - looks.scan(picture, scanner))
    label, ignore, records = _truth(c8, d8, sd, damage, drawn, scanner.softness)
    return Pair(d8, c8, label, ignore, records)


def _lay(film, drawn):
    """Lay the objects one over the other on the film; return only the change,
    so that where nothing lies the change is exactly zero."""
    h, w = film.shape[:2]
    out = film.copy()
    for dr in drawn:
        win, sub = _window(dr, h, w)
        if win is None:
            continue
        a = dr.alpha[sub][..., None]
        out[win] = out[win] * (1.0 - a) + dr.colour[sub] * a
    return out - film


def _window(dr, h, w):
    """The slice of the picture an object's patch covers, and of the patch."""
    ph, pw = dr.alpha.shape
    y0, x0 = max(0, dr.y), max(0, dr.x)
    y1, x1 = min(h, dr.y + ph), min(w, dr.x + pw)
    if y1 <= y0 or x1 <= x0:
        return None, None
    return (slice(y0, y1), slice(x0, x1)), (slice(y0 - dr.y, y1 - dr.y), slice(x0 - dr.x, x1 - dr.x))


def _to_u8(a):
    return np.clip(np.rint(a * 255.0), 0, 255).astype(np.uint8)


def _grain_deviation(residual):
    r = residual * 255.0
    return np.sqrt(ndimage.uniform_filter(r * r, (GRAIN_WINDOW, GRAIN_WINDOW, 0)))


def _truth(c8, d8, sd, damage, drawn, softness):
    diff = np.abs(d8.astype(np.int16) - c8.astype(np.int16)).astype(np.float32)
    most = diff.max(axis=-1)
    rise = (diff - sd).max(axis=-1)
    label = ((diff > MOVED) & (diff > sd)).any(axis=-1)
    moved = most >= FAINT
    owner = _owners(drawn, c8.shape[:2], softness)
    records = []
    for i, (d, dr) in enumerate(zip(damage, drawn)):
        records.append(_judge(i, d, dr, owner, most, rise, moved, label))
    ignore = moved & ~label
    return label, ignore, records


def _owners(drawn, shape, softness):
    """Each pixel belongs to the object whose blurred coverage there is the
    largest, so a faint object under a strong one is judged on its own."""
    h, w = shape
    owner = np.full(shape, -1, dtype=np.int32)
    best = np.zeros(shape, dtype=np.float32)
    for i, dr in enumerate(drawn):
        win, sub = _window(dr, h, w)
        if win is None:
            continue
        s = ndimage.gaussian_filter(dr.alpha, softness)[sub]
        take = (s > REACH) & (s > best[win])
        owner[win][take] = i
        best[win][take] = s[take]
    return owner


def _judge(i, d, dr, owner, most, rise, moved, label):
    h, w = owner.shape
    win, _ = _window(dr, h, w)
    record = dict(kind=d.kind, polarity=d.polarity, opacity=round(d.opacity, 3),
                  bbox=[0, 0, 0, 0], pixels=0, peak=0, counted=False)
    if win is None:
        return record
    mine = owner[win] == i
    if not mine.any():
        return record
    peak_rise = float(rise[win][mine].max())
    record["peak"] = int(most[win][mine].max())
    record["counted"] = peak_rise >= RISES
    if not record["counted"]:
        label[win][mine] = False
    record["pixels"] = int((label[win] & mine).sum())
    shown = mine & moved[win]
    ys, xs = np.nonzero(shown if shown.any() else mine)
    record["bbox"] = [int(win[1].start + xs.min()), int(win[0].start + ys.min()),
                      int(xs.max() - xs.min() + 1), int(ys.max() - ys.min() + 1)]
    return record
