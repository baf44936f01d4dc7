"""The schedules and the training loops: AdamW on a cosine rate over a
budget of steps (the minutes then only a ceiling) or, where a schedule sets
none, over the minutes; and the checkpoints that let one stage of training
span several sessions."""

import json
import math
import os
import signal
import time
from typing import Callable, Dict, List, Optional, Sequence, Tuple

import numpy as np
import torch
import torch.nn.functional as F
from torch import Tensor, nn

from .candidates import vary_crops
from .constants import (HARD_CLEAR, HARD_SHARE, SCAN2_DARK_SHARE, SCAN2_DOT_SHARE, SCAN2_FINE_SCREENS, SCAN2_MIX,
                        SCAN2_NEAR_BLACK_SHARE, SCAN2_SMALL_SHARE, SCAN_GREY_SHARE, SCAN_LINE_SHARE, SCAN_MIX,
                        SCAN_OBJECT_WEIGHT, SCAN_SHARP_TEXTURE_SHARE)
from .feed import BatchFeed
from .measure import veto_level
from .mining import Miner
from .nets import DustNet, VerifierNet

CHECKPOINT_SECONDS = 20 * 60  # a checkpoint at least this often


class Paused(Exception):
    """Training stopped before its budget (the session's time ran out, a
    signal asked, or a test stop) with a checkpoint written: run the script
    again to go on from it."""


class Checkpoint:
    """Where a stage keeps its progress: the weights, the optimiser's state,
    the step reached (which is also the position in the batch stream, each
    batch being drawn from the stage's seed and its number), the recent
    losses and the training seconds spent so far. Written every
    CHECKPOINT_SECONDS and when training pauses, by writing a new file and
    renaming it over the old, so a run killed while writing keeps the last
    good one. `signature` names what the stage is (schedule, seed, budget,
    net): a checkpoint of another stage or schedule is refused, not
    silently trained on."""

    def __init__(self, path: str, signature: Dict, deadline: float = 0.0, stop_at: int = 0,
                 every: float = CHECKPOINT_SECONDS, keep_at: Sequence[int] = ()):
        self.path = path
        self.signature = signature
        self.deadline = deadline  # wall time (time.time()) to pause at; 0 for none
        self.stop_at = stop_at  # step to pause at (for proving that resuming repeats a run); 0 for none
        self.every = every
        self.keep_at = set(keep_at)  # steps whose weights are kept beside the run, to judge them later
        self.asked = False

    def load(self) -> Optional[Dict]:
        if not os.path.exists(self.path):
            return None
        state = torch.load(self.path)
        if state.get("signature") != self.signature:
            raise RuntimeError(f"{self.path} is the checkpoint of another run ({state.get('signature')}, this run is "
                               f"{self.signature}); move it away or pass --fresh")
        return state

    def save(self, state: Dict) -> None:
        state = dict(state, signature=self.signature)
        tmp = self.path + ".tmp"
        torch.save(state, tmp)
        os.replace(tmp, self.path)

    def keep_due(self, net: nn.Module, it: int) -> None:
        """At a step asked for, the weights alone, as a finished stage keeps
        them, and what they are: a state taken while the rate is still high
        can beat the finished one, and only the validation can tell."""
        if it not in self.keep_at:
            return
        path = f"{os.path.splitext(self.path)[0]}-{it}.pth"
        torch.save(net.state_dict(), path)
        with open(path + ".json", "w") as f:
            json.dump({"iterations": it, "of": self.signature.get("steps", 0), "signature": self.signature}, f)

    def pause_due(self, it: int) -> bool:
        return self.asked or (self.stop_at > 0 and it >= self.stop_at) or (0 < self.deadline <= time.time())


def ask_pause_on_signals(checkpoints) -> None:
    """SIGTERM and SIGINT let the step in hand finish, write a checkpoint and
    pause, instead of losing up to twenty minutes of training."""
    def handler(signum, frame):
        for c in checkpoints():
            c.asked = True
    signal.signal(signal.SIGTERM, handler)
    signal.signal(signal.SIGINT, handler)


SCHEDULES = {
    # minutes of training: film detector, settling, digital fine-tune,
    # verifier (a ceiling where steps are budgeted and no checkpoint is
    # kept); steps of each stage; crops per batch and their side (the net
    # sees more than 256 px around a pixel, so its crops must hold that
    # much); validation pictures per category (damaged, clean); calibration
    # pictures (damaged, clean); verifier harvest pictures (train,
    # calibration, validation); seeds of the film detector's main stage and
    # of the verifier
    # The full schedule's stages take about 2.7 s a step on this machine
    # shared with other work (4 threads, 2 picture-making processes), some
    # 18 hours in all, spread over sessions by the checkpoints. Its main
    # stage sees 1.5 times the pixels the light net's 23,200 steps of 16
    # crops of 256 px saw.
    "full": dict(film=900, settle=120, digital=90, verifier=30,
                 steps=dict(film=20000, film_settle=2400, digital=1800, verifier=2250),
                 batch=12, crop=384, val=(12, 8), cal=(24, 12), harvest=(1500, 900, 1000), sprites=400,
                 film_seeds=1, verifier_seeds=2),
    "short": dict(film=120, settle=15, digital=12, verifier=6,
                  steps=dict(film=6000, film_settle=700, digital=500, verifier=900),
                  batch=12, crop=384, val=(8, 6), cal=(24, 12), harvest=(600, 360, 120), sprites=400,
                  film_seeds=1, verifier_seeds=2),
    # The main stage anew on scan-like pictures (soft at the pixel, the damage
    # sharp over them) with the ordinary photographs in its mix, the fine-tune's
    # cases (lines, grey damage, the object term) in every stage, and wider
    # coarse levels (2.05 M parameters): the busy content of ordinary photos
    # is told from dust by what lies around it, and a weight at 1/32 and 1/64
    # costs a tile the least.
    "scan": dict(film=900, settle=120, digital=90, verifier=30,
                 steps=dict(film=20000, film_settle=2400, digital=1800, verifier=2250),
                 batch=12, crop=384, val=(12, 8), cal=(24, 12), harvest=(1500, 900, 1000), sprites=400,
                 film_seeds=1, verifier_seeds=2, scan=True, net=dict(c4=320, c5=512)),
    # A few steps of every stage, to try the script end to end in a few
    # minutes (and to prove that a resumed stage ends where a straight one
    # does). Budgeted in steps like the others, so that two runs of one seed
    # give the same weights; its minutes are only a ceiling, far off so that
    # a busy machine still reaches the steps.
    "smoke": dict(film=30, settle=30, digital=30, verifier=10,
                  steps=dict(film=20, film_settle=10, digital=10, verifier=10),
                  batch=4, crop=128, val=(2, 2), cal=(2, 2), harvest=(6, 4, 4), sprites=10,
                  film_seeds=2, verifier_seeds=2),
    "scan-smoke": dict(film=30, settle=30, digital=30, verifier=10,
                       steps=dict(film=20, film_settle=10, digital=10, verifier=10),
                       batch=4, crop=128, val=(2, 2), cal=(2, 2), harvest=(6, 4, 4), sprites=10,
                       film_seeds=1, verifier_seeds=1, scan=True, net=dict(c4=320, c5=512)),
}

# The scan schedule with half of its film stages' texture pictures sharp
# (the scan schedule's settled net missed dark blobs on a sharp halftone
# print that the detector trained on sharp pictures found).
SCHEDULES["scan-sharp"] = dict(SCHEDULES["scan"], steps=dict(SCHEDULES["scan"]["steps"]), sharp_textures=True)
# The main stage anew on the cases the scan nets missed (lone dots on plain
# ground, small scans enlarged, near-black damage on dark and busy ground,
# fine screens; see SCAN2_MIX), its coarse levels wider (3.84 M parameters:
# a 1024 px tile stays within 0.3 s on 8 threads) and trained longer.
SCHEDULES["scan2"] = dict(SCHEDULES["scan"], steps=dict(SCHEDULES["scan"]["steps"], film=30000),
                          sharp_textures=True, scan2=True, net=dict(c4=384, c5=768))
# The detector on an ImageNet-trained encoder (encoder_net.py): the scan2
# mix with the fine-tunes' cases (old prints, small whole pictures, blots,
# finer scans, busy lines, lone lines) and straight scratches along the
# frame in its main stage from the first step, the encoder at a tenth of
# the rate.
SCHEDULES["pre"] = dict(SCHEDULES["scan2"], steps=dict(SCHEDULES["scan2"]["steps"], film=12000), pre=True,
                        net=dict(kind="encoder"), film_rate=1e-3, encoder_share=0.1, warmup=500)
# The same with its decoder 64 channels wide at every level and a light
# path of 48 (1.90 M parameters): the pre net fitted its mix worse than the
# scratch nets (loss 0.35 against 0.29, calibration F1 0.720 against 0.787),
# its decoder narrowing to 16 channels where the finest decisions are made.
SCHEDULES["pre-wide"] = dict(SCHEDULES["pre"], steps=dict(SCHEDULES["pre"]["steps"]),
                             net=dict(kind="encoder", width=64, fine=48))
# The pre-wide net trained as long as scan2's main stage (30,000 steps):
# at 12,000 steps it fitted its mix better than pre (loss 0.31 against
# 0.35, calibration F1 0.794) yet through the road found no more than pre
# at the pair's false marks, its main stage finding much (0.68 of the
# ordinary photos' damage at raw 0.5) among many false marks (22 per MP).
SCHEDULES["pre-wide-long"] = dict(SCHEDULES["pre-wide"], steps=dict(SCHEDULES["pre-wide"]["steps"], film=30000))
SCHEDULES["scan2-smoke"] = dict(SCHEDULES["scan-smoke"], steps=dict(SCHEDULES["scan-smoke"]["steps"]),
                                sharp_textures=True, scan2=True, net=dict(c4=384, c5=768))
SCHEDULES["pre-smoke"] = dict(SCHEDULES["scan2-smoke"], steps=dict(SCHEDULES["scan2-smoke"]["steps"]), pre=True,
                              net=dict(kind="encoder"), film_rate=1e-3, encoder_share=0.1, warmup=5)


def film_drawing(sch: Dict, textures) -> Dict:
    """How a scan schedule's film stages draw their pictures (the keyword
    arguments of a stage: mix, textures, object weight and the Composer's
    extras): soft as scans are, with the fine-tune's cases in their own mix,
    and for scan2 its harder cases. Empty for the other schedules, which
    draw the plain training mix."""
    if not sch.get("scan"):
        return {}
    drawing = dict(mix=SCAN_MIX, textures=textures, objects=SCAN_OBJECT_WEIGHT,
                   extras={"scan": True, "line_share": SCAN_LINE_SHARE, "grey_share": SCAN_GREY_SHARE,
                           "objects": True,
                           "sharp_textures": SCAN_SHARP_TEXTURE_SHARE if sch.get("sharp_textures") else 0.0})
    if sch.get("scan2"):
        drawing["mix"] = SCAN2_MIX
        drawing["extras"].update(dot_share=SCAN2_DOT_SHARE, small_share=SCAN2_SMALL_SHARE,
                                 dark_share=SCAN2_DARK_SHARE, near_black_share=SCAN2_NEAR_BLACK_SHARE,
                                 fine_screens=SCAN2_FINE_SCREENS, screen_labels=True)
    return drawing


def encoder_drawing(busy) -> Dict:
    """The Composer's extras the encoder schedule adds to scan2's drawing:
    the fine-tunes' cases at shares near theirs, the busiest training
    photos (busy) among them, and straight lines along the frame."""
    return dict(prints_share=0.15, small_picture_share=0.08, blot_share=0.15, finer_share=0.15,
                lone_line_share=0.05, busy_share=0.2, busy_photos=busy, busy_lines=True, straight_share=0.12)


# The drawing's shares for what people scan most (--more-main-case): finer
# scans with the damage mostly laid after the enlarging, busy photos and
# prints at larger shares than the encoder drawing's.
MAIN_CASE_DRAWING = dict(prints_share=0.25, small_picture_share=0.05, blot_share=0.25, finer_share=0.35,
                         crisp_finer=0.7, busy_share=0.3)


def distillation_loss(logits: Tensor, teacher: nn.Module, x: Tensor, y: Tensor, w: Tensor,
                      off: str = "") -> Tensor:
    """The cross entropy against a teacher's answer (several nets' mean, say)
    where the labels are looked at: the teacher's soft answer tells the
    student which picture detail looks like damage and how much, where the
    labels say only yes or no. off "damage": only where the labels say
    picture, so that what the teacher misses (cracks, scratches along the
    frame) is not taught as picture; off "heavy": not on the damage whose
    label weighs more than one (lone dots and lines, drawn hairs), which is
    there because the teacher misses it. x as the student saw it
    (channels-last)."""
    with torch.no_grad():
        soft = torch.sigmoid(teacher.answer(x))
    looked = w > 0
    if off == "damage":
        looked = looked & (y <= 0)
    elif off == "heavy":
        looked = looked & ~((w > 1) & (y > 0))
    looked = looked.to(logits.dtype)
    pixel = F.binary_cross_entropy_with_logits(logits, soft, reduction="none")
    return (pixel * looked).sum() / looked.sum().clamp(min=1)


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


def train_detector(net: DustNet, make_feed: Callable[[int], BatchFeed], minutes: float, lr: float, log,
                   hard: float = 0.0, steps: int = 0, ckpt: Optional[Checkpoint] = None, objects: float = 0.0,
                   miner: Optional[Miner] = None, teacher: Optional[nn.Module] = None, distill: float = 0.0,
                   encoder_share: float = 1.0, warmup: int = 0, distill_off: str = "") -> Dict:
    """Trains on the batches of make_feed(first batch number).

    Channels-last: the depthwise and pointwise convolutions of this net
    train more than twice as fast on the CPU in that layout.

    With a step budget the learning rate follows the steps alone, and the
    minutes are only a ceiling, so a faster machine trains the same net
    instead of a longer-trained one (twice the steps of the same schedule
    taught the light net of before to pass crisp lines on the pixel grid
    as picture). The clock must not touch the rate: while the workers start
    it runs ahead of the steps, and the slightly different rates of the
    first steps sent two runs of one seed to detectors of very different
    quality.

    With a checkpoint the stage may span several runs of the script: it
    resumes at the step the checkpoint reached, with the weights, the
    optimiser's moments and the batch stream as they were, so that it ends
    with the weights one straight run gives (bit for bit on the same number
    of torch threads; other counts round sums differently). The minutes are
    then no ceiling: the budget of steps alone ends the stage.

    With a miner, hard cases mined on whole pictures every few thousand
    steps join each batch from then on (see mining.py); a resumed run mines
    again at once, its pool being kept in memory only.

    With warmup the rate climbs from nothing over that many steps: the new
    layers of a net on a trained encoder answer at random at first, and
    their gradients at the full rate would shake the encoder's weights
    loose before the decoder has learnt anything."""
    net.to(memory_format=torch.channels_last)
    # A net that starts partly trained names its groups and each group's
    # share of the rate (see EncoderDustNet.param_groups).
    groups = net.param_groups(encoder_share) if hasattr(net, "param_groups") else [
        {"params": list(net.parameters()), "rate_share": 1.0}]
    opt = torch.optim.AdamW(groups, lr=lr, weight_decay=1e-4)
    t0 = time.time()
    it = 0
    losses = []
    spent = 0.0  # training seconds of earlier runs
    state = ckpt.load() if ckpt else None
    if state:
        net.load_state_dict(state["net"])
        net.to(memory_format=torch.channels_last)
        opt.load_state_dict(state["opt"])
        it, losses, spent = state["it"], list(state["losses"]), state["seconds"]
        log(f"  resuming at step {it} of {steps} ({spent / 60:.1f} minutes trained before)")
    net.train()
    deadline = t0 + minutes * 60 if not (ckpt and steps > 0) else float("inf")

    def checkpoint() -> None:
        ckpt.save({"net": net.state_dict(), "opt": opt.state_dict(), "it": it, "losses": losses[-100:],
                   "seconds": spent + time.time() - t0})
        log(f"  checkpoint at step {it} ({(spent + time.time() - t0) / 60:.1f} minutes trained)")

    last_save = time.time()
    t_mark, waited = time.time(), 0.0
    size = batch = 0
    feed = make_feed(it)
    if miner and it >= miner.every > 0:
        miner.mine(net, it // miner.every * miner.every)
    try:
        while time.time() < deadline and (steps <= 0 or it < steps):
            if miner and miner.due(it):
                miner.mine(net, it)
            if ckpt and ckpt.pause_due(it):
                checkpoint()
                raise Paused(f"paused at step {it} of {steps}")
            rate = cosine_lr(lr, it, steps, t0, minutes)
            if it < warmup:
                rate *= (it + 1) / warmup
            for gr in opt.param_groups:
                gr["lr"] = rate * gr.get("rate_share", 1.0)
            t_wait = time.time()
            got = feed.next()
            if miner:
                got = miner.mix_into(got, it)
            waited += time.time() - t_wait
            x, y, w = got[:3]
            batch, size = int(x.shape[0]), int(x.shape[-1])
            x = x.contiguous(memory_format=torch.channels_last)
            logits = net.logits(x)
            pixel = F.binary_cross_entropy_with_logits(logits, y, reduction="none")
            bce = (pixel * w).sum() / w.sum().clamp(min=1)
            # Weights above one (lone dots) count in the cross entropy; the
            # Dice term only asks which pixels are looked at.
            pr = torch.sigmoid(logits) * (w > 0)
            inter = (pr * y).sum()
            dice = 1 - (2 * inter + 1) / (pr.sum() + y.sum() + 1)
            loss = bce + 0.5 * dice
            if hard > 0:
                loss = loss + hard * hard_negative_loss(logits, y, w)
            if teacher is not None and distill > 0:
                loss = loss + distill * distillation_loss(logits, teacher, x, y, w, distill_off)
            if len(got) > 3 and objects > 0:
                # Each damage object's mean loss, averaged over the objects:
                # a small isolated speck counts as much as a long hair.
                ow = got[3]
                loss = loss + objects * (pixel * ow).sum() / ow.sum().clamp(min=1)
            opt.zero_grad()
            loss.backward()
            opt.step()
            losses.append(float(loss))
            it += 1
            if ckpt:
                ckpt.keep_due(net, it)
            if it % 100 == 0:
                # The step rate and the share of it spent waiting for
                # pictures tell which side to give the cores to.
                now = time.time()
                rate = 100 * 60 / max(1e-6, now - t_mark)
                log(f"  it {it} loss {np.mean(losses[-100:]):.4f} ({now - t0:.0f} s; {rate:.1f} steps/min, "
                    f"{waited / max(1e-6, now - t_mark) * 100:.0f} % waiting for batches)")
                t_mark, waited = now, 0.0
            if ckpt and time.time() - last_save >= ckpt.every:
                checkpoint()
                last_save = time.time()
    finally:
        feed.close()
    log_ceiling(log, it, steps, minutes)
    return {"iterations": it, "seconds": spent + time.time() - t0,
            "final_loss": float(np.mean(losses[-100:])) if losses else 0.0, "batch": batch, "size": size}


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


def train_second_look(k: int, seed: int, Xt: np.ndarray, Yt: np.ndarray, Xc: np.ndarray, Yc: np.ndarray,
                      minutes: float, steps: int, log, keep=None) -> Tuple[float, VerifierNet, float, Dict]:
    """The k-th second look of a run of `seed`, trained on Xt, Yt from a
    torch seed of its own, its veto level set on Xc, Yc: (share of the
    calibration detail it vetoes, net, bias, training figures). keep(net,
    train), where given, runs train() or takes a kept state instead."""
    torch.manual_seed(seed + 100 + k)
    net = VerifierNet()

    def train() -> Dict:
        return train_verifier(net, Xt, Yt, minutes, log, steps) if len(Yt) else {}
    info = keep(net, train) if keep else train()
    vetoed, bias = veto_level(net, Xc, Yc, log)
    return vetoed, net, bias, info


def pick_best(n: int, what: str, candidate: Callable[[int], Tuple], log,
              chosen: int = 0) -> Tuple[Tuple, List[float], int]:
    """candidate(k) trains the k-th of n from a seed of its own and returns
    (figure, net, ...); the highest figure wins, or the chosen one (from 1)
    when set. Returns the winner's rest, every candidate's figure and the
    winner's number (from 1)."""
    best = None
    figures = []
    for k in range(n):
        log(f"training {what} {k + 1} of {n}")
        got = candidate(k)
        figures.append(got[0])
        wins = k + 1 == chosen if chosen else best is None or got[0] > best[0][0]
        if wins:
            best = (got, k + 1)
    if chosen:
        log(f"  going on with {what} {chosen} as asked")
    return best[0][1:], figures, best[1]
