"""The nets: the dust detector and the second look, and the wrappers that
give them the application's contracts when exported as TorchScript."""

import json
import os
from typing import Dict

import torch
import torch.nn.functional as F
from torch import Tensor, nn

from . import scratch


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


def sep_down(cin: int, cout: int) -> nn.Sequential:
    """Halves the resolution: a depthwise 3 x 3 of stride 2, then pointwise
    to the wider features (a full 3 x 3 would cost nine times the weights
    for what the blocks after it learn anyway)."""
    return nn.Sequential(nn.Conv2d(cin, cin, 3, stride=2, padding=1, groups=cin, bias=False), nn.BatchNorm2d(cin),
                         nn.Conv2d(cin, cout, 1, bias=False), nn.BatchNorm2d(cout), nn.ReLU(inplace=True))


class DustNet(nn.Module):
    """A U-Net that never holds wide tensors at full resolution: the tile is
    folded 4 x 4 into channels (space to depth), processed at 1/4 to 1/64 of
    the resolution and unfolded back to one logit per pixel.

    The fine levels (1/4, 1/8) are as narrow as the tile budget needs; the
    coarse ones carry the capacity and the context. A speck, a sequin and a
    grain of sand look alike through a 100 px window; what tells them apart
    is whether the picture around holds a field of their like, so the net
    sees more than 256 px around every pixel (dilated blocks at 1/16 and
    1/32, a level at 1/64) and most of its weights sit where a weight costs
    the least work (at 1/64 one weight is 256 multiplications per tile, at
    1/4 it is 65,536). The coarse levels come back by addition, not
    concatenation, for the same reason."""

    def __init__(self, c1: int = 32, c2: int = 64, c3: int = 128, c4: int = 256, c5: int = 384):
        super().__init__()
        # Input sides must be multiples of this; logits() pads up to it.
        self.stride = 64
        self.stem = nn.Sequential(conv_bn(64, c1, 1), DSBlock(c1), DSBlock(c1, 2))
        self.down2 = nn.Sequential(conv_bn(c1, c2, 3, 2), DSBlock(c2), DSBlock(c2, 2))
        self.down3 = nn.Sequential(sep_down(c2, c3), DSBlock(c3), DSBlock(c3, 2), DSBlock(c3, 4))
        self.down4 = nn.Sequential(sep_down(c3, c4), DSBlock(c4), DSBlock(c4, 2), DSBlock(c4, 4))
        self.down5 = nn.Sequential(sep_down(c4, c5), DSBlock(c5), DSBlock(c5, 2), DSBlock(c5), DSBlock(c5, 2))
        self.lat5 = conv_bn(c5, c4, 1)
        self.up4 = DSBlock(c4)
        self.lat4 = conv_bn(c4, c3, 1)
        self.up3 = DSBlock(c3)
        self.lat3 = conv_bn(c3, c2, 1)
        self.up2 = DSBlock(c2)
        self.up1 = nn.Sequential(conv_bn(c2 + c1 + 64, c1, 1), DSBlock(c1))
        self.head = nn.Conv2d(c1, 16, 1)

    @staticmethod
    def widths_of(state: Dict[str, Tensor]) -> Dict[str, int]:
        """The level widths a saved state was trained at, read off its
        weights, so that a state of any width loads without being told."""
        return {"c1": state["stem.0.0.weight"].shape[0], "c2": state["down2.0.0.weight"].shape[0],
                "c3": state["down3.0.3.weight"].shape[0], "c4": state["down4.0.3.weight"].shape[0],
                "c5": state["down5.0.3.weight"].shape[0]}

    @classmethod
    def from_state(cls, state: Dict[str, Tensor]) -> "DustNet":
        net = cls(**cls.widths_of(state))
        net.load_state_dict(state)
        return net

    def logits(self, x: Tensor) -> Tensor:
        """x: [N, 4, H, W] = R, G, B on 0..1 and the alpha plane. Sides that
        are not multiples of the stride are padded with transparent black (as a
        tile beyond the image is) and the answer cut back."""
        h, w = x.shape[-2], x.shape[-1]
        ph, pw = (-h) % self.stride, (-w) % self.stride
        if ph or pw:
            x = F.pad(x, (0, pw, 0, ph)).contiguous(memory_format=torch.channels_last)
        s = F.pixel_unshuffle(x - 0.5, 4)
        e1 = self.stem(s)
        e2 = self.down2(e1)
        e3 = self.down3(e2)
        e4 = self.down4(e3)
        e5 = self.down5(e4)
        d4 = self.up4(e4 + F.interpolate(self.lat5(e5), size=e4.shape[-2:], mode="nearest"))
        d3 = self.up3(e3 + F.interpolate(self.lat4(d4), size=e3.shape[-2:], mode="nearest"))
        d2 = self.up2(e2 + F.interpolate(self.lat3(d3), size=e2.shape[-2:], mode="nearest"))
        d1 = self.up1(torch.cat([F.interpolate(d2, size=e1.shape[-2:], mode="nearest"), e1, s], 1))
        out = F.pixel_shuffle(self.head(d1), 4)
        return out[:, :, :h, :w]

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


class DustNetMean(nn.Module):
    """Several detector nets trained apart, answering as one: the mean of
    their answers. Nets of other seeds and schedules mark different picture
    detail (one a texture's grains, another a roof's edges) and the same
    damage, so the mean keeps the damage and loses most of the detail. It
    costs what its nets cost together on every tile, which is why it is
    also the teacher that one net can learn its answer from
    (train_detector's distill)."""

    def __init__(self, nets):
        super().__init__()
        self.nets = nn.ModuleList(nets)
        self.weight = 1.0 / len(nets)

    @classmethod
    def from_paths(cls, paths, mirrored: bool = False) -> nn.Module:
        """One net for one state file, the mean for several; mirrored: the
        encoder nets read each tile twice too (the scratch-trained ones
        always do)."""
        nets = [detector_from_state(torch.load(p), mirrored) for p in paths]
        return nets[0] if len(nets) == 1 else cls(nets)

    def answer(self, x: Tensor) -> Tensor:
        out = torch.zeros_like(x[:, :1])
        for net in self.nets:
            out = out + net.answer(x)
        return out * self.weight


def detector_from_state(state: Dict[str, Tensor], mirrored: bool = False) -> nn.Module:
    """The detector net a saved state is of, with its weights; mirrored
    only matters to an encoder net (EncoderDustNet.answer)."""
    from .encoder_net import EncoderDustNet  # it builds on this file's blocks
    if EncoderDustNet.holds(state):
        return EncoderDustNet.from_state(state, mirrored)
    return DustNet.from_state(state)


def receptive_field(net: nn.Module, side: int = 1024) -> int:
    """The side of the square of input pixels that can move the logit of the
    centre pixel (measured through the gradient, so it is what the net as
    built sees, not what a formula says it should)."""
    was = net.training
    net.eval()
    x = torch.zeros(1, 4, side, side, requires_grad=True)
    out = net.logits(x)
    out[0, 0, side // 2, side // 2].backward()
    g = x.grad.abs().sum((0, 1)) > 0
    ys = torch.nonzero(g.any(1)).flatten()
    xs = torch.nonzero(g.any(0)).flatten()
    net.train(was)
    return int(max(ys.max() - ys.min() + 1, xs.max() - xs.min() + 1))


class DetectorExport(nn.Module):
    """The application's detector contract: uint8 [1, H, W, 4] in blue,
    green, red, alpha order; "probability" [1, 1, H, W]. `bias` moves the
    operating point onto the application's threshold 0.5; `scale` stretches
    the logits about it, so that the sensitivity control's range (0.05 to
    0.95) spans the thresholds where this net is useful."""

    def __init__(self, net: nn.Module, bias: float = 0.0, scale: float = 1.0):
        super().__init__()
        self.net = net
        self.bias = bias
        self.scale = scale

    def forward(self, image: Tensor) -> Dict[str, Tensor]:
        # The channels reordered while the pixels are still interleaved:
        # permuted, the tile is then channels-last as the nets read it,
        # where a concatenation of four planes cost a full copy and another
        # to bring it back.
        order = torch.tensor([2, 1, 0, 3], device=image.device)
        x = image.index_select(3, order).permute(0, 3, 1, 2).to(torch.float32) * (1.0 / 255.0)
        a = x[:, 3:4]
        p = torch.sigmoid(self.net.answer(x) * self.scale + self.bias) * a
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


def write_verifier(net: VerifierNet, bias: float, folder: str, ships: bool, drop_stale: bool = True) -> str:
    """Exports a second look into folder: Verifier.pt and its Verifier.json
    when it ships, else Verifier.rejected.pt and, with drop_stale, no
    Verifier.pt or .json left from before (a run that replaces the detector
    too: a second look that vetoes real damage does more harm than none).
    Returns the path written."""
    vpath = os.path.join(folder, "Verifier.pt")
    jpath = os.path.join(folder, "Verifier.json")
    path = vpath if ships else os.path.join(folder, "Verifier.rejected.pt")
    export(VerifierExport(net, bias), torch.zeros(4, 4, 256, 256), path)
    if ships:
        with open(jpath, "w") as f:
            json.dump([{"userDefinedMetadata": {"derodedo.computeUnits": "cpuOnly"},
                        "inputs": [{"name": "crops", "shape": [16, 4, 256, 256]}]}], f, indent=2)
            f.write("\n")
    elif drop_stale:
        for stale in (vpath, jpath):
            scratch.remove_output(folder, os.path.basename(stale))
    return path


def export(module: nn.Module, example: Tensor, path: str) -> None:
    module.eval()
    if isinstance(module, DetectorExport):
        module.to(memory_format=torch.channels_last)
    # The inference form of a net, for the export only: a net exported to
    # be judged may train on.
    split = [m for m in module.modules() if hasattr(m, "split_for_export")]
    for m in split:
        m.split_for_export()
    try:
        with torch.no_grad():
            scripted = torch.jit.script(module)
            frozen = torch.jit.freeze(scripted)
            frozen.save(path)
    finally:
        for m in split:
            m.split_fuse = False
