#!/usr/bin/python3
"""Trains the blot judge (resources/models/BlotJudge.pt): the model that
decides, for every spot the application's blot finder proposes, whether it
is damage or picture. Needs the Debian packages tools/train_models.py lists,
the project built (build/bench/blot_crops) and the film damage sprites.

    /usr/bin/python3 tools/train_judge.py data --out DIR [--pictures N] [--workers N] [--first K]
        [--plain-dirt SHARE] [--busy SHARE]
    /usr/bin/python3 tools/train_judge.py train --data DIR --state STATE.pth [--steps N] [--threads N]
        [--encoder MOBILENET_V2.pth [--encoder-side PX] [--encoder-share S]]
    /usr/bin/python3 tools/train_judge.py export STATE.pth MODEL.pt [--operating P]

data draws whole training pictures and their twins (the film detector's
training mix with more finer scans, busy subjects, prints and blots), runs
the finder on both and writes every kept spot's crop and label to shards in
DIR; the last tenth of the shards is kept apart to report on while training.
train fits the judge to the shards (resumable: STATE.ckpt beside STATE.pth
holds the weights, the optimiser and the step, rewritten every 10 minutes and
on SIGINT or SIGTERM). export writes the TorchScript model whose 0.5 is the
raw probability P."""

import argparse
import glob
import json
import math
import os
import signal
import sys
import time

os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")

import numpy as np  # noqa: E402
import torch  # noqa: E402
import torch.nn.functional as F  # noqa: E402

from training import scratch  # noqa: E402
from training.constants import BUSY_TRAIN_PHOTOS  # noqa: E402
from training.judge_data import CROPS_TOOL, MAIN_CASE, make_shards  # noqa: E402
from training.judge_net import BlotJudgeNet, EncoderJudgeNet, JudgeExport, augment  # noqa: E402
from training.loops import SCHEDULES, encoder_drawing, film_drawing  # noqa: E402
from training.measure import busiest  # noqa: E402
from training.photos import PHOTOS_DIR  # noqa: E402
from training.sources import load_sources  # noqa: E402

SEED = 20270103
HELD_SHARE = 0.1


def data(args) -> int:
    sch = SCHEDULES["pre-wide-long"]
    src = load_sources(args.damage, args.photos, sch["sprites"], True, SEED, print)
    drawing = film_drawing(sch, src.more_textures)
    extras = dict(drawing["extras"])
    extras.update(encoder_drawing(busiest(src.ordinary_train, BUSY_TRAIN_PHOTOS)))
    extras.update(MAIN_CASE)
    extras["mix"] = drawing["mix"]
    if args.plain_dirt:
        extras["plain_dirt_share"] = args.plain_dirt
    if args.busy is not None:
        extras["busy_share"] = args.busy
    seeds = [SEED * 10 + args.first + k for k in range(args.pictures)]
    make_shards(src.train_photos, src.train_sprites, drawing["textures"], extras, seeds, args.side, args.out,
                args.workers, args.per_shard, lambda s: print(s, flush=True), args.finder)
    return 0


def load_shards(folder: str):
    paths = sorted(glob.glob(os.path.join(folder, "judge-*.npz")))
    paths = [p for p in paths if not p.endswith(".tmp.npz")]
    held = max(1, int(len(paths) * HELD_SHARE))
    def read(ps):
        parts = [np.load(p) for p in ps]
        return tuple(np.concatenate([q[k] for q in parts]) for k in ("crops", "labels", "weights", "info"))
    return read(paths[:-held]), read(paths[-held:])


def report(net, held, threads_note="") -> dict:
    X, Y, W, info = held
    net.eval()
    with torch.no_grad():
        logits = torch.cat([net(torch.from_numpy(X[i:i + 2048]).float() / 255) for i in range(0, len(X), 2048)])
    net.train()
    p = torch.sigmoid(logits).numpy()
    out = {}
    neg = Y == 0
    for t in (0.3, 0.5, 0.7, 0.9):
        out[f"recall@{t}"] = float((p[Y == 1] >= t).mean())
        out[f"false@{t}"] = float((W[neg] * (p[neg] >= t)).sum())  # weighted: spots of the whole pictures
    for kind, code in (("prints", 1), ("finer", 2), ("other", 0)):
        m = (Y == 1) & (info[:, 2] == code)
        if m.any():
            out[f"recall@0.5 {kind}"] = float((p[m] >= 0.5).mean())
    return out


def train(args) -> int:
    torch.set_num_threads(args.threads)
    (X, Y, W, info), held = load_shards(args.data)
    keep = Y >= 0
    X, Y, W, info = X[keep], Y[keep].astype(np.float32), W[keep], info[keep]
    if args.contrast_weight:
        # Damage a person sees at a glance costs most when missed.
        W = np.where(Y == 1, W * np.clip(info[:, 1] / 40.0, 0.5, 3.0), W).astype(np.float32)
    print(f"{len(X)} spots ({int(Y.sum())} damage), held out {len(held[0])}", flush=True)
    g = torch.Generator().manual_seed(SEED)
    if args.encoder:
        net = EncoderJudgeNet(args.width, args.encoder_side)
        net.load_encoder(args.encoder)
        groups = [g for g in net.param_groups(args.encoder_share) if g["params"]]
    else:
        net = BlotJudgeNet(args.width, args.levelled)
        groups = [{"params": list(net.parameters()), "rate_share": 1.0}]
    opt = torch.optim.AdamW(groups, lr=args.lr, weight_decay=1e-4)
    ckpt_path = args.state.removesuffix(".pth") + ".ckpt"
    step, seconds = 0, 0.0
    if os.path.exists(ckpt_path):
        ck = torch.load(ckpt_path)
        net.load_state_dict(ck["net"]); opt.load_state_dict(ck["opt"]); step, seconds = ck["step"], ck["seconds"]
        g.set_state(ck["rng"])
        print(f"resumed at step {step}", flush=True)
    stop = [False]
    for s in (signal.SIGINT, signal.SIGTERM):
        signal.signal(s, lambda *_: stop.__setitem__(0, True))

    def save_ckpt():
        torch.save({"net": net.state_dict(), "opt": opt.state_dict(), "step": step, "seconds": seconds,
                    "rng": g.get_state()}, ckpt_path + ".tmp")
        os.replace(ckpt_path + ".tmp", ckpt_path)

    # Damage is a small share of the spots: each batch holds a quarter of it.
    pos = np.nonzero(Y == 1)[0]
    negs = np.nonzero(Y == 0)[0]
    t0, last_save = time.time(), time.time()
    net.train()
    while step < args.steps and not stop[0]:
        lr = args.lr * 0.5 * (1 + math.cos(math.pi * step / args.steps))
        for group in opt.param_groups:
            group["lr"] = lr * group["rate_share"]
        n_pos = args.batch // 4
        ip = pos[torch.randint(0, len(pos), (n_pos,), generator=g).numpy()]
        ineg = negs[torch.randint(0, len(negs), (args.batch - n_pos,), generator=g).numpy()]
        idx = np.concatenate([ip, ineg])
        x = augment(torch.from_numpy(X[idx]).float() / 255, g)
        y = torch.from_numpy(Y[idx])
        # Weights restore the spots' true proportions: damage was drawn
        # len(pos) / n_pos times more often than it occurs among the spots.
        w = torch.from_numpy(W[idx]).float()
        w[:n_pos] *= (len(pos) / max(1, len(pos) + len(negs))) / (n_pos / args.batch) * args.damage_weight
        w[n_pos:] *= (len(negs) / max(1, len(pos) + len(negs))) / ((args.batch - n_pos) / args.batch)
        loss = (F.binary_cross_entropy_with_logits(net(x), y, reduction="none") * w).sum() / w.sum()
        opt.zero_grad()
        loss.backward()
        opt.step()
        step += 1
        if step % 200 == 0:
            el = time.time() - t0
            print(f"step {step} loss {loss.item():.4f} lr {lr:.2e} {200 / max(el, 1e-6) * 60:.0f} steps/min", flush=True)
            seconds += el
            t0 = time.time()
        if step % 2000 == 0:
            print("held out: " + json.dumps({k: round(v, 4) for k, v in report(net, held).items()}), flush=True)
        if time.time() - last_save > 600:
            save_ckpt()
            last_save = time.time()
    seconds += time.time() - t0
    if step < args.steps:
        save_ckpt()
        print(f"paused at step {step}", flush=True)
        return 3
    torch.save(net.state_dict(), args.state)
    figures = report(net, held)
    with open(args.state + ".json", "w") as f:
        json.dump({"steps": step, "seconds": round(seconds), "width": args.width, "levelled": args.levelled,
                   "encoder_side": args.encoder_side if args.encoder else 0,
                   "held_out": figures,
                   "spots": len(X), "damage": int(Y.sum())}, f, indent=1)
    print("held out: " + json.dumps(figures), flush=True)
    if os.path.exists(ckpt_path):
        scratch.remove_output(os.path.dirname(os.path.abspath(ckpt_path)), os.path.basename(ckpt_path))
    return 0


def export(args) -> int:
    state = torch.load(args.state)
    info = json.load(open(args.state + ".json")) if os.path.exists(args.state + ".json") else {}
    side = info.get("encoder_side", 0)
    net = EncoderJudgeNet(info.get("width", 24), side) if side else \
        BlotJudgeNet(info.get("width", 24), info.get("levelled", False))
    net.load_state_dict(state)
    net.eval()
    bias = -math.log(args.operating / (1 - args.operating))
    example = torch.rand(4, 6, 32, 32)
    wrapped = JudgeExport(net, bias).eval()
    # The encoder's grad switch does not script; its shapes are fixed but
    # the count of spots, which a trace keeps free.
    with torch.no_grad():
        model = torch.jit.freeze(torch.jit.trace(wrapped, example) if side else torch.jit.script(wrapped))
    with torch.no_grad():
        want = torch.sigmoid(net(example) + bias)
        got = model(example)
    assert torch.allclose(want, got, atol=1e-5), "the exported judge answers differently"
    model.save(args.model)
    print(f"{args.model}: the raw probability {args.operating} at 0.5 (bias {bias:.4f})")
    return 0


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    d = sub.add_parser("data")
    d.add_argument("--out", required=True)
    d.add_argument("--pictures", type=int, default=3000)
    d.add_argument("--side", type=int, default=1024)
    d.add_argument("--per-shard", type=int, default=50)
    d.add_argument("--workers", type=int, default=6)
    d.add_argument("--damage", default="/work/shared/data/film-damage-sprites")
    d.add_argument("--photos", default=PHOTOS_DIR)
    d.add_argument("--first", type=int, default=0,
                   help="the first picture's number: more shards beside earlier ones draw other pictures")
    d.add_argument("--plain-dirt", type=float, default=0.0,
                   help="the share of damaged pictures that also hold plain dirt (opaque, sharp blots)")
    d.add_argument("--busy", type=float, default=None,
                   help="the share of pictures drawn on the busiest photos (the main case's when not given)")
    d.add_argument("--finder", default=CROPS_TOOL, help="the blot_crops program (a copy, while the build changes)")
    t = sub.add_parser("train")
    t.add_argument("--data", required=True)
    t.add_argument("--state", required=True)
    t.add_argument("--steps", type=int, default=20000)
    t.add_argument("--batch", type=int, default=256)
    t.add_argument("--lr", type=float, default=2e-3)
    t.add_argument("--width", type=int, default=24)
    t.add_argument("--damage-weight", type=float, default=1.0,
                   help="how much more a missed damage spot costs than a picture spot taken")
    t.add_argument("--threads", type=int, default=6)
    t.add_argument("--levelled", action="store_true", help="the towers also read each window against its surroundings")
    t.add_argument("--encoder", default="",
                   help="MobileNetV2's ImageNet weights: the judge also reads each window with that encoder")
    t.add_argument("--encoder-side", type=int, default=32, help="the side each window is enlarged to for the encoder")
    t.add_argument("--encoder-share", type=float, default=0.0,
                   help="the encoder's share of the rate (0: kept as ImageNet taught it)")
    t.add_argument("--contrast-weight", action="store_true",
                   help="damage spots weigh by their contrast (40 levels: 1, from 0.5 to 3)")
    e = sub.add_parser("export")
    e.add_argument("state")
    e.add_argument("model")
    e.add_argument("--operating", type=float, default=0.5)
    args = ap.parse_args()
    for name in ("plain_dirt", "busy"):
        share = getattr(args, name, None)
        if share is not None and not 0 <= share <= 1:
            ap.error(f"--{name.replace('_', '-')} is a share of pictures, from 0 to 1")
    return {"data": data, "train": train, "export": export}[args.cmd](args)


if __name__ == "__main__":
    sys.exit(main())
