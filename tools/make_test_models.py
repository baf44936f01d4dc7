#!/usr/bin/python3
"""Makes the small TorchScript models that the tests of the model runtime and
the detector load.

They hold no trained weights: each is a fixed arrangement of tensor ops, so
the files stay a few kilobytes and their answers can be worked out by hand.
The detector models follow the detector contract of resources/models/README.md:
one uint8 input [1, rows, cols, 4] (a tile, or a thin picture's window) holding
blue, green, red, alpha bytes, and an output "probability" with rows x cols
values in storage order.

Run with Debian's python3-torch:
    /usr/bin/python3 tools/make_test_models.py [output folder]
The default output folder is tests/fixtures/models/ beside this script.
"""

import os
import sys
from typing import Dict, Tuple

import torch
import torch.nn.functional as F
from torch import Tensor, nn


class SpeckDetector(nn.Module):
    """Marks pixels whose luma departs from the local mean by more than about
    24 levels: dark or bright specks, hairs, and the sides of hard edges.

    The local mean is weighted by alpha, so the zero-filled part of a tile that
    lies beyond the image (alpha 0) does not pull the background of the image's
    own edge pixels down. Positions outside the image answer 0."""

    def forward(self, image: Tensor) -> Dict[str, Tensor]:
        x = image.to(torch.float32).permute(0, 3, 1, 2)
        b = x[:, 0:1]
        g = x[:, 1:2]
        r = x[:, 2:3]
        a = x[:, 3:4] / 255.0
        luma = 0.299 * r + 0.587 * g + 0.114 * b
        # Separable 15 x 15 box mean; the padding cancels in the ratio.
        num = F.avg_pool2d(F.avg_pool2d(luma * a, (1, 15), 1, (0, 7)), (15, 1), 1, (7, 0))
        den = F.avg_pool2d(F.avg_pool2d(a, (1, 15), 1, (0, 7)), (15, 1), 1, (7, 0))
        background = num / den.clamp_min(1e-6)
        p = torch.sigmoid(((luma - background).abs() - 24.0) / 4.0) * a
        return {"probability": p}


class MaskingDetector(nn.Module):
    """Marks (0.95, else 0.01) the pixels whose red is below 60, unless the
    tile holds one below 30: then only those. The darkest defect hides the
    fainter ones, which a look at the picture with it repaired finds. Positions
    outside the image (alpha 0) answer 0 and count for nothing."""

    def forward(self, image: Tensor) -> Dict[str, Tensor]:
        x = image.to(torch.float32)
        r = x[..., 2]
        inside = x[..., 3] > 0
        darkest = torch.where(inside, r, torch.full_like(r, 255.0)).min()
        cut = torch.where(darkest < 30.0, torch.tensor(30.0), torch.tensor(60.0))
        marked = torch.where(r < cut, torch.full_like(r, 0.95), torch.full_like(r, 0.01))
        return {"probability": torch.where(inside, marked, torch.zeros_like(r))}


class EchoDetector(nn.Module):
    """Answers, per position, the pixel it was given packed into one exact
    number: blue + 256 green + 65536 red for an opaque pixel, -1 for a
    position whose four bytes are all zero."""

    def forward(self, image: Tensor) -> Dict[str, Tensor]:
        x = image.to(torch.float32)
        b = x[..., 0]
        g = x[..., 1]
        r = x[..., 2]
        a = x[..., 3] / 255.0
        packed = a * (b + 256.0 * g + 65536.0 * r + 1.0) - 1.0
        return {"probability": packed, "alpha": x[..., 3]}


class HalfDetector(nn.Module):
    """One bare float16 tensor: green / 256 (exact in half precision)."""

    def forward(self, image: Tensor) -> Tensor:
        g = image[..., 1].to(torch.float32) / 256.0
        return g.to(torch.float16).unsqueeze(1)


class PairModel(nn.Module):
    """Two inputs, a tuple of two outputs: (a + b, a * b)."""

    def forward(self, a: Tensor, b: Tensor) -> Tuple[Tensor, Tensor]:
        return a + b, a * b


class NamedModel(nn.Module):
    """A dictionary of outputs, none of them named "probability"."""

    def forward(self, x: Tensor) -> Dict[str, Tensor]:
        return {"doubled": x * 2.0, "count": torch.tensor([x.numel()], dtype=torch.int64)}


class DarkJudge(nn.Module):
    """A blot judge that answers how dark the middle of the spot's own window
    is: 1 / (1 + exp(20 (mean - 0.5))) over its central 8 x 8 of red, green
    and blue, so a spot darker than mid grey is damage and a brighter one is
    picture."""

    def forward(self, crops: Tensor) -> Tensor:
        centre = crops[:, 0:3, 12:20, 12:20].mean(dim=(1, 2, 3))
        return torch.sigmoid(20.0 * (0.5 - centre))


class MiscountingJudge(nn.Module):
    """A blot judge that answers one value more than it was asked for."""

    def forward(self, crops: Tensor) -> Tensor:
        return torch.zeros(crops.shape[0] + 1)


def save(module: nn.Module, folder: str, name: str) -> None:
    scripted = torch.jit.script(module.eval())
    path = os.path.join(folder, name)
    scripted.save(path)
    print(f"{path}: {os.path.getsize(path)} bytes")


def main() -> None:
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.normpath(os.path.join(here, "..", "tests", "fixtures", "models"))
    os.makedirs(folder, exist_ok=True)
    torch.manual_seed(0)
    save(SpeckDetector(), folder, "speck_detector.pt")
    save(MaskingDetector(), folder, "masking_detector.pt")
    save(EchoDetector(), folder, "echo_detector.pt")
    save(HalfDetector(), folder, "half_detector.pt")
    save(PairModel(), folder, "pair_model.pt")
    save(NamedModel(), folder, "named_model.pt")
    save(DarkJudge(), folder, "judge_dark.pt")
    save(MiscountingJudge(), folder, "judge_miscounting.pt")


if __name__ == "__main__":
    main()
