"""Training pictures and holes, made in worker processes.

A sample is (grainy picture, grain-free picture, hole): the picture is a
photograph at a scan's softness (or a drawn scene of straight-edged
shapes, lines and lettering over one), the target is that picture before
the film grain goes on, and the hole is what the repair hands the model:
film damage sprites at scan scale dilated as the repair dilates its masks,
LaMa-style brush strokes and blobs, laid mostly across the picture's edges
and lines."""

import math
import os
from dataclasses import dataclass
from typing import Dict, List, Sequence, Tuple

import numpy as np
import scipy.ndimage as ndi
import torch
import torch.nn.functional as F
from PIL import Image, ImageDraw, ImageFont
from torch import Tensor

from training.compose import Composer, gaussian_blur
from training.constants import SKIMAGE_DATA, TRAIN_PHOTOS, WALLPAPER_PHOTOS
from training.photos import ordinary_photo_split, photo_path
from training.sources import load_sprites, wallpaper_file

from .mosaic import mosaic

PHOTO_SIDE = 768  # short side the photos are held at (8-bit), the crops' zoom is drawn against it
ZOOM = (0.35, 2.5)  # magnification of a crop against PHOTO_SIDE (log-uniform)
SOFTNESS = (0.3, 1.2)  # Gaussian sigma every picture gets: a scan's optics
MAX_HOLE = 0.35  # largest share of a crop that is hole
FONTS = ("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
         "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf")
WORDS = ("KODAK", "Hotel", "STOP", "Café", "1987", "Apotheke", "BUS 42", "Exit", "ROUTE", "photo", "Liberty",
         "Gare du Nord", "Open", "Bakery", "ZOO", "Taxi", "No 7", "Strasse", "Cinema", "PRESS", "milk", "Ristorante")


def training_photo_files() -> List[Tuple[str, str]]:
    """(path, licence) of every training picture: the ordinary photos'
    training sources, skimage's training samples and the wallpaper
    packages' photographs the detector trains on."""
    train, _ = ordinary_photo_split()
    out = [(photo_path(r), r.get("licence", "")) for r in train]
    out += [(os.path.join(SKIMAGE_DATA, f), lic) for f, lic in TRAIN_PHOTOS.items()]
    for rel, lic in WALLPAPER_PHOTOS.items():
        path = wallpaper_file(rel)
        if path:
            out.append((path, lic))
    return [(p, lic) for p, lic in out if os.path.isfile(p)]


def held_out_photo_files() -> List[str]:
    _, held = ordinary_photo_split()
    return [photo_path(r) for r in held]


def load_u8(path: str, side: int = PHOTO_SIDE) -> np.ndarray:
    """A picture as H x W x 3 bytes, its short side reduced to `side`."""
    with Image.open(path) as im:
        im = im.convert("RGB")
        s = side / min(im.size)
        if s < 1:
            im = im.resize((max(1, round(im.size[0] * s)), max(1, round(im.size[1] * s))), Image.LANCZOS)
        return np.asarray(im).copy()


@dataclass(frozen=True)
class Shares:
    """How often a sample is of a kind: blobs among its holes, and pictures
    of the detector's texture families or of flat cells under hard edges."""
    blob: float = 0.3
    texture: float = 0.0
    mosaic: float = 0.0


class Painter:
    """Makes samples from one seeded generator (the Composer's, whose
    scenes, thin lines and grain it borrows)."""

    def __init__(self, photos: Sequence[np.ndarray], sprites: Tuple[Tensor, Tensor], seed: int,
                 shares: Shares = Shares()):
        self.photos = list(photos)
        self.blob_share = shares.blob
        # The share of pictures that are one of the detector's texture
        # families (weave, screens, wood, sand, foliage, bricks, print), half
        # of them with lines and lettering drawn across: on texture the
        # model's fills were smoother than the film, and lines through a
        # large blot on texture were lost.
        self.texture_share = shares.texture
        self.mosaic_share = shares.mosaic
        few = [torch.from_numpy(p[::2, ::2].astype(np.float32) / 255).permute(2, 0, 1).contiguous()
               for p in self.photos[:: max(1, len(self.photos) // 12)]]
        self.comp = Composer(few, sprites, seed, film=True)
        self.alpha = sprites[0]
        self.fonts = [f for f in FONTS if os.path.isfile(f)]

    def reseed(self, seed: int) -> None:
        self.comp.reseed(seed)
        self.rng = np.random.default_rng(seed)

    def r(self, lo: float = 0.0, hi: float = 1.0) -> float:
        return self.comp.r(lo, hi)

    def ri(self, lo: int, hi: int) -> int:
        return self.comp.ri(lo, hi)

    # pictures

    def photo(self, size: int) -> Tensor:
        ph = self.photos[self.ri(0, len(self.photos))]
        h, w = ph.shape[:2]
        s = max(size / min(h, w), math.exp(self.r(math.log(ZOOM[0]), math.log(ZOOM[1]))))
        src = min(h, w, math.ceil(size / s) + 2)
        y, x = self.ri(0, h - src + 1), self.ri(0, w - src + 1)
        crop = torch.from_numpy(ph[y:y + src, x:x + src].astype(np.float32) / 255).permute(2, 0, 1)
        out = max(size, round(src * s))
        p = F.interpolate(crop[None], size=(out, out), mode="bilinear", align_corners=False,
                          antialias=s < 1)[0, :, :size, :size]
        if self.r() < 0.5:
            p = p.flip(2)
        if self.r() < 0.2:
            p = p.transpose(1, 2)
        return p.contiguous()

    def drawn(self, p: Tensor) -> Tensor:
        """Lines, edges and lettering drawn over p at twice the size and
        reduced, as a scan shows them: straight and bent wires, poles and
        frames, filled shapes with hard edges, words of signs and prints."""
        size = p.shape[-1]
        big = size * 2
        im = Image.fromarray((p.permute(1, 2, 0).numpy() * 255).clip(0, 255).astype(np.uint8)).resize(
            (big, big), Image.BILINEAR)
        d = ImageDraw.Draw(im)

        def colour():
            if self.r() < 0.5:
                v = int(self.r(0, 60)) if self.r() < 0.5 else int(self.r(190, 255))
                return (v, v, v)
            return tuple(int(self.r(0, 255)) for _ in range(3))

        for _ in range(self.ri(1, 6)):
            k = self.r()
            if k < 0.35:  # a line or a polyline across the crop
                pts = [(self.r(-0.2, 1.2) * big, self.r(-0.2, 1.2) * big) for _ in range(self.ri(2, 4))]
                d.line(pts, fill=colour(), width=self.ri(2, 16), joint="curve")
            elif k < 0.55:  # a filled shape with hard edges
                cx, cy, rad = self.r(0, big), self.r(0, big), self.r(big * 0.1, big * 0.5)
                n = self.ri(3, 7)
                t0 = self.r(0, 2 * math.pi)
                pts = [(cx + rad * math.cos(t0 + 2 * math.pi * j / n), cy + rad * math.sin(t0 + 2 * math.pi * j / n))
                       for j in range(n)]
                d.polygon(pts, fill=colour())
            elif k < 0.65:  # a ring or an arc
                cx, cy, rad = self.r(0, big), self.r(0, big), self.r(20, big * 0.6)
                d.ellipse((cx - rad, cy - rad, cx + rad, cy + rad), outline=colour(), width=self.ri(2, 12))
            else:  # lettering
                font = ImageFont.truetype(self.fonts[self.ri(0, len(self.fonts))], self.ri(16, 120))
                word = WORDS[self.ri(0, len(WORDS))]
                d.text((self.r(-0.1, 0.8) * big, self.r(-0.05, 0.9) * big), word, fill=colour(), font=font)
        im = im.resize((size, size), Image.BOX)
        return torch.from_numpy(np.asarray(im).astype(np.float32) / 255).permute(2, 0, 1).contiguous()

    def picture(self, size: int) -> Tensor:
        if self.mosaic_share and self.r() < self.mosaic_share:
            return self.finish(mosaic(self, size))
        if self.texture_share and self.r() < self.texture_share:
            p = self.comp.fine_texture(size)
            return self.finish(self.drawn(p) if self.r() < 0.5 else p)
        k = self.r()
        if k < 0.6:
            p = self.photo(size)
        elif k < 0.72:
            p = self.comp.scene(size).clamp(0, 1)
        elif k < 0.8:
            p = self.comp.thin_lines(self.photo(size))
        else:
            p = self.photo(size) if self.r() < 0.7 else self.comp.sky(size).clamp(0, 1)
            p = self.drawn(p)
        return self.finish(p)

    def finish(self, p: Tensor) -> Tensor:
        """A scan's look: now and then grey, always a scan's softness, a
        gamma."""
        if self.r() < 0.1:  # greys: black-and-white film
            p = p.mean(0, keepdim=True).expand(3, -1, -1)
        p = gaussian_blur(p[None].clamp(0, 1), self.r(*SOFTNESS))[0]
        if self.r() < 0.15:
            p = gaussian_blur(p[None], self.r(1.0, 2.5))[0]
        return p.clamp(0, 1) ** self.r(0.8, 1.25)

    # holes

    def edge_sites(self, p: Tensor, n: int) -> np.ndarray:
        """n positions (y, x) drawn with probability growing with the
        picture's edge strength: the holes that matter cross its shapes."""
        g = p.mean(0).numpy()
        mag = np.hypot(ndi.sobel(g, 0), ndi.sobel(g, 1))
        w = (mag ** 1.5).ravel() + 1e-6
        idx = self.rng.choice(w.size, size=n, p=w / w.sum())
        return np.stack([idx // g.shape[1], idx % g.shape[1]], 1)

    def sprite(self) -> np.ndarray:
        a = self.alpha[self.ri(0, self.alpha.shape[0])].float().numpy()
        s = math.exp(self.r(math.log(0.3), math.log(2.0)))
        a = ndi.zoom(a, s, order=1)
        a = ndi.rotate(a, self.r(0, 360), order=1, reshape=True)
        m = a > self.r(0.15, 0.4)
        if self.r() < 0.5:
            m = m.T
        return m

    def stroke(self, size: int, at: Tuple[float, float]) -> np.ndarray:
        im = Image.new("L", (size, size), 0)
        d = ImageDraw.Draw(im)
        y, x = at
        pts = [(x, y)]
        ang = self.r(0, 2 * math.pi)
        for _ in range(self.ri(1, 5)):
            ang += self.r(-1.2, 1.2)
            step = self.r(10, 60)
            x, y = x + step * math.cos(ang), y + step * math.sin(ang)
            pts.append((x, y))
        d.line(pts, fill=255, width=self.ri(3, 16), joint="curve")
        return np.asarray(im) > 0

    def blob(self, size: int, at: Tuple[float, float]) -> np.ndarray:
        y, x = at
        rad = self.r(6, 40)
        yy, xx = np.mgrid[:size, :size].astype(np.float32)
        ang = self.r(0, math.pi)
        u = (xx - x) * math.cos(ang) + (yy - y) * math.sin(ang)
        v = -(xx - x) * math.sin(ang) + (yy - y) * math.cos(ang)
        e = (u / rad) ** 2 + (v / (rad * self.r(0.4, 1.0))) ** 2
        wob = ndi.zoom(self.rng.standard_normal((8, 8)), size / 8, order=1)[:size, :size]
        return e + 0.3 * wob < 1

    def hole(self, p: Tensor) -> np.ndarray:
        size = p.shape[-1]
        for _ in range(6):
            m = np.zeros((size, size), bool)
            n_spr = self.ri(1, 6)
            n_str = self.ri(1, 4) if self.r() < 0.4 else 0
            n_blob = self.ri(1, 3) if self.r() < self.blob_share else 0
            sites = self.edge_sites(p, n_spr + n_str + n_blob)
            for j in range(n_spr):
                s = self.sprite()
                if self.r() < 0.25:
                    y, x = self.ri(0, size), self.ri(0, size)
                else:
                    y, x = sites[j]
                y0, x0 = int(y) - s.shape[0] // 2, int(x) - s.shape[1] // 2
                ys, xs = slice(max(0, y0), min(size, y0 + s.shape[0])), slice(max(0, x0), min(size, x0 + s.shape[1]))
                m[ys, xs] |= s[ys.start - y0:ys.stop - y0, xs.start - x0:xs.stop - x0]
            for j in range(n_str):
                m |= self.stroke(size, sites[n_spr + j])
            for j in range(n_blob):
                m |= self.blob(size, sites[n_spr + n_str + j])
            # The repair grows its masks by a few pixels before filling.
            grow = self.ri(1, 4)
            m = ndi.binary_dilation(m, np.ones((3, 3), bool), iterations=grow)
            share = m.mean()
            if 0.002 < share <= MAX_HOLE:
                return m
        return m if m.mean() <= MAX_HOLE else np.zeros((size, size), bool) | self.blob(size, (size / 2, size / 2))

    def sample(self, size: int) -> Tuple[Tensor, Tensor, np.ndarray]:
        clean = self.picture(size)
        grainy = self.comp.grain(clean).clamp(0, 1)
        return grainy, clean, self.hole(clean)

    def batch(self, n: int, size: int) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
        xs, ys, ms = [], [], []
        for _ in range(n):
            x, y, m = self.sample(size)
            xs.append(x)
            ys.append(y)
            ms.append(m[None])
        q = lambda t: np.rint(torch.stack(t).numpy() * 255).astype(np.uint8)
        return q(xs), q(ys), np.stack(ms).astype(np.uint8)


def batch_seed(seed: int, index: int) -> int:
    return seed * 1_000_003 + index


def _worker(files: List[str], damage: str, sprites_per: int, seed: int, n: int, size: int, first: int, step: int,
            shares: Shares, queue) -> None:
    torch.set_num_threads(1)
    photos = [load_u8(f) for f in files]
    sprites, _ = load_sprites(damage, sprites_per, np.random.default_rng(0))
    painter = Painter(photos, sprites, seed, shares)
    index = first
    while True:
        painter.reseed(batch_seed(seed, index))
        queue.put(painter.batch(n, size))
        index += step


class Feed:
    """Batches from worker processes, each holding its share of the
    photos (so the photos' memory is not multiplied by the workers), taken
    in a fixed round."""

    def __init__(self, files: Sequence[str], damage: str, seed: int, n: int, size: int, workers: int,
                 start: int = 0, sprites_per: int = 400, shares: Shares = Shares()):
        import multiprocessing as mp
        ctx = mp.get_context("spawn")
        workers = max(1, workers)
        self.queues = [ctx.Queue(maxsize=3) for _ in range(workers)]
        self.procs = [ctx.Process(target=_worker, daemon=True,
                                  args=(list(files[k::workers]), damage, sprites_per, seed, n, size, start + k,
                                        workers, shares, self.queues[k]))
                      for k in range(workers)]
        for p in self.procs:
            p.start()
        self.k = start

    def next(self) -> Tuple[Tensor, Tensor, Tensor]:
        import queue
        k = self.k % len(self.queues)
        while True:
            try:
                x, y, m = self.queues[k].get(timeout=5)
                break
            except queue.Empty:
                if not self.procs[k].is_alive():
                    raise RuntimeError(f"picture-making worker {k} stopped (exit code {self.procs[k].exitcode})")
        self.k += 1
        f = lambda a: torch.from_numpy(a).float() / 255
        return f(x), f(y), torch.from_numpy(m).float()

    def close(self) -> None:
        for p in self.procs:
            p.terminate()
        for p in self.procs:
            p.join()
