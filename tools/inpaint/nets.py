"""The inpainting generator, its patch discriminator and the TorchScript
wrapper that follows the application's model contract.

The generator is a small U-Net whose bottleneck (a sixteenth of the
window's side) is a stack of fast Fourier convolution blocks: their
global branch mixes every position of the window with every other through
the FFT, so a line that enters a hole on one side can leave it on the
other however large the hole. It starts from a known-weighted Gaussian
fill of the hole (the prior) and paints its change to it: early in
training, and wherever it has nothing better to say, it answers the
smooth fill instead of noise."""

from typing import Dict, List

import torch
import torch.nn.functional as F
from torch import Tensor, nn

PRIOR_SIGMAS = (4.0, 24.0)
PRIOR_PAD = 96  # zero padding of the prior's FFTs (4 sigma): keeps the circular convolution linear
ENC = (16, 32, 64, 128, 256)  # channels at 1/1, 1/2, 1/4, 1/8, 1/16 of the window
BLOCKS = 5
GLOBAL_RATIO = 0.75


def gauss_transfer(h: int, w: int, sigma: float) -> Tensor:
    fy = torch.fft.fftfreq(h).unsqueeze(1)
    fx = torch.fft.rfftfreq(w).unsqueeze(0)
    return torch.exp(-2.0 * 9.869604401089358 * sigma * sigma * (fy * fy + fx * fx))


def blur_prior(masked: Tensor, known: Tensor) -> Tensor:
    """Each hole cell takes the known-weighted Gaussian mean of the known
    cells around it, at the finest of the scales whose known weight reaches
    0.1 there (the coarsest everywhere else)."""
    h, w = masked.shape[-2], masked.shape[-1]
    ph, pw = h + PRIOR_PAD, w + PRIOR_PAD
    fnum = torch.fft.rfft2(masked, s=(ph, pw))
    fden = torch.fft.rfft2(known, s=(ph, pw))
    fill = torch.zeros_like(masked)
    done = torch.zeros_like(known)
    for k, sigma in enumerate(PRIOR_SIGMAS):
        g = gauss_transfer(ph, pw, sigma).to(masked.device)
        num = torch.fft.irfft2(fnum * g, s=(ph, pw))[..., :h, :w]
        den = torch.fft.irfft2(fden * g, s=(ph, pw))[..., :h, :w]
        ok = (1.0 - done) if k == len(PRIOR_SIGMAS) - 1 else (den >= 0.1).to(masked.dtype) * (1.0 - done)
        fill = fill + ok * num / den.clamp_min(1e-4)
        done = done + ok
    return masked + fill.clamp(0.0, 1.0) * (1.0 - known)


class Spectral(nn.Module):
    """The global branch: a 1x1 convolution on the real and imaginary parts
    of the feature map's 2-D spectrum. The mean is taken off before the FFT
    and handled apart, so that the zero frequency (which grows with the
    window's area) reads the same at the training crops' size and at 512."""

    def __init__(self, cin: int, cout: int):
        super().__init__()
        mid = cout // 2
        self.reduce = nn.Sequential(nn.Conv2d(cin, mid, 1), nn.GELU())
        self.freq = nn.Conv2d(mid * 2, mid * 2, 1)
        self.mean = nn.Conv2d(mid, mid, 1)
        self.expand = nn.Conv2d(mid, cout, 1)

    def forward(self, x: Tensor) -> Tensor:
        x = self.reduce(x)
        m = x.mean(dim=(2, 3), keepdim=True)
        h, w = x.shape[-2], x.shape[-1]
        f = torch.fft.rfft2(x - m, norm="ortho")
        z = torch.cat([f.real, f.imag], dim=1)
        z = F.gelu(self.freq(z))
        c = z.shape[1] // 2
        y = torch.fft.irfft2(torch.complex(z[:, :c], z[:, c:]), s=(h, w), norm="ortho")
        return self.expand(x + y + self.mean(m))


class FFC(nn.Module):
    """One fast Fourier convolution: local and global channel groups, each
    fed by both (3x3 convolutions, and the spectral branch for global to
    global)."""

    def __init__(self, ch: int):
        super().__init__()
        self.g = int(ch * GLOBAL_RATIO)
        self.l = ch - self.g
        self.l2l = nn.Conv2d(self.l, self.l, 3, padding=1)
        self.l2g = nn.Conv2d(self.l, self.g, 3, padding=1)
        self.g2l = nn.Conv2d(self.g, self.l, 3, padding=1)
        self.g2g = Spectral(self.g, self.g)

    def forward(self, x: Tensor) -> Tensor:
        xl, xg = x[:, : self.l], x[:, self.l:]
        yl = self.l2l(xl) + self.g2l(xg)
        yg = self.l2g(xl) + self.g2g(xg)
        return torch.cat([yl, yg], dim=1)


class FFCBlock(nn.Module):
    def __init__(self, ch: int):
        super().__init__()
        self.a = FFC(ch)
        self.b = FFC(ch)
        self.scale = nn.Parameter(torch.full((1, ch, 1, 1), 0.1))

    def forward(self, x: Tensor) -> Tensor:
        return x + self.scale * self.b(F.gelu(self.a(x)))


def conv(cin: int, cout: int, stride: int = 1) -> nn.Module:
    return nn.Sequential(nn.Conv2d(cin, cout, 3, stride=stride, padding=1), nn.GELU())


class Generator(nn.Module):
    """Input: the grainy known picture with the hole zeroed, the mask and
    the prior (7 planes); output: the grain-free picture, everywhere."""

    def __init__(self, enc=ENC, blocks: int = BLOCKS):
        super().__init__()
        self.stem = conv(7, enc[0])
        self.down = nn.ModuleList([conv(enc[i], enc[i + 1], 2) for i in range(len(enc) - 1)])
        self.body = nn.Sequential(*[FFCBlock(enc[-1]) for _ in range(blocks)])
        self.lift = nn.ModuleList([nn.Conv2d(enc[i + 1], enc[i], 1) for i in range(len(enc) - 1)])
        self.up = nn.ModuleList([conv(enc[i], enc[i]) for i in range(len(enc) - 1)])
        self.head = nn.Conv2d(enc[0], 3, 3, padding=1)
        nn.init.zeros_(self.head.weight)
        nn.init.zeros_(self.head.bias)

    def forward(self, image: Tensor, mask: Tensor) -> Tensor:
        known = 1.0 - mask
        masked = image * known
        prior = blur_prior(masked, known)
        x = self.stem(torch.cat([masked, mask, prior], dim=1))
        skips: List[Tensor] = [x]
        for d in self.down:
            x = d(x)
            skips.append(x)
        x = self.body(x)
        for i in range(len(self.up) - 1, -1, -1):
            x = F.interpolate(self.lift[i](x), scale_factor=2.0, mode="bilinear", align_corners=False)
            x = self.up[i](x + skips[i])
        return prior + self.head(x)


class PatchDiscriminator(nn.Module):
    """Judges 46-pixel patches of a grain-free picture; gives its features
    for the feature-matching loss."""

    def __init__(self, ch: int = 32):
        super().__init__()
        self.layers = nn.ModuleList([
            nn.Sequential(nn.Conv2d(3, ch, 4, 2, 1), nn.LeakyReLU(0.2)),
            nn.Sequential(nn.Conv2d(ch, ch * 2, 4, 2, 1), nn.LeakyReLU(0.2)),
            nn.Sequential(nn.Conv2d(ch * 2, ch * 4, 4, 2, 1), nn.LeakyReLU(0.2)),
            nn.Sequential(nn.Conv2d(ch * 4, ch * 4, 3, 1, 1), nn.LeakyReLU(0.2)),
        ])
        self.out = nn.Conv2d(ch * 4, 1, 3, 1, 1)

    def forward(self, x: Tensor):
        feats = []
        for layer in self.layers:
            x = layer(x)
            feats.append(x)
        return self.out(x), feats


class LamaInpainter(nn.Module):
    """The shipped model: planar RGB 0..1 and the mask (1 = fill) at any
    size divisible by 16 (512 in the application); the known pixels pass
    through as given."""

    def __init__(self, generator: Generator):
        super().__init__()
        self.generator = generator.eval()

    def forward(self, image: Tensor, mask: Tensor) -> Dict[str, Tensor]:
        m = (mask > 0.5).to(image.dtype)
        out = self.generator(image, m).clamp(0.0, 1.0)
        return {"output": out * m + image * (1.0 - m)}


def export(generator: Generator, path: str) -> None:
    wrapped = LamaInpainter(generator)
    for p in wrapped.parameters():
        p.requires_grad_(False)
    example = (torch.rand(1, 3, 512, 512), (torch.rand(1, 1, 512, 512) > 0.9).float())
    with torch.no_grad():
        traced = torch.jit.trace(wrapped, example, strict=False)
    traced.save(path)


def parameter_count(net: nn.Module) -> int:
    return sum(p.numel() for p in net.parameters())
