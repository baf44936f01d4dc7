#!/usr/bin/python3
"""Moves a second look's veto level: the exported Verifier.pt answers so that
what it answered --veto-at before is now the application's veto threshold.

    /usr/bin/python3 tools/recalibrate_second_look.py resources/models/Verifier.pt --veto-at 0.85 \\
        [--out resources/models/Verifier.pt]

A second look is calibrated on the candidates of the detector it was trained
beside. Beside another detector the level that trades its vetoes of picture
detail against the damage it takes out can lie elsewhere; the application's
threshold stays, and the model's answer moves (a shift of its logit: the
order of its scores is kept, so it vetoes exactly what the old model vetoed
at --veto-at).

Needs only Debian's python3-torch."""

import argparse
import math
import os
import sys
import tempfile

from typing import Dict

import torch
from torch import Tensor, nn

from training.nets import export

VETO_THRESHOLD = 0.7  # the application's (Verifier::defaultThreshold)
CROP = 256  # the second look's crop side (Verifier::crop)


class ShiftedVeto(nn.Module):
    def __init__(self, model: torch.jit.ScriptModule, shift: float):
        super().__init__()
        self.model = model
        self.shift = shift

    def forward(self, crops: Tensor) -> Dict[str, Tensor]:
        p = self.model(crops)["veto"].clamp(1e-7, 1 - 1e-7)
        return {"veto": torch.sigmoid(torch.log(p) - torch.log1p(-p) + self.shift)}


def logit(p: float) -> float:
    return math.log(p / (1 - p))


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("model", help="the exported second look (Verifier.pt)")
    ap.add_argument("--veto-at", type=float, required=True, help="the old answer that becomes the veto threshold")
    ap.add_argument("--out", default="", help="where to write it (the model itself when not given)")
    args = ap.parse_args()
    if not 0 < args.veto_at < 1:
        ap.error("--veto-at must lie between 0 and 1")
    torch.set_num_threads(2)
    shift = logit(VETO_THRESHOLD) - logit(args.veto_at)
    module = ShiftedVeto(torch.jit.load(args.model).eval(), shift)
    out = args.out or args.model
    # Written beside the target first: a failed export leaves the old model whole.
    fd, tmp = tempfile.mkstemp(suffix=".pt", dir=os.path.dirname(os.path.abspath(out)))
    os.close(fd)
    try:
        export(module, torch.zeros(4, 4, CROP, CROP), tmp)
        os.replace(tmp, out)
    finally:
        if os.path.exists(tmp):
            os.remove(tmp)
    print(f"{out}: the old answer {args.veto_at:g} is now {VETO_THRESHOLD:g} (logit shift {shift:+.4f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
