"""The detector on an ImageNet-trained encoder: MobileNetV2's features read a
half-size copy of the tile, a light path reads the tile at its own pixel,
and a decoder brings both back to one logit per pixel.

A net trained from scratch on a few hundred photographs never learnt what
an eye, a catchlight, lettering, a twig or a weave is, and took them for
damage or damage for them. ImageNet's features already tell those apart;
this net has only to learn the damage. The encoder reads the half-size copy
because a tile at its own pixel costs it eight times as much (410 ms against
50 ms on 8 threads) for detail the light path sees anyway: the finest specks
are a pixel or two, and the light path folds the tile 4 x 4 into channels
as the scratch-trained net does."""

from typing import Dict, List

import torch
import torch.nn.functional as F
from torch import Tensor, nn

from .nets import DSBlock, conv_bn

# ImageNet's input scaling, the one the encoder's weights were trained on.
IMAGENET_MEAN = (0.485, 0.456, 0.406)
IMAGENET_STD = (0.229, 0.224, 0.225)
# MobileNetV2's feature blocks by the resolution they end at (on the
# half-size copy: 1/2, 1/4, 1/8, 1/16, 1/32 of it); the last 1 x 1 block
# (320 to 1280 channels) is left out, the decoder needs none of it.
ENCODER_SPANS = ((0, 2), (2, 4), (4, 7), (7, 14), (14, 18))
ENCODER_WIDTHS = (16, 24, 32, 96, 320)
FROZEN_BLOCKS = 2  # of ENCODER_SPANS, kept as ImageNet taught them (param_groups)


def mobilenet_blocks() -> nn.Sequential:
    """MobileNetV2's feature blocks (torchvision's layout, untrained)."""
    import torchvision  # Debian's python3-torchvision; only the training needs it
    return torchvision.models.mobilenet_v2(weights=None).features


def load_spans(enc: nn.ModuleList, path: str, spans) -> None:
    """MobileNetV2's ImageNet weights (torchvision's state_dict at path) into
    enc, the blocks of `spans` (block i of span k as k.j); a file without
    them all is refused."""
    state, ours = torch.load(path), {}
    for k, (a, b) in enumerate(spans):
        for j, i in enumerate(range(a, b)):
            theirs = f"features.{i}."
            ours.update({f"{k}.{j}.{key[len(theirs):]}": v for key, v in state.items() if key.startswith(theirs)})
    missing = [k for k in enc.state_dict() if k not in ours]
    if missing:
        raise ValueError(f"{path}: not MobileNetV2's features (missing {missing[:3]})")
    enc.load_state_dict(ours, strict=False)


def keep_statistics(enc: nn.Module) -> None:
    """The encoder's batch norms back in eval mode: their statistics are
    ImageNet's folded biases, which a dozen crops' batch statistics would
    undo."""
    for m in enc.modules():
        if isinstance(m, nn.BatchNorm2d):
            m.eval()


class EncoderDustNet(nn.Module):
    """[N, 4, H, W] (R, G, B on 0..1, alpha) to one logit per pixel.

    The encoder's batch norms are folded into biases in the weights it
    starts from (running mean 0, variance 1): they stay in eval mode while
    training, as biases the optimiser may move, since batch statistics of a
    dozen crops would undo what ImageNet taught. The new layers' batch norms
    train as usual and fold away when the net is exported."""

    def __init__(self, fine: int = 32, width: int = 0, mirrored: bool = False):
        """width: the decoder's channels at every level, each encoder level
        brought to it by a 1 x 1 skip; 0 keeps each level's own width, which
        narrows the decoder to 16 channels where it meets the light path.
        mirrored: the answer is the mean of two readings, the second of the
        tile mirrored about its diagonal (see answer)."""
        super().__init__()
        self.mirrored = mirrored
        self.stride = 64  # the encoder's 1/32 on the half-size copy
        blocks = mobilenet_blocks()
        self.enc = nn.ModuleList(nn.Sequential(*[blocks[i] for i in range(a, b)]) for a, b in ENCODER_SPANS)
        self.register_buffer("mean", torch.tensor(IMAGENET_MEAN).view(1, 3, 1, 1))
        self.register_buffer("std", torch.tensor(IMAGENET_STD).view(1, 3, 1, 1))
        w1, w2, w3, w4, w5 = ENCODER_WIDTHS
        d1, d2, d3, d4 = (width,) * 4 if width else (w1, w2, w3, w4)
        self.skip1, self.skip2, self.skip3, self.skip4 = (
            conv_bn(w, d, 1) if width else nn.Identity() for w, d in ((w1, d1), (w2, d2), (w3, d3), (w4, d4)))
        self.lat5, self.up4 = conv_bn(w5, d4, 1), DSBlock(d4)
        self.lat4, self.up3 = conv_bn(d4, d3, 1), DSBlock(d3)
        self.lat3, self.up2 = conv_bn(d3, d2, 1), DSBlock(d2)
        self.lat2, self.up1 = conv_bn(d2, d1, 1), DSBlock(d1)
        # The tile at its own pixel, folded 4 x 4: the specks of a pixel or
        # two that the half-size copy averages away.
        self.fine = nn.Sequential(conv_bn(64, fine, 1), DSBlock(fine), DSBlock(fine, 2))
        self.fuse = nn.Sequential(conv_bn(d1 + fine + 64, fine, 1), DSBlock(fine))
        self.head = nn.Conv2d(fine, 16, 1)
        self.split_fuse = False  # set by split_for_export
        for name in ("fuse_w1", "fuse_w2", "fuse_w3", "fuse_b"):
            self.register_buffer(name, torch.zeros(0), persistent=False)

    @staticmethod
    def holds(state: Dict[str, Tensor]) -> bool:
        """Whether a saved state is of this net."""
        return "enc.0.0.0.weight" in state

    @classmethod
    def from_state(cls, state: Dict[str, Tensor], mirrored: bool = False) -> "EncoderDustNet":
        width = state["lat5.0.weight"].shape[0] if "skip4.0.weight" in state else 0
        net = cls(fine=state["fine.0.0.weight"].shape[0], width=width, mirrored=mirrored)
        net.load_state_dict(state)
        return net

    def load_encoder(self, path: str) -> None:
        """Takes the encoder's weights from torchvision's MobileNetV2
        state_dict at path (its classifier is not used)."""
        load_spans(self.enc, path, ENCODER_SPANS)

    def train(self, mode: bool = True) -> "EncoderDustNet":
        super().train(mode)
        keep_statistics(self.enc)
        return self

    def param_groups(self, encoder_share: float) -> List[Dict]:
        """The optimiser's groups: the encoder at encoder_share of the rate
        (it starts trained; the full rate would wash out what it knows), the
        new layers at the full rate. The first FROZEN_BLOCKS of the encoder
        are not trained at all: they find edges and blobs as any picture's
        first layers do, and at the half-size copy's finest resolutions
        their backward pass was a third of a training step."""
        frozen = [p for block in self.enc[:FROZEN_BLOCKS] for p in block.parameters()]
        for p in frozen:
            p.requires_grad_(False)
        enc = [p for block in self.enc[FROZEN_BLOCKS:] for p in block.parameters()]
        ids = {id(p) for p in enc + frozen}
        return [{"params": enc, "rate_share": encoder_share},
                {"params": [p for p in self.parameters() if id(p) not in ids], "rate_share": 1.0}]

    def logits(self, x: Tensor) -> Tensor:
        """Sides that are not multiples of the stride are padded with
        transparent black (as a tile beyond the image is) and the answer cut
        back."""
        h, w = x.shape[-2], x.shape[-1]
        ph, pw = (-h) % self.stride, (-w) % self.stride
        if ph or pw:
            x = F.pad(x, (0, pw, 0, ph)).contiguous(memory_format=torch.channels_last)
        half = (F.avg_pool2d(x[:, :3], 2) - self.mean) / self.std
        feats: List[Tensor] = []
        for block in self.enc:
            half = block(half)
            feats.append(half)
        e1, e2, e3, e4, e5 = feats[0], feats[1], feats[2], feats[3], feats[4]
        d4 = self.up4(self.skip4(e4) + F.interpolate(self.lat5(e5), size=e4.shape[-2:], mode="nearest"))
        d3 = self.up3(self.skip3(e3) + F.interpolate(self.lat4(d4), size=e3.shape[-2:], mode="nearest"))
        d2 = self.up2(self.skip2(e2) + F.interpolate(self.lat3(d3), size=e2.shape[-2:], mode="nearest"))
        d1 = self.up1(self.skip1(e1) + F.interpolate(self.lat2(d2), size=e1.shape[-2:], mode="nearest"))
        s = F.pixel_unshuffle(x - 0.5, 4)
        out = self.fuse[1](self.fuse_input(d1, self.fine(s), s))
        return F.pixel_shuffle(self.head(out), 4)[:, :, :h, :w]

    def fuse_input(self, d1: Tensor, fine: Tensor, s: Tensor) -> Tensor:
        """The fuse's first layer: a 1 x 1 convolution of the three parts
        side by side, or once split_for_export, of each part apart with its
        share of the weights, summed."""
        if not self.split_fuse:
            return self.fuse[0](torch.cat([d1, fine, s], 1))
        z = F.conv2d(d1, self.fuse_w1, self.fuse_b) + F.conv2d(fine, self.fuse_w2) + F.conv2d(s, self.fuse_w3)
        return F.relu(z)

    @torch.no_grad()
    def split_for_export(self) -> None:
        """The same answer without the concatenation, which in Debian's
        torch costs more than every convolution at that resolution together;
        the batch norm is folded in, as export folds the others. Training
        keeps the concatenation, so that a run repeats bit for bit."""
        conv, bn = self.fuse[0][0], self.fuse[0][1]
        scale = bn.weight / torch.sqrt(bn.running_var + bn.eps)
        w = conv.weight * scale.view(-1, 1, 1, 1)
        a = self.up1.pw.out_channels
        b = a + self.head.in_channels
        self.fuse_w1, self.fuse_w2, self.fuse_w3 = (w[:, i:j].contiguous() for i, j in ((0, a), (a, b), (b, None)))
        self.fuse_b = bn.bias - bn.running_mean * scale
        self.split_fuse = True

    def answer(self, x: Tensor) -> Tensor:
        """The logits the application gets: one reading of the tile, or
        when mirrored the mean of it and the reading of the tile mirrored
        about its diagonal, as the scratch-trained net answers. The second
        reading doubles the tile's cost; on the taught net it took the
        ordinary photos' false marks at raw 0.3 from 2.2 to 1.3 per MP."""
        x = x.contiguous(memory_format=torch.channels_last)
        if not self.mirrored:
            return self.logits(x)
        t = self.logits(x.transpose(2, 3).contiguous(memory_format=torch.channels_last)).transpose(2, 3)
        return (self.logits(x) + t) * 0.5
