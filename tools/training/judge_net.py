"""The blot judge: two small towers read the two windows of a spot's crop
(the spot with its ring, and its surroundings three times wider) and a head
answers one logit, damage or picture. Small on purpose: busy ground gives
thousands of spots a picture, and each is read once."""

import torch
import torch.nn.functional as F
from torch import Tensor, nn


def conv_bn(cin: int, cout: int, k: int = 3, stride: int = 1, groups: int = 1) -> nn.Sequential:
    return nn.Sequential(nn.Conv2d(cin, cout, k, stride, k // 2, groups=groups, bias=False), nn.BatchNorm2d(cout),
                         nn.ReLU(inplace=True))


def separable(cin: int, cout: int, stride: int = 1) -> nn.Sequential:
    return nn.Sequential(conv_bn(cin, cin, 3, stride, groups=cin), conv_bn(cin, cout, 1))


def tower(width: int, planes: int = 3) -> nn.Sequential:
    """32 x 32 x planes to 4 x 4 x 4 width."""
    return nn.Sequential(conv_bn(planes, width // 2, 3, 1), separable(width // 2, width, 2), separable(width, width),
                         separable(width, 2 * width, 2), separable(2 * width, 2 * width),
                         separable(2 * width, 4 * width, 2))


class BlotJudgeNet(nn.Module):
    """[N, 6, 32, 32] on 0..1 (the spot's window R G B, its surroundings R G B)
    to [N] logits of damage."""

    def __init__(self, width: int = 24, levelled: bool = False):
        """levelled: each tower also reads its window against the
        surroundings' own level and spread, so that a blot 60 levels off
        sunlit leaves and one 60 levels off a grey sky read alike."""
        super().__init__()
        self.levelled = levelled
        planes = 6 if levelled else 3
        self.near = tower(width, planes)
        self.far = tower(width, planes)
        self.head = nn.Sequential(nn.Linear(16 * width, 64), nn.ReLU(inplace=True), nn.Linear(64, 1))

    def forward(self, x: Tensor) -> Tensor:
        near, far = x[:, :3], x[:, 3:]
        if self.levelled:
            level = far.mean(dim=(2, 3), keepdim=True)
            spread = far.std(dim=(2, 3), keepdim=True) + 0.02
            near = torch.cat([near - 0.5, (near - level) / spread * 0.25], 1)
            far = torch.cat([far - 0.5, (far - level) / spread * 0.25], 1)
        else:
            near, far = near - 0.5, far - 0.5
        a = self.near(near)
        b = self.far(far)
        f = torch.cat([a, b], 1)
        f = torch.cat([F.adaptive_avg_pool2d(f, 1), F.adaptive_max_pool2d(f, 1)], 1).flatten(1)
        return self.head(f)[:, 0]


class JudgeExport(nn.Module):
    """The judge as the application runs it: the probability of damage,
    its logit moved by `bias` so that the operating point falls on 0.5."""

    def __init__(self, net: BlotJudgeNet, bias: float):
        super().__init__()
        self.net = net
        self.bias = bias

    def forward(self, crops: Tensor) -> Tensor:
        return torch.sigmoid(self.net(crops) + self.bias)


def augment(x: Tensor, g: torch.Generator) -> Tensor:
    """The same turn and mirror for both windows of each crop, and a small
    shift of level: damage and picture alike keep what tells them apart."""
    k = int(torch.randint(0, 4, (1,), generator=g))
    x = torch.rot90(x, k, (2, 3))
    if bool(torch.rand(1, generator=g) < 0.5):
        x = x.flip(3)
    shift = (torch.rand(x.shape[0], 1, 1, 1, generator=g) - 0.5) * 0.08
    return (x + shift).clamp(0, 1)


class EncoderJudgeNet(nn.Module):
    """The judge with ImageNet's features beside its towers: MobileNetV2's
    blocks to 1/16 read each window enlarged to `side` (one encoder for
    both), so that foliage, a weave, lettering or a machine's parts are known
    as picture where the towers see only dark spots among dark spots.

    [N, 6, 32, 32] on 0..1 to [N] logits, as BlotJudgeNet. The encoder's
    batch norms stay in eval mode (its statistics are folded, not real)."""

    def __init__(self, width: int = 24, side: int = 64):
        super().__init__()
        self.encoder_trains = True
        from .encoder_net import ENCODER_SPANS, ENCODER_WIDTHS, IMAGENET_MEAN, IMAGENET_STD, mobilenet_blocks
        self.side = side
        blocks = mobilenet_blocks()
        self.spans = ENCODER_SPANS[:4]
        self.enc = nn.ModuleList(nn.Sequential(*[blocks[i] for i in range(a, b)]) for a, b in self.spans)
        self.register_buffer("mean", torch.tensor(IMAGENET_MEAN).view(1, 3, 1, 1))
        self.register_buffer("std", torch.tensor(IMAGENET_STD).view(1, 3, 1, 1))
        self.near = tower(width, 6)
        self.far = tower(width, 6)
        feat = 2 * ENCODER_WIDTHS[3]
        self.head = nn.Sequential(nn.Linear(16 * width + 2 * feat, 96), nn.ReLU(inplace=True), nn.Linear(96, 1))

    def load_encoder(self, path: str) -> None:
        """MobileNetV2's ImageNet weights (torchvision's state_dict) into the
        encoder's blocks."""
        from .encoder_net import load_spans
        load_spans(self.enc, path, self.spans)

    def train(self, mode: bool = True) -> "EncoderJudgeNet":
        from .encoder_net import keep_statistics
        super().train(mode)
        keep_statistics(self.enc)
        return self

    def param_groups(self, encoder_share: float):
        """The encoder's first span frozen (edges and blobs, as any picture's
        first layers), the rest at encoder_share of the rate."""
        self.encoder_trains = encoder_share > 0
        for p in self.enc[0].parameters() if self.encoder_trains else self.enc.parameters():
            p.requires_grad_(False)
        enc = [p for block in self.enc[1:] for p in block.parameters()] if self.encoder_trains else []
        ids = {id(p) for p in self.enc.parameters()}
        return [{"params": enc, "rate_share": encoder_share},
                {"params": [p for p in self.parameters() if id(p) not in ids], "rate_share": 1.0}]

    def features(self, w: Tensor) -> Tensor:
        with torch.set_grad_enabled(self.encoder_trains and torch.is_grad_enabled()):
            x = F.interpolate(w, size=(self.side, self.side), mode="bilinear", align_corners=False)
            x = (x - self.mean) / self.std
            for block in self.enc:
                x = block(x)
        return torch.cat([F.adaptive_avg_pool2d(x, 1), F.adaptive_max_pool2d(x, 1)], 1).flatten(1)

    def forward(self, x: Tensor) -> Tensor:
        near, far = x[:, :3], x[:, 3:]
        n = x.shape[0]
        seen = self.features(torch.cat([near, far], 0))
        level = far.mean(dim=(2, 3), keepdim=True)
        spread = far.std(dim=(2, 3), keepdim=True) + 0.02
        a = self.near(torch.cat([near - 0.5, (near - level) / spread * 0.25], 1))
        b = self.far(torch.cat([far - 0.5, (far - level) / spread * 0.25], 1))
        f = torch.cat([a, b], 1)
        f = torch.cat([F.adaptive_avg_pool2d(f, 1), F.adaptive_max_pool2d(f, 1)], 1).flatten(1)
        return self.head(torch.cat([f, seen[:n], seen[n:]], 1))[:, 0]
