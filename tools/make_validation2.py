#!/usr/bin/python3
"""Make the second validation set: damaged film scans and prints with their
clean twins and truth, from held-out photographs, with all damage drawn here.
For validation only; no training reads these pictures."""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from validation2 import photos  # noqa: E402
from validation2.run import make_all  # noqa: E402

ORDER = ["ordinary photos", "busy photos", "prints", "finer scans 1x", "finer scans 3x", "negatives"]


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--photos", default="/work/shared/data/photos", help="folder of the held-out photos")
    ap.add_argument("--out", required=True, help="a new or empty folder (outside the repository)")
    ap.add_argument("--seed", type=int, default=146)
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--held-out", default=photos.HELD_OUT, help="list of photo file names, one a line")
    ap.add_argument("--limit", type=int, default=None, help="at most this many pairs a category (a quick look)")
    a = ap.parse_args()
    out, summary = make_all(a.seed, a.photos, a.out, a.workers, a.limit, a.held_out)
    print(f"{'category':18} {'pairs':>5} {'objects':>7} {'counted':>7} {'plain':>6} {'faces':>5}")
    for name in ORDER:
        s = summary.get(name)
        if s:
            print(f"{name:18} {s['pairs']:5d} {s['objects']:7d} {s['counted']:7d} {s['plain']:6d} {s['faces']:5d}")
    print(f"(plain: peak >= 40 levels over the twin and >= 50 labelled px)  written to {out}")


if __name__ == "__main__":
    main()
