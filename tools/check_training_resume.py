#!/usr/bin/python3
"""Proves that a training stage stopped and resumed ends with the weights of
one straight run: trains the first stage of a schedule (by default the smoke
schedule's film detector) straight (run A), then again stopped at a step,
and resumed from its checkpoint with another number of picture-making
processes (run B), and compares every tensor of the two results.

    /usr/bin/python3 tools/check_training_resume.py --damage DIR [--schedule smoke] [--stop 8]

Exit code 0 when every tensor is equal bit for bit."""

import argparse
import os
import subprocess
import sys

import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from training import scratch  # noqa: E402


def train(states: str, out: str, schedule: str, damage: str, threads: int, workers: int, extra) -> int:
    cmd = [sys.executable, os.path.join(HERE, "train_models.py"), "--schedule", schedule, "--states", states,
           "--out", out, "--threads", str(threads), "--workers", str(workers), "--stop-after-stages", "film"]
    if damage:
        cmd += ["--damage", damage]
    print("$", " ".join(cmd + extra), flush=True)
    return subprocess.run(cmd + extra).returncode


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--damage", default="")
    ap.add_argument("--schedule", default="smoke")
    ap.add_argument("--stop", type=int, default=8, help="step at which run B stops")
    ap.add_argument("--threads", type=int, default=2)
    args = ap.parse_args()
    tmp = scratch.make_folder("training-resume-")
    try:
        return compare(tmp, args)
    finally:
        scratch.remove(tmp)


def compare(tmp: str, args) -> int:
    a, b, out = (os.path.join(tmp, n) for n in ("a", "b", "out"))
    for d in (a, b, out):
        os.makedirs(d)
    # Run A: straight. Run B: stopped at a step (exit code 3, a
    # checkpoint left), then resumed with one picture-making process
    # instead of two.
    if train(a, out, args.schedule, args.damage, args.threads, 2, []) != 3:
        print("run A did not end where asked")
        return 1
    if train(b, out, args.schedule, args.damage, args.threads, 2, ["--stop-at-step", str(args.stop)]) != 3:
        print("run B did not stop")
        return 1
    ckpt = torch.load(os.path.join(b, f"{args.schedule}-film.ckpt"))
    print(f"run B stopped at step {ckpt['it']}", flush=True)
    if train(b, out, args.schedule, args.damage, args.threads, 1, []) != 3:
        print("run B did not resume to the end of the stage")
        return 1
    sa = torch.load(os.path.join(a, f"{args.schedule}-film.pth"))
    sb = torch.load(os.path.join(b, f"{args.schedule}-film.pth"))
    differ = [k for k in sa if not torch.equal(sa[k], sb[k])]
    print(f"{len(sa)} tensors ({sum(v.numel() for v in sa.values())} values) compared; "
          f"{len(differ)} differ" + (f": {', '.join(differ[:10])}" if differ else ""))
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
