"""Pictures made on the fly from one seed: photos, skies, textures and
scenes under film grain, with damage composited over them, its label and
its ignore map."""

import math
from typing import List, Tuple

import numpy as np
import scipy.ndimage as ndi
from skimage.draw import polygon
import torch
import torch.nn.functional as F
from torch import Tensor

from .constants import (BUSY_ZOOM, CATEGORIES, CLOUD_SHARE, DARK_GROUND, DOT_OPACITY, DOT_SIDE, DOT_WEIGHT, TILE,
                        FAINT, HOLDOUT_MIX, LABEL_CONTRAST, NEAR_BLACK_OPACITY, PHOTO_ZOOM, SCREEN_LABEL_SHARE,
                        SCREEN_WINDOW, SMALL_SCAN_ENLARGE,
                        SCAN_ANISOTROPIC_SHARE, SCAN_DAMAGE_BLUR, SCAN_DISC, SCAN_DISC_SHARE, SCAN_SHARP_SHARE,
                        SCAN_SIGMA, SPECK_SHARE, TEXTURE_PATCH_SHARE, TEXTURE_PHOTO_SHARE, TRAIN_MIX, VISIBLE_MIN,
                        LINE_CATEGORIES, BUSY_LINE_SHARE, BUSY_LINE_GREY, WEAVE_THREADS, PLAIN_DIRT_CATEGORIES,
                        PLAIN_DIRT_AREA, PLAIN_DIRT_BODY, PLAIN_DIRT_COUNT, PLAIN_DIRT_SOLID)
from . import prints
from .textures import FAMILIES, pixel_checks


def gaussian_kernel(sigma: float) -> Tensor:
    r = max(1, int(math.ceil(sigma * 3)))
    k = torch.arange(-r, r + 1, dtype=torch.float32)
    k = torch.exp(-(k * k) / (2 * sigma * sigma))
    return k / k.sum()


def gaussian_blur(x: Tensor, sigma: float, sigma_y: float = -1.0, pad: str = "replicate") -> Tensor:
    """x: N x C x H x W; sigma_y, where given, the spread down the columns
    (an anisotropic blur); `pad`, how the borders are extended."""
    sigma_y = sigma if sigma_y < 0 else sigma_y
    c = x.shape[1]
    if sigma >= 0.3:
        k = gaussian_kernel(sigma).to(x)
        r = k.numel() // 2
        x = F.conv2d(F.pad(x, (r, r, 0, 0), mode=pad), k.view(1, 1, 1, -1).repeat(c, 1, 1, 1), groups=c)
    if sigma_y >= 0.3:
        k = gaussian_kernel(sigma_y).to(x)
        r = k.numel() // 2
        x = F.conv2d(F.pad(x, (0, 0, r, r), mode=pad), k.view(1, 1, -1, 1).repeat(c, 1, 1, 1), groups=c)
    return x


def disc_blur(x: Tensor, radius: float) -> Tensor:
    """A defocused lens's blur: the mean over a disc of `radius` px, its
    rim pixels weighed by how much of them the disc covers."""
    r = int(math.ceil(radius))
    yy, xx = torch.meshgrid(torch.arange(-r, r + 1, dtype=torch.float32),
                            torch.arange(-r, r + 1, dtype=torch.float32), indexing="ij")
    k = (radius + 0.5 - (yy * yy + xx * xx).sqrt()).clamp(0, 1)
    k = k / k.sum()
    c = x.shape[1]
    return F.conv2d(F.pad(x, (r, r, r, r), mode="replicate"), k[None, None].repeat(c, 1, 1, 1), groups=c)


def as_float(p: Tensor) -> Tensor:
    """Photos are kept as bytes (hundreds of them, shared with every
    picture-making process) and made floats one crop at a time."""
    return p.float() * (1.0 / 255.0) if p.dtype == torch.uint8 else p


def lowfreq(g: torch.Generator, n: int, ch: int, size: int, cells: int) -> Tensor:
    z = torch.rand(n, ch, cells, cells, generator=g)
    return F.interpolate(z, size=(size, size), mode="bicubic", align_corners=False).clamp(0, 1)


def object_weights(y: np.ndarray) -> np.ndarray:
    """Per labelled pixel one over its damage object's pixel count (8-connected
    within its crop), 0 elsewhere: summed over an object, 1, so an object
    term built on it counts a speck of ten pixels as much as a hair of a
    thousand."""
    out = np.zeros_like(y, dtype=np.float32)
    for i in range(y.shape[0]):
        lab, n = ndi.label(y[i, 0] > 0.5, structure=np.ones((3, 3)))
        if n:
            sizes = np.bincount(lab.ravel())
            inv = np.where(sizes > 0, 1.0 / np.maximum(sizes, 1), 0.0)
            inv[0] = 0.0
            out[i, 0] = inv[lab]
    return out


def moves_screen(before: Tensor, after: Tensor) -> Tensor:
    """Where damage over a fine screen moved the screen's local mean by more
    than SCREEN_LABEL_SHARE of the screen's own swing there: a smut that
    darkens the screen's light dots by a little is still the screen's shade,
    and labelled so it taught the net to take the screen's shading for smut."""
    k = SCREEN_WINDOW
    mb = F.avg_pool2d(before[None], k, 1, k // 2, count_include_pad=False)[0]
    ma = F.avg_pool2d(after[None], k, 1, k // 2, count_include_pad=False)[0]
    shift = (ma - mb).abs().amax(0, keepdim=True)
    lum = before.mean(0, keepdim=True)[None]
    swing = (F.max_pool2d(lum, k, 1, k // 2) + F.max_pool2d(-lum, k, 1, k // 2))[0]
    return shift > SCREEN_LABEL_SHARE * swing


def dirt_bodies(alpha: Tensor) -> Tuple[Tensor, Tensor]:
    """The solid bodies of dirt sprites (n x S x S cover): each sprite's
    largest part over half cover with its soft edge (the cover within 2 px
    of it), the speckle round it dropped, for the sprites whose body holds
    PLAIN_DIRT_BODY px or more; and each body's size over half cover."""
    planes, bodies = [], []
    for a in alpha.float().numpy():
        lab, n = ndi.label(a > 0.5)
        if n == 0:
            continue
        sizes = ndi.sum(np.ones_like(a), lab, range(1, n + 1))
        body = lab == 1 + int(np.argmax(sizes))
        if body.sum() < PLAIN_DIRT_BODY:
            continue
        planes.append(torch.from_numpy(a * ndi.binary_dilation(body, iterations=2)).to(alpha.dtype))
        bodies.append(float(body.sum()))
    if not planes:
        return torch.zeros(0, *alpha.shape[1:], dtype=alpha.dtype), torch.zeros(0)
    return torch.stack(planes), torch.tensor(bodies)


class Composer:
    """Makes (damaged picture, damage label, ignore map, clean picture).

    A damage object is labelled only where it moved the picture clearly
    beyond the grain (more than LABEL_CONTRAST and more than one grain
    standard deviation); an object that nowhere stands out of the grain
    (peak below VISIBLE_MIN + 2.5 grain deviations) is not asked for at all:
    it goes to the ignore map with the faint rims of the labelled ones, where
    the loss and the measurements look at neither answer."""

    def __init__(self, photos: List[Tensor], sprites: Tuple[Tensor, Tensor], seed: int, film: bool = True,
                 holdout: bool = False, mix: Tuple[float, ...] = TRAIN_MIX, specks: bool = False,
                 texture_photos: List[Tensor] = ()):
        self.photos = photos
        self.texture_photos = list(texture_photos)
        # Set by the validation split's categories: the kind of picture
        # ("photo", "sky", "texture" or "" for the mix), whether it is a
        # negative (None: as drawn) and the share of bright damage.
        self.kind = ""
        self.negative = None
        self.bright_share = 0.3
        # Damage laid near-black (or near-white when bright) at 55-100 %
        # opacity: the dust and hairs of a real scan, not the grey mix.
        self.near_black = False
        # Settling adds crisp round specks (pinholes, dust seen in focus) and
        # crisp lines on the pixel grid, so that learning the stars, grain
        # blips and edges it looks hardest at does not also unlearn small
        # round damage and scratches.
        self.specks = specks
        # Fine-tuning's additions (all off unless set): the share of
        # pictures that get thin bright lines of the picture (filaments,
        # specular highlights, grass blades against the sky) drawn under the
        # grain, the share of damage objects laid in a mid grey, and whether
        # batches carry each damage object's weight for the object term.
        self.line_share = 0.0
        self.grey_share = 0.0
        self.objects = False
        # Pictures drawn soft as a scan shows them (see scan_softness); off
        # for the validation categories measured before, which keep their
        # pictures as they were.
        self.scan = False
        # The share of texture pictures left sharp when drawn as scans.
        self.sharp_textures = 0.0
        # The share of texture-family pictures that are a printed screen or
        # dot array two to three and a half pixels apart, or a screen at the
        # pixel, left sharp: a scan resolves a fine print's screen, and dark
        # smut on one is damage.
        self.fine_screens = 0.0
        self.fine_drawn = False
        # The share of texture-family pictures that are cloth in focus, its
        # threads as wide as dust (WEAVE_THREADS), left sharp: a fine-tune
        # that lays thin grey damage on sharp busy ground otherwise learns
        # that a weave's dark dips are hairs.
        self.sharp_weaves = 0.0
        # The harder cases of the scan2 mix (all off unless set): the share
        # of pictures that are a plain ground of any tone holding a few
        # solid dots (the commonest dust of all, each dot's pixels weighed
        # DOT_WEIGHT times in the loss); of photos, the share drawn as a
        # small scan enlarged and the share darkened to a dark ground; of
        # dark damage objects, the share laid near-black; and whether damage
        # over a fine screen is labelled only where it moves the screen's
        # local mean (screen_labels).
        self.dot_share = 0.0
        self.small_share = 0.0
        self.dark_share = 0.0
        self.near_black_share = 0.0
        self.screen_labels = False
        # A settling's share of photos that are a crop of one of the busiest
        # training photos (busy_photos) at its own pixel or a little
        # enlarged, left as sharp as the photo holds it: window bars,
        # railings, leaves and crowds that the scan-soft photos rarely show.
        self.busy_share = 0.0
        self.busy_photos = ()
        # A fine-tune's busy lines: on those busy crops half the damage is
        # hairs and scratches laid in a mid grey, the damage that hides best
        # among window bars and railings (line_sprites: the sprites of hairs
        # and scratches, found once).
        self.busy_lines = False
        self.lines_drawn = False
        self.line_sprites = torch.nonzero(torch.isin(
            sprites[1], torch.tensor([CATEGORIES.index(c) for c in LINE_CATEGORIES]))).flatten()
        # The share of damaged pictures that also get plain dirt: a few
        # blots of dirt as opaque and as sharp as the scanner saw them,
        # near-black (or near-white), their pixels weighed DOT_WEIGHT, over
        # whatever the picture holds. Nets taught the sprites at any tone and
        # blur took a black blot on leaf litter or a machine for picture (an
        # answer of 0.02-0.2 to blots 120 levels off their ground), the very
        # damage a person sees first.
        self.plain_dirt_share = 0.0
        dirt = torch.nonzero(torch.isin(
            sprites[1], torch.tensor([CATEGORIES.index(c) for c in PLAIN_DIRT_CATEGORIES]))).flatten()
        self.dirt_index = dirt
        self.dirt_planes = self.dirt_bodies = None  # found on first use
        self.dots_pending = False
        # A settling's or fine-tune's share of pictures that are a plain
        # ground holding one to three hairs or scratches, each pixel weighed
        # DOT_WEIGHT: a net taught that busy ground's thin lines are picture
        # learnt to pass a white scratch across a blue sky, a hair on a grey
        # wall, as picture.
        self.lone_line_share = 0.0
        self.lines_pending = False
        # The damage of old prints and of finer scans (all off unless set):
        # the share of pictures that are positive prints whose damage is
        # mostly white (specks, flecks, crack networks and crazing, mixed
        # with dark); the share of pictures that are a whole small photo at
        # its own pixel (a print of a few hundred pixels, faces and figures
        # small in it), the rest of the crop past its edge; the share of
        # damaged pictures that also get large solid blots; and the share of
        # samples drawn at a fraction of their size and enlarged with their
        # grain and damage, as a scan at several times the resolution shows
        # the same film.
        self.prints_share = 0.0
        # Of the finer scans, the share whose damage is laid after the
        # picture is enlarged, as sharp as the scanner at its own pixel: the
        # dust on the film is in focus, the picture's detail is softer than
        # the pixel (the main case of a scan at scanner resolution).
        self.crisp_finer = 0.0
        self.small_picture_share = 0.0
        self.blot_share = 0.0
        self.finer_share = 0.0
        self.print_pending = False
        # The share of pictures that get straight lines of the picture along
        # the frame (poles, window rows), and, apart, the share of damaged
        # ones that get scratches through the whole crop along it
        # (straight.py).
        self.straight_share = 0.0
        # The share of damaged pictures that also get hairs and fibres drawn
        # crisp as a scan in focus shows them (hairs.py).
        self.hair_share = 0.0
        # The share of pictures (prints among them) that get bare trees'
        # branches drawn into them before their grain (hairs.py).
        self.branch_share = 0.0
        # Whether a print's crack networks and crazing weigh DOT_WEIGHT in the
        # loss, as drawn hairs do (training pictures only).
        self.heavy_cracks = False
        self.valid = None  # (rows, columns) of the picture inside the crop, when it ends before the crop does
        self.in_finer = False
        self.on_screen = False
        self.soft_drawn = False
        # What the last sample was drawn as, for a miner that asks only
        # prints and finer scans for their misses.
        self.drew_print = False
        self.drew_finer = False
        self.heavy = None
        # The validation split keeps the plain mixture of photos, skies and
        # smooth shapes: the textures and scenes are made for training and
        # would flatter the measurements.
        self.holdout = holdout
        self.mix = HOLDOUT_MIX if holdout else mix
        self.alpha, self.cat = sprites
        self.g = torch.Generator().manual_seed(seed)
        self.film = film
        self.grain_std = 0.0

    def r(self, lo: float = 0.0, hi: float = 1.0) -> float:
        return lo + (hi - lo) * float(torch.rand(1, generator=self.g))

    def ri(self, lo: int, hi: int) -> int:
        return int(torch.randint(lo, hi, (1,), generator=self.g))

    def photo(self, size: int) -> Tensor:
        if self.busy_share and self.busy_photos and not self.holdout and self.r() < self.busy_share:
            p = self.own_pixel(self.busy_photos[self.ri(0, len(self.busy_photos))], size, self.r(1.0, 2.0))
            self.soft_drawn = True  # as sharp as the photo holds it
            self.lines_drawn = self.busy_lines and len(self.line_sprites) > 0
            return p
        ph = self.photos[self.ri(0, len(self.photos))]
        if not self.holdout:
            if self.small_share and self.r() < self.small_share:
                p = self.small_scan(ph, size)
                self.soft_drawn = True  # soft as a small scan is; no lens blur again
            else:
                p = self.training_photo(ph, size)
            if self.dark_share and self.r() < self.dark_share:
                p = p * self.r(*DARK_GROUND)
            return p
        ph = as_float(ph)
        # The validation split keeps the draws it was first made with, so
        # that its figures stay comparable from run to run.
        s = self.r(0.6, 2.5) * size / min(ph.shape[1:])
        s = max(s, size / min(ph.shape[1:]) * 1.0)
        h, w = int(ph.shape[1] * s) + 1, int(ph.shape[2] * s) + 1
        # Antialiased, as a scanner's optics are: aliased reductions sparkle
        # with single-pixel dots no film shows.
        p = F.interpolate(ph[None], size=(h, w), mode="bilinear", align_corners=False, antialias=s < 1)[0]
        y, x = self.ri(0, h - size + 1), self.ri(0, w - size + 1)
        p = p[:, y:y + size, x:x + size]
        if self.r() < 0.3:
            p = p.flip(2)
        return p

    def training_photo(self, ph: Tensor, size: int) -> Tensor:
        """A crop of ph at a magnification drawn against the photo's own
        pixels, not against the crop: a scan shows picture detail from
        reduced to enlarged several times (soft, its noise and compression
        blown up into blobs), and the crop's size must not decide which."""
        h, w = ph.shape[1:]
        fit = size / min(h, w)  # smallest magnification the crop fits in
        s = max(fit, math.exp(self.r(math.log(PHOTO_ZOOM[0]), math.log(PHOTO_ZOOM[1]))))
        src = min(h, w, math.ceil(size / s) + 2)
        y, x = self.ri(0, h - src + 1), self.ri(0, w - src + 1)
        out = max(size, round(src * s))
        # Antialiased, as a scanner's optics are: aliased reductions sparkle
        # with single-pixel dots no film shows.
        p = F.interpolate(as_float(ph[None, :, y:y + src, x:x + src]), size=(out, out), mode="bilinear",
                          align_corners=False, antialias=s < 1)[0, :, :size, :size]
        if self.r() < 0.3:
            p = p.flip(2)
        if self.r() < 0.3:
            p = p.transpose(1, 2)
        if self.r() < 0.3:  # other colours of the same detail
            p = p[torch.randperm(3, generator=self.g)]
        return p.contiguous()

    def sky(self, size: int) -> Tensor:
        """A gradient with soft clouds."""
        a = torch.rand(3, 1, 1, generator=self.g)
        b = torch.rand(3, 1, 1, generator=self.g)
        ramp = torch.linspace(0, 1, size).view(1, size, 1) if self.r() < 0.5 else \
            torch.linspace(0, 1, size).view(1, 1, size)
        p = a + (b - a) * ramp + (lowfreq(self.g, 1, 1, size, self.ri(2, 8))[0] - 0.5) * self.r(0, 0.3)
        return p.expand(3, size, size).clone()

    def fractal(self, channels: int, size: int, slope: float, finest: int) -> Tensor:
        """Octaves of smooth noise from a few cells across down to features
        of `finest` pixels, each octave `slope` times as strong as the last."""
        f = torch.zeros(1, channels, size, size)
        amp, cells = 1.0, self.ri(2, 5)
        while cells <= size // finest:
            f += (lowfreq(self.g, 1, channels, size, cells) - 0.5) * amp
            amp *= slope
            cells *= 2
        return f

    def clouds(self, p: Tensor) -> Tensor:
        """Heaped clouds over the sky p: fractal noise cut at a soft level,
        so their rims break into bright lumps of a few to tens of pixels,
        the picture detail most like bright dust on a negative."""
        g, size = self.g, p.shape[-1]
        f = self.fractal(1, size, self.r(0.45, 0.7), 8)
        f = (f - f.mean()) / (f.std() + 1e-6)
        cover = ((f - self.r(-0.8, 1.2)) / self.r(0.15, 0.6)).sigmoid()
        cover = gaussian_blur(cover, self.r(0.5, 2.0))[0]
        # Lit tops, grey bellies: the shade follows the cloud's own noise.
        shade = 1.0 - self.r(0, 0.45) * (1 - (f[0] / 2).sigmoid()) * 2
        white = self.r(0.8, 1.0) + (torch.rand(3, 1, 1, generator=g) - 0.5) * 0.08
        if self.r() < 0.3:
            p = p * 0.6 + torch.tensor([0.25, 0.45, 0.85]).view(3, 1, 1) * 0.4  # a blue sky behind them
        return p * (1 - cover) + (white * shade).clamp(0, 1) * cover

    def texture(self, size: int) -> Tensor:
        """Dense picture detail that is neither speck- nor hair-shaped:
        fractal noise (foliage, rock, cloth seen from afar) or woven and
        printed patterns, their features at least six pixels across."""
        g = self.g
        if self.r() < 0.6:
            p = self.fractal(3, size, self.r(0.5, 0.9), 6)[0]
            grey = p.mean(0, keepdim=True)
            p = grey + (p - grey) * self.r(0, 1)
            p = 0.5 + p / (p.std() + 1e-6) * self.r(0.05, 0.25)
        else:
            period = self.r(6, 40)
            ang = self.r(0, math.pi)
            yy, xx = torch.meshgrid(torch.arange(size, dtype=torch.float32),
                                    torch.arange(size, dtype=torch.float32), indexing="ij")
            warp = (lowfreq(g, 1, 1, size, self.ri(2, 6))[0, 0] - 0.5) * self.r(0, 2 * period)
            u = (xx * math.cos(ang) + yy * math.sin(ang) + warp) * (2 * math.pi / period)
            w = torch.sin(u)
            if self.r() < 0.5:  # weave / checks
                v = (-xx * math.sin(ang) + yy * math.cos(ang)) * (2 * math.pi / (period * self.r(0.5, 2)))
                w = w * torch.sin(v)
            if self.r() < 0.5:
                w = torch.tanh(w * self.r(2, 8))
            a, b = torch.rand(3, 1, 1, generator=g), torch.rand(3, 1, 1, generator=g)
            p = a + (b - a) * (0.5 + 0.5 * w)
            p = gaussian_blur(p[None], self.r(0, 1.5))[0]
        return p

    def fine_texture(self, size: int) -> Tensor:
        """One of the texture families, or a photographed texture, at any
        scale and contrast; now and then laid into part of a photo or sky
        under a soft edge."""
        if self.sharp_weaves and self.r() < self.sharp_weaves:
            p = FAMILIES["weave"](self, size, period=self.r(*WEAVE_THREADS))
            self.soft_drawn = True  # cloth in focus: no scan softness
        elif self.fine_screens and self.r() < self.fine_screens:
            period = self.r(2.0, 3.5)
            pick = self.r()
            if pick < 0.35:
                p = FAMILIES["halftone"](self, size, self.photo if self.photos and self.r() < 0.7 else self.texture,
                                         period=period)
            elif pick < 0.7:
                p = FAMILIES["dots"](self, size, period=period)
            else:
                p = pixel_checks(self, size)
            self.fine_drawn = True
        elif self.texture_photos and self.r() < TEXTURE_PHOTO_SHARE:
            p = self.texture_photo(size)
        else:
            names = sorted(FAMILIES)
            name = names[self.ri(0, len(names))]
            if name == "halftone":
                p = FAMILIES[name](self, size, self.photo if self.photos and self.r() < 0.7 else self.texture)
            else:
                p = FAMILIES[name](self, size)
        p = p.clamp(0, 1)
        if self.r() < TEXTURE_PATCH_SHARE:
            ground = self.photo(size) if self.photos and self.r() < 0.6 else self.sky(size)
            m = lowfreq(self.g, 1, 1, size, self.ri(2, 5))
            m = ((m - self.r(0.3, 0.7)) / self.r(0.01, 0.1)).sigmoid()
            m = gaussian_blur(m, self.r(0.5, 3.0))[0]
            p = ground * (1 - m) + p * m
        return p

    def texture_photo(self, size: int) -> Tensor:
        """A photographed texture, repeated where it is smaller than the
        crop (its edges wrap, being made to tile), turned, mirrored and
        magnified 0.5 to 4 times."""
        t = self.texture_photos[self.ri(0, len(self.texture_photos))]
        s = math.exp(self.r(math.log(0.5), math.log(4.0)))
        need = math.ceil(size / s) + 2
        reps = (math.ceil(need / t.shape[1]) + 1, math.ceil(need / t.shape[2]) + 1)
        big = t.repeat(1, *reps)
        y, x = self.ri(0, big.shape[1] - need + 1), self.ri(0, big.shape[2] - need + 1)
        crop = as_float(big[:, y:y + need, x:x + need])
        out = max(size, round(need * s))
        p = F.interpolate(crop[None], size=(out, out), mode="bilinear", align_corners=False, antialias=s < 1)[0]
        p = p[:, :size, :size]
        if self.r() < 0.5:
            p = p.flip(2)
        if self.r() < 0.5:
            p = p.transpose(1, 2)
        if self.r() < 0.3:
            p = p[torch.randperm(3, generator=self.g)]
        if self.r() < 0.5:  # their contrast, stretched or flattened
            mean = p.mean((1, 2), keepdim=True)
            p = mean + (p - mean) * math.exp(self.r(math.log(0.5), math.log(3.0)))
        return p.contiguous()

    def scene(self, size: int) -> Tensor:
        """Solid man-made shapes (buildings, rockets, signs, poles at least
        twenty pixels wide) over a sky, a texture or a photo: straight-edged,
        shaded and textured, standing out of a flat background the way
        large damage does."""
        k = self.r()
        p = self.sky(size) if k < 0.6 else self.texture(size) if k < 0.8 else self.photo(size)
        for _ in range(self.ri(1, 7)):
            cx, cy = self.r(0, size), self.r(0, size)
            wdt = self.r(20, size * 0.6)
            ang = self.r(0, math.pi) if self.r() < 0.5 else self.ri(0, 2) * math.pi / 2
            # No needles or slivers: those would be scratches drawn as picture.
            if self.r() < 0.5:  # rectangle, up to a tall tower
                hgt = wdt * math.exp(self.r(0, math.log(12)))
                pts = [(-1, -1), (1, -1), (1, 1), (-1, 1)]
            else:  # near-regular convex polygon, larger than the dark spots of damage
                wdt = max(wdt, self.r(40, 80))
                hgt = wdt * self.r(1, 2)
                nv = self.ri(4, 9)
                t0 = self.r(0, 2 * math.pi)
                th = [t0 + 2 * math.pi * (j + self.r(-0.25, 0.25)) / nv for j in range(nv)]
                pts = [(math.cos(t), math.sin(t)) for t in th]
            cs, sn = math.cos(ang), math.sin(ang)
            xs = [cx + (u * wdt / 2) * cs - (v * hgt / 2) * sn for u, v in pts]
            ys = [cy + (u * wdt / 2) * sn + (v * hgt / 2) * cs for u, v in pts]
            rr, cc = polygon(np.array(ys), np.array(xs), (size, size))
            if rr.size == 0:
                continue
            m = torch.zeros(1, 1, size, size)
            m[0, 0, torch.from_numpy(rr).long(), torch.from_numpy(cc).long()] = 1
            m = gaussian_blur(m, self.r(0, 1.2))[0]
            base = torch.rand(3, 1, 1, generator=self.g)
            if self.r() < 0.5:
                base = base.mean(0, keepdim=True).expand(3, 1, 1) * self.r(0, 0.4)  # dark body
            fill = base + (lowfreq(self.g, 1, 1, size, self.ri(2, 6))[0] - 0.5) * self.r(0, 0.4)
            ramp = torch.linspace(-0.5, 0.5, size)
            fill = fill + (ramp.view(1, 1, size) if self.r() < 0.5 else ramp.view(1, size, 1)) * self.r(0, 0.4)
            if self.r() < 0.4:
                fill = fill + (self.texture(size) - 0.5) * self.r(0.2, 1.0)
            p = p * (1 - m) + fill * m
        return p

    def picture(self, size: int) -> Tensor:
        self.lines_drawn = False
        self.print_pending = False
        if self.kind:
            return self.category_picture(size)
        if self.dot_share and self.r() < self.dot_share:
            self.dots_pending = True
            return self.plain_ground(size)
        if self.lone_line_share and len(self.line_sprites) and self.r() < self.lone_line_share:
            self.lines_pending = True
            return self.plain_ground(size)
        if self.prints_share and self.photos and self.r() < self.prints_share:
            self.print_pending = True
            return self.print_picture(self.with_branches(self.photo(size) if self.r() < 0.85 else self.sky(size)))
        if self.small_picture_share and self.photos and self.r() < self.small_picture_share:
            self.print_pending = self.r() < 0.5
            return self.small_picture(size)
        g = self.g
        kind = self.r()
        bounds = self.mix
        texture = bounds[2] <= kind < bounds[4]
        if kind < bounds[0] and self.photos:
            # Training draws only, so the validation pictures stay as they were.
            if not self.holdout and self.r() < CLOUD_SHARE:
                p = self.clouds(self.sky(size))
            else:
                p = self.photo(size)
        elif kind < bounds[1]:
            p = self.sky(size)
        elif kind < bounds[2]:
            # smooth shapes: blurred random blobs and edges
            p = lowfreq(g, 1, 3, size, self.ri(2, 10))[0]
            grey = p.mean(0, keepdim=True)
            p = grey + (p - grey) * self.r(0, 0.8)
            if self.r() < 0.5:
                p = (p > 0.5).float() * self.r(0.3, 1) + p * 0.3
                p = gaussian_blur(p[None], self.r(0.5, 4))[0]
        elif kind < bounds[3]:
            p = self.texture(size)
        elif kind < bounds[4]:
            p = self.fine_texture(size)
        else:
            p = self.scene(size)
        p = p.clamp(0, 1)
        # hard negatives that belong to the picture (drawn before the grain,
        # so the grain runs over them as it does over real picture detail)
        if self.r() < 0.35:  # stars / catchlights / glints
            n = self.ri(1, 40)
            yy, xx = torch.meshgrid(torch.arange(size, dtype=torch.float32),
                                    torch.arange(size, dtype=torch.float32), indexing="ij")
            dark = self.r() < 0.5
            if dark:
                p = p * self.r(0.05, 0.5)
            for _ in range(n):
                cx, cy = self.r(0, size), self.r(0, size)
                rad = self.r(0.6, 4.0)
                spot = torch.exp(-((xx - cx) ** 2 + (yy - cy) ** 2) / (2 * rad * rad))
                p = torch.maximum(p, spot * self.r(0.5, 1.0))
        if self.line_share and self.r() < self.line_share:
            p = self.thin_lines(p)
        p = self.with_branches(p)
        if self.straight_share and self.r() < self.straight_share:
            from . import straight  # it draws with this file's blurs
            p = straight.picture_lines(self, p)
        if self.r() < 0.2:  # frame edge with a clear or black rebate
            v = 0.0 if self.r() < 0.6 else self.r(0.85, 1.0)
            pos = self.ri(size // 8, size - size // 8)
            m = torch.zeros(1, size, size)
            if self.r() < 0.5:
                m[:, :, :pos] = 1
            else:
                m[:, :pos, :] = 1
            m = gaussian_blur(m[None], self.r(0.3, 1.5))[0]
            p = p * (1 - m) + v * m
        if self.scan:
            fine, self.fine_drawn = self.fine_drawn, False
            self.on_screen = fine
            soft, self.soft_drawn = self.soft_drawn, False
            if soft:
                pass
            elif not (texture and (fine or self.sharp_textures and self.r() < self.sharp_textures)):
                p = self.scan_softness(p)
        elif self.r() < 0.4:  # soft picture
            p = gaussian_blur(p[None], self.r(0.5, 2.5))[0]
        negative = self.r() < 0.25 if self.negative is None else self.negative
        if negative:  # negative-film look: inverted
            p = 1 - p
        # tone
        gamma = self.r(0.6, 1.6)
        p = p.clamp(0, 1) ** gamma
        return p

    def print_picture(self, p: Tensor) -> Tensor:
        """p as a positive print scans: soft as a scan is, now and then grey
        or toned sepia and its contrast lowered, never inverted."""
        p = p.clamp(0, 1)
        if self.scan:
            p = self.scan_softness(p)
        if self.r() < 0.5:
            grey = (p * torch.tensor([0.299, 0.587, 0.114]).view(3, 1, 1)).sum(0, keepdim=True)
            tone = torch.tensor([1.0, 0.9, 0.72]).view(3, 1, 1) if self.r() < 0.5 else torch.ones(3, 1, 1)
            p = grey * tone
        if self.r() < 0.4:
            lo, hi = self.r(0.0, 0.15), self.r(0.8, 1.0)
            p = lo + (hi - lo) * p
        return p.clamp(0, 1) ** self.r(0.7, 1.4)

    def small_picture(self, size: int) -> Tensor:
        """A whole photo brought down to a print of 256-800 px on its long
        side, at that pixel, with the crop's rest past its edge (self.valid):
        faces, bows and lettering a few pixels across, which a net that saw
        them only large takes for blots."""
        ph = self.photos[self.ri(0, len(self.photos))]
        h, w = ph.shape[1:]
        s = self.r(256, 800) / max(h, w)
        dh, dw = max(8, round(h * s)), max(8, round(w * s))
        p = F.interpolate(as_float(ph[None]), size=(dh, dw), mode="bilinear", antialias=True, align_corners=False)[0]
        y, x = self.ri(0, max(1, dh - size + 1)), self.ri(0, max(1, dw - size + 1))
        p = p[:, y:y + size, x:x + size]
        flipped = self.r() < 0.3
        if flipped:
            p = p.flip(2)
        # Where the photo's pixels went, for the validation's face boxes.
        self.small_geometry = (s, y, x, flipped, p.shape[1], p.shape[2])
        canvas = p.mean((1, 2), keepdim=True).expand(3, size, size).clone()
        canvas[:, :p.shape[1], :p.shape[2]] = p
        self.valid = (p.shape[1], p.shape[2]) if p.shape[1] < size or p.shape[2] < size else None
        self.soft_drawn = True  # as soft as the small print holds it
        return self.print_picture(canvas) if self.r() < 0.7 else canvas.clamp(0, 1)

    def print_damage(self, p: Tensor, label: Tensor, ignore: Tensor, val: bool = False) -> Tensor:
        """A print's damage over p: sprites, most of them white, and now and
        then a crack network, crazing, a field of white specks and large
        blots (added to label and ignore in place)."""
        rng = np.random.default_rng(int(torch.randint(0, 2 ** 62, (1,), generator=self.g)))
        size = p.shape[-1]
        kept = self.bright_share
        self.bright_share = 0.7
        try:
            n = self.ri(2, 10)
            if val and size > TILE:  # as much damage per megapixel on pictures of a scan's size
                n = round(n * (size / TILE) ** 2)
            p = self.lay_sprites(p, torch.randint(0, self.alpha.shape[0], (n,), generator=self.g), [False] * n, label,
                                 ignore)
        finally:
            self.bright_share = kept

        def white() -> Tensor:
            return torch.full((3, 1, 1), self.r(0.85, 1.0)) if self.r() < 0.8 else torch.full((3, 1, 1),
                                                                                            self.r(0.0, 0.2))
        before = label.clone() if self.heavy_cracks and not self.holdout else None
        if self.r() < 0.55:
            p = self.composite(p, prints.crack_network(rng, size), label, ignore, op=self.r(0.5, 1.0), col=white())
        if self.r() < 0.15:
            p = self.composite(p, prints.crazing(rng, size), label, ignore, op=self.r(0.5, 1.0), col=white())
        if before is not None:
            # A crack is a long thin line as a hair is, and the picture's own
            # lines outnumber it as they do a hair.
            self.weigh_heavy_since(before, label)
        if self.r() < 0.5:
            p = self.composite(p, prints.speck_field(rng, size), label, ignore, op=self.r(0.6, 1.0), col=white())
        if self.r() < 0.3:
            p = self.lay_blots(p, rng, label, ignore)
        return p

    def lay_blots(self, p: Tensor, rng: np.random.Generator, label: Tensor, ignore: Tensor) -> Tensor:
        """Large solid blots, dark or white, over p."""
        col = torch.full((3, 1, 1), self.r(0.85, 1.0) if self.r() < self.bright_share else self.r(0.0, 0.2))
        if self.r() < 0.2:  # tinted
            col = (col + torch.rand(3, 1, 1, generator=self.g) * 0.3).clamp(0, 1)
        return self.composite(p, prints.blots(rng, p.shape[-1]), label, ignore, op=self.r(0.7, 1.0), col=col)

    def plain_ground(self, size: int) -> Tensor:
        """A plain ground of any tone, dark to light, grey or coloured, with
        at most a gentle shading: sky, wall, skin or a print's border, where
        a solid dot can only be dust."""
        tone = self.r(0.06, 0.95)
        tint = (torch.rand(3, 1, 1, generator=self.g) - 0.5) * self.r(0, 0.5)
        p = (tone + tint * min(tone, 1 - tone) * 2).clamp(0, 1).expand(3, size, size)
        shade = (lowfreq(self.g, 1, 1, size, self.ri(2, 5))[0] - 0.5) * self.r(0, 0.08)
        return (p + shade).clamp(0, 1)

    def scan_softness(self, p: Tensor) -> Tensor:
        """The picture as the film held it when the scanner saw it: the
        camera lens's and the emulsion's blur (now and then a defocus disc,
        now and then wider one way: a tilted or moving camera), all at the
        scan's pixel. A share is left sharp, as small scans are."""
        if self.r() < SCAN_SHARP_SHARE:
            return p
        x = p[None]
        if self.r() < SCAN_DISC_SHARE:
            x = disc_blur(x, self.r(*SCAN_DISC))
        sigma = math.exp(self.r(math.log(SCAN_SIGMA[0]), math.log(SCAN_SIGMA[1])))
        sigma_y = sigma
        if self.r() < SCAN_ANISOTROPIC_SHARE:
            sigma_y = sigma * math.exp(self.r(math.log(0.4), math.log(2.5)))
        if self.r() < 0.5:
            sigma, sigma_y = sigma_y, sigma
        return gaussian_blur(x, sigma, sigma_y)[0]

    def with_branches(self, p: Tensor) -> Tensor:
        """p, in branch_share of the training pictures with bare branches
        drawn into it."""
        if self.branch_share and not self.holdout and self.r() < self.branch_share:
            from . import hairs  # it draws with this file's blurs
            return hairs.bare_branches(self, p.clamp(0, 1))
        return p

    def thin_lines(self, p: Tensor) -> Tensor:
        """Thin lines that belong to the picture, the detail a hair is most
        easily taken for: lit filaments and wires (long bright curves a
        pixel or two wide), specular highlights along a rim (short bright
        arcs), and grass blades against the sky (tapering, dark or bright,
        rising in tufts from the bottom). Drawn in focus, before the grain."""
        size = p.shape[-1]
        ink = torch.zeros(1, 1, size, size)
        tone = torch.zeros(1, 1, size, size)
        t = torch.linspace(0, 1, 4 * size)

        def stroke(x0, y0, x1, y1, cx, cy, width, level, taper):
            # A quadratic curve splatted every quarter pixel, then widened by
            # a blur: its peak is the line's level over its whole length
            # (tapering towards its end when asked).
            n = int(max(8, 4 * math.hypot(x1 - x0, y1 - y0)))
            u = t[:n] if n <= t.numel() else torch.linspace(0, 1, n)
            u = u / u[-1]
            xs = (1 - u) ** 2 * x0 + 2 * (1 - u) * u * cx + u ** 2 * x1
            ys = (1 - u) ** 2 * y0 + 2 * (1 - u) * u * cy + u ** 2 * y1
            amp = (1 - u * 0.9) if taper else torch.ones_like(u)
            keep = (xs >= 0) & (xs < size) & (ys >= 0) & (ys < size)
            m = torch.zeros(size * size)
            m.index_put_(((ys[keep].long() * size + xs[keep].long()),), amp[keep], accumulate=False)
            m = gaussian_blur(m.view(1, 1, size, size), width / 2.355)
            m = m / m.max().clamp(min=1e-6)
            ink.copy_(torch.maximum(ink, m))
            tone.copy_(torch.where(m > 0.02, torch.full_like(tone, level), tone))

        for _ in range(self.ri(1, 7)):
            kind = self.r()
            level = self.r(0.75, 1.0) if kind < 0.7 or self.r() < 0.5 else self.r(0.0, 0.2)
            if kind < 0.4:  # filament or wire across the frame
                x0, y0, x1, y1 = (self.r(0, size) for _ in range(4))
                cx, cy = self.r(0, size), self.r(0, size)
                stroke(x0, y0, x1, y1, cx, cy, self.r(0.6, 2.0), level, False)
            elif kind < 0.6:  # specular highlight along a rim
                x0, y0 = self.r(0, size), self.r(0, size)
                ang, length = self.r(0, 2 * math.pi), self.r(10, 80)
                x1, y1 = x0 + length * math.cos(ang), y0 + length * math.sin(ang)
                bend = self.r(-0.4, 0.4) * length
                cx, cy = (x0 + x1) / 2 - bend * math.sin(ang), (y0 + y1) / 2 + bend * math.cos(ang)
                stroke(x0, y0, x1, y1, cx, cy, self.r(0.8, 2.5), level, True)
            else:  # a tuft of grass blades rising from the bottom
                base = self.r(0, size)
                for _ in range(self.ri(3, 12)):
                    x0, y0 = base + self.r(-30, 30), size - 1 - self.r(0, size * 0.2)
                    length, lean = self.r(40, size * 0.5), self.r(-0.6, 0.6)
                    x1, y1 = x0 + lean * length, y0 - length
                    cx, cy = x0 + lean * length * 0.2, y0 - length * 0.6
                    stroke(x0, y0, x1, y1, cx, cy, self.r(1.0, 3.5), level, True)
        ink = ink[0] * self.r(0.6, 1.0)
        return p * (1 - ink) + tone[0] * ink

    def category_picture(self, size: int) -> Tensor:
        """A picture of one validation category: the held-out photos, skies
        (with or without the held-out clouds among the photos), or held-out
        textures; a negative when asked. The split has no stars, frame
        edges or scenes drawn in."""
        if self.kind == "ordinary":
            # Ordinary photographs of sources training never saw, as a scan
            # of them looks: soft at the pixel under the grain.
            return self.scan_softness(self.photo(size).clamp(0, 1)).clamp(0, 1) ** self.r(0.7, 1.4)
        if self.kind == "small":
            return self.small_scan(self.photos[self.ri(0, len(self.photos))], size)
        if self.kind == "print":
            self.print_pending = True
            return self.print_picture(self.photo(size))
        if self.kind in ("finer", "finer 1x"):
            return self.scan_softness(self.photo(size).clamp(0, 1)).clamp(0, 1) ** self.r(0.7, 1.4)
        if self.kind == "small picture":
            picture = self.small_picture(size)
            self.print_pending = self.r() < 0.5
            return picture
        if self.kind in BUSY_ZOOM:
            return self.own_pixel(self.photos[self.ri(0, len(self.photos))], size, BUSY_ZOOM[self.kind])
        if self.kind == "photo":
            p = self.photo(size)
        elif self.kind == "sky":
            if self.photos and self.r() < 0.5:
                p = self.photo(size)
            else:
                p = self.sky(size)
                if self.r() < 0.3:
                    p = self.clouds(p)
        else:
            p = self.fine_texture(size)
        p = p.clamp(0, 1)
        if self.r() < 0.3:
            p = gaussian_blur(p[None], self.r(0.5, 1.5))[0]
        if self.negative:
            p = 1 - p
        return p.clamp(0, 1) ** self.r(0.7, 1.4)

    def small_scan(self, ph: Tensor, size: int) -> Tensor:
        """ph as a small scan of it looks enlarged 2-3x: a crop brought down
        to a small original (antialiased, as a scanner's optics are), then
        enlarged to size. The picture is soft at the new pixel; the grain
        and the damage, laid on afterwards, are not."""
        small = max(8, round(size / self.r(*SMALL_SCAN_ENLARGE)))
        h, w = ph.shape[1:]
        src = max(1, round(min(h, w) * self.r(0.6, 1.0)))
        y, x = self.ri(0, h - src + 1), self.ri(0, w - src + 1)
        p = F.interpolate(as_float(ph[None, :, y:y + src, x:x + src]), size=(small, small), mode="bilinear",
                          antialias=src > small, align_corners=False)
        return F.interpolate(p, size=(size, size), mode="bicubic", align_corners=False)[0].clamp(0, 1)

    def own_pixel(self, ph: Tensor, size: int, zoom: float) -> Tensor:
        """A size x size crop of ph at its own pixel (zoom 1) or enlarged
        zoom times: busy detail as sharp as the photo holds it. A photo
        smaller than the crop at that zoom is enlarged more, to fill it."""
        h, w = ph.shape[1:]
        src = max(1, min(round(size / zoom), h, w))
        y, x = self.ri(0, h - src + 1), self.ri(0, w - src + 1)
        p = as_float(ph[None, :, y:y + src, x:x + src])
        if src != size:
            p = F.interpolate(p, size=(size, size), mode="bicubic", align_corners=False)
        return p[0].clamp(0, 1)

    def picture_side(self, side: int) -> int:
        """The side of a validation picture: side, or for the busy photos
        what their own pixel (times the zoom) allows."""
        if self.kind not in BUSY_ZOOM or not self.photos:
            return side
        return min(side, int(min(self.photos[0].shape[1:]) * BUSY_ZOOM[self.kind]))

    def grain(self, p: Tensor) -> Tensor:
        size = p.shape[-1]
        if not self.film:
            self.grain_std = self.r(0, 0.012) if self.r() < 0.5 else 0.0
            return p + torch.randn(p.shape, generator=self.g) * self.grain_std
        if self.r() < 0.1:
            self.grain_std = 0.0
            return p
        sigma = self.r(0.4, 2.0)
        # 1.5 to 13 levels of 255 in the mid tones: fine slide film to
        # pushed high-speed negative
        strength = math.exp(self.r(math.log(0.006), math.log(0.05)))
        self.grain_std = strength
        mono = self.r() < 0.4
        n = torch.randn(1 if mono else 3, size, size, generator=self.g)
        n = gaussian_blur(n[None], sigma)[0]
        n = n / (n.std() + 1e-6)
        if mono:
            n = n.expand(3, size, size)
        if self.r() < 0.4:
            # grain clumps: sparse blobs of one to two pixels at two to four
            # times the grain's strength, the clean detail users lose most
            k = self.ri(4, 40) * (size * size) // (256 * 256)
            z = torch.zeros(1, 1, size, size)
            ys = torch.randint(0, size, (k,), generator=self.g)
            xs = torch.randint(0, size, (k,), generator=self.g)
            amp = (torch.rand(k, generator=self.g) * 2 + 2) * torch.sign(torch.randn(k, generator=self.g))
            rad = self.r(0.7, 1.6)
            z[0, 0, ys, xs] = amp * 2 * math.pi * rad * rad
            n = n + gaussian_blur(z, rad)[0]
        # grain is strongest in the mid tones
        mid = 4 * p * (1 - p)
        return p + n * strength * (0.35 + 0.65 * mid)

    def damage(self, p: Tensor, val: bool) -> Tuple[Tensor, Tensor, Tensor]:
        """Composites sprites onto p (3 x S x S); returns picture, label and
        ignore map."""
        size = p.shape[-1]
        label = torch.zeros(1, size, size, dtype=torch.bool)
        ignore = torch.zeros(1, size, size, dtype=torch.bool)
        self.heavy = None
        if self.dots_pending:
            self.dots_pending = False
            return self.lone_dots(p, label, ignore)
        if self.lines_pending:
            self.lines_pending = False
            return self.lone_lines(p, label, ignore)
        if self.print_pending:
            self.print_pending = False
            self.drew_print = True
            p = self.print_damage(p, label, ignore, val)
            ignore &= ~label
            return p, label.float(), ignore.float()
        n = self.ri(1, 7) if size <= 256 else self.ri(4, 16)
        if self.r() < 0.12:
            n = 0
        if val and size > TILE:  # as much damage per megapixel on pictures of a scan's size
            n = round(n * (size / TILE) ** 2)
        if n == 0:
            return p, label.float(), ignore.float()
        idx = torch.randint(0, self.alpha.shape[0], (n,), generator=self.g)
        grey = [False] * n
        if self.lines_drawn:
            for k in range(n):
                if self.r() < BUSY_LINE_SHARE:
                    idx[k] = self.line_sprites[self.ri(0, len(self.line_sprites))]
                    grey[k] = True
        p = self.lay_sprites(p, idx, grey, label, ignore)
        if self.blot_share and self.r() < self.blot_share:
            p = self.lay_blots(p, np.random.default_rng(int(torch.randint(0, 2 ** 62, (1,), generator=self.g))),
                               label, ignore)
        if self.plain_dirt_share and len(self.dirt_index) and self.r() < self.plain_dirt_share:
            p = self.plain_dirt(p, label, ignore)
        if self.straight_share and self.r() < self.straight_share:
            from . import straight
            p = straight.frame_scratches(self, p, label, ignore)
        if self.hair_share and not self.holdout and self.r() < self.hair_share:
            from . import hairs  # it draws with this file's blurs
            p = hairs.drawn_hairs(self, p, label, ignore)
        if self.specks and self.r() < SPECK_SHARE:
            yy, xx = torch.meshgrid(torch.arange(size, dtype=torch.float32), torch.arange(size, dtype=torch.float32),
                                    indexing="ij")
            for _ in range(self.ri(2, 7)):
                rad, cy, cx = self.r(1.5, 8.0), self.r(8, size - 8), self.r(8, size - 8)
                d = ((yy - cy) ** 2 + (xx - cx) ** 2).sqrt()
                p = self.composite(p, (rad + 0.5 - d).clamp(0, 1)[None], label, ignore)
            # Scratches along the film and hairs the scanner saw in focus lie
            # crisp on the pixel grid; the sprites, resampled at any angle,
            # never do, and frame edges and man-made shapes teach that crisp
            # straight edges on the grid are picture.
            for _ in range(self.ri(0, 3)):
                hw, half = self.r(0.5, 1.5), self.r(10, size * 0.4)
                bend = self.r(-0.004, 0.004) if self.r() < 0.5 else 0.0
                ang = self.ri(0, 2) * math.pi / 2 + self.r(-0.01, 0.01)
                cy, cx = self.r(8, size - 8), self.r(8, size - 8)
                cs, sn = math.cos(ang), math.sin(ang)
                along = (xx - cx) * cs + (yy - cy) * sn
                across = (-(xx - cx) * sn + (yy - cy) * cs - bend * along * along).abs()
                w = (hw + 0.5 - across).clamp(0, 1) * (half + 0.5 - along.abs()).clamp(0, 1)
                p = self.composite(p, w[None], label, ignore)
        ignore &= ~label
        return p, label.float(), ignore.float()

    def lay_sprites(self, p: Tensor, idx: Tensor, grey: List[bool], label: Tensor, ignore: Tensor) -> Tensor:
        """Warps the sprites idx to a drawn size, angle and place and lays
        them onto a copy of p (grey: those laid in a busy line's mid grey),
        adding them to label and ignore in place."""
        n, size = len(idx), p.shape[-1]
        cats = self.cat[idx]
        places = []
        for k in range(n):
            cat = CATEGORIES[int(cats[k])]
            lo, hi = (10.0, 90.0) if cat in ("dots", "spots", "sprinkles", "dirt") else (30.0, 420.0)
            s = math.exp(self.r(math.log(lo), math.log(hi)))  # rendered size of the 400 px sprite
            places.append(self.sprite_place(s, size))
        p = p.clone()
        for k in range(n):
            covered = self.sprite_cover(int(idx[k]), places[k], size, 6)  # a margin for the blur
            if covered is None:
                continue
            (y0, y1, x0, x1), w = covered
            w = gaussian_blur(w, self.r(0, SCAN_DAMAGE_BLUR if self.scan else 1.4) if self.r() < 0.7 else 0.0)[0]
            tone = dict(op=self.r(0.35, 1.0), col=torch.full((3, 1, 1), self.r(*BUSY_LINE_GREY))) if grey[k] else {}
            p[:, y0:y1, x0:x1] = self.composite(p[:, y0:y1, x0:x1], w, label[:, y0:y1, x0:x1],
                                                ignore[:, y0:y1, x0:x1], **tone)
        return p

    def plain_dirt(self, p: Tensor, label: Tensor, ignore: Tensor) -> Tensor:
        """PLAIN_DIRT_COUNT blots of dirt over p, their solid bodies
        PLAIN_DIRT_AREA px, opaque, near-black or near-white, unblurred but
        for the scanner's own spread; their pixels weigh DOT_WEIGHT."""
        if self.dirt_planes is None:
            self.dirt_planes, self.dirt_bodies = dirt_bodies(self.alpha[self.dirt_index])
        if len(self.dirt_bodies) == 0:
            return p
        before = label.clone()
        size = p.shape[-1]
        side = self.alpha.shape[-1]
        p = p.clone()
        for _ in range(self.ri(*PLAIN_DIRT_COUNT)):
            j = self.ri(0, len(self.dirt_bodies))
            area = math.exp(self.r(math.log(PLAIN_DIRT_AREA[0]), math.log(PLAIN_DIRT_AREA[1])))
            s = side * math.sqrt(area / float(self.dirt_bodies[j]))
            w = self.sprite_cover(j, self.sprite_place(s, size), size, 2, self.dirt_planes)
            if w is None:
                continue
            (y0, y1, x0, x1), cover = w
            # As opaque as its body, its edge as sharp as the scan.
            cover = gaussian_blur((cover / PLAIN_DIRT_SOLID).clamp(0, 1), self.r(0.0, 0.6))[0]
            bright = self.r() < self.bright_share
            col = torch.full((3, 1, 1), self.r(0.92, 1.0) if bright else self.r(0.0, 0.08))
            p[:, y0:y1, x0:x1] = self.composite(p[:, y0:y1, x0:x1], cover, label[:, y0:y1, x0:x1],
                                                ignore[:, y0:y1, x0:x1], op=self.r(0.92, 1.0), col=col)
        self.weigh_heavy_since(before, label)
        return p

    def sprite_place(self, s: float, size: int):
        """A drawn place for a sprite s px across in a crop of size: the
        warp (R, t) from crop to sprite coordinates, s and the centre."""
        ang = self.r(0, 2 * math.pi)
        cx, cy = self.r(-0.9, 0.9), self.r(-0.9, 0.9)
        z = size / s
        cs, sn = math.cos(ang), math.sin(ang)
        fl = 1.0 if self.r() < 0.5 else -1.0
        R = torch.tensor([[cs * fl, -sn], [sn * fl, cs]]) * z
        t = -R @ torch.tensor([cx, cy])
        return R, t, s, cx, cy

    def sprite_cover(self, k: int, place, size: int, margin: int, planes: Tensor = None):
        """Sprite k (of planes, the sprites' own cover when None) at its
        place: the window of the crop its turned square
        can cover with margin ((y0, y1, x0, x1)) and its coverage there
        (1 x 1 x h x w), or None when it covers nothing. Each sprite is
        warped only over that window, not over the whole crop: most damage
        is far smaller than the crop, and warping every sprite over all of
        it made most of the cost of a picture."""
        R, t, s, cx, cy = place
        half = s * 0.5 * math.sqrt(2) + margin
        px, py = (cx + 1) * 0.5 * size, (cy + 1) * 0.5 * size
        x0, x1 = max(0, int(math.floor(px - half))), min(size, int(math.ceil(px + half)))
        y0, y1 = max(0, int(math.floor(py - half))), min(size, int(math.ceil(py + half)))
        if x1 <= x0 or y1 <= y0:
            return None
        # Normalised crop coordinates of the window's pixel centres, mapped
        # into the sprite as the crop-wide warp would map them.
        u = (2 * torch.arange(x0, x1, dtype=torch.float32) + 1) / size - 1
        v = (2 * torch.arange(y0, y1, dtype=torch.float32) + 1) / size - 1
        vv, uu = torch.meshgrid(v, u, indexing="ij")
        gx = R[0, 0] * uu + R[0, 1] * vv + t[0]
        gy = R[1, 0] * uu + R[1, 1] * vv + t[1]
        grid = torch.stack([gx, gy], -1)[None]
        plane = (self.alpha if planes is None else planes)[k:k + 1]
        w = F.grid_sample(plane.float().unsqueeze(1), grid, mode="bilinear", padding_mode="zeros", align_corners=False)
        return None if float(w.max()) < 0.05 else ((y0, y1, x0, x1), w)

    def lone_dots(self, p: Tensor, label: Tensor, ignore: Tensor) -> Tuple[Tensor, Tensor, Tensor]:
        """One to five solid round dots, 4-15 px across, apart from each
        other on the plain ground p, near-black (or near-white) at 60-100 %
        opacity, half of them softened; their pixels weigh DOT_WEIGHT in the
        loss, for a field of specks in a texture repeats its like hundreds of
        times in a crop where a dot of dust stands alone."""
        size = p.shape[-1]
        yy, xx = torch.meshgrid(torch.arange(size, dtype=torch.float32), torch.arange(size, dtype=torch.float32),
                                indexing="ij")
        placed = []
        for _ in range(self.ri(1, 6)):
            rad = math.exp(self.r(math.log(DOT_SIDE[0]), math.log(DOT_SIDE[1]))) / 2
            cy, cx = self.r(12, size - 12), self.r(12, size - 12)
            if any(math.hypot(cy - y, cx - x) < rad + r + 12 for y, x, r in placed):
                continue
            placed.append((cy, cx, rad))
            w = (rad + 0.5 - ((yy - cy) ** 2 + (xx - cx) ** 2).sqrt()).clamp(0, 1)[None, None]
            if self.r() < 0.5:
                w = gaussian_blur(w, self.r(0.4, 1.2))
            bright = self.r() < self.bright_share
            col = torch.full((3, 1, 1), self.r(0.95, 1.0) if bright else self.r(0.0, 0.05))
            p = self.composite(p, w[0], label, ignore, op=self.r(*DOT_OPACITY), col=col)
        return self.weighed_heavy(p, label, ignore)

    def lone_lines(self, p: Tensor, label: Tensor, ignore: Tensor) -> Tuple[Tensor, Tensor, Tensor]:
        """One to three hairs or scratches on the plain ground p, toned as any
        damage is; their pixels weigh DOT_WEIGHT in the loss."""
        n = self.ri(1, 4)
        idx = self.line_sprites[torch.randint(0, len(self.line_sprites), (n,), generator=self.g)]
        return self.weighed_heavy(self.lay_sprites(p, idx, [False] * n, label, ignore), label, ignore)

    def weighed_heavy(self, p: Tensor, label: Tensor, ignore: Tensor) -> Tuple[Tensor, Tensor, Tensor]:
        """A lone object's picture, its label weighing DOT_WEIGHT in the loss."""
        ignore &= ~label
        self.heavy = label.clone()
        return p, label.float(), ignore.float()

    def weigh_heavy_since(self, before: Tensor, label: Tensor) -> None:
        """The damage labelled since before (a copy of label) weighs
        DOT_WEIGHT in the loss, beside what already does."""
        drawn = label & ~before
        self.heavy = drawn if self.heavy is None else self.heavy | drawn

    def composite(self, p: Tensor, w: Tensor, label: Tensor, ignore: Tensor, op: float = -1.0,
                  col: Tensor = None) -> Tensor:
        """Lays one damage object of coverage w (1 x S x S) onto p and adds
        it to label and ignore in place (op and col: its opacity and colour,
        else drawn)."""
        given = col is not None
        if not given:
            op = self.r(0.35, 1.0) if self.r() < 0.8 else self.r(0.15, 0.35)
            bright = self.r() < self.bright_share
            if bright:
                col = torch.full((3, 1, 1), self.r(0.8, 1.0))
            else:
                col = torch.full((3, 1, 1), self.r(0.0, 0.2))
                if self.near_black_share and self.r() < self.near_black_share:
                    op = self.r(*NEAR_BLACK_OPACITY)
                    col = torch.full((3, 1, 1), self.r(0.0, 0.05))
        if given:
            pass
        elif self.near_black:
            op = self.r(*NEAR_BLACK_OPACITY)
            col = torch.full((3, 1, 1), self.r(0.95, 1.0) if bright else self.r(0.0, 0.05))
        elif self.grey_share and self.r() < self.grey_share:  # a mid-grey speck or fibre
            col = torch.full((3, 1, 1), self.r(0.3, 0.6))
        if not given and self.r() < 0.2:  # tinted (emulsion damage on colour film)
            col = (col + torch.rand(3, 1, 1, generator=self.g) * 0.3).clamp(0, 1)
        m = (w * op).clamp(0, 1)
        before = p
        p = p * (1 - m) + col * m
        moved = (p - before).abs().amax(0, keepdim=True)
        touched = moved > FAINT
        if float(moved.max()) < VISIBLE_MIN + 2.5 * self.grain_std:
            ignore |= touched
            return p
        hit = moved > max(LABEL_CONTRAST, self.grain_std)
        if self.screen_labels and self.on_screen:
            hit &= moves_screen(before, p)
        label |= hit
        ignore |= touched & ~hit
        return p

    def sample(self, size: int, val: bool = False, damaged: bool = True) -> Tuple[Tensor, Tensor, Tensor, Tensor]:
        """(picture, label, ignore map, clean twin): the twin is the same
        picture under the same grain and scanner noise without the damage."""
        self.valid = None
        if not self.in_finer:
            self.drew_print = self.drew_finer = False
        if self.finer_share and not self.in_finer and self.r() < self.finer_share:
            return self.finer_sample(size, val, damaged)
        p = self.picture(size)
        p = self.grain(p).clamp(0, 1)
        clean = p
        if damaged:
            p, label, ignore = self.damage(p, val)
        else:
            label = torch.zeros(1, size, size)
            ignore = torch.zeros(1, size, size)
        if self.r() < 0.5:  # scanner noise and 8-bit quantisation
            noise = torch.randn(p.shape, generator=self.g) * self.r(0, 0.006)
            p = p + noise
            clean = clean + noise
        p = (p.clamp(0, 1) * 255).round() / 255
        clean = (clean.clamp(0, 1) * 255).round() / 255
        return p, label, ignore, clean

    def finer_sample(self, size: int, val: bool, damaged: bool,
                     zoom: float = 0.0) -> Tuple[Tensor, Tensor, Tensor, Tensor]:
        """A sample drawn at a fraction of size and enlarged zoom times (drawn
        from prints.FINER_ZOOM when 0) with its grain and damage, softened a
        little more as a finer scan's optics are, then the scanner's noise
        and quantisation at the new pixel."""
        if zoom <= 0:
            zoom = math.exp(self.r(math.log(prints.FINER_ZOOM[0]), math.log(prints.FINER_ZOOM[1])))
        small = int(math.ceil(size / zoom)) + 2
        crisp = damaged and self.crisp_finer > 0 and self.r() < self.crisp_finer
        self.in_finer = True
        self.drew_finer = True
        try:
            p, label, ignore, clean = self.sample(small, val, damaged and not crisp)
        finally:
            self.in_finer = False
        heavy, valid = self.heavy, self.valid
        p, clean, label, ignore = prints.finer(p, clean, label, ignore, zoom, size, self.r(0, 0.35 * zoom))
        if crisp:
            # The damage the undamaged draw left pending (a print's, the lone
            # dots') is laid now, at the new pixel.
            p, label, ignore = self.damage(p, val)
            heavy = self.heavy
        if heavy is not None:
            self.heavy = prints.finer(heavy.float(), heavy.float(), heavy.float(), heavy.float(), zoom, size, 0)[2] > 0.5
        self.valid = None if valid is None else (min(size, round(valid[0] * zoom)), min(size, round(valid[1] * zoom)))
        if self.r() < 0.5:
            noise = torch.randn(p.shape, generator=self.g) * self.r(0, 0.006)
            p, clean = p + noise, clean + noise
        p = (p.clamp(0, 1) * 255).round() / 255
        clean = (clean.clamp(0, 1) * 255).round() / 255
        return p, label, ignore, clean

    def reseed(self, seed: int) -> None:
        """Starts the drawing anew from seed: training draws each batch from
        a seed of its own (the run's seed and the batch's number), so a run
        resumed at any step sees the batches a straight run saw there."""
        self.g = torch.Generator().manual_seed(seed)

    def batch(self, n: int, size: int) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
        """n crops: pictures with the alpha plane, labels and loss weights
        (0 on the ignore map)."""
        xs, ys, ws, valid = [], [], [], []
        for _ in range(n):
            p, lab, ign, _ = self.sample(size)
            valid.append(self.valid)
            xs.append(p)
            ys.append(lab)
            w = 1 - ign
            if self.heavy is not None:
                w = torch.where(self.heavy, torch.full_like(w, DOT_WEIGHT), w)
            ws.append(w)
        x = torch.stack(xs)
        # Training sees tiles that run past the image edge (alpha 0 there):
        # past its right side, its bottom, or both. The last tile of every
        # scan holds the picture's bottom right corner, and a net that never
        # saw one marked a woven cloth's corner wholesale.
        a = torch.ones(n, 1, size, size)
        for i in range(n):
            if valid[i] is not None:  # a small picture ends inside the crop
                a[i, :, valid[i][0]:, :] = 0
                a[i, :, :, valid[i][1]:] = 0
            elif self.r() < 0.1:
                cut = self.ri(size // 4, size)
                side = self.r()
                if side < 1 / 3:
                    a[i, :, :, cut:] = 0
                elif side < 2 / 3:
                    a[i, :, cut:, :] = 0
                else:
                    a[i, :, :, cut:] = 0
                    a[i, :, self.ri(size // 4, size):, :] = 0
        x = torch.cat([x * a, a], 1)
        w = torch.maximum(torch.stack(ws), 1 - a)
        y = (torch.stack(ys) * a).numpy()
        if not self.objects:
            return x.numpy(), y, w.numpy()
        return x.numpy(), y, w.numpy(), object_weights(y)
