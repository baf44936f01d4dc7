#!/usr/bin/python3
"""Trains the shipped models (DustDetector.pt, DustDetectorDigital.pt,
Verifier.pt) and writes the run's report, TRAINING-run.md, beside them. The work is done by
the package training/ beside this file; --help tells what it makes and
from what.

Needs only Debian packages: python3-torch, python3-torchvision (the encoder
schedule), libopenblas0-pthread, python3-numpy, python3-scipy, python3-skimage, plasma-workspace-wallpapers, mate-backgrounds,
lomiri-wallpapers-16.04, lomiri-wallpapers-20.04, mypaint-data-extras,
gimp-data, ufoai-textures, nexuiz-textures, openarena-081-textures,
fonts-dejavu-core. Run:
    /usr/bin/python3 tools/train_models.py --damage DIR [--schedule full|short]
DIR is the folder of the film damage sprites (dirt/, dots/, hair/ ...).
"""

import os
import sys

# OpenMP's threads wait for work by spinning unless told otherwise. On a
# machine shared with other work that turns every parallel region into a
# wait for threads the kernel has descheduled: a training step of four
# threads took 50 s here, against 0.8 s with passive waiting (the same
# arithmetic, so the same weights). Set before torch starts OpenMP; the
# picture-making processes inherit it.
os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")

from training.cli import main  # noqa: E402 - after the environment is set

if __name__ == "__main__":
    sys.exit(main())
