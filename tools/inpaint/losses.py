"""The generator's and the discriminator's losses. None needs a
pretrained network: L1 in the hole and on the known pixels, an L1 of the
picture's gradients near the hole (its edges and lines must run on), and a
patch discriminator's judgement with feature matching, all on the
grain-free picture. From the seventh phase on, a term on the fill's fine
spread (each channel less its own blur) window by window in the hole
against the picture's asks for an edge as crisp as the picture's where the
picture has one, and for no texture on flat ground or in colour it lacks."""

from typing import Dict, List, Tuple

import torch
import torch.nn.functional as F
from torch import Tensor

from training.compose import gaussian_blur

WEIGHTS = dict(hole=1.0, known=0.2, grad=1.0, fm=1.0, adv=0.02)


def masked_l1(a: Tensor, b: Tensor, w: Tensor) -> Tensor:
    return ((a - b).abs() * w).sum() / (w.sum() * a.shape[1]).clamp(min=1)


def gradients(x: Tensor) -> Tuple[Tensor, Tensor]:
    return x[..., :, 1:] - x[..., :, :-1], x[..., 1:, :] - x[..., :-1, :]


def grad_l1(pred: Tensor, target: Tensor, near: Tensor) -> Tensor:
    px, py = gradients(pred)
    tx, ty = gradients(target)
    return masked_l1(px, tx, near[..., :, 1:]) + masked_l1(py, ty, near[..., 1:, :])


FINE_SIGMA = 2.0  # the fill bench reads a fill's texture round the same blur
FINE_WINDOW = 9


def local_fine_spread(x: Tensor) -> Tensor:
    """Per channel, the spread of the picture less its Gaussian blur over the
    window round each pixel."""
    fine = x - gaussian_blur(x, FINE_SIGMA, pad="reflect")
    h = FINE_WINDOW // 2
    energy = F.avg_pool2d(F.pad(fine * fine, (h, h, h, h), mode="reflect"), FINE_WINDOW, stride=1)
    return (energy + 1e-8).sqrt()


def hole_at(mask: Tensor, size: Tuple[int, int]) -> Tensor:
    """Where the discriminator's cells see the hole."""
    return (F.adaptive_max_pool2d(mask, size) > 0).float()


def generator_loss(pred: Tensor, target: Tensor, mask: Tensor, disc,
                   spread_weight: float = 0.0) -> Tuple[Tensor, Dict[str, float]]:
    near = F.max_pool2d(mask, 7, stride=1, padding=3)
    comp = pred * mask + target * (1 - mask)
    terms = dict(hole=masked_l1(pred, target, mask), known=masked_l1(pred, target, 1 - mask),
                 grad=grad_l1(comp, target, near))
    fake_logit, fake_feats = disc(comp)
    with torch.no_grad():
        _, real_feats = disc(target)
    terms["fm"] = sum(F.l1_loss(f, r) for f, r in zip(fake_feats, real_feats)) / len(fake_feats)
    hole = hole_at(mask, fake_logit.shape[-2:])
    terms["adv"] = (F.softplus(-fake_logit) * hole).sum() / hole.sum().clamp(min=1)
    total = sum(WEIGHTS[k] * v for k, v in terms.items())
    if spread_weight > 0:
        terms["spread"] = masked_l1(local_fine_spread(comp), local_fine_spread(target), mask)
        total = total + spread_weight * terms["spread"]
    return total, {k: float(v) for k, v in terms.items()}


def discriminator_loss(comp: Tensor, target: Tensor, mask: Tensor, disc) -> Tensor:
    """Real pictures are real everywhere; a fill is fake where its cells see
    the hole and not judged elsewhere (there it is the real picture)."""
    real_logit, _ = disc(target)
    fake_logit, _ = disc(comp.detach())
    hole = hole_at(mask, fake_logit.shape[-2:])
    real = F.softplus(-real_logit).mean()
    fake = (F.softplus(fake_logit) * hole).sum() / hole.sum().clamp(min=1)
    return real + fake
