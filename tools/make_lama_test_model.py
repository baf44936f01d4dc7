#!/usr/bin/python3
"""Makes the small TorchScript stand-in for the inpainting model that the
tests and benchmarks load. It has no trained weights: it fills the masked
cells of a window from the known cells around them by normalised Gaussian
blurs at two scales, computed through FFTs (torch.fft), the operations a
LaMa-class model's Fourier blocks use.

Contract (resources/models/README.md, "Inpainting model"): inputs "image"
float32 [1, 3, 512, 512] (0..1) and "mask" float32 [1, 1, 512, 512]
(1 = fill), output "output" [1, 3, 512, 512] (0..1).

Run with Debian's python3-torch:
    /usr/bin/python3 tools/make_lama_test_model.py [output folder]
The default output folder is tests/fixtures/models/ beside this script. It
writes lama_inpainter.pt (float32 output) and lama_inpainter_half.pt (the same
answer in float16).
"""

import os
import sys
from typing import Dict

import torch
from torch import Tensor, nn

SIZE: int = 512
PADDED: int = 640  # zero padding (over 3 sigma) keeps the circular FFT convolution linear


class BlurFill(nn.Module):
    """Known cells pass through unchanged; each masked cell takes the
    known-weighted Gaussian mean of the cells around it, from the finest of
    the scales 6 and 32 px whose known weight reaches 0.1 there."""

    size: int
    padded: int

    def __init__(self, half: bool):
        super().__init__()
        self.half = half
        self.size = SIZE
        self.padded = PADDED

    def transfer(self, sigma: float) -> Tensor:
        fy = torch.fft.fftfreq(self.padded).unsqueeze(1)
        fx = torch.fft.rfftfreq(self.padded).unsqueeze(0)
        return torch.exp(-2.0 * 9.869604401089358 * sigma * sigma * (fy * fy + fx * fx))

    def blurred(self, f: Tensor, g: Tensor) -> Tensor:
        return torch.fft.irfft2(f * g, s=(self.padded, self.padded))[..., : self.size, : self.size]

    def forward(self, image: Tensor, mask: Tensor) -> Dict[str, Tensor]:
        known = (mask < 0.5).to(torch.float32)
        fill = torch.zeros_like(image)
        done = torch.zeros_like(known)
        fnum = torch.fft.rfft2(image * known, s=(self.padded, self.padded))
        fden = torch.fft.rfft2(known, s=(self.padded, self.padded))
        for sigma in [6.0, 32.0]:
            g = self.transfer(sigma)
            num = self.blurred(fnum, g)
            den = self.blurred(fden, g)
            ok = (den >= 0.1).to(torch.float32) * (1.0 - done)
            if sigma == 32.0:
                ok = 1.0 - done
            fill = fill + ok * num / den.clamp_min(1e-6)
            done = done + ok
        out = image * known + fill.clamp(0.0, 1.0) * (1.0 - known)
        if self.half:
            out = out.to(torch.float16)
        return {"output": out}


def main() -> None:
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "tests", "fixtures", "models")
    os.makedirs(folder, exist_ok=True)
    for name, half in (("lama_inpainter.pt", False), ("lama_inpainter_half.pt", True)):
        module = torch.jit.script(BlurFill(half))
        path = os.path.join(folder, name)
        module.save(path)
        print("wrote", os.path.normpath(path))


if __name__ == "__main__":
    main()
