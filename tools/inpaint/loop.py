"""The training loop: the generator and the discriminator stepped in turn
on the workers' batches, an average of the generator's weights kept for
export, a held-out check every few hundred steps, and a checkpoint (the
detector's kind: written by renaming, refused when it belongs to another
run) every few minutes and whenever the run is asked to stop."""

import math
import os
import time
from typing import Callable, Dict, List, Optional

import numpy as np
import torch
from torch import Tensor

from training.loops import Checkpoint, Paused

from .losses import discriminator_loss, generator_loss
from .nets import Generator, PatchDiscriminator

CHECKPOINT_SECONDS = 10 * 60
CHECK_EVERY = 250  # steps between held-out checks
LOG_EVERY = 50


def learning_rate(peak: float, it: int, steps: int, warmup: int = 200, restarts=()) -> float:
    """A short warm-up, the peak rate for the first 70 % of the budget, then
    a cosine down to a twentieth of it. Each of `restarts` ((step, rate), in
    order) begins another cosine at its step, from its rate down to the same
    floor at the next restart's step or at `steps`: the first budget ends at
    the first restart, and every earlier phase keeps its own decay."""
    floor = 0.05 * peak
    ends = [r[0] for r in restarts[1:]] + [steps]
    for (start, rate), end in reversed(list(zip(restarts, ends))):
        if it >= start:
            frac = (it - start) / max(1, end - start)
            return floor + (rate - floor) * 0.5 * (1 + math.cos(math.pi * min(1.0, frac)))
    budget = restarts[0][0] if restarts else steps
    if it < warmup:
        return peak * (it + 1) / warmup
    frac = (it - 0.7 * budget) / (0.3 * budget)
    if frac <= 0:
        return peak
    return floor + (peak - floor) * 0.5 * (1 + math.cos(math.pi * min(1.0, frac)))


def ema_update(avg: Generator, net: Generator, it: int) -> None:
    decay = min(0.999, (1 + it) / (10 + it))
    with torch.no_grad():
        for a, p in zip(avg.parameters(), net.parameters()):
            a.mul_(decay).add_(p, alpha=1 - decay)


def cpu_seconds(pids) -> float:
    """CPU time (user and system) of this process and of the processes
    `pids`, from /proc."""
    total = time.process_time()
    tick = os.sysconf("SC_CLK_TCK")
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / tick
        except (OSError, IndexError, ValueError):
            pass
    return total


def psnr(a: Tensor, b: Tensor, w: Tensor) -> float:
    mse = float((((a - b) ** 2) * w).sum() / (w.sum() * 3).clamp(min=1))
    return 10 * math.log10(1 / max(mse, 1e-10))


def held_out_check(net: Generator, held) -> Dict[str, float]:
    """Hole PSNR of the net and of its prior (the Gaussian fill it starts
    from) on the fixed held-out crops, against the grain-free pictures."""
    from .nets import blur_prior
    x, y, m = held
    net.eval()
    with torch.no_grad():
        pred = net(x, m).clamp(0, 1)
        prior = blur_prior(x * (1 - m), 1 - m)
    net.train()
    return {"net": psnr(pred, y, m), "prior": psnr(prior, y, m)}


def train(gen: Generator, disc: PatchDiscriminator, avg: Generator, make_feed: Callable[[int], object], steps: int,
          lr: float, ckpt: Checkpoint, log, held=None, restarts=(), late_spread=(0, 0.0)) -> Dict:
    opt_g = torch.optim.AdamW(gen.parameters(), lr=lr, betas=(0.9, 0.99), weight_decay=1e-5)
    opt_d = torch.optim.AdamW(disc.parameters(), lr=lr * 0.5, betas=(0.5, 0.99), weight_decay=1e-5)
    it, spent, history = 0, 0.0, []
    state = ckpt.load()
    if state:
        gen.load_state_dict(state["gen"])
        disc.load_state_dict(state["disc"])
        avg.load_state_dict(state["avg"])
        opt_g.load_state_dict(state["opt_g"])
        opt_d.load_state_dict(state["opt_d"])
        it, spent, history = state["it"], state["seconds"], list(state["history"])
        # The first session's checkpoints kept no CPU time: its run had
        # 1.32 cores on average (measured from outside), counted so here.
        spent_cpu = state.get("cpu_seconds", 1.32 * spent)
        log(f"resuming at step {it} of {steps} ({spent / 3600:.2f} hours trained before, "
            f"{spent_cpu / 3600:.2f} CPU-hours)")
    else:
        spent_cpu = 0.0
    t0 = time.time()
    feed = None

    def checkpoint() -> None:
        cpu = spent_cpu + cpu_seconds([p.pid for p in feed.procs] if feed else []) - cpu0
        ckpt.save({"gen": gen.state_dict(), "disc": disc.state_dict(), "avg": avg.state_dict(),
                   "opt_g": opt_g.state_dict(), "opt_d": opt_d.state_dict(), "it": it,
                   "seconds": spent + time.time() - t0, "cpu_seconds": cpu, "history": history})
        log(f"checkpoint at step {it} ({(spent + time.time() - t0) / 3600:.2f} hours trained, {cpu / 3600:.2f} "
            f"CPU-hours)")

    gen.train()
    disc.train()
    cpu0 = cpu_seconds([])
    feed = make_feed(it)
    last_save = time.time()
    window_t, window_wait, window_n = time.time(), 0.0, 0
    terms_acc: Dict[str, List[float]] = {}
    try:
        while it < steps:
            if ckpt.pause_due(it):
                checkpoint()
                raise Paused(f"paused at step {it} of {steps}")
            rate = learning_rate(lr, it, steps, restarts=restarts)
            for gr in opt_g.param_groups:
                gr["lr"] = rate
            for gr in opt_d.param_groups:
                gr["lr"] = rate * 0.5
            tw = time.time()
            x, y, m = feed.next()
            window_wait += time.time() - tw
            pred = gen(x, m)
            comp = pred * m + y * (1 - m)
            for p in disc.parameters():
                p.requires_grad_(False)
            loss_g, terms = generator_loss(pred, y, m, disc,
                                           spread_weight=late_spread[1] if it >= late_spread[0] else 0.0)
            opt_g.zero_grad()
            loss_g.backward()
            opt_g.step()
            for p in disc.parameters():
                p.requires_grad_(True)
            loss_d = discriminator_loss(comp, y, m, disc)
            opt_d.zero_grad()
            loss_d.backward()
            opt_d.step()
            ema_update(avg, gen, it)
            it += 1
            window_n += 1
            terms["disc"] = float(loss_d)
            for k, v in terms.items():
                terms_acc.setdefault(k, []).append(v)
            if it % LOG_EVERY == 0:
                minutes = (time.time() - window_t) / 60
                mean = {k: float(np.mean(v)) for k, v in terms_acc.items()}
                log(f"it {it} " + " ".join(f"{k} {v:.4f}" for k, v in mean.items())
                    + f" | {window_n / max(minutes, 1e-9):.1f} steps/min, waited for data "
                    f"{100 * window_wait / max(time.time() - window_t, 1e-9):.0f}% | lr {rate:.2e}")
                history.append(dict(it=it, **mean, steps_per_min=window_n / max(minutes, 1e-9),
                                    wait=window_wait / max(time.time() - window_t, 1e-9)))
                window_t, window_wait, window_n, terms_acc = time.time(), 0.0, 0, {}
            if held is not None and it % CHECK_EVERY == 0:
                got = held_out_check(avg, held)
                log(f"held-out hole PSNR at step {it}: averaged net {got['net']:.2f} dB, prior {got['prior']:.2f} dB")
                history.append(dict(it=it, held_net=got["net"], held_prior=got["prior"]))
            if time.time() - last_save >= ckpt.every:
                checkpoint()
                last_save = time.time()
        checkpoint()
    finally:
        feed.close()
    return {"it": it, "seconds": spent + time.time() - t0}
