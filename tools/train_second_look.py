#!/usr/bin/python3
"""Retrains the second look (Verifier.pt) alone, on the candidates a chosen
detector net marks on whole training pictures at its operating point. The
work is done by training/second_look.py; --help tells what it makes and from
what. Needs the Debian packages tools/train_models.py lists. Run:
    /usr/bin/python3 tools/train_second_look.py --detector STATE.pth --schedule scan2 --threshold T --out DIR
"""

import os
import sys

# As in train_models.py: OpenMP's threads wait passively on a shared
# machine. Set before torch starts OpenMP; the picture makers inherit it.
os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")

from training.second_look import run  # noqa: E402 - after the environment is set

if __name__ == "__main__":
    sys.exit(run())
