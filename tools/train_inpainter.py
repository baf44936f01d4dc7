#!/usr/bin/python3
"""Trains the inpainting model (LamaInpainter.pt) on the training
photographs with holes made from the film damage sprites, and exports it.
The work is done by the package inpaint/ beside this file.

Needs only Debian packages: python3-torch, libopenblas0-pthread, python3-numpy, python3-scipy,
python3-skimage, python3-pil, plasma-workspace-wallpapers, mate-backgrounds,
lomiri-wallpapers-16.04, lomiri-wallpapers-20.04, fonts-dejavu-core. Run:
    /usr/bin/python3 tools/train_inpainter.py --damage DIR [--until HH:MM]
    /usr/bin/python3 tools/train_inpainter.py --export resources/models/LamaInpainter.pt
DIR is the folder of the film damage sprites (dirt/, dots/, hair/ ...).
Training resumes from tools/inpaint/checkpoints/inpainter.ckpt; SIGINT or
SIGTERM finishes the step in hand, writes the checkpoint and stops.
"""

import os
import sys

# Passive OpenMP waiting, as for the detectors' training: spinning threads
# on a shared machine turn every parallel region into a wait.
os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")

from inpaint.cli import main  # noqa: E402 - after the environment is set

if __name__ == "__main__":
    sys.exit(main())
