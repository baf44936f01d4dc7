#!/usr/bin/python3
"""Trains the shipped models (DustDetector.pt, DustDetectorDigital.pt,
Verifier.pt) and writes resources/models/TRAINING.md. The work is done by
the package training/ beside this file; --help tells what it makes and
from what.

Needs only Debian packages: python3-torch, python3-numpy, python3-scipy,
python3-skimage, plasma-workspace-wallpapers, mate-backgrounds,
lomiri-wallpapers-16.04, lomiri-wallpapers-20.04, mypaint-data-extras,
gimp-data, fonts-dejavu-core. Run:
    /usr/bin/python3 tools/train_models.py --damage DIR [--schedule full|short]
DIR is the folder of the film damage sprites (dirt/, dots/, hair/ ...).
"""

import sys

from training.cli import main

if __name__ == "__main__":
    sys.exit(main())
