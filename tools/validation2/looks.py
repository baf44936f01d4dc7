"""What film, prints and scanners do to a picture: grain, the tone of a print
or of a negative's positive, and the scanner's softness and noise.

Pictures are float32 H x W x 3 in 0..1, in the photo's own encoding."""

from dataclasses import dataclass

import numpy as np
from PIL import Image
from scipy import ndimage

LEVEL = 1.0 / 255.0


@dataclass
class Grain:
    amount: float      # deviation at mid grey, in levels
    size: float        # clump size, in the pixels it is drawn at
    chroma: float      # share of the grain that differs per dye layer
    shadows: float = 0.0  # extra grain in the shadows (a negative's thin areas)


@dataclass
class Scanner:
    softness: float    # its optics' blur, a Gaussian sigma in its own pixels
    noise: float       # sensor noise, in levels


def resize(picture, size, enlarge_smoothly=True):
    """Resize a float picture channel by channel (bicubic up, Lanczos down)."""
    w, h = size
    up = w > picture.shape[1]
    method = Image.BICUBIC if up and enlarge_smoothly else Image.LANCZOS
    chans = [np.asarray(Image.fromarray(picture[..., c]).resize((w, h), method)) for c in range(3)]
    return np.clip(np.stack(chans, axis=-1), 0.0, 1.0).astype(np.float32)


def long_side_size(shape, long_side):
    h, w = shape[:2]
    f = long_side / max(h, w)
    return max(1, int(round(w * f))), max(1, int(round(h * f)))


def film_grain(rng, picture, g):
    """Grain that is strongest in the mid tones, mostly shared by the three
    dye layers, clumped at `size`."""
    h, w = picture.shape[:2]
    lum = _unit(ndimage.gaussian_filter(rng.standard_normal((h, w)).astype(np.float32), g.size))
    dyes = _unit(ndimage.gaussian_filter(rng.standard_normal((h, w, 3)).astype(np.float32),
                                         (g.size * 1.3, g.size * 1.3, 0)))
    grain = (1.0 - g.chroma) * lum[..., None] + g.chroma * dyes
    v = picture.mean(axis=-1)
    response = 0.3 + 2.8 * v * (1.0 - v) + g.shadows * (1.0 - v) ** 2
    return (grain * (g.amount * LEVEL * response)[..., None]).astype(np.float32)


def _unit(a):
    return a / max(float(a.std()), 1e-6)


def scan(film, s):
    return ndimage.gaussian_filter(film, (s.softness, s.softness, 0))


def sensor_noise(rng, shape, s):
    return rng.normal(0.0, s.noise * LEVEL, size=shape).astype(np.float32)


def luminance(picture):
    return picture @ np.array([0.299, 0.587, 0.114], dtype=np.float32)


def print_look(rng, picture):
    """An old positive print: black and white, toned or a faded colour print,
    with less contrast than the negative held, blacks lifted and warm paper.
    Returns the picture and its paper's colour (what lost emulsion bares)."""
    lum = luminance(picture)[..., None]
    kind = rng.choice(3, p=[0.35, 0.25, 0.4])
    if kind == 0:
        p = np.repeat(lum, 3, axis=-1)
    elif kind == 1:
        toner = np.array([1.0, rng.uniform(0.82, 0.9), rng.uniform(0.6, 0.75)], dtype=np.float32)
        p = lum * toner + (1.0 - toner) * lum ** 2
    else:
        keep = rng.uniform(0.55, 0.8)
        cast = np.array([1.0, rng.uniform(0.88, 0.96), rng.uniform(0.75, 0.9)], dtype=np.float32)
        p = (keep * picture + (1.0 - keep) * lum) * cast
    p = 0.5 + (p - 0.5) * rng.uniform(0.72, 0.9)
    black = rng.uniform(0.04, 0.14)
    p = black + (1.0 - black) * np.clip(p, 0.0, 1.0)
    paper = np.array([rng.uniform(0.93, 0.98), rng.uniform(0.89, 0.95), rng.uniform(0.78, 0.9)], dtype=np.float32)
    p = p * paper * _paper_mottle(rng, p.shape[:2])[..., None]
    return np.clip(p, 0.0, 1.0).astype(np.float32), tuple(float(c) for c in paper)


def _paper_mottle(rng, shape):
    """Uneven fading across an old print, a percent or two, slowly varying."""
    h, w = shape
    small = rng.standard_normal((max(2, h // 64), max(2, w // 64))).astype(np.float32)
    field = np.asarray(Image.fromarray(small).resize((w, h), Image.BICUBIC))
    return 1.0 + 0.012 * _unit(field)


def negative_look(rng, picture):
    """The positive a scanner makes from a colour negative: a little flatter
    in the highlights, a slight cast the inversion leaves, colour a shade off."""
    gamma = rng.uniform(0.9, 1.1)
    p = np.clip(picture, 0.0, 1.0) ** gamma
    shoulder = rng.uniform(0.05, 0.15)
    p = p - shoulder * p ** 3 + shoulder * 0.5 * p ** 2
    lum = luminance(p)[..., None]
    sat = rng.uniform(0.8, 1.1)
    p = lum + sat * (p - lum)
    cast = 1.0 + rng.normal(0.0, 0.03, 3).astype(np.float32)
    return np.clip(p * cast, 0.0, 1.0).astype(np.float32)
