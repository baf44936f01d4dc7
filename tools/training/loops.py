"""The schedules and the training loops: AdamW on a cosine rate over a
budget of steps (the minutes then only a ceiling) or, where a schedule sets
none, over the minutes."""

import math
import time
from typing import Dict

import numpy as np
import torch
import torch.nn.functional as F
from torch import Tensor

from .candidates import vary_crops
from .constants import HARD_CLEAR, HARD_SHARE
from .feed import BatchFeed
from .nets import DustNet, VerifierNet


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
