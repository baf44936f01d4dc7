"""Straight lines along the frame: the scratches a film's transport draws
(upright or across, leaning under 2 degrees, through the whole frame) and
the straight lines of the picture they must be told from (poles, window
frames in rows).

The nets trained before saw window frames, poles and horizons as picture
and scratches only as the sprites' curved hairs, so they learnt that a
straight line along the frame is picture and marked a transport scratch
over a sixth of its length at most. What tells the two apart is what a
scratch does and a pole does not: it runs on through everything, one width
and one tone over sky, wall and face alike; a pole has a body (shading, two
edges a few pixels apart), stands on something, and window frames come in
rows of closed rectangles."""

import math

import torch
from torch import Tensor

from .compose import gaussian_blur, lowfreq

MAX_LEAN = math.radians(2.0)


def along_frame(c, size: int):
    """(cos, sin) of a direction upright or across the frame, leaning under
    MAX_LEAN (half of them not at all, as a scanner's own line is)."""
    lean = 0.0 if c.r() < 0.5 else c.r(-MAX_LEAN, MAX_LEAN)
    ang = (math.pi / 2 if c.r() < 0.5 else 0.0) + lean
    return math.cos(ang), math.sin(ang)


def coordinates(size: int):
    yy, xx = torch.meshgrid(torch.arange(size, dtype=torch.float32), torch.arange(size, dtype=torch.float32),
                            indexing="ij")
    return yy, xx


def frame_scratches(c, p: Tensor, label: Tensor, ignore: Tensor) -> Tensor:
    """One or two scratches through the whole crop along the frame, 1-3 px
    wide, their tone drifting slowly along them, some broken in places;
    laid by the Composer c as any damage is (labelled where they stand out
    of the grain)."""
    size = p.shape[-1]
    yy, xx = coordinates(size)
    for _ in range(c.ri(1, 3)):
        cs, sn = along_frame(c, size)
        cy, cx = c.r(4, size - 4), c.r(4, size - 4)
        along = (xx - cx) * cs + (yy - cy) * sn
        across = (-(xx - cx) * sn + (yy - cy) * cs).abs()
        hw = c.r(0.35, 1.5)
        w = (hw + 0.5 - across).clamp(0, 1)
        # The tone drifts along the scratch (the emulsion's depth varies):
        # a ramp of a few cycles over the crop, in 0.55..1.
        drift = lowfreq(c.g, 1, 1, size, c.ri(2, 6))[0, 0]
        w = w * (0.55 + 0.45 * drift)
        if c.r() < 0.25:  # broken in one to three places
            for _ in range(c.ri(1, 4)):
                at, gap = c.r(-size / 2, size / 2), c.r(4, size / 6)
                w = w * ((along - at).abs() > gap).float()
        if c.r() < 0.5:
            w = gaussian_blur(w[None, None], c.r(0.3, 0.8))[0, 0]
        p = c.composite(p, w[None], label, ignore)
    return p


def picture_lines(c, p: Tensor) -> Tensor:
    """Straight lines that belong to the picture, drawn before its grain:
    a pole (3-10 px, shaded across, from an edge of the crop to a foot or
    through it) or a façade's row of window frames (closed rectangles,
    frames 2-5 px)."""
    size = p.shape[-1]
    yy, xx = coordinates(size)
    if c.r() < 0.5:
        return pole(c, p, yy, xx, size)
    return window_rows(c, p, yy, xx, size)


def pole(c, p: Tensor, yy: Tensor, xx: Tensor, size: int) -> Tensor:
    for _ in range(c.ri(1, 4)):
        cs, sn = along_frame(c, size)
        cy, cx = c.r(0, size), c.r(0, size)
        along = (xx - cx) * cs + (yy - cy) * sn
        across = -(xx - cx) * sn + (yy - cy) * cs
        half = c.r(1.5, 5.0)
        body = (half + 0.5 - across.abs()).clamp(0, 1)
        if c.r() < 0.6:  # stands on something: ends at a foot inside the crop
            body = body * (along < c.r(-size / 4, size / 2)).float()
        base = c.r(0.0, 0.35) if c.r() < 0.6 else c.r(0.65, 1.0)
        # Lit from one side: the tone runs across the body.
        shade = base + (across / half).clamp(-1, 1) * c.r(0.05, 0.2)
        tint = 1 + (torch.rand(3, 1, 1, generator=c.g) - 0.5) * 0.2
        m = gaussian_blur(body[None, None], c.r(0.3, 1.0))[0]
        p = p * (1 - m) + (shade[None] * tint).clamp(0, 1) * m
    return p


def window_rows(c, p: Tensor, yy: Tensor, xx: Tensor, size: int) -> Tensor:
    pitch_x, pitch_y = c.r(20, 80), c.r(24, 90)
    frame = c.r(1.0, 2.5)  # half the frame's width
    fw, fh = pitch_x * c.r(0.5, 0.8), pitch_y * c.r(0.5, 0.8)
    ox, oy = c.r(0, pitch_x), c.r(0, pitch_y)
    u = torch.remainder(xx - ox, pitch_x) - fw / 2
    v = torch.remainder(yy - oy, pitch_y) - fh / 2
    # Distance to the rectangle's outline, inside and out.
    inside = (u.abs() <= fw / 2) & (v.abs() <= fh / 2)
    edge = torch.minimum((u.abs() - fw / 2).abs(), (v.abs() - fh / 2).abs())
    on = ((frame + 0.5 - edge).clamp(0, 1) * ((u.abs() <= fw / 2 + frame) & (v.abs() <= fh / 2 + frame)).float())
    # The façade holds the windows over part of the crop.
    x0, x1 = sorted((c.r(0, size), c.r(0, size)))
    y0, y1 = sorted((c.r(0, size * 0.5), c.r(size * 0.5, size)))
    wall = ((xx >= min(x0, size * 0.3)) & (xx <= max(x1, size * 0.7)) & (yy >= y0) & (yy <= y1)).float()
    wall_tone = torch.rand(3, 1, 1, generator=c.g) * 0.6 + 0.2
    glass = wall_tone * c.r(0.2, 0.6)
    frame_tone = torch.full((3, 1, 1), c.r(0.75, 1.0) if c.r() < 0.6 else c.r(0.0, 0.2))
    facade = torch.where(inside[None], glass, wall_tone)
    facade = facade * (1 - on[None]) + frame_tone * on[None]
    m = gaussian_blur(wall[None, None], 0.7)[0]
    return p * (1 - m) + facade * m
