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
