"""The command line: train (resuming from the checkpoint), profile the
step at several thread counts, or export the averaged generator."""

import argparse
import datetime
import os
import time

import numpy as np
import torch

from training.constants import REPO
from training.loops import Checkpoint, Paused, ask_pause_on_signals
from training.sources import load_sprites

from .data import Feed, Painter, Shares, held_out_photo_files, load_u8, training_photo_files
from .loop import train
from .nets import ENC, BLOCKS, Generator, PatchDiscriminator, export, parameter_count

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKPOINT = os.path.join(HERE, "checkpoints", "inpainter.ckpt")
DAMAGE = os.path.join(REPO, "..", "shared", "data", "film-damage-sprites")
# The budget was 60,000 steps for the first 5,118; the held-out figure had
# levelled off at the peak rate by then, so it was cut to 16,000 to reach the
# cosine's decay within the compute the model may take. The held-out figure
# still rose through that decay, so a second cosine follows it, from 1.5e-4
# at step 16,000 down to the same floor at 20,000, and a third from 1.0e-4
# at 20,000 to 26,000. The routing gives the model the large marks, and
# across a large blot the model still smudged a thin line, so from step
# 20,000 blobs are laid in 45 % of the samples (30 % before). On texture the
# fills came out smoother than the film and lines across a blot on texture
# were lost, so from step 26,000 a fourth cosine from 1.0e-4 runs to 32,000
# with a quarter of the pictures drawn from the detector's texture families,
# half of them crossed by drawn lines and lettering. On drawn patterns of
# flat cells and hard edges the fills softened the edges and scattered their
# steps over the flat parts, so from step 32,000 a fifth cosine from 1.0e-4
# runs to 42,000 with a tenth of the pictures flat-coloured mosaics (tiles,
# paving, stained glass). The mosaic's hard edges still came back soft or
# broken, on small holes at their junctions as on blots, so from step 42,000
# a sixth cosine from 1.0e-4 runs to 52,000 with a fifth of the pictures
# mosaics. On drawn patterns the fills still spread an edge they could not
# place into a ramp, so from step 52,000 a seventh cosine from 1.0e-4 runs
# to 57,000 with a loss on the fill's fine spread window by window, per
# channel (weight 2). The budget, the restarts, the shares and the late loss
# are left out of the checkpoint's signature: it says what the run is, and
# they only how it goes on.
SCHEDULE = dict(steps=57000,
                restarts=((16000, 1.5e-4), (20000, 1.0e-4), (26000, 1.0e-4), (32000, 1.0e-4), (42000, 1.0e-4),
                          (52000, 1.0e-4)),
                late_blobs=(20000, 0.45), late_textures=(26000, 0.25), late_mosaics=((32000, 0.1), (42000, 0.2)),
                late_spread=(52000, 2.0),
                batch=4, crop=256, lr=5e-4, seed=88)
PLAN_KEYS = ("steps", "restarts", "late_blobs", "late_textures", "late_mosaics", "late_spread")
HELD_CROPS = 24


def logger(path: str):
    def log(msg: str) -> None:
        line = f"{datetime.datetime.now().strftime('%Y-%m-%d %H:%M:%S')} {msg}"
        print(line, flush=True)
        with open(path, "a", encoding="utf-8") as f:
            f.write(line + "\n")
    return log


def held_out_crops(damage: str, size: int):
    """Fixed crops of the held-out photographs with holes of the training's
    kind, from a seed of their own."""
    photos = [load_u8(f) for f in held_out_photo_files()]
    sprites, _ = load_sprites(damage, 100, np.random.default_rng(1))
    p = Painter(photos, sprites, 7)
    p.reseed(7_000_001)
    x, y, m = p.batch(HELD_CROPS, size)
    f = lambda a: torch.from_numpy(a).float() / 255
    return f(x), f(y), torch.from_numpy(m).float()


def deadline(until: str) -> float:
    if not until:
        return 0.0
    h, m = (int(v) for v in until.split(":"))
    now = datetime.datetime.now()
    t = now.replace(hour=h, minute=m, second=0, microsecond=0)
    if t <= now:
        t += datetime.timedelta(days=1)
    return t.timestamp()


def profile(damage: str, threads, batch: int, crop: int, log) -> None:
    photos = [load_u8(f) for f, _ in training_photo_files()[::20]]
    sprites, _ = load_sprites(damage, 50, np.random.default_rng(0))
    p = Painter(photos, sprites, 1)
    p.reseed(1)
    t = time.time()
    x, y, m = p.batch(batch, crop)
    log(f"profile: one batch of {batch} crops of {crop} px made in {time.time() - t:.2f} s on one process")
    f = lambda a: torch.from_numpy(a).float() / 255
    x, y, m = f(x), f(y), torch.from_numpy(m).float()
    from .losses import discriminator_loss, generator_loss
    for n in threads:
        torch.set_num_threads(n)
        gen, disc = Generator(), PatchDiscriminator()
        times = []
        for k in range(4):
            t = time.time()
            pred = gen(x, m)
            loss, _ = generator_loss(pred, y, m, disc)
            loss.backward()
            discriminator_loss(pred * m + y * (1 - m), y, m, disc).backward()
            times.append(time.time() - t)
        log(f"profile: {n} threads, a step takes {np.median(times[1:]):.2f} s")


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--damage", default=DAMAGE, help="folder of the film damage sprites")
    ap.add_argument("--threads", type=int, default=3)
    ap.add_argument("--workers", type=int, default=2, help="picture-making processes")
    ap.add_argument("--until", default="", help="local time HH:MM to stop at with a checkpoint")
    ap.add_argument("--profile", action="store_true", help="time a step at 1 to 6 threads and stop")
    ap.add_argument("--export", default="", help="write the averaged generator of the checkpoint here and stop")
    ap.add_argument("--checkpoint", default=CHECKPOINT, help="the checkpoint to resume from and write (its folder "
                    "holds the log, train.log)")
    args = ap.parse_args()
    os.makedirs(os.path.dirname(os.path.abspath(args.checkpoint)), exist_ok=True)
    log = logger(os.path.join(os.path.dirname(os.path.abspath(args.checkpoint)), "train.log")) if not args.export \
        else print
    if args.profile:
        profile(args.damage, (1, 2, 3, 4, 6), SCHEDULE["batch"], SCHEDULE["crop"], log)
        return 0
    signature = {k: v for k, v in SCHEDULE.items() if k not in PLAN_KEYS}
    signature.update(enc=list(ENC), blocks=BLOCKS, net="ffc-unet-prior")
    if args.export:
        state = torch.load(args.checkpoint)
        if state.get("signature") != signature:
            raise SystemExit(f"{args.checkpoint} belongs to another run")
        gen = Generator()
        gen.load_state_dict(state["avg"])
        export(gen, args.export)
        print(f"exported the averaged generator of step {state['it']} to {args.export}")
        return 0
    torch.set_num_threads(args.threads)
    torch.manual_seed(SCHEDULE["seed"])
    gen, disc, avg = Generator(), PatchDiscriminator(), Generator()
    avg.load_state_dict(gen.state_dict())
    log(f"generator {parameter_count(gen) / 1e6:.2f} M parameters, discriminator "
        f"{parameter_count(disc) / 1e6:.2f} M; {args.threads} torch threads, {args.workers} picture-making processes")
    files = [f for f, _ in training_photo_files()]
    log(f"{len(files)} training pictures")
    held = held_out_crops(args.damage, SCHEDULE["crop"])
    ckpt = Checkpoint(args.checkpoint, signature, deadline=deadline(args.until))
    ckpt.every = 10 * 60
    ask_pause_on_signals(lambda: [ckpt])

    def make_feed(start: int):
        # The shares of the phase the run resumes in.
        late, share = SCHEDULE["late_blobs"]
        late_t, texture_share = SCHEDULE["late_textures"]
        mosaic_shares = [m for at, m in SCHEDULE["late_mosaics"] if start >= at]
        mosaic_share = mosaic_shares[-1] if mosaic_shares else 0.0
        shares = Shares(blob=share if start >= late else 0.3, texture=texture_share if start >= late_t else 0.0,
                        mosaic=mosaic_share)
        return Feed(files, args.damage, SCHEDULE["seed"], SCHEDULE["batch"], SCHEDULE["crop"], args.workers,
                    start=start, shares=shares)

    try:
        got = train(gen, disc, avg, make_feed, SCHEDULE["steps"], SCHEDULE["lr"], ckpt, log, held,
                    restarts=SCHEDULE["restarts"], late_spread=SCHEDULE["late_spread"])
    except Paused as e:
        log(str(e))
        return 0
    log(f"finished {got['it']} steps in {got['seconds'] / 3600:.2f} hours")
    return 0
