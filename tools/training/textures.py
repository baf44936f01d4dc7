"""Picture texture drawn by hand: the dense, fine, repeating detail a
detector must leave alone (woven fabric, sequins and dot arrays, wood grain,
sand and gravel, foliage, brick and tiles, printed halftone and text, fine
parallel and swirling lines), each at many scales and contrasts.

Every family draws its elements down to a pixel or two across: a sequin or a
grain of sand is as small as a speck of dust, and only the field of its like
around it says it is picture. Each function takes the drawing's random
source `rs` (r(lo, hi) for a float, ri(lo, hi) for an int, g for a torch
generator) and the side, and gives 3 x side x side on 0..1."""

import math
import os
from typing import Callable, Dict, Tuple

import numpy as np
import torch
import torch.nn.functional as F
from torch import Tensor

# The fonts of Debian's fonts-dejavu-core, named one by one: which fonts a
# machine has beyond them must not change the pictures a seed draws.
FONTS = tuple("/usr/share/fonts/truetype/dejavu/" + f for f in (
    "DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf", "DejaVuSerif.ttf",
    "DejaVuSerif-Bold.ttf"))


def _grid(size: int, ang: float, warp: Tensor = None) -> Tuple[Tensor, Tensor]:
    """Pixel coordinates turned by ang (u along, v across), optionally bent."""
    yy, xx = torch.meshgrid(torch.arange(size, dtype=torch.float32), torch.arange(size, dtype=torch.float32),
                            indexing="ij")
    cs, sn = math.cos(ang), math.sin(ang)
    u = xx * cs + yy * sn
    v = -xx * sn + yy * cs
    if warp is not None:
        v = v + warp
    return u, v


def _smooth(rs, size: int, cells: int, aniso: float = 1.0) -> Tensor:
    """Smooth noise 0..1 of `cells` cells across (stretched `aniso` times
    along the rows)."""
    cy = max(2, cells)
    cx = max(2, int(round(cells / aniso)))
    z = torch.rand(1, 1, cy, cx, generator=rs.g)
    return F.interpolate(z, size=(size, size), mode="bicubic", align_corners=False)[0, 0].clamp(0, 1)


def _table(rs, n: int = 4096) -> Tensor:
    return torch.rand(n, generator=rs.g)


def _hash(i: Tensor, j: Tensor, n: int = 4096) -> Tensor:
    """An index into a random table for integer cell coordinates."""
    return ((i.long() * 73856093) ^ (j.long() * 19349663)).remainder(n)


def _colours(rs) -> Tuple[Tensor, Tensor]:
    a = torch.rand(3, 1, 1, generator=rs.g)
    b = torch.rand(3, 1, 1, generator=rs.g)
    if rs.r() < 0.4:  # one hue, two tones
        b = a * rs.r(0.2, 0.9)
    return a, b


def _contrast(rs) -> float:
    """How far the texture swings: from barely there to full range."""
    return math.exp(rs.r(math.log(0.06), math.log(1.0)))


def _mix(rs, pattern: Tensor) -> Tensor:
    """Colours a 0..1 pattern (S x S) between two tones at a drawn contrast."""
    a, b = _colours(rs)
    c = _contrast(rs)
    return (a + b) * 0.5 + (a - b) * (pattern[None] - 0.5) * c


def _scale(rs, lo: float, hi: float) -> float:
    return math.exp(rs.r(math.log(lo), math.log(hi)))


def weave(rs, size: int, period: float = 0.0) -> Tensor:
    """Woven fabric: warp and weft threads passing over and under each other
    (plain, twill or basket), with thread-to-thread variation and fibres
    (threads period px apart, drawn when 0)."""
    p = period or _scale(rs, 2.5, 24)
    ang = rs.r(0, math.pi) if rs.r() < 0.6 else rs.ri(0, 2) * math.pi / 2
    warp = (_smooth(rs, size, rs.ri(2, 6)) - 0.5) * rs.r(0, 1.5 * p)
    u, v = _grid(size, ang, warp)
    i, j = torch.floor(u / p), torch.floor(v / p)
    fu, fv = u / p - i, v / p - j
    kind = rs.ri(0, 3)
    if kind == 0:
        over = (i + j).remainder(2) < 1
    elif kind == 1:
        k = rs.ri(3, 5)
        over = (i + j).remainder(k) < k / 2
    else:
        over = (torch.floor(i / 2) + torch.floor(j / 2)).remainder(2) < 1
    tab = _table(rs)
    gap = rs.r(0.0, 0.3)
    along = torch.cos((fu - 0.5) * math.pi).clamp(min=0) ** rs.r(0.3, 1.5)
    across = torch.cos((fv - 0.5) * math.pi).clamp(min=0) ** rs.r(0.3, 1.5)
    warp_thread = across * (1 - gap) + gap * 0.5 + (tab[_hash(j, j * 0 + 7)] - 0.5) * rs.r(0, 0.4)
    weft_thread = along * (1 - gap) + gap * 0.5 + (tab[_hash(i * 0 + 3, i)] - 0.5) * rs.r(0, 0.4)
    pat = torch.where(over, warp_thread, weft_thread)
    if rs.r() < 0.6:  # fibres: fine noise stretched along the threads
        fib = torch.randn(1, 1, size, size, generator=rs.g)
        fib = F.avg_pool2d(fib, (1, 5), 1, (0, 2))[0, 0]
        pat = pat + fib * rs.r(0, 0.15)
    out = _mix(rs, pat.clamp(0, 1.2))
    if rs.r() < 0.4:  # two-coloured cloth: the weft dyed apart
        a, _ = _colours(rs)
        k = _contrast(rs)
        out = torch.where(over[None], out, out * (1 - k) + a * k * (0.5 + pat[None] * 0.5))
    return out


def dots(rs, size: int, period: float = 0.0) -> Tensor:
    """Sequins and dot arrays: discs on a square or hexagonal lattice, from
    a couple of pixels to tens across, alike (a printed or woven dot array)
    or each catching the light its own way, some to white (sequins)."""
    p = period or _scale(rs, 2.5, 32)
    ang = rs.r(0, math.pi)
    warp = (_smooth(rs, size, rs.ri(2, 5)) - 0.5) * rs.r(0, p)
    u, v = _grid(size, ang, warp)
    hexa = rs.r() < 0.5
    row = torch.round(v / (p * (0.866 if hexa else 1.0)))
    shift = (row.remainder(2)) * 0.5 * p if hexa else 0.0
    col = torch.round((u - shift) / p)
    cu = col * p + shift
    cv = row * p * (0.866 if hexa else 1.0)
    tab = _table(rs)
    jit = rs.r(0, 0.15) * p
    cu = cu + (tab[_hash(col, row)] - 0.5) * jit
    cv = cv + (tab[_hash(row, col + 11)] - 0.5) * jit
    d = ((u - cu) ** 2 + (v - cv) ** 2).sqrt()
    rad = p * rs.r(0.2, 0.5)
    disc = (rad + 0.5 - d).clamp(0, 1)
    sequins = rs.r() < 0.6
    if sequins:
        shine = tab[_hash(col + 5, row + 3)] ** rs.r(1, 4)
        # a catchlight off the centre of some discs
        hl = ((rad * 0.3 + 0.5 - ((u - cu - rad * 0.3) ** 2 + (v - cv + rad * 0.3) ** 2).sqrt()).clamp(0, 1)
              * (tab[_hash(col + 9, row)] < rs.r(0, 0.5)).float())
        val = disc * (0.3 + 0.7 * shine) + hl
    else:
        val = disc
    bg, fg = _colours(rs)
    c = _contrast(rs)
    out = bg + (fg - bg) * val[None] * c
    if sequins and rs.r() < 0.7:
        out = out + hl[None] * rs.r(0.3, 1.0)
    return out


def wood(rs, size: int) -> Tensor:
    """Wood grain: growth rings cut along the log, bent by the grain's slow
    wander and round knots, with fine fibres along it."""
    p = _scale(rs, 2, 30)
    ang = rs.r(0, math.pi) if rs.r() < 0.5 else rs.ri(0, 2) * math.pi / 2
    u, v = _grid(size, ang)
    wander = (_smooth(rs, size, rs.ri(2, 6), aniso=rs.r(2, 8)) - 0.5) * rs.r(0, 10 * p)
    ph = (v + wander) / p
    for _ in range(rs.ri(0, 3)):  # knots bend the rings round them
        ku, kv = rs.r(0, size), rs.r(0, size)
        kr = rs.r(3, 12) * p
        d2 = ((u - ku) ** 2 + (v - kv) ** 2) / (kr * kr)
        ph = ph + torch.exp(-d2) * rs.r(1, 4) * torch.sign(v - kv)
    f = ph - torch.floor(ph)
    late = rs.r(0.05, 0.4)  # share of the ring that is dark late wood
    ring = torch.sigmoid((f - (1 - late)) / rs.r(0.01, 0.08))
    fib = torch.randn(1, 1, size, size, generator=rs.g)
    k = rs.ri(5, 31)
    fib = F.avg_pool2d(fib, (1, k), 1, (0, k // 2))[0, 0] * math.sqrt(k)
    fib = F.grid_sample(fib[None, None], _rot_grid(size, ang), align_corners=False)[0, 0]
    pat = ring + fib * rs.r(0, 0.12)
    base = torch.tensor([rs.r(0.45, 0.85), rs.r(0.3, 0.6), rs.r(0.1, 0.35)]).view(3, 1, 1)
    if rs.r() < 0.3:
        base = torch.rand(3, 1, 1, generator=rs.g)
    c = _contrast(rs)
    return base * (1 - c * 0.6 * pat[None])


def _rot_grid(size: int, ang: float) -> Tensor:
    """A sampling grid that turns a picture by ang about its centre."""
    cs, sn = math.cos(ang), math.sin(ang)
    theta = torch.tensor([[cs, -sn, 0.0], [sn, cs, 0.0]])[None]
    return F.affine_grid(theta, (1, 1, size, size), align_corners=False)


def _cells(rs, size: int, p: float) -> Tuple[Tensor, Tensor, Tensor, Tensor]:
    """Cellular noise on a jittered grid of pitch p: per pixel the nearest
    and second-nearest distances, and the nearest cell's coordinates."""
    yy, xx = torch.meshgrid(torch.arange(size, dtype=torch.float32), torch.arange(size, dtype=torch.float32),
                            indexing="ij")
    gi, gj = torch.floor(xx / p), torch.floor(yy / p)
    tab = _table(rs)
    best = torch.full((size, size), 1e9)
    second = torch.full((size, size), 1e9)
    bi = torch.zeros(size, size)
    bj = torch.zeros(size, size)
    for di in (-1, 0, 1):
        for dj in (-1, 0, 1):
            ci, cj = gi + di, gj + dj
            px = (ci + tab[_hash(ci, cj)]) * p
            py = (cj + tab[_hash(cj + 17, ci)]) * p
            d = ((xx - px) ** 2 + (yy - py) ** 2).sqrt()
            closer = d < best
            second = torch.where(closer, best, torch.minimum(second, d))
            bi = torch.where(closer, ci, bi)
            bj = torch.where(closer, cj, bj)
            best = torch.where(closer, d, best)
    return best, second, bi, bj


def sand(rs, size: int) -> Tensor:
    """Sand and gravel: grains of a pixel or more over wind ripples, or
    pebbles shaded as domes with dark gaps between them."""
    tab = _table(rs)
    if rs.r() < 0.5:
        grain = torch.randn(1, 1, size, size, generator=rs.g)
        s = rs.r(0.5, 2.5)
        r = max(1, int(math.ceil(s * 2)))
        k = torch.exp(-torch.arange(-r, r + 1, dtype=torch.float32) ** 2 / (2 * s * s))
        k = k / k.sum()
        grain = F.conv2d(F.pad(grain, (r, r, r, r), mode="reflect"), (k[:, None] * k[None, :])[None, None])[0, 0]
        grain = grain / (grain.std() + 1e-6)
        pat = 0.5 + grain * rs.r(0.05, 0.25)
        # scattered grains of another colour: bright quartz, dark grit
        n = int(size * size * rs.r(0.0005, 0.02))
        ys = torch.randint(0, size, (n,), generator=rs.g)
        xs = torch.randint(0, size, (n,), generator=rs.g)
        spots = torch.zeros(size * size)
        spots[ys * size + xs] = torch.where(torch.rand(n, generator=rs.g) < 0.5, 1.0, -1.0)
        spots = spots.view(1, 1, size, size)
        if rs.r() < 0.5:
            spots = F.max_pool2d(spots, 3, 1, 1) - F.max_pool2d(-spots, 3, 1, 1)
        pat = pat + spots[0, 0] * rs.r(0.1, 0.4)
        if rs.r() < 0.6:  # ripples or dunes
            ang = rs.r(0, math.pi)
            rp = _scale(rs, 8, 80)
            u, v = _grid(size, ang, (_smooth(rs, size, rs.ri(2, 6)) - 0.5) * rs.r(0, 3 * rp))
            ph = v / rp
            f = ph - torch.floor(ph)
            ripple = torch.where(f < 0.7, f / 0.7, (1 - f) / 0.3)
            pat = pat + (ripple - 0.5) * rs.r(0.05, 0.5)
    else:
        p = _scale(rs, 4, 40)
        d1, d2, bi, bj = _cells(rs, size, p)
        edge = (d2 - d1).clamp(0, p) / p
        dome = (1 - (d1 / (0.7 * p)).clamp(0, 1) ** 2).sqrt()
        tone = tab[_hash(bi, bj + 101)]
        pat = tone * (0.5 + 0.5 * dome) * torch.sigmoid((edge - rs.r(0.02, 0.12)) / 0.03)
        fine = torch.randn(size, size, generator=rs.g) * rs.r(0, 0.08)
        pat = pat + fine
    base = torch.tensor([rs.r(0.5, 0.9), rs.r(0.4, 0.8), rs.r(0.25, 0.6)]).view(3, 1, 1)
    if rs.r() < 0.4:
        base = torch.rand(3, 1, 1, generator=rs.g) * 0.6 + 0.2
    c = _contrast(rs)
    return base * (1 + (pat[None] - 0.5) * c * 1.5)


def foliage(rs, size: int) -> Tensor:
    """Leaves in heaps: overlapping pointed ellipses at every angle, each
    shaded across and with a midrib, from a few pixels to tens long."""
    p = _scale(rs, 4, 40)
    yy, xx = torch.meshgrid(torch.arange(size, dtype=torch.float32), torch.arange(size, dtype=torch.float32),
                            indexing="ij")
    tab = _table(rs)
    out_val = torch.zeros(size, size)
    out_tone = torch.zeros(size, size)
    depth = torch.full((size, size), -1.0)
    gi, gj = torch.floor(xx / p), torch.floor(yy / p)
    for layer in range(2):
        for di in (-1, 0, 1):
            for dj in (-1, 0, 1):
                ci, cj = gi + di, gj + dj
                h = _hash(ci + 31 * layer, cj)
                cx = (ci + tab[h]) * p
                cy = (cj + tab[(h + 1) % 4096]) * p
                a = tab[(h + 2) % 4096] * math.pi
                length = p * (0.6 + 0.9 * tab[(h + 3) % 4096])
                width = length * (0.25 + 0.25 * tab[(h + 4) % 4096])
                cs, sn = torch.cos(a), torch.sin(a)
                lu = ((xx - cx) * cs + (yy - cy) * sn) / length
                lv = (-(xx - cx) * sn + (yy - cy) * cs) / width
                inside = (lu ** 2 + lv ** 2 * (1 + lu.abs())) < 1
                dep = tab[(h + 5) % 4096] + layer
                take = inside & (dep > depth)
                shade = 0.55 + 0.45 * (1 - lv.abs()) * (0.6 + 0.4 * tab[(h + 6) % 4096])
                rib = (1 - (lv.abs() * width / 0.8).clamp(0, 1)) * (lu.abs() < 0.9).float()
                val = shade - rib * 0.25
                out_val = torch.where(take, val, out_val)
                out_tone = torch.where(take, tab[(h + 7) % 4096], out_tone)
                depth = torch.where(take, dep, depth)
    green = torch.tensor([rs.r(0.1, 0.4), rs.r(0.35, 0.75), rs.r(0.05, 0.3)]).view(3, 1, 1)
    other = torch.tensor([rs.r(0.5, 0.9), rs.r(0.3, 0.7), rs.r(0.05, 0.2)]).view(3, 1, 1)
    if rs.r() < 0.3:
        green = torch.rand(3, 1, 1, generator=rs.g)
    tone = (out_tone[None] * rs.r(0, 1))
    col = green * (1 - tone) + other * tone
    gap = (depth < 0).float()[None]
    dark = rs.r(0.0, 0.3)
    c = _contrast(rs) ** 0.5
    leaf = col * (1 - c + c * out_val[None])
    return leaf * (1 - gap) + col * dark * gap


def bricks(rs, size: int) -> Tensor:
    """Brick walls and tiled floors: courses of blocks, each of its own tone
    and surface, with mortar lines from under a pixel to a few wide."""
    h = _scale(rs, 5, 70)
    square = rs.r() < 0.4
    w = h * (rs.r(0.8, 1.3) if square else rs.r(1.6, 3.2))
    ang = rs.ri(0, 2) * math.pi / 2 if rs.r() < 0.7 else rs.r(0, math.pi)
    u, v = _grid(size, ang)
    row = torch.floor(v / h)
    off = (row.remainder(2)) * w * (0.5 if not square or rs.r() < 0.3 else 0.0)
    col = torch.floor((u + off) / w)
    fu = (u + off) / w - col
    fv = v / h - row
    mortar = rs.r(0.6, 4.0)
    du = torch.minimum(fu, 1 - fu) * w
    dv = torch.minimum(fv, 1 - fv) * h
    edge = ((torch.minimum(du, dv) - mortar / 2) / 0.7).clamp(0, 1)
    tab = _table(rs)
    tone = tab[_hash(col, row)] * rs.r(0, 0.5)
    surf = torch.randn(1, 1, size, size, generator=rs.g)
    surf = F.avg_pool2d(surf, 3, 1, 1)[0, 0] * rs.r(0, 0.2)
    brick = torch.tensor([rs.r(0.4, 0.8), rs.r(0.15, 0.5), rs.r(0.1, 0.35)]).view(3, 1, 1)
    if rs.r() < 0.5:
        brick = torch.rand(3, 1, 1, generator=rs.g)
    mcol = torch.full((3, 1, 1), rs.r(0.1, 0.9))
    c = _contrast(rs) ** 0.5
    face = brick * (1 - tone[None] * c) + surf[None] * c
    return mcol * (1 - edge[None]) * c + face * edge[None] + (1 - c) * brick * (1 - edge[None])


def halftone(rs, size: int, picture: Callable[[int], Tensor], period: float = 0.0) -> Tensor:
    """Printed pictures: a halftone screen of dots whose size follows the
    tone of a picture beneath, one screen per ink at its own angle, or a
    single black screen; dots from two pixels apart to ten."""
    src = picture(size)
    p = period or _scale(rs, 2.0, 10)
    inks = rs.r() < 0.5
    out = torch.ones(3, size, size)
    if inks:
        planes = [(1 - src[0], torch.tensor([0.0, 1, 1]), 15.0), (1 - src[1], torch.tensor([1.0, 0, 1]), 75.0),
                  (1 - src[2], torch.tensor([1.0, 1, 0]), 0.0)]
    else:
        planes = [(1 - src.mean(0), torch.tensor([1.0, 1, 1]), 45.0)]
    for cover, ink, deg in planes:
        ang = math.radians(deg) + rs.r(-0.2, 0.2)
        u, v = _grid(size, ang)
        cu, cv = torch.round(u / p) * p, torch.round(v / p) * p
        d = ((u - cu) ** 2 + (v - cv) ** 2).sqrt()
        rad = p * (cover.clamp(0, 1) / math.pi).sqrt()
        dot = (rad + 0.5 - d).clamp(0, 1)
        out = out * (1 - dot[None] * ink.view(3, 1, 1))
    paper = torch.full((3, 1, 1), rs.r(0.8, 1.0))
    return out * paper


def pixel_checks(rs, size: int) -> Tensor:
    """A screen at the pixel: a checkerboard of single pixels, or lines one
    pixel wide every other row or column, in two colours at any contrast,
    as a scanner resolves the finest print screens and weaves."""
    yy, xx = torch.meshgrid(torch.arange(size), torch.arange(size), indexing="ij")
    k = rs.ri(0, 3)
    pattern = ((xx + yy) % 2 if k == 0 else xx % 2 if k == 1 else yy % 2).float()
    return _mix(rs, pattern)


def text(rs, size: int) -> Tensor:
    """Print and writing: lines of letters from a few pixels high to tens,
    dark on light or light on dark, straight or turned."""
    from PIL import Image, ImageDraw, ImageFont
    fonts = [f for f in FONTS if os.path.exists(f)]
    hgt = _scale(rs, 5, 48)
    img = Image.new("L", (size * 2, size * 2), 0)
    draw = ImageDraw.Draw(img)
    try:
        font = ImageFont.truetype(fonts[rs.ri(0, len(fonts))], max(4, int(hgt))) if fonts else None
    except OSError:
        font = None
    if font is None:
        font = ImageFont.load_default()
    letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,;:-'()"
    lead = hgt * rs.r(1.1, 2.0)
    y = rs.r(-hgt, 0)
    rng = np.random.default_rng(rs.ri(0, 2 ** 31 - 1))
    while y < size * 2:
        line = "".join(rng.choice(list(letters), size=int(size * 2 / max(2, hgt * 0.5))))
        draw.text((rs.r(-hgt * 4, 0), y), line, fill=255, font=font)
        y += lead
    t = torch.from_numpy(np.asarray(img, dtype=np.float32) / 255.0)[None, None]
    ang = rs.r(-0.3, 0.3) if rs.r() < 0.7 else rs.r(0, math.pi)
    t = F.grid_sample(t, _rot_grid(size * 2, ang), align_corners=False)[0, 0]
    t = t[size // 2:size // 2 + size, size // 2:size // 2 + size]
    paper, ink = _colours(rs)
    if rs.r() < 0.7:
        paper = torch.full((3, 1, 1), rs.r(0.7, 1.0)) * (0.9 + 0.1 * paper)
        ink = ink * 0.4
    c = _contrast(rs) ** 0.5
    return paper + (ink - paper) * t[None] * c


def lines(rs, size: int) -> Tensor:
    """Fine parallel and swirling lines: engraving, combed and brushed
    surfaces, record grooves, guilloche and the contour lines of a smooth
    field; one to a few pixels wide and a few pixels apart."""
    p = _scale(rs, 2.5, 14)
    kind = rs.ri(0, 3)
    if kind == 0:  # parallel, gently bent
        ang = rs.r(0, math.pi)
        u, v = _grid(size, ang, (_smooth(rs, size, rs.ri(2, 5)) - 0.5) * rs.r(0, 6 * p))
        ph = v / p
    elif kind == 1:  # contour lines of a smooth field: swirls
        f = torch.zeros(size, size)
        amp = 1.0
        cells = rs.ri(2, 4)
        for _ in range(rs.ri(1, 4)):
            f = f + (_smooth(rs, size, cells) - 0.5) * amp
            amp *= 0.5
            cells *= 2
        gy, gx = torch.gradient(f)
        mean_grad = (gx ** 2 + gy ** 2).sqrt().mean() + 1e-6
        ph = f / (mean_grad * p)
    else:  # guilloche and grooves round a centre
        cx, cy = rs.r(-0.5, 1.5) * size, rs.r(-0.5, 1.5) * size
        yy, xx = torch.meshgrid(torch.arange(size, dtype=torch.float32), torch.arange(size, dtype=torch.float32),
                                indexing="ij")
        r = ((xx - cx) ** 2 + (yy - cy) ** 2).sqrt()
        th = torch.atan2(yy - cy, xx - cx)
        ph = r / p + rs.r(0, 3) * torch.sin(th * rs.ri(3, 24) + rs.r(0, 6.3))
    width = rs.r(0.15, 0.5)
    f = ph - torch.floor(ph)
    d = torch.minimum(f, 1 - f) * p
    line = ((width * p + 0.5 - d) / 1.0).clamp(0, 1)
    bg, fg = _colours(rs)
    c = _contrast(rs)
    return bg + (fg - bg) * line[None] * c


FAMILIES: Dict[str, Callable] = {
    "weave": weave, "dots": dots, "wood": wood, "sand": sand, "foliage": foliage, "bricks": bricks,
    "halftone": halftone, "text": text, "lines": lines,
}
