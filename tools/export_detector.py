#!/usr/bin/python3
"""Exports a trained film detector (a training state, .pth, or several
answering as one with the mean of their logits) as the application's
DustDetector.pt at a chosen operating point.

    /usr/bin/python3 tools/export_detector.py STATE.pth [STATE.pth ...] --operating 0.3 \\
        [--sensitive 0.025] [--out resources/models/DustDetector.pt]

The application marks where the map is above its sensitivity threshold:
0.5 by default, 0.05 at the control's most sensitive end. The export moves
the net's raw answer so that the raw --operating threshold lands on 0.5
and, with --sensitive, stretches it so that the raw --sensitive threshold
lands on 0.05: the whole control then spans the net's useful range.

Needs only Debian's python3-torch."""

import argparse
import math
import os
import sys

os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")

import torch  # noqa: E402

from training.constants import REPO, TILE  # noqa: E402
from training.nets import DetectorExport, DustNetMean, export  # noqa: E402

SENSITIVE_END = 0.05  # the control's most sensitive threshold (DetectionEngine::thresholdFloor)
DEFAULT_END = 0.5  # the application's default threshold


def logit(p: float) -> float:
    return math.log(p / (1 - p))


def stretch(operating: float, sensitive: float = 0.0):
    """(scale, bias) that take the raw operating threshold to 0.5 and the
    raw sensitive one (when given) to the control's sensitive end."""
    scale = 1.0
    if sensitive:
        if not 0 < sensitive < operating:
            raise ValueError("the sensitive threshold must lie between 0 and the operating one")
        scale = (logit(DEFAULT_END) - logit(SENSITIVE_END)) / (logit(operating) - logit(sensitive))
    return scale, logit(DEFAULT_END) - scale * logit(operating)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("state", nargs="+", help="the detector's training state (.pth), or several to answer as one")
    ap.add_argument("--operating", type=float, required=True, help="raw threshold that becomes the default 0.5")
    ap.add_argument("--sensitive", type=float, default=0.0,
                    help="raw threshold that becomes the control's most sensitive end (0.05)")
    ap.add_argument("--out", default=os.path.join(REPO, "resources", "models", "DustDetector.pt"))
    ap.add_argument("--mirrored", action="store_true",
                    help="an encoder net reads each tile a second time, mirrored about its diagonal")
    args = ap.parse_args()
    if not 0 < args.operating < 1:
        ap.error("--operating must lie between 0 and 1")
    try:
        scale, bias = stretch(args.operating, args.sensitive)
    except ValueError as e:
        ap.error(str(e))
    torch.set_num_threads(2)
    net = DustNetMean.from_paths(args.state, args.mirrored)
    export(DetectorExport(net, bias, scale), torch.zeros(1, TILE, TILE, 4, dtype=torch.uint8), args.out)
    top = 1 / (1 + math.exp(-(logit(1 - SENSITIVE_END) - bias) / scale))
    print(f"{args.out}: scale {scale:.4f}, bias {bias:.4f}; the control spans raw thresholds "
          f"{args.sensitive or 1 / (1 + math.exp(-(logit(SENSITIVE_END) - bias) / scale)):.3f} to {top:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
