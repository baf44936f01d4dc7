#!/usr/bin/python3
"""Makes the small TorchScript models that the tests and the bench of the
second look load.

They hold no trained weights: each is a fixed arrangement of tensor ops whose
answers a test can steer through the pixels it paints. All follow the
second-look contract of resources/models/README.md: one float32 input
"crops" [N, 4, 256, 256] (red, green, blue, mask planes, values 0 to 255) and
an output "veto" with one score per crop.

Run with Debian's python3-torch:
    /usr/bin/python3 tools/make_verifier_models.py [output folder]
The default output folder is tests/fixtures/models/ beside this script.
"""

import os
import sys
from typing import Dict

import torch
from torch import Tensor, nn


class CentreRed(nn.Module):
    """veto = red at the crop's centre / 255: the candidate's centroid pixel
    (at half resolution) decides its own score."""

    def forward(self, crops: Tensor) -> Dict[str, Tensor]:
        return {"veto": crops[:, 0, 128, 128] / 255.0}


class CentreGreen(nn.Module):
    """veto = green at the crop's centre / 255, so a second opinion can be
    steered apart from the first."""

    def forward(self, crops: Tensor) -> Dict[str, Tensor]:
        return {"veto": crops[:, 1, 128, 128] / 255.0}


class BatchSize(nn.Module):
    """Every score is the number of crops in the call."""

    def forward(self, crops: Tensor) -> Dict[str, Tensor]:
        n = crops.shape[0]
        return {"veto": torch.full([n], float(n), dtype=torch.float32)}


class WrongCount(nn.Module):
    """One score more than there are crops."""

    def forward(self, crops: Tensor) -> Dict[str, Tensor]:
        n = crops.shape[0]
        return {"veto": torch.ones([n + 1], dtype=torch.float32)}


class Hang(nn.Module):
    """Keeps computing for a very long time: a prediction that never comes
    back, for tests that end the process in the middle of one."""

    def forward(self, crops: Tensor) -> Dict[str, Tensor]:
        x = crops[:, 0, 128, 128]
        i = 0
        while i < 2000000000:
            x = x * 0.5 + 0.25
            i += 1
        return {"veto": x}


def save(module: nn.Module, folder: str, name: str) -> None:
    scripted = torch.jit.script(module.eval())
    path = os.path.join(folder, name)
    scripted.save(path)
    print(f"{path}: {os.path.getsize(path)} bytes")


def main() -> None:
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.normpath(os.path.join(here, "..", "tests", "fixtures", "models"))
    os.makedirs(folder, exist_ok=True)
    save(CentreRed(), folder, "verifier_centre_red.pt")
    save(CentreGreen(), folder, "verifier_centre_green.pt")
    save(BatchSize(), folder, "verifier_batch_size.pt")
    save(WrongCount(), folder, "verifier_wrong_count.pt")
    save(Hang(), folder, "verifier_hang.pt")


if __name__ == "__main__":
    main()
