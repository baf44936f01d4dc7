#!/usr/bin/python3
"""Trains the shipped models: the film dust detector (DustDetector.pt), its
twin for grainless digital pictures (DustDetectorDigital.pt) and the second
look (Verifier.pt), exports them as TorchScript for the application's runtime,
measures them on a held-out validation split and writes resources/models/
TRAINING.md.

Everything is made on the fly from a fixed seed:
- damage: the film damage sprites (alpha = the shape of real dust, hair,
  lint, scratches... cut from 35 mm scans), composited dark (positives,
  slides) or bright (negatives) at varied opacity, blur, scale and rotation;
  the ground truth is every pixel the damage visibly lifted out of the grain;
- pictures: the CC0 / public-domain sample photos of Debian's python3-skimage
  (text, grass and hair of subjects among them), the photographs of Debian's
  wallpaper packages (LGPL, GPL, Creative Commons; for training only), seen
  from reduced to enlarged six times, and procedural pictures
  (skies and gradients, fractal textures and woven or printed patterns,
  scenes of solid straight-edged shapes, frame edges with clear or black
  rebates, film grain of several sizes and strengths with its clumps,
  stars, catchlights and glints under the grain as hard negatives). The
  validation split keeps to photos, skies and smooth shapes.

The validation split is fixed apart from training: its own photos, its own
seeds.

Needs only Debian packages: python3-torch, python3-numpy, python3-scipy,
python3-skimage, plasma-workspace-wallpapers, mate-backgrounds,
lomiri-wallpapers-16.04, lomiri-wallpapers-20.04. Run:
    /usr/bin/python3 tools/train_models.py --damage DIR [--schedule full|short]
DIR is the folder of the film damage sprites (dirt/, dots/, hair/ ...).
"""

import argparse
import glob
import json
import math
import os
import re
import sys
import time
from typing import Dict, List, Tuple

import numpy as np
import scipy.ndimage as ndi
import skimage.io
from skimage.draw import polygon
import torch
import torch.nn.functional as F
from torch import Tensor, nn

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
SKIMAGE_DATA = "/usr/lib/python3/dist-packages/skimage/data"

# Sample photos of skimage with the licence its data module states for each.
TRAIN_PHOTOS = {
    "astronaut.png": "public domain (NASA)",
    "camera.png": "CC0 (Lav Varshney)",
    "brick.png": "CC0 (CC0Textures)",
    "grass.png": "CC0 (CC0Textures)",
    "gravel.png": "CC0 (CC0Textures)",
    "chelsea.png": "CC0 (Stefan van der Walt)",
    "hubble_deep_field.jpg": "public domain (NASA)",
    "text.png": "public domain",
    "horse.png": "CC0 (Andreas Preuss)",
    "clock_motion.png": "public domain (Stefan van der Walt)",
    "coins.png": "no known copyright restrictions (Brooklyn Museum)",
    "cell.png": "CC0",
    "ihc.png": "no known copyright restrictions (CMMI)",
}
# Photographs of Debian's wallpaper packages (plasma-workspace-wallpapers,
# mate-backgrounds, lomiri-wallpapers-16.04 and -20.04), under free licences
# that allow any use; the illustrations beside them are left out. A folder
# holds one picture at several sizes: the largest is taken.
WALLPAPER_ROOT = "/usr/share"
WALLPAPER_PACKAGES = ("plasma-workspace-wallpapers", "mate-backgrounds", "lomiri-wallpapers-16.04",
                      "lomiri-wallpapers-20.04")
WALLPAPER_PHOTOS = {
    "wallpapers/BytheWater": "LGPL-3 (Maciej Wiklo)",
    "wallpapers/ColdRipple": "LGPL-3 (Risto Saukonpää)",
    "wallpapers/ColorfulCups": "LGPL-3 (Dmitri Popov)",
    "wallpapers/DarkestHour": "LGPL-3 (Risto Saukonpää)",
    "wallpapers/EveningGlow": "LGPL-3 (Ian Hex)",
    "wallpapers/FallenLeaf": "LGPL-3 (Martin Klapetek)",
    "wallpapers/Grey": "LGPL-3 (Sigi Sagi)",
    "wallpapers/OneStandsOut": "LGPL-3 (Risto Saukonpää)",
    "wallpapers/Path": "LGPL-3 (Risto Saukonpää)",
    "wallpapers/summer_1am": "LGPL-3 (Risto Saukonpää)",
    "backgrounds/mate/nature/Aqua.jpg": "GPL-2+ (Charles Barbin)",
    "backgrounds/mate/nature/Blinds.jpg": "GPL-2+ (Lennart Poettering, Andrea Cimitan)",
    "backgrounds/mate/nature/Dune.jpg": "GPL-2+ (Marco Cogoni, Hylke Bons)",
    "backgrounds/mate/nature/FreshFlower.jpg": "GPL-2+ (Jens Ansorg)",
    "backgrounds/mate/nature/Garden.jpg": "GPL-2+ (Charles Barbin)",
    "backgrounds/mate/nature/GreenMeadow.jpg": "GPL-2+ (Timothy Schellhase, Lapo Calamandrei)",
    "backgrounds/mate/nature/LadyBird.jpg": "GPL-2+ (Charles Barbin)",
    "backgrounds/mate/nature/RainDrops.jpg": "GPL-2+ (blackcombwhistler07)",
    "backgrounds/mate/nature/Storm.jpg": "GPL-2+ (Sergey Nazarov)",
    "backgrounds/mate/nature/TwoWings.jpg": "GPL-2+ (Charles Barbin)",
    "backgrounds/mate/nature/Wood.jpg": "GPL-2+ (Jean-François Fortin Tam)",
    "backgrounds/mate/nature/YellowFlower.jpg": "GPL-2+ (Charles Barbin)",
    "backgrounds/Bridge_by_Sander_Klootwijk.jpg": "CC-BY-SA-4.0 (Sander Klootwijk)",
    "backgrounds/Dragonfly_by_Bolly.jpg": "CC-BY-SA-4.0 (Bolly)",
    "backgrounds/Picture_0B_by_freespace.jpg": "CC-BY-4.0 (Trevor \"Freespace\")",
    "backgrounds/Picture_1A_by_freespace.jpg": "CC-BY-4.0 (Trevor \"Freespace\")",
    "backgrounds/Wine_by_Jakkub_Mede.jpg": "CC-BY-4.0 (Jakub Mede)",
    "backgrounds/aitzgorri_by_Aitzol_Berasategi.jpg": "CC-BY-4.0 (Aitzol Berasategi)",
    "backgrounds/analogpattern_by_Peter_Nerlich.jpg": "CC-BY-SA-4.0 (Peter Nerlich)",
    "backgrounds/free_by_Peter_Nerlich.jpg": "CC-BY-SA-4.0 (Peter Nerlich)",
    "backgrounds/friends_by_Aitzol_Berasategi.jpg": "CC-BY-4.0 (Aitzol Berasategi)",
    "backgrounds/greentock_by_Peter_Nerlich.jpg": "CC-BY-SA-4.0 (Peter Nerlich)",
    "backgrounds/life_by_Aitzol_Berasategi.jpg": "CC-BY-4.0 (Aitzol Berasategi)",
    "backgrounds/picosdeeuropa_by_Aitzol_Berasategi.jpg": "CC-BY-4.0 (Aitzol Berasategi)",
    "backgrounds/seeding_by_Clements_Engelhardt.jpg": "CC0-1.0 (Clemens Engelhardt)",
    "backgrounds/sunset_by_Aitzol_Berasategi.jpg": "CC-BY-4.0 (Aitzol Berasategi)",
    "backgrounds/Infinite-Sea_by_Aury88.jpg": "CC-BY-SA-3.0 (Aury88)",
    "backgrounds/Kleiber_by_Lukas_Baubkus.jpg": "CC-BY-SA-3.0 (Lukas Baubkus)",
}
PHOTO_SIDE = 1024  # larger photos are reduced to this short side when loaded
PHOTO_ZOOM = (0.3, 6.0)  # magnifications of the training photos (log-uniform)
VAL_PHOTOS = {
    "coffee.png": "CC0 (Rachel Michetti)",
    "rocket.jpg": "public domain (SpaceX)",
    "retina.jpg": "CC0 (Häggström)",
}
# White clouds on a blue sky, held out apart from the split above: their
# bright, lumpy rims look locally like bright dust on a negative, and the
# split above has no such sky, so its figures would not show the fault.
CLOUD_VAL_PHOTOS = {
    "wallpapers/Kite": "LGPL-3 (Risto Saukonpää)",
}
# Share of the training photos drawn instead as heaped clouds. They stand in
# for photos, not for plain skies: the skies' share is what teaches the net
# to leave flat grain alone, and thinning it made a run mark sky grain.
CLOUD_SHARE = 0.1
CATEGORIES = ["dirt", "dots", "hair", "hair-short", "lint", "scratches", "smut", "spots", "sprinkles", "stain"]

TILE = 1024
DEFAULT_THRESHOLD = 0.5  # the application's default detection threshold
LABEL_CONTRAST = 10.0 / 255.0  # a pixel is damage when the damage moved it by this much
VISIBLE_MIN = 15.0 / 255.0  # an object is asked for when its peak rises this far above 2.5 grain deviations
FAINT = 3.0 / 255.0  # below this a pixel is untouched by the damage
CAL_EXTENT = 4  # smallest damage, in px across, the operating point is chosen for
# Shares of the kinds of picture, as cumulative bounds: photos, skies, smooth
# shapes, textures, then scenes of solid shapes.
TRAIN_MIX = (0.55, 0.65, 0.75, 0.87)
HOLDOUT_MIX = (0.55, 0.75, 1.0, 1.0)
# The film detector's last minutes: more flat pictures under grain, which the
# textures, scenes and (enlarged, soft) photos had made rare, so it marks less
# of the grain of plain skies.
SETTLE_MIX = (0.35, 0.65, 0.85, 0.92)
# Settling also looks hardest at the few clean pixels the detector is surest
# are damage (grain blips, stars, edges): the HARD_SHARE of each crop's
# negatives with the highest loss, HARD_CLEAR px or more away from any damage
# or its rim, weighted SETTLE_HARD_WEIGHT beside the plain loss (the digital
# twin's fine-tune: HARD_WEIGHT). Without the margin the rims of real damage
# fill that share and small specks are unlearned.
HARD_SHARE = 0.0005
HARD_CLEAR = 4
HARD_WEIGHT = 0.05
SETTLE_HARD_WEIGHT = 0.1
SPECK_SHARE = 1.0  # share of settling's damaged pictures that also get round specks and lines
# The second look ships when, on held-out candidates, it keeps this share of
# real damage (a veto of real damage leaves dust in the repair: worse than no
# second look) and vetoes at least this share of picture detail (less is not
# worth a model). Its target is 80 % of detail; short of it, it still spares
# what it vetoes.
VERIFIER_KEEP = 0.97
VERIFIER_WORTH = 0.10
# Its veto level keeps this share of the damage candidates of calibration
# pictures, a margin above VERIFIER_KEEP for pictures it never saw. One point
# was too little: a few hundred held-out damage candidates put one standard
# error near a point on what is kept, beside the shift from training photos
# to unseen ones and the noise of the calibration quantile itself.
VERIFIER_CAL_KEEP = 0.985
VETO = 0.7  # the application leaves a candidate whose veto score reaches this


# ---------------------------------------------------------------------------
# Models


class DSBlock(nn.Module):
    """Depthwise 3 x 3 (optionally dilated) then pointwise, with a residual."""

    def __init__(self, ch: int, dilation: int = 1):
        super().__init__()
        self.dw = nn.Conv2d(ch, ch, 3, padding=dilation, dilation=dilation, groups=ch, bias=False)
        self.bn1 = nn.BatchNorm2d(ch)
        self.pw = nn.Conv2d(ch, ch, 1, bias=False)
        self.bn2 = nn.BatchNorm2d(ch)

    def forward(self, x: Tensor) -> Tensor:
        y = F.relu(self.bn1(self.dw(x)))
        y = self.bn2(self.pw(y))
        return F.relu(x + y)


def conv_bn(cin: int, cout: int, k: int = 3, stride: int = 1) -> nn.Sequential:
    return nn.Sequential(nn.Conv2d(cin, cout, k, stride=stride, padding=k // 2, bias=False), nn.BatchNorm2d(cout),
                         nn.ReLU(inplace=True))


class DustNet(nn.Module):
    """A light U-Net that never holds wide tensors at full resolution: the
    tile is folded 4 x 4 into channels (space to depth), processed at 1/4,
    1/8 and 1/16 of the resolution with skips, and unfolded back to one
    logit per pixel."""

    def __init__(self, c1: int = 32, c2: int = 64, c3: int = 96):
        super().__init__()
        self.stem = nn.Sequential(conv_bn(64, c1, 1), DSBlock(c1), DSBlock(c1, 2))
        self.down2 = nn.Sequential(conv_bn(c1, c2, 3, 2), DSBlock(c2), DSBlock(c2, 2))
        self.down3 = nn.Sequential(conv_bn(c2, c3, 3, 2), DSBlock(c3, 2), DSBlock(c3, 4), DSBlock(c3, 8))
        self.up2 = nn.Sequential(conv_bn(c3 + c2, c2, 1), DSBlock(c2))
        self.up1 = nn.Sequential(conv_bn(c2 + c1 + 64, c1, 1), DSBlock(c1))
        self.head = nn.Conv2d(c1, 16, 1)

    def logits(self, x: Tensor) -> Tensor:
        """x: [N, 4, H, W] = R, G, B on 0..1 and the alpha plane; H, W
        multiples of 16."""
        s = F.pixel_unshuffle(x - 0.5, 4)
        e1 = self.stem(s)
        e2 = self.down2(e1)
        e3 = self.down3(e2)
        d2 = self.up2(torch.cat([F.interpolate(e3, size=e2.shape[-2:], mode="nearest"), e2], 1))
        d1 = self.up1(torch.cat([F.interpolate(d2, size=e1.shape[-2:], mode="nearest"), e1, s], 1))
        return F.pixel_shuffle(self.head(d1), 4)

    def answer(self, x: Tensor) -> Tensor:
        """The logits the application gets: the mean of the net's answers
        for the tile and for the tile mirrored about its diagonal. Grain,
        compression blocks and fine picture detail fool the two views at
        different pixels, real damage neither: fewer false marks for twice
        the work. The diagonal keeps an image edge inside a tile on the
        right or at the bottom, the only places training showed it. Run
        channels-last, the layout the CPU's convolutions of this net are
        fastest in."""
        x = x.contiguous(memory_format=torch.channels_last)
        t = self.logits(x.transpose(2, 3).contiguous(memory_format=torch.channels_last)).transpose(2, 3)
        return (self.logits(x) + t) * 0.5


class DetectorExport(nn.Module):
    """The application's detector contract: uint8 [1, H, W, 4] in blue,
    green, red, alpha order; "probability" [1, 1, H, W]. `bias` moves the
    calibrated operating point onto the application's threshold 0.5."""

    def __init__(self, net: DustNet, bias: float = 0.0):
        super().__init__()
        self.net = net
        self.bias = bias

    def forward(self, image: Tensor) -> Dict[str, Tensor]:
        x = image.permute(0, 3, 1, 2).to(torch.float32) * (1.0 / 255.0)
        a = x[:, 3:4]
        rgba = torch.cat([x[:, 2:3], x[:, 1:2], x[:, 0:1], a], 1)
        p = torch.sigmoid(self.net.answer(rgba) + self.bias) * a
        return {"probability": p}


class VerifierNet(nn.Module):
    """Second look: [N, 4, 256, 256] crops (R, G, B, mask on 0..255) to a
    score, high when the candidate belongs to the picture. It looks only at
    what lies in and just around the candidate: features of short reach at
    1/4 of the crop, pooled inside the mask grown by two cells and on that
    rim. A net that sees the whole crop learns which training photo a crop
    came from, not what damage looks like, and guesses on photos it never
    saw."""

    def __init__(self, w: int = 32):
        super().__init__()
        self.body = nn.Sequential(conv_bn(4, 16, 3, 2), DSBlock(16), conv_bn(16, w, 3, 2), DSBlock(w), DSBlock(w),
                                  DSBlock(w, 2))
        self.fc = nn.Sequential(nn.Linear(3 * w, 32), nn.ReLU(), nn.Linear(32, 1))

    def logits(self, crops: Tensor) -> Tensor:
        x = crops * (1.0 / 255.0)
        f = self.body(x)  # N, w, 64, 64
        inside = (F.avg_pool2d(x[:, 3:4], 4) > 0.02).float()
        grown = F.max_pool2d(inside, 5, 1, 2)
        rim = grown - inside
        mean = (f * grown).sum((2, 3)) / grown.sum((2, 3)).clamp(min=1.0)
        rim_mean = (f * rim).sum((2, 3)) / rim.sum((2, 3)).clamp(min=1.0)
        peak = (f * grown - (1 - grown) * 1e4).amax((2, 3)).clamp(min=0)
        return self.fc(torch.cat([mean, rim_mean, peak], 1)).squeeze(1)


class VerifierExport(nn.Module):
    def __init__(self, net: VerifierNet, bias: float = 0.0):
        super().__init__()
        self.net = net
        self.bias = bias

    def forward(self, crops: Tensor) -> Dict[str, Tensor]:
        return {"veto": torch.sigmoid(self.net.logits(crops) + self.bias)}


def export(module: nn.Module, example: Tensor, path: str) -> None:
    module.eval()
    if isinstance(module, DetectorExport):
        module.to(memory_format=torch.channels_last)
    with torch.no_grad():
        scripted = torch.jit.script(module)
        frozen = torch.jit.freeze(scripted)
        frozen.save(path)


# ---------------------------------------------------------------------------
# Data


def wallpaper_file(rel: str) -> str:
    """The picture file of a wallpaper entry ("" when there is none)."""
    path = os.path.join(WALLPAPER_ROOT, rel)
    if not os.path.isdir(path):
        return path if os.path.isfile(path) else ""
    sizes = []
    for f in glob.glob(os.path.join(path, "contents", "images", "*")):
        m = re.fullmatch(r"(\d+)x(\d+)\.\w+", os.path.basename(f))
        if m:
            sizes.append((int(m[1]) * int(m[2]), f))
    return max(sizes)[1] if sizes else ""


def load_photo(path: str) -> Tensor:
    img = skimage.io.imread(path)
    if img.ndim == 2:
        img = np.stack([img] * 3, -1)
    img = img[..., :3].astype(np.float32) / 255.0
    t = torch.from_numpy(img).permute(2, 0, 1).contiguous()
    s = PHOTO_SIDE / min(t.shape[1:])
    if s < 1:
        size = (round(t.shape[1] * s), round(t.shape[2] * s))
        t = F.interpolate(t[None], size=size, mode="bilinear", antialias=True, align_corners=False)[0].clamp(0, 1)
    return t


def load_sprites(damage_dir: str, per_category: int, rng: np.random.Generator) -> Tuple[Tensor, Tensor]:
    """Alpha planes at 200 x 200 (float16) and each sprite's category index.
    Sprites are split by index: every fifth file (seeded) is kept for
    validation."""
    train, val = [], []
    for ci, cat in enumerate(CATEGORIES):
        files = sorted(glob.glob(os.path.join(damage_dir, cat, "*.png")))
        idx = rng.permutation(len(files))[: per_category]
        for k, i in enumerate(idx):
            a = skimage.io.imread(files[i])
            a = a[..., 3] if a.ndim == 3 and a.shape[2] == 4 else (a if a.ndim == 2 else a[..., 0])
            t = torch.from_numpy(a.astype(np.float32) / 255.0)[None, None]
            t = F.avg_pool2d(t, 2)[0, 0].to(torch.float16)
            (val if k % 5 == 0 else train).append((t, ci))
    def stack(lst):
        return torch.stack([t for t, _ in lst]), torch.tensor([c for _, c in lst])
    return stack(train), stack(val)


def gaussian_blur(x: Tensor, sigma: float) -> Tensor:
    if sigma < 0.3:
        return x
    r = max(1, int(math.ceil(sigma * 3)))
    k = torch.arange(-r, r + 1, dtype=torch.float32)
    k = torch.exp(-(k * k) / (2 * sigma * sigma))
    k = k / k.sum()
    c = x.shape[1]
    kx = k.view(1, 1, 1, -1).repeat(c, 1, 1, 1)
    ky = k.view(1, 1, -1, 1).repeat(c, 1, 1, 1)
    x = F.conv2d(F.pad(x, (r, r, 0, 0), mode="replicate"), kx, groups=c)
    return F.conv2d(F.pad(x, (0, 0, r, r), mode="replicate"), ky, groups=c)


def lowfreq(g: torch.Generator, n: int, ch: int, size: int, cells: int) -> Tensor:
    z = torch.rand(n, ch, cells, cells, generator=g)
    return F.interpolate(z, size=(size, size), mode="bicubic", align_corners=False).clamp(0, 1)


class Composer:
    """Makes (damaged picture, damage label, ignore map, clean picture).

    A damage object is labelled only where it moved the picture clearly
    beyond the grain (more than LABEL_CONTRAST and more than one grain
    standard deviation); an object that nowhere stands out of the grain
    (peak below VISIBLE_MIN + 2.5 grain deviations) is not asked for at all:
    it goes to the ignore map with the faint rims of the labelled ones, where
    the loss and the measurements look at neither answer."""

    def __init__(self, photos: List[Tensor], sprites: Tuple[Tensor, Tensor], seed: int, film: bool = True,
                 holdout: bool = False, mix: Tuple[float, float, float, float] = TRAIN_MIX, specks: bool = False):
        self.photos = photos
        # Settling adds crisp round specks (pinholes, dust seen in focus) and
        # crisp lines on the pixel grid, so that learning the stars, grain
        # blips and edges it looks hardest at does not also unlearn small
        # round damage and scratches.
        self.specks = specks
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
        ph = self.photos[self.ri(0, len(self.photos))]
        if not self.holdout:
            return self.training_photo(ph, size)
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
        p = F.interpolate(ph[None, :, y:y + src, x:x + src], size=(out, out), mode="bilinear", align_corners=False,
                          antialias=s < 1)[0, :, :size, :size]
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
        g = self.g
        kind = self.r()
        bounds = self.mix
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
        if self.r() < 0.4:  # soft picture
            p = gaussian_blur(p[None], self.r(0.5, 2.5))[0]
        if self.r() < 0.25:  # negative-film look: inverted with a tint
            p = 1 - p
        # tone
        gamma = self.r(0.6, 1.6)
        p = p.clamp(0, 1) ** gamma
        return p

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
        n = self.ri(1, 7) if size <= 256 else self.ri(4, 16)
        if self.r() < 0.12:
            n = 0
        if n == 0:
            return p, label.float(), ignore.float()
        idx = torch.randint(0, self.alpha.shape[0], (n,), generator=self.g)
        a = self.alpha[idx].float().unsqueeze(1)  # n,1,200,200
        cats = self.cat[idx]
        thetas = []
        for k in range(n):
            cat = CATEGORIES[int(cats[k])]
            lo, hi = (10.0, 90.0) if cat in ("dots", "spots", "sprinkles", "dirt") else (30.0, 420.0)
            s = math.exp(self.r(math.log(lo), math.log(hi)))  # rendered size of the 400 px sprite
            ang = self.r(0, 2 * math.pi)
            cx, cy = self.r(-0.9, 0.9), self.r(-0.9, 0.9)
            z = size / s
            cs, sn = math.cos(ang), math.sin(ang)
            fl = 1.0 if self.r() < 0.5 else -1.0
            R = torch.tensor([[cs * fl, -sn], [sn * fl, cs]]) * z
            t = -R @ torch.tensor([cx, cy])
            thetas.append(torch.cat([R, t.view(2, 1)], 1))
        theta = torch.stack(thetas)
        grid = F.affine_grid(theta, (n, 1, size, size), align_corners=False)
        warped = F.grid_sample(a, grid, mode="bilinear", padding_mode="zeros", align_corners=False)
        for k in range(n):
            w = warped[k:k + 1]
            if float(w.max()) < 0.05:
                continue
            w = gaussian_blur(w, self.r(0, 1.4) if self.r() < 0.7 else 0.0)[0]
            p = self.composite(p, w, label, ignore)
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

    def composite(self, p: Tensor, w: Tensor, label: Tensor, ignore: Tensor) -> Tensor:
        """Lays one damage object of coverage w (1 x S x S) onto p and adds
        it to label and ignore in place."""
        op = self.r(0.35, 1.0) if self.r() < 0.8 else self.r(0.15, 0.35)
        bright = self.r() < 0.3
        if bright:
            col = torch.full((3, 1, 1), self.r(0.8, 1.0))
        else:
            col = torch.full((3, 1, 1), self.r(0.0, 0.2))
        if self.r() < 0.2:  # tinted (emulsion damage on colour film)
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
        label |= hit
        ignore |= touched & ~hit
        return p

    def sample(self, size: int, val: bool = False, damaged: bool = True) -> Tuple[Tensor, Tensor, Tensor, Tensor]:
        p = self.picture(size)
        p = self.grain(p).clamp(0, 1)
        clean = p
        if damaged:
            p, label, ignore = self.damage(p, val)
        else:
            label = torch.zeros(1, size, size)
            ignore = torch.zeros(1, size, size)
        if self.r() < 0.5:  # scanner noise and 8-bit quantisation
            p = p + torch.randn(p.shape, generator=self.g) * self.r(0, 0.006)
        p = (p.clamp(0, 1) * 255).round() / 255
        return p, label, ignore, clean

    def batch(self, n: int, size: int) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
        """n crops: pictures with the alpha plane, labels and loss weights
        (0 on the ignore map)."""
        xs, ys, ws = [], [], []
        for _ in range(n):
            p, lab, ign, _ = self.sample(size)
            xs.append(p)
            ys.append(lab)
            ws.append(1 - ign)
        x = torch.stack(xs)
        # Training sees tiles that run past the image edge (alpha 0 there).
        a = torch.ones(n, 1, size, size)
        for i in range(n):
            if self.r() < 0.1:
                cut = self.ri(size // 4, size)
                if self.r() < 0.5:
                    a[i, :, :, cut:] = 0
                else:
                    a[i, :, cut:, :] = 0
        x = torch.cat([x * a, a], 1)
        w = torch.maximum(torch.stack(ws), 1 - a)
        return x.numpy(), (torch.stack(ys) * a).numpy(), w.numpy()


def _feed_worker(photos, sprites, seed: int, film: bool, n: int, size: int, mix, specks: bool, queue) -> None:
    torch.set_num_threads(1)
    comp = Composer(photos, sprites, seed, film, mix=mix, specks=specks)
    while True:
        # Sent as bytes, a quarter of the floats and the same values (the
        # pictures are 8-bit already, labels and weights 0 or 1): the trainer
        # waits while a batch is unpickled.
        x, y, w = comp.batch(n, size)
        queue.put((np.rint(x * 255).astype(np.uint8), y.astype(np.uint8), w.astype(np.uint8)))


class BatchFeed:
    """Batches made by worker processes, each from its own seed, taken in a
    fixed round so the sequence of batches depends only on the seed."""

    def __init__(self, photos, sprites, seed: int, film: bool, n: int, size: int, workers: int,
                 mix: Tuple[float, float, float, float] = TRAIN_MIX, specks: bool = False):
        import multiprocessing as mp
        ctx = mp.get_context("spawn")
        self.queues = [ctx.Queue(maxsize=3) for _ in range(workers)]
        self.procs = [ctx.Process(target=_feed_worker, daemon=True,
                                  args=(photos, sprites, seed * 100 + k, film, n, size, mix, specks, self.queues[k]))
                      for k in range(workers)]
        for p in self.procs:
            p.start()
        self.k = 0

    def next(self) -> Tuple[Tensor, Tensor, Tensor]:
        import queue
        k = self.k % len(self.queues)
        while True:
            try:
                x, y, w = self.queues[k].get(timeout=5)
                break
            except queue.Empty:
                # A worker that died would otherwise leave training waiting forever.
                if not self.procs[k].is_alive():
                    raise RuntimeError(f"picture-making worker {k} stopped (exit code {self.procs[k].exitcode})")
        self.k += 1
        return torch.from_numpy(x).float() / 255, torch.from_numpy(y).float(), torch.from_numpy(w).float()

    def close(self) -> None:
        for p in self.procs:
            p.terminate()
        for p in self.procs:
            p.join()


# ---------------------------------------------------------------------------
# Training


def hard_negative_loss(logits: Tensor, y: Tensor, w: Tensor) -> Tensor:
    """Mean loss of each crop's HARD_SHARE surest false alarms away from
    damage and its rim."""
    clear = HARD_CLEAR * 2 + 1
    near = F.max_pool2d(torch.maximum(y, 1 - w), clear, stride=1, padding=HARD_CLEAR)
    neg = F.binary_cross_entropy_with_logits(logits, torch.zeros_like(logits), reduction="none") * (1 - near)
    flat = neg.flatten(1)
    k = max(1, int(HARD_SHARE * flat.shape[1]))
    return flat.topk(k, dim=1).values.mean()


def cosine_lr(peak: float, it: int, steps: int, t0: float, minutes: float) -> float:
    """The rate of a cosine schedule: over the steps where a budget of steps
    is set, otherwise over the minutes."""
    frac = it / steps if steps > 0 else (time.time() - t0) / (minutes * 60)
    return peak * 0.5 * (1 + math.cos(math.pi * min(1.0, frac)))


def log_ceiling(log, it: int, steps: int, minutes: float) -> None:
    if 0 < it < steps:
        log(f"  stopped at the ceiling of {minutes:g} minutes after {it} of {steps} steps")


def train_detector(net: DustNet, feed: BatchFeed, minutes: float, lr: float, log, hard: float = 0.0,
                   steps: int = 0) -> Dict:
    # Channels-last: the depthwise and pointwise convolutions of this net
    # train more than twice as fast on the CPU in that layout.
    #
    # With a step budget the learning rate follows the steps alone, and the
    # minutes are only a ceiling, so a faster machine trains the same net
    # instead of a longer-trained one (twice the steps of the same schedule
    # taught the film detector to pass crisp lines on the pixel grid as
    # picture). The clock must not touch the rate: while the workers start
    # it runs ahead of the steps, and the slightly different rates of the
    # first steps sent two runs of one seed to detectors of very different
    # quality.
    net.to(memory_format=torch.channels_last)
    opt = torch.optim.AdamW(net.parameters(), lr=lr, weight_decay=1e-4)
    net.train()
    t0 = time.time()
    it = 0
    losses = []
    deadline = t0 + minutes * 60
    while time.time() < deadline and (steps <= 0 or it < steps):
        for gr in opt.param_groups:
            gr["lr"] = cosine_lr(lr, it, steps, t0, minutes)
        x, y, w = feed.next()
        logits = net.logits(x.contiguous(memory_format=torch.channels_last))
        bce = (F.binary_cross_entropy_with_logits(logits, y, reduction="none") * w).sum() / w.sum().clamp(min=1)
        pr = torch.sigmoid(logits) * w
        inter = (pr * y).sum()
        dice = 1 - (2 * inter + 1) / (pr.sum() + y.sum() + 1)
        loss = bce + 0.5 * dice
        if hard > 0:
            loss = loss + hard * hard_negative_loss(logits, y, w)
        opt.zero_grad()
        loss.backward()
        opt.step()
        losses.append(float(loss))
        it += 1
        if it % 100 == 0:
            log(f"  it {it} loss {np.mean(losses[-100:]):.4f} ({time.time() - t0:.0f} s)")
    log_ceiling(log, it, steps, minutes)
    return {"iterations": it, "seconds": time.time() - t0, "final_loss": float(np.mean(losses[-100:])),
            "batch": int(x.shape[0]), "size": int(x.shape[-1])}


def predict_logits(net: DustNet, x: Tensor) -> Tensor:
    """x: [1, 3, H, W] 0..1 -> logits [H, W]."""
    net.eval()
    with torch.no_grad():
        a = torch.ones_like(x[:, :1])
        return net.answer(torch.cat([x, a], 1))[0, 0]


def predict(net: DustNet, x: Tensor, bias: float = 0.0) -> Tensor:
    """x: [1, 3, H, W] 0..1 -> probabilities [H, W], as the exported model
    answers them."""
    return torch.sigmoid(predict_logits(net, x) + bias)


def median_baseline(x: Tensor, thr_levels: float = 24.0, k: int = 7) -> np.ndarray:
    """Classic dust-and-scratches: luma that departs from its k x k median by
    more than thr_levels counts as damage (returned as a 0/1 map)."""
    luma = (0.299 * x[0, 0] + 0.587 * x[0, 1] + 0.114 * x[0, 2]).numpy() * 255
    med = ndi.median_filter(luma, size=k)
    return (np.abs(luma - med) > thr_levels).astype(np.float32)


def components(mask: np.ndarray):
    lab, n = ndi.label(mask, structure=np.ones((3, 3)))
    return lab, n


def _anchor(lab, i, sl):
    """A component's centroid, or its own pixel nearest to it when the
    centroid lies off it; and its pixel count."""
    ys, xs = np.nonzero(lab[sl] == i)
    ys = ys + sl[0].start
    xs = xs + sl[1].start
    cy, cx = ys.mean(), xs.mean()
    iy, ix = int(round(cy)), int(round(cx))
    if lab[iy, ix] == i:
        return iy, ix, ys.size
    j = np.argmin((ys - cy) ** 2 + (xs - cx) ** 2)
    return ys[j], xs[j], ys.size


def object_metrics(pm: np.ndarray, label: np.ndarray, ignore: np.ndarray, min_extent: int = 20) -> Dict[str, int]:
    """Object recall/precision counts for the marks pm (bool). A ground-truth
    object (8-connected, long side >= min_extent px) is found when its
    anchor falls in a mark; a mark (long side or pixel count >= min_extent)
    is true when its anchor falls in a ground-truth object grown by 2 px,
    and is not counted when it falls on damage too faint to be asked for."""
    glab, gn = components(label > 0.5)
    plab, pn = components(pm)
    gl_dil = ndi.binary_dilation(label > 0.5, iterations=2)
    ig_dil = ndi.binary_dilation(ignore > 0.5, iterations=2)
    tp = fn = 0
    for i, sl in enumerate(ndi.find_objects(glab), 1):
        if sl is None:
            continue
        ext = max(sl[0].stop - sl[0].start, sl[1].stop - sl[1].start)
        if ext < min_extent:
            continue
        y, x, _ = _anchor(glab, i, sl)
        if pm[y, x]:
            tp += 1
        else:
            fn += 1
    ptp = pfp = 0
    for i, sl in enumerate(ndi.find_objects(plab), 1):
        if sl is None:
            continue
        ext = max(sl[0].stop - sl[0].start, sl[1].stop - sl[1].start)
        y, x, npx = _anchor(plab, i, sl)
        if ext < min_extent and npx < min_extent:
            continue  # marks are measured at the same size as the objects
        if gl_dil[y, x]:
            ptp += 1
        elif not ig_dil[y, x]:
            pfp += 1
    return {"tp": tp, "fn": fn, "ptp": ptp, "pfp": pfp}


def evaluate_maps(damaged_maps, clean_maps, thr: float = DEFAULT_THRESHOLD, min_extent: int = 20) -> Dict[str, float]:
    """damaged_maps: (probability, label, ignore) per damaged picture;
    clean_maps: probability per clean picture."""
    tp = fn = ptp = pfp = 0
    inter = psum = lsum = 0.0
    for pred, label, ignore in damaged_maps:
        pb = pred > thr
        m = object_metrics(pb, label, ignore, min_extent)
        tp += m["tp"]; fn += m["fn"]; ptp += m["ptp"]; pfp += m["pfp"]
        lb = label > 0.5
        keep = ignore < 0.5
        inter += float((pb & lb).sum()); psum += float((pb & keep).sum()); lsum += float(lb.sum())
    false_marks = 0
    mp = 0.0
    for pred in clean_maps:
        _, n = components(pred > thr)
        false_marks += n
        mp += pred.size / 1e6
    recall = tp / max(1, tp + fn)
    precision = ptp / max(1, ptp + pfp)
    return {
        "recall": recall,
        "precision": precision,
        "pixel_f1": 2 * inter / max(1.0, psum + lsum),
        "false_marks_per_mp": false_marks / max(mp, 1e-9),
        "objects": tp + fn,
        "marks": ptp + pfp,
    }


def evaluate(pred_fn, val_set, clean_set) -> Dict[str, float]:
    return evaluate_maps([(pred_fn(x), lab, ign) for x, lab, ign in val_set], [pred_fn(x) for x in clean_set])


def make_val(photos, sprites, seed: int, film: bool, n_damaged: int, n_clean: int, size: int = TILE,
             holdout: bool = True, photos_only: bool = False):
    comp = Composer(photos, sprites, seed, film, holdout)
    if photos_only:
        comp.mix = (1.0, 1.0, 1.0, 1.0)
    damaged, clean = [], []
    for _ in range(n_damaged):
        p, lab, ign, _ = comp.sample(size, val=True)
        damaged.append((p[None], lab[0].numpy(), ign[0].numpy()))
    for _ in range(n_clean):
        p, _, _, _ = comp.sample(size, val=True, damaged=False)
        clean.append(p[None])
    return damaged, clean


def calibrate(net: DustNet, photos, sprites, seed: int, film: bool, n_damaged: int, n_clean: int, log) -> Dict:
    """Finds the operating point on pictures made from the training photos
    and sprites with a seed of their own (the validation split stays
    unseen): the threshold with the best object F1 over damage of every size
    that can be seen (CAL_EXTENT px or more across). Most dust is smaller
    than the 20 px of the targets, and a point chosen on large damage alone
    drops the small specks Detect exists for. Returns the logit bias that
    moves it to the application's 0.5."""
    dam, clean = make_val(photos, sprites, seed, film, n_damaged, n_clean, 512, holdout=False)
    dl = [(torch.sigmoid(predict_logits(net, x)).numpy(), lab, ign) for x, lab, ign in dam]
    cl = [torch.sigmoid(predict_logits(net, x)).numpy() for x in clean]
    best = None
    # The low end matters: a detector that has learnt to leave the grain
    # alone answers faint damage well below 0.5, and a grid that stopped at
    # 0.3 chose its own floor and gave recall away.
    for thr in [0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.4, 0.5, 0.6, 0.7, 0.75, 0.8, 0.85, 0.9, 0.93, 0.95, 0.97,
                0.98, 0.99]:
        e = evaluate_maps(dl, cl, thr, CAL_EXTENT)
        score = 2 * e["recall"] * e["precision"] / max(1e-9, e["recall"] + e["precision"])
        log(f"  threshold {thr}: recall {e['recall']:.3f} precision {e['precision']:.3f} "
            f"false marks/MP {e['false_marks_per_mp']:.2f}")
        if best is None or score > best[0]:
            best = (score, thr)
    thr = best[1]
    return {"threshold": thr, "bias": -math.log(thr / (1 - thr)), "f1": best[0]}


# ---------------------------------------------------------------------------
# Second look


def half_res(x: np.ndarray) -> np.ndarray:
    h, w = x.shape[:2]
    x = x[: h // 2 * 2, : w // 2 * 2]
    return x.reshape(h // 2, 2, w // 2, 2, *x.shape[2:]).mean(axis=(1, 3))


def crop_candidate(rgb255: np.ndarray, cand: np.ndarray, cy: float, cx: float) -> np.ndarray:
    """The application's crop: half resolution, 256 x 256 centred on the
    candidate's centroid, R, G, B and the candidate's mask on 0..255."""
    hr = half_res(rgb255)
    hm = half_res(cand.astype(np.float32) * 255.0)
    hh, hw = hm.shape
    out = np.zeros((4, 256, 256), np.float32)
    hcx, hcy = int(round(cx * 0.5)), int(round(cy * 0.5))
    xs, xe = max(0, hcx - 128), min(hcx + 128, hw)
    ys, ye = max(0, hcy - 128), min(hcy + 128, hh)
    if xs >= xe or ys >= ye:
        return out
    ox, oy = xs - (hcx - 128), ys - (hcy - 128)
    out[:3, oy:oy + ye - ys, ox:ox + xe - xs] = hr[ys:ye, xs:xe].transpose(2, 0, 1)
    out[3, oy:oy + ye - ys, ox:ox + xe - xs] = hm[ys:ye, xs:xe]
    return out


def harvest_candidates(prob_fn, comp: Composer, pictures: int, size: int, log, levels=(0.5, 0.2),
                       extra: bool = False) -> Tuple[np.ndarray, np.ndarray]:
    """Large marks (>= 300 px) a detector makes on composited pictures:
    label 0 when most of the mark is real damage, 1 when it is picture. The
    marks above 0.5 are what the application asks about; with lower levels,
    near misses add examples of picture detail. With `extra` (training
    only), two more sources widen the little the detector gives: the large
    damage objects themselves (grown by 0-2 px, as a mark covers them), kept;
    and the large marks of the median-difference filter away from damage,
    which are picture detail, vetoed (at most three per picture)."""
    crops, labels = [], []

    def add(rgb255, cand, label):
        ys, xs = np.nonzero(cand)
        crops.append(crop_candidate(rgb255, cand, ys.mean(), xs.mean()).astype(np.float16))
        labels.append(label)

    for k in range(pictures):
        p, lab, ign, _ = comp.sample(size, damaged=comp.r() < 0.8)
        prob = prob_fn(p[None])
        rgb255 = (p.permute(1, 2, 0).numpy() * 255.0)
        lab0 = lab[0].numpy() > 0.5
        near = lab0 | (ign[0].numpy() > 0.5)
        for level in levels:
            big, n = ndi.label(prob > level, structure=np.ones((3, 3)))
            if n == 0:
                continue
            sizes = ndi.sum(np.ones_like(prob), big, index=np.arange(1, n + 1))
            for i in np.nonzero(sizes >= 300)[0] + 1:
                cand = big == i
                frac = float(lab0[cand].mean())
                if 0.25 < frac < 0.6:
                    continue  # ambiguous: neither clearly damage nor clearly picture
                if frac <= 0.25 and float(near[cand].mean()) > 0.25:
                    continue  # mostly on damage too faint to label
                if level < 0.5 and frac >= 0.6:
                    continue
                add(rgb255, cand, 0.0 if frac >= 0.6 else 1.0)
        if extra:
            glab, gn = ndi.label(lab0, structure=np.ones((3, 3)))
            for i, sl in enumerate(ndi.find_objects(glab), 1):
                if sl is None:
                    continue
                obj = glab == i
                grow = int(comp.ri(0, 3))
                if grow:
                    obj = ndi.binary_dilation(obj, iterations=grow)
                if obj.sum() >= 300:
                    add(rgb255, obj, 0.0)
            base = ndi.binary_closing(median_baseline(p[None]) > 0.5, structure=np.ones((3, 3)), iterations=2)
            blab, bn = ndi.label(base, structure=np.ones((3, 3)))
            taken = 0
            for i in torch.randperm(bn, generator=comp.g).tolist():
                if taken >= 3:
                    break
                cand = blab == i + 1
                if cand.sum() < 300 or float(near[cand].mean()) > 0.05:
                    continue
                add(rgb255, cand, 1.0)
                taken += 1
        if (k + 1) % 50 == 0:
            log(f"  harvested {len(labels)} candidates from {k + 1} pictures "
                f"({int(np.sum(labels))} picture detail)")
    if not crops:
        return np.zeros((0, 4, 256, 256), np.float16), np.zeros(0, np.float32)
    return np.stack(crops), np.array(labels, np.float32)


def vary_crops(x: Tensor, g: torch.Generator) -> Tensor:
    """Training crops turned and mirrored, their colours swapped, sometimes
    inverted (negatives), their tone and saturation varied: the few dozen
    training photos must not teach the second look that a colour or a tone
    is picture."""
    n = x.shape[0]
    if float(torch.rand(1, generator=g)) < 0.5:
        x = x.flip(3)
    if float(torch.rand(1, generator=g)) < 0.5:
        x = x.flip(2)
    if float(torch.rand(1, generator=g)) < 0.5:
        x = x.transpose(2, 3)
    rgb, mask = x[:, :3], x[:, 3:]
    inside = (rgb.sum(1, keepdim=True) > 0).float()  # beyond the frame the crop stays 0
    perm = torch.stack([torch.randperm(3, generator=g) for _ in range(n)])
    rgb = torch.gather(rgb, 1, perm[:, :, None, None].expand(-1, -1, *rgb.shape[2:]))
    inv = (torch.rand(n, 1, 1, 1, generator=g) < 0.3).float()
    rgb = rgb * (1 - inv) + (255 - rgb) * inv
    gain = torch.exp(torch.randn(n, 1, 1, 1, generator=g) * 0.2)
    offset = torch.randn(n, 1, 1, 1, generator=g) * 15
    sat = torch.rand(n, 1, 1, 1, generator=g) * 1.2
    grey = rgb.mean(1, keepdim=True)
    rgb = grey + (rgb - grey) * sat
    rgb = ((rgb - 128) * gain + 128 + offset).clamp(0, 255)
    return torch.cat([rgb * inside, mask], 1)


def train_verifier(net: VerifierNet, X: np.ndarray, Y: np.ndarray, minutes: float, log, steps: int = 0) -> Dict:
    opt = torch.optim.AdamW(net.parameters(), lr=2e-3, weight_decay=1e-4)
    g = torch.Generator().manual_seed(7)
    n = len(Y)
    pos = max(1.0, float(Y.sum()))
    neg = max(1.0, float(n - Y.sum()))
    t0 = time.time()
    it = 0
    net.train()
    # As for the detectors: with a budget of steps the rate follows them, and
    # a second run of the same seed gives the same second look.
    while time.time() < t0 + minutes * 60 and (steps <= 0 or it < steps):
        for gr in opt.param_groups:
            gr["lr"] = cosine_lr(2e-3, it, steps, t0, minutes)
        idx = torch.randint(0, n, (32,), generator=g).numpy()
        x = vary_crops(torch.from_numpy(X[idx].astype(np.float32)), g)
        y = torch.from_numpy(Y[idx])
        # balance the classes
        # (real damage counts three times: a wrong veto loses a defect)
        w = torch.where(y > 0.5, torch.tensor(n / (2 * pos)), torch.tensor(3 * n / (2 * neg)))
        loss = (F.binary_cross_entropy_with_logits(net.logits(x), y, reduction="none") * w).mean()
        opt.zero_grad()
        loss.backward()
        opt.step()
        it += 1
        if it % 100 == 0:
            log(f"  verifier it {it} loss {float(loss):.4f}")
    log_ceiling(log, it, steps, minutes)
    return {"iterations": it, "seconds": time.time() - t0}


def verifier_logits(net: VerifierNet, X: np.ndarray) -> np.ndarray:
    net.eval()
    out = []
    with torch.no_grad():
        for i in range(0, len(X), 32):
            out.append(net.logits(torch.from_numpy(X[i:i + 32].astype(np.float32))).numpy())
    return np.concatenate(out) if out else np.zeros(0)


def verifier_bias(logits: np.ndarray, Y: np.ndarray, keep: float = VERIFIER_CAL_KEEP) -> float:
    """The bias that keeps `keep` of the damage candidates below the veto
    threshold VETO (on candidates the verifier was not trained on)."""
    dmg = logits[Y < 0.5]
    if dmg.size == 0:
        return 0.0
    return math.log(VETO / (1 - VETO)) - float(np.quantile(dmg, keep)) - 0.05


# ---------------------------------------------------------------------------


SCHEDULES = {
    # minutes of training: film detector, settling, digital fine-tune,
    # verifier (a ceiling where steps are budgeted); validation pictures
    # (damaged, clean); calibration pictures (damaged, clean); verifier
    # harvest pictures (train, calibration, validation); seeds of the film
    # detector's main stage and of the verifier
    "full": dict(film=100, settle=15, digital=12, verifier=15,
                 steps=dict(film=23200, film_settle=2800, digital=1800, verifier=2250),
                 val_damaged=24, val_clean=12, cal=(24, 12), harvest=(1500, 900, 1000), sprites=400, batch=16,
                 film_seeds=1, verifier_seeds=2),
    "short": dict(film=40, settle=6, digital=5, verifier=6,
                  steps=dict(film=9400, film_settle=1100, digital=750, verifier=900),
                  val_damaged=24, val_clean=12, cal=(24, 12), harvest=(600, 360, 120), sprites=400, batch=16,
                  film_seeds=1, verifier_seeds=2),
    # A few steps of every stage, to try the script end to end in a few
    # minutes. Budgeted in steps like the others, so that two runs of one
    # seed give the same weights; its minutes are only a ceiling, far off so
    # that a busy machine still reaches the steps.
    "smoke": dict(film=10, settle=10, digital=10, verifier=10,
                  steps=dict(film=20, film_settle=10, digital=10, verifier=10),
                  val_damaged=2, val_clean=2, cal=(2, 2), harvest=(6, 4, 4), sprites=10, batch=8,
                  film_seeds=2, verifier_seeds=2),
}


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--damage", default=os.path.join(REPO, "..", "shared", "data", "film-damage-sprites"),
                    help="folder of the film damage sprites")
    ap.add_argument("--schedule", choices=sorted(SCHEDULES), default="full")
    ap.add_argument("--out", default=os.path.join(REPO, "resources", "models"))
    ap.add_argument("--workers", type=int, default=3, help="processes making training pictures")
    ap.add_argument("--threads", type=int, default=0, help="torch threads (0: the cores the workers leave)")
    ap.add_argument("--seed", type=int, default=20261213)
    ap.add_argument("--states", default="", help="folder for trained weights (default: OUT/.training)")
    ap.add_argument("--reuse-states", action="store_true",
                    help="take the weights a run saved instead of training again (the rest is redone)")
    args = ap.parse_args()
    sch = SCHEDULES[args.schedule]
    torch.set_num_threads(args.threads if args.threads > 0 else max(1, (os.cpu_count() or 4) - args.workers))
    torch.manual_seed(args.seed)
    os.makedirs(args.out, exist_ok=True)
    t_start = time.time()

    def log(s: str) -> None:
        print(s, flush=True)

    rng = np.random.default_rng(args.seed)
    missing = [c for c in CATEGORIES if not glob.glob(os.path.join(args.damage, c, "*.png"))]
    if missing:
        ap.error(f"no damage sprites in {args.damage} for: {', '.join(missing)} (each category is a folder of PNGs)")
    missing = [p for p in list(WALLPAPER_PHOTOS) + list(CLOUD_VAL_PHOTOS) if not wallpaper_file(p)]
    if missing:
        ap.error(f"missing wallpaper photos ({', '.join(missing)}): apt-get install {' '.join(WALLPAPER_PACKAGES)}")
    train_sprites, val_sprites = load_sprites(args.damage, sch["sprites"], rng)
    log(f"sprites: {train_sprites[0].shape[0]} train, {val_sprites[0].shape[0]} validation")
    train_photos = [load_photo(os.path.join(SKIMAGE_DATA, n)) for n in TRAIN_PHOTOS]
    train_photos += [load_photo(wallpaper_file(p)) for p in WALLPAPER_PHOTOS]
    log(f"photos: {len(train_photos)} train, {len(VAL_PHOTOS)} validation")
    val_photos = [load_photo(os.path.join(SKIMAGE_DATA, n)) for n in VAL_PHOTOS]
    cloud_photos = [load_photo(wallpaper_file(p)) for p in CLOUD_VAL_PHOTOS]

    report: Dict = {"schedule": args.schedule, "threads": torch.get_num_threads(), "workers": args.workers}

    # Trained weights are kept before anything else can fail (an export
    # compiles this file's source again, so editing it during a run breaks
    # the export); --reuse-states starts from them instead of training.
    states = args.states or os.path.join(args.out, ".training")
    os.makedirs(states, exist_ok=True)

    def trained(net: nn.Module, name: str, train) -> Dict:
        path = os.path.join(states, name + ".pth")
        if args.reuse_states and os.path.exists(path):
            net.load_state_dict(torch.load(path))
            log(f"reusing {path}")
            with open(path + ".json") as f:
                return json.load(f)
        info = train()
        torch.save(net.state_dict(), path)
        with open(path + ".json", "w") as f:
            json.dump(info, f)
        return info

    def fit(net: DustNet, seed: int, film: bool, minutes: float, lr: float, name: str, mix=TRAIN_MIX,
            hard: float = 0.0, budget: str = "") -> None:
        # Hard negatives come with the crisp specks that keep them from
        # teaching the net that every small round dot is picture.
        def run() -> Dict:
            feed = BatchFeed(train_photos, train_sprites, seed, film, sch["batch"], 256, args.workers, mix, hard > 0)
            try:
                return train_detector(net, feed, minutes, lr, log, hard,
                                      sch.get("steps", {}).get(budget or name, 0))
            finally:
                feed.close()
        report[name + "_train"] = trained(net, name, run)

    def finish(net: DustNet, seed: int, film: bool, name: str) -> float:
        log(f"calibrating {name} detector")
        cal = calibrate(net, train_photos, train_sprites, seed + 10, film, *sch["cal"], log)
        report[name + "_cal"] = cal
        log(f"  operating threshold {cal['threshold']}")
        export(DetectorExport(net, cal["bias"]), torch.zeros(1, TILE, TILE, 4, dtype=torch.uint8),
               os.path.join(args.out, "DustDetector.pt" if film else "DustDetectorDigital.pt"))
        return cal["bias"]

    def best_of(n: int, what: str, candidate, key: str, figure: str):
        """candidate(k) trains the k-th of n from a seed of its own and returns
        (figure, net, ...); the highest figure wins. Returns the winner's
        rest and records every figure and the winning seed in the report."""
        best = None
        for k in range(n):
            log(f"training {what} {k + 1} of {n}")
            got = candidate(k)
            report.setdefault(key + "_seeds", []).append({"seed": k + 1, figure: got[0]})
            if best is None or got[0] > best[0][0]:
                best = (got, k + 1)
        report[key + "_seed"] = best[1]
        return best[0][1:]

    # Film detector. Which main stage a seed gives is a lottery at 11,600
    # steps (two seeds measured pixel F1 0.40 and 0.63 on the split at 0.3,
    # alone), and a quarter of the way in the calibration F1 could not yet
    # tell them apart (0.557 against 0.551). The same time spent on one main
    # stage of twice the steps did better than the better of the two:
    # calibration F1 0.717, pixel F1 0.78, a quarter of the false marks; one
    # of 32,000 steps did worse again (calibration F1 0.714, twice the false
    # marks once settled). The calibration F1 picks the best where a schedule
    # trains more than one seed. A peak rate of 1e-3 beat 3e-3 in short main
    # stages but not in a full one (calibration F1 0.55 against 0.67).
    def film_stage(k: int):
        if k:
            torch.manual_seed(args.seed + 200 + k)
        cand = DustNet()
        if not k:
            log(f"detector parameters: {sum(p.numel() for p in cand.parameters())}")
        name = "film" if not k else f"film-{k + 1}"
        fit(cand, args.seed + 1 + 1000 * k, True, sch["film"], 3e-3, name, budget="film")
        f1 = calibrate(cand, train_photos, train_sprites, args.seed + 11, True, *sch["cal"], log)["f1"]
        log(f"  calibration F1 {f1:.3f}")
        return f1, cand, report[name + "_train"]

    net, report["film_train"] = best_of(sch["film_seeds"], "film detector", film_stage, "film", "calibration_f1")
    # The digital twin starts from here: it sees no grain, so it needs no
    # settling, but gets its surest false alarms, specks and lines too.
    film_state = {k: v.clone() for k, v in net.state_dict().items()}
    if sch["settle"] > 0:
        log("settling film detector on flat grainy pictures")
        fit(net, args.seed + 5, True, sch["settle"], 1e-3, "film_settle", SETTLE_MIX, SETTLE_HARD_WEIGHT)
    bias = finish(net, args.seed + 1, True, "film")

    # Digital twin: fine-tune of the film model on grainless pictures.
    dnet = DustNet()
    dnet.load_state_dict(film_state)
    log("fine-tuning digital detector")
    fit(dnet, args.seed + 2, False, sch["digital"], 1e-3, "digital", hard=HARD_WEIGHT)
    dbias = finish(dnet, args.seed + 2, False, "digital")

    # Validation (never trained on: own photos, own sprites, own seeds)
    log("evaluating")
    def measure(split: str, photos, seeds, n_damaged: int, n_clean: int, photos_only: bool = False) -> None:
        for kind, model, b, film, seed in (("film", net, bias, True, seeds[0]), ("digital", dnet, dbias, False,
                                                                                   seeds[1])):
            vd, vc = make_val(photos, val_sprites, seed, film, n_damaged, n_clean, photos_only=photos_only)
            report[f"{kind}_{split}"] = evaluate(lambda x: predict(model, x, b).numpy(), vd, vc)
            report[f"{kind}_{split}_baseline"] = evaluate(lambda x: median_baseline(x), vd, vc)

    measure("val", val_photos, (999_001, 999_002), sch["val_damaged"], sch["val_clean"])
    n_cloud = (max(1, sch["val_damaged"] // 2), sch["val_clean"])
    measure("clouds", cloud_photos, (999_004, 999_005), *n_cloud, photos_only=True)
    report["cloud_val"] = {"damaged": n_cloud[0], "clean": n_cloud[1]}
    log(json.dumps({k: report[k] for k in ("film_val", "film_val_baseline", "digital_val", "digital_val_baseline",
                                           "film_clouds", "digital_clouds")}, indent=1))

    # Second look: trained on candidates from training pictures, its veto
    # level set on candidates of the shipped detector from other training
    # pictures, measured on candidates from the validation split.
    log("harvesting second-look candidates")
    prob = lambda x: predict(net, x, bias).numpy()  # noqa: E731 - the film detector as shipped
    ntrain, ncal, nval = sch["harvest"]
    Xt, Yt = harvest_candidates(prob, Composer(train_photos, train_sprites, args.seed + 3, film=True), ntrain, 512,
                                log, (0.5, 0.2, 0.1), extra=True)
    Xc, Yc = harvest_candidates(prob, Composer(train_photos, train_sprites, args.seed + 4, film=True), ncal, 512,
                                log, (0.5,))
    Xv, Yv = harvest_candidates(prob, Composer(val_photos, val_sprites, 999_003, film=True, holdout=True), nval, 512,
                                log, (0.5,))
    log(f"verifier data: train {len(Yt)} ({int(Yt.sum())} detail), calibration {len(Yc)} ({int(Yc.sum())} "
        f"detail), val {len(Yv)} ({int(Yv.sum())} detail)")
    # Which second look a seed gives is a lottery: two seeds of this net
    # vetoed 11 % and 17 % of the same held-out detail at the same level (of
    # a net twice as wide, 9 % and 22 %). What each vetoes of the
    # calibration detail ranked them as the held-out candidates did, so the
    # script trains a few and keeps the best there.
    vsteps = sch.get("steps", {}).get("verifier", 0)

    def second_look(k: int):
        torch.manual_seed(args.seed + 100 + k)
        cand = VerifierNet()
        name = "verifier" if k == 0 else f"verifier-{k + 1}"
        info = trained(cand, name, lambda: train_verifier(cand, Xt, Yt, sch["verifier"], log, vsteps)
                       if len(Yt) else {})
        lc = verifier_logits(cand, Xc)
        b = verifier_bias(lc, Yc)
        detail = Yc > 0.5
        vetoed = float((lc[detail] + b >= math.log(VETO / (1 - VETO))).mean()) if detail.any() else 0.0
        log(f"  vetoes {vetoed * 100:.1f} % of the calibration detail")
        return vetoed, cand, b, info

    vnet, vbias, report["verifier_train"] = best_of(sch["verifier_seeds"], "second look", second_look, "verifier",
                                                    "calibration_detail_vetoed")
    report["verifier_cal"] = {"bias": vbias, "candidates": int(len(Yc)), "damage": int((Yc < 0.5).sum())}
    s = 1 / (1 + np.exp(-(verifier_logits(vnet, Xv) + vbias)))
    veto = s >= VETO
    report["verifier_val"] = {
        "detail": int((Yv > 0.5).sum()),
        "damage": int((Yv < 0.5).sum()),
        "detail_vetoed": float(veto[Yv > 0.5].mean()) if (Yv > 0.5).any() else float("nan"),
        "damage_kept": float((~veto[Yv < 0.5]).mean()) if (Yv < 0.5).any() else float("nan"),
    }
    v = report["verifier_val"]
    ships = v["damage"] > 0 and v["damage_kept"] >= VERIFIER_KEEP and v["detail_vetoed"] >= VERIFIER_WORTH
    report["verifier_ships"] = ships
    vpath = os.path.join(args.out, "Verifier.pt")
    jpath = os.path.join(args.out, "Verifier.json")
    if ships:
        export(VerifierExport(vnet, vbias), torch.zeros(4, 4, 256, 256), vpath)
        with open(jpath, "w") as f:
            json.dump([{"userDefinedMetadata": {"derodedo.computeUnits": "cpuOnly"},
                        "inputs": [{"name": "crops", "shape": [16, 4, 256, 256]}]}], f, indent=2)
            f.write("\n")
    else:
        # A second look that vetoes real damage does more harm than none.
        export(VerifierExport(vnet, vbias), torch.zeros(4, 4, 256, 256), os.path.join(args.out, "Verifier.rejected.pt"))
        for path in (vpath, jpath):
            if os.path.exists(path):
                os.remove(path)
    report["total_minutes"] = (time.time() - t_start) / 60
    log(json.dumps(report, indent=1))
    write_report(args, sch, report)
    return 0


def shares(mix) -> str:
    """The percentages of a cumulative picture mix."""
    bounds = (0.0,) + tuple(mix) + (1.0,)
    return " / ".join(f"{(b - a) * 100:.0f}" for a, b in zip(bounds, bounds[1:]))


def fmt_eval(name: str, e: Dict) -> str:
    return (f"| {name} | {e['recall']:.3f} | {e['precision']:.3f} | {e['pixel_f1']:.3f} | "
            f"{e['false_marks_per_mp']:.2f} | {e['objects']} | {e['marks']} |")


def eval_table(rep, split: str) -> List[str]:
    return ["| detector | recall | precision | pixel F1 | false marks/MP | objects | marks |",
            "|---|---|---|---|---|---|---|",
            fmt_eval("film (DustDetector)", rep[f"film_{split}"]),
            fmt_eval("film baseline (median difference)", rep[f"film_{split}_baseline"]),
            fmt_eval("digital (DustDetectorDigital)", rep[f"digital_{split}"]),
            fmt_eval("digital baseline (median difference)", rep[f"digital_{split}_baseline"]),
            ""]


def targets(rep) -> List[str]:
    out = []
    for name, key in (("Film detector", "film_val"), ("Digital detector", "digital_val")):
        e = rep[key]
        miss = [f"{what} {val:.3f} (target {cmp} {goal})" for what, val, cmp, goal, ok in (
            ("recall", e["recall"], ">=", 0.9, e["recall"] >= 0.9),
            ("precision", e["precision"], ">=", 0.9, e["precision"] >= 0.9),
            ("false marks/MP", e["false_marks_per_mp"], "<=", 0.5, e["false_marks_per_mp"] <= 0.5)) if not ok]
        out.append(f"- {name}: " + ("meets every target." if not miss else "short of " + "; ".join(miss) + "."))
    v = rep["verifier_val"]
    met = v["detail_vetoed"] >= 0.8 and v["damage_kept"] >= 0.97
    figures = f"vetoes {v['detail_vetoed'] * 100:.1f} % of detail, keeps {v['damage_kept'] * 100:.1f} % of damage"
    if met:
        verdict = "meets both targets and ships as `Verifier.pt`."
    elif rep["verifier_ships"]:
        verdict = (f"short of its detail target ({figures}); it ships as `Verifier.pt` because it keeps at least "
                   f"{VERIFIER_KEEP * 100:.0f} % of damage and spares at least {VERIFIER_WORTH * 100:.0f} % of "
                   "detail.")
    else:
        verdict = (f"short of its targets ({figures}), so it does not ship: it is left as `Verifier.rejected.pt` "
                   "beside this report only when the script runs, and without a `Verifier.pt` the second look "
                   "does not run.")
    out.append("- Second look: " + verdict)
    return out


def write_report(args, sch, rep) -> None:
    film_f1s = ", ".join(f"{d['calibration_f1']:.3f}" for d in rep.get("film_seeds", []))
    lines = [
        "# Training report",
        "",
        f"Made by `tools/train_models.py --schedule {rep['schedule']}` ({rep['threads']} torch threads and "
        f"{rep['workers']} picture-making processes, {rep['total_minutes']:.0f} minutes in all). The script makes "
        "every picture on the fly from a fixed seed; CI never trains.",
        "",
        "## Data",
        "",
        "- Damage: the film damage sprites of the FilmDamageSimulator data set (MIT licence; Ivanova, "
        "Williamson and Henderson, Computer Graphics Forum 42(2), 2023), read at training time from "
        "`--damage`, never copied here: up to "
        f"{sch['sprites']} sprites per category ({', '.join(CATEGORIES)}), every fifth of them kept for "
        "validation. Composited dark (positives, slides) or bright (negatives), sometimes tinted, at "
        "opacity 0.15-1, blur 0-1.4 px, any rotation, mirrored, scaled 10-420 px, over the grain.",
        f"- Ground truth: a pixel is damage where the damage moved it by more than {LABEL_CONTRAST * 255:.0f} "
        "levels and more than one grain deviation. A damage object that nowhere rises "
        f"{VISIBLE_MIN * 255:.0f} levels above 2.5 grain deviations cannot be told from the grain and is not "
        f"asked for; it and the faint rims (moved by {FAINT * 255:.0f} levels or more but not labelled) of the "
        "others form an ignore map, where training looks at neither answer and measurement counts neither a "
        "found object nor a false mark.",
        "- Training photos (Debian python3-skimage sample data, licences as its data module states): "
        + "; ".join(f"{k}: {v}" for k, v in TRAIN_PHOTOS.items()) + ". "
        f"Photographs of Debian's {', '.join(WALLPAPER_PACKAGES)} (installed for training only; "
        f"reduced to a short side of {PHOTO_SIDE} px), licence and authors as their packages state: "
        + "; ".join(f"{os.path.basename(k)}: {v}" for k, v in WALLPAPER_PHOTOS.items()) + ".",
        "- Validation photos (never trained on): " + "; ".join(f"{k}: {v}" for k, v in VAL_PHOTOS.items())
        + "; for white clouds on a blue sky, "
        + "; ".join(f"{os.path.basename(k)}: {v}" for k, v in CLOUD_VAL_PHOTOS.items()) + ".",
        "- Procedural pictures: gradients and skies, soft blobs and edges, fractal textures and woven or "
        "printed patterns (features six pixels or more across), scenes of solid straight-edged shapes "
        "(rectangles up to tall towers at least 20 px wide, polygons of 40 px or more; no needles or "
        "slivers, which would be scratches drawn as picture), frame edges with clear or black "
        "rebates, negatives (inverted), soft and sharp versions; heaped clouds (fractal noise cut soft, lit "
        f"tops and grey bellies) over a sky in place of {CLOUD_SHARE:.0%} of the training photos; training "
        "photos seen at "
        f"{PHOTO_ZOOM[0]}-{PHOTO_ZOOM[1]:.0f} times their pixels (log-uniform), also transposed and with "
        "their colours swapped. The validation pictures keep to photos, skies and soft shapes. Film grain of "
        "0.4-2 px and 1.5-13 levels in the mid tones, colour and mono, with grain clumps of two to four "
        "times its strength (the digital twin: none, only faint sensor noise); hard negatives drawn into the "
        "picture under the grain: stars, "
        "catchlights and glints; text, grass and hair of subjects come from the photos.",
        "",
        "## Training",
        "",
        f"- Film detector (`DustDetector.pt`): light U-Net, {rep['film_train']['iterations']} steps of "
        f"{rep['film_train']['batch']} crops of {rep['film_train']['size']} px, "
        f"{rep['film_train']['seconds'] / 60:.1f} min, AdamW with a cosine schedule "
        + ("over the steps (a budget of steps, not minutes, so a faster machine trains the same net, not a "
           "longer-trained one)" if sch.get("steps") else "over the minutes")
        + ", BCE + Dice outside the ignore map; then settled for "
        + (f"{rep['film_settle_train']['iterations']} steps ({rep['film_settle_train']['seconds'] / 60:.1f} min, "
           "learning rate a third) on a mix with more flat grainy skies and smooth shapes (photos, skies, "
           f"smooth shapes, textures, scenes: {shares(SETTLE_MIX)} %; training proper: {shares(TRAIN_MIX)} %), "
           "since the textures and scenes alone had left it marking the grain of plain skies. Settling also "
           f"weighs ({SETTLE_HARD_WEIGHT}) the loss of each crop's {HARD_SHARE * 100:.2f} % surest false alarms "
           f"{HARD_CLEAR} px or more away from any damage (grain blips, stars, edges), and adds crisp round "
           f"specks of 1.5-8 px radius (two to six) and up to two crisp lines on the pixel grid (1-3 px wide, "
           f"straight or bent like a hair) to {SPECK_SHARE * 100:.0f} % of the damaged pictures so that small "
           "round damage and scratches along the film are not unlearned with them."
           if "film_settle_train" in rep else "no steps."),
        (f"- The main stage was trained from {sch['film_seeds']} seeds of its own; the one with the best "
         "calibration F1 (on the pictures of the operating point below, before settling) went on (seed "
         f"{rep.get('film_seed', 1)}: {film_f1s})."
         if sch["film_seeds"] > 1 else
         f"- The main stage was trained from one seed (calibration F1 {film_f1s}, on the pictures of the "
         "operating point below, before settling)."),
        "- Digital twin (`DustDetectorDigital.pt`): fine-tune of the film model (before settling) on grainless "
        f"pictures, with the surest false alarms (weighted {HARD_WEIGHT}) and the specks and lines of settling, "
        f"{rep['digital_train']['iterations']} steps, {rep['digital_train']['seconds'] / 60:.1f} min.",
        "- Both detectors answer with the mean of the net's logits for the tile and for the tile mirrored about "
        "its diagonal: grain, compression blocks and fine picture detail fool the two views at different pixels, "
        "real damage neither. It doubles the work of a tile; calibration and every figure below use it.",
        f"- Operating point: each detector's threshold is chosen on {sch['cal'][0]} damaged and {sch['cal'][1]} "
        "clean 512 px pictures made from the training photos and sprites with seeds of their own (best object "
        f"F1 over damage of every size from {CAL_EXTENT} px across, since most dust is smaller than the 20 px of "
        "the targets), and moved onto the application's 0.5 by a bias inside the "
        f"model: film {rep['film_cal']['threshold']}, digital {rep['digital_cal']['threshold']}.",
        f"- Second look (`Verifier.pt`): {rep.get('verifier_train', {}).get('iterations', 0)} steps of 32 crops, "
        f"{rep.get('verifier_train', {}).get('seconds', 0) / 60:.1f} min, on {sch['harvest'][0]} training "
        "pictures of 512 px: the large candidates (>= 300 px) of the shipped film detector above 0.5, 0.2 "
        "and 0.1 (a candidate mostly on real damage is labelled keep (0), one mostly off it veto (1)), the "
        "large damage objects themselves (keep) and the large marks of the median-difference filter away from "
        "damage (veto); each crop turned, mirrored, its colours swapped, sometimes inverted, its tone and "
        "saturation varied. The net looks only in and just around the candidate (features of short reach "
        "pooled inside the grown mask and on its rim). Its veto level is set so that "
        f"{VERIFIER_CAL_KEEP * 100:g} % of the detector's damage candidates on "
        f"{sch['harvest'][1]} other training pictures stay below 0.7. Of {sch['verifier_seeds']} nets "
        "trained so from seeds of their own, the one that vetoes most of those pictures' detail candidates at "
        f"its level ships (seed {rep.get('verifier_seed', 1)}: "
        + ", ".join(f"{d['calibration_detail_vetoed'] * 100:.1f} %" for d in rep.get("verifier_seeds", []))
        + ").",
        "",
        "## Validation",
        "",
        f"1024 x 1024 pictures from the validation photos, sprites and seeds ({sch['val_damaged']} damaged and "
        f"{sch['val_clean']} clean per detector). Objects are 8-connected ground-truth regions whose longer side "
        "is 20 px or more; an object is found when its centroid (or its own pixel nearest to it) falls in a "
        f"mark at the application's threshold {DEFAULT_THRESHOLD}; a mark is true when its centroid falls in "
        "damage (grown by 2 px); precision counts the marks whose longer side or pixel count is 20 or more. "
        "False marks per megapixel: every mark, of any size, on the clean pictures. The baseline is the "
        "classic median-difference detector (luma more than 24 levels from its 7 x 7 median). Targets: "
        "recall >= 0.90, precision >= 0.90, <= 0.5 false marks/MP.",
        "",
    ] + eval_table(rep, "val") + [
        f"White clouds on a blue sky, apart from the split above: {rep['cloud_val']['damaged']} damaged and "
        f"{rep['cloud_val']['clean']} clean pictures per detector, all from the held-out photo "
        + ", ".join(f"{os.path.basename(k)} ({v})" for k, v in CLOUD_VAL_PHOTOS.items())
        + ", measured the same way.",
        "",
    ] + eval_table(rep, "clouds")
    v = rep["verifier_val"]
    lines += [
        f"Second look on held-out candidates (the shipped film detector's marks of 300 px or more on "
        f"{sch['harvest'][2]} pictures of the validation photos and sprites): {v['detail']} picture-detail and "
        f"{v['damage']} damage candidates; vetoed {v['detail_vetoed'] * 100:.1f} % of picture detail (target "
        f">= 80 %), kept {v['damage_kept'] * 100:.1f} % of real damage (target >= 97 %) at the threshold 0.7.",
        "",
        "## Against the targets",
        "",
    ] + targets(rep) + [""]
    with open(os.path.join(args.out, "TRAINING.md"), "w") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    sys.exit(main())
