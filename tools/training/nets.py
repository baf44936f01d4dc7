"""The nets: the dust detector and the second look, and the wrappers that
give them the application's contracts when exported as TorchScript."""

from typing import Dict

import torch
import torch.nn.functional as F
from torch import Tensor, nn


class DSBlock(nn.Module):
    """Depthwise 3 x 3 (optionally dilated) then pointwise, with a residual."""

    def __init__(self, ch: int, dilation: int = 1):
        super().__init__()
        self.dw = nn.Conv2d(ch, ch, 3, padding=dilation, dilation=dilation, groups=ch, bias=False)
        self.bn1 = nn.BatchNorm2d(ch)
        self.pw = nn.Conv2d(ch, ch, 1, bias=False)
        self.bn2 = nn.BatchNorm2d(ch)

    def forward(self, x: Tensor) -> Tensor:
        y = F.relu(self.bn1(self.dw(x)))
        y = self.bn2(self.pw(y))
        return F.relu(x + y)


def conv_bn(cin: int, cout: int, k: int = 3, stride: int = 1) -> nn.Sequential:
    return nn.Sequential(nn.Conv2d(cin, cout, k, stride=stride, padding=k // 2, bias=False), nn.BatchNorm2d(cout),
                         nn.ReLU(inplace=True))


class DustNet(nn.Module):
    """A light U-Net that never holds wide tensors at full resolution: the
    tile is folded 4 x 4 into channels (space to depth), processed at 1/4,
    1/8 and 1/16 of the resolution with skips, and unfolded back to one
    logit per pixel."""

    def __init__(self, c1: int = 32, c2: int = 64, c3: int = 96):
        super().__init__()
        self.stem = nn.Sequential(conv_bn(64, c1, 1), DSBlock(c1), DSBlock(c1, 2))
        self.down2 = nn.Sequential(conv_bn(c1, c2, 3, 2), DSBlock(c2), DSBlock(c2, 2))
        self.down3 = nn.Sequential(conv_bn(c2, c3, 3, 2), DSBlock(c3, 2), DSBlock(c3, 4), DSBlock(c3, 8))
        self.up2 = nn.Sequential(conv_bn(c3 + c2, c2, 1), DSBlock(c2))
        self.up1 = nn.Sequential(conv_bn(c2 + c1 + 64, c1, 1), DSBlock(c1))
        self.head = nn.Conv2d(c1, 16, 1)

    def logits(self, x: Tensor) -> Tensor:
        """x: [N, 4, H, W] = R, G, B on 0..1 and the alpha plane; H, W
        multiples of 16."""
        s = F.pixel_unshuffle(x - 0.5, 4)
        e1 = self.stem(s)
        e2 = self.down2(e1)
        e3 = self.down3(e2)
        d2 = self.up2(torch.cat([F.interpolate(e3, size=e2.shape[-2:], mode="nearest"), e2], 1))
        d1 = self.up1(torch.cat([F.interpolate(d2, size=e1.shape[-2:], mode="nearest"), e1, s], 1))
        return F.pixel_shuffle(self.head(d1), 4)

    def answer(self, x: Tensor) -> Tensor:
        """The logits the application gets: the mean of the net's answers
        for the tile and for the tile mirrored about its diagonal. Grain,
        compression blocks and fine picture detail fool the two views at
        different pixels, real damage neither: fewer false marks for twice
        the work. The diagonal keeps an image edge inside a tile on the
        right or at the bottom, the only places training showed it. Run
        channels-last, the layout the CPU's convolutions of this net are
        fastest in."""
        x = x.contiguous(memory_format=torch.channels_last)
        t = self.logits(x.transpose(2, 3).contiguous(memory_format=torch.channels_last)).transpose(2, 3)
        return (self.logits(x) + t) * 0.5


class DetectorExport(nn.Module):
    """The application's detector contract: uint8 [1, H, W, 4] in blue,
    green, red, alpha order; "probability" [1, 1, H, W]. `bias` moves the
    calibrated operating point onto the application's threshold 0.5."""

    def __init__(self, net: DustNet, bias: float = 0.0):
        super().__init__()
        self.net = net
        self.bias = bias

    def forward(self, image: Tensor) -> Dict[str, Tensor]:
        x = image.permute(0, 3, 1, 2).to(torch.float32) * (1.0 / 255.0)
        a = x[:, 3:4]
        rgba = torch.cat([x[:, 2:3], x[:, 1:2], x[:, 0:1], a], 1)
        p = torch.sigmoid(self.net.answer(rgba) + self.bias) * a
        return {"probability": p}


class VerifierNet(nn.Module):
    """Second look: [N, 4, 256, 256] crops (R, G, B, mask on 0..255) to a
    score, high when the candidate belongs to the picture. It looks only at
    what lies in and just around the candidate: features of short reach at
    1/4 of the crop, pooled inside the mask grown by two cells and on that
    rim. A net that sees the whole crop learns which training photo a crop
    came from, not what damage looks like, and guesses on photos it never
    saw."""

    def __init__(self, w: int = 32):
        super().__init__()
        self.body = nn.Sequential(conv_bn(4, 16, 3, 2), DSBlock(16), conv_bn(16, w, 3, 2), DSBlock(w), DSBlock(w),
                                  DSBlock(w, 2))
        self.fc = nn.Sequential(nn.Linear(3 * w, 32), nn.ReLU(), nn.Linear(32, 1))

    def logits(self, crops: Tensor) -> Tensor:
        x = crops * (1.0 / 255.0)
        f = self.body(x)  # N, w, 64, 64
        inside = (F.avg_pool2d(x[:, 3:4], 4) > 0.02).float()
        grown = F.max_pool2d(inside, 5, 1, 2)
        rim = grown - inside
        mean = (f * grown).sum((2, 3)) / grown.sum((2, 3)).clamp(min=1.0)
        rim_mean = (f * rim).sum((2, 3)) / rim.sum((2, 3)).clamp(min=1.0)
        peak = (f * grown - (1 - grown) * 1e4).amax((2, 3)).clamp(min=0)
        return self.fc(torch.cat([mean, rim_mean, peak], 1)).squeeze(1)


class VerifierExport(nn.Module):
    def __init__(self, net: VerifierNet, bias: float = 0.0):
        super().__init__()
        self.net = net
        self.bias = bias

    def forward(self, crops: Tensor) -> Dict[str, Tensor]:
        return {"veto": torch.sigmoid(self.net.logits(crops) + self.bias)}


def export(module: nn.Module, example: Tensor, path: str) -> None:
    module.eval()
    if isinstance(module, DetectorExport):
        module.to(memory_format=torch.channels_last)
    with torch.no_grad():
        scripted = torch.jit.script(module)
        frozen = torch.jit.freeze(scripted)
        frozen.save(path)
