"""Hard cases mined on whole pictures while a stage trains: now and then
the net looks at whole training pictures of a scan's size, and crops
around the damage it misses and the picture it marks join every batch
after, weighted. Crops of 384 px hold a speck of dust as often as a
sequin; a whole picture shows the net what it gets wrong where it is
judged."""

from typing import Callable, Dict, List, Optional, Tuple

import numpy as np
import scipy.ndimage as ndi
import torch
from torch import Tensor

from .compose import Composer, object_weights
from .constants import CAL_EXTENT

MINE_SIDE = 1536  # the side of the whole pictures looked at
MINE_PICTURES = 12  # whole pictures per look
MINE_MISS = 0.2  # a damage object is missed when its anchor's raw answer is below this
MINE_FALSE = 0.3  # a false mark: a component above this on the picture, away from damage
MINE_FALSE_MIN = 8  # px of a false mark
MINE_POOL = 720  # crops kept (the newest)
MINE_PER_PICTURE = 24  # most crops of misses, and of false marks, a picture gives
MINE_PER_BATCH = 2  # crops of every batch taken from the pool
MINE_WEIGHT = 2.0  # their loss weight


def whole_picture(photos, sprites, seed: int, film: bool, mix, textures, extras: Optional[Dict] = None,
                  specks: bool = False) -> Tuple[Tensor, Tensor, Tensor]:
    """One whole training picture of MINE_SIDE px as a stage's own mix
    draws it (the Composer's attributes `extras` set): (picture 3 x S x S,
    label, ignore), with as much damage per megapixel as a crop holds."""
    return drawn_picture(photos, sprites, seed, film, mix, textures, extras, specks)[:3]


def drawn_picture(photos, sprites, seed: int, film: bool, mix, textures, extras: Optional[Dict] = None,
                  specks: bool = False) -> Tuple[Tensor, Tensor, Tensor, bool]:
    """whole_picture's picture, label and ignore map, and whether it was
    drawn as a print with a print's damage or as a finer scan."""
    comp = Composer(photos, sprites, seed, film, mix=mix, specks=specks, texture_photos=textures)
    for k, v in (extras or {}).items():
        setattr(comp, k, v)
    p, lab, ign, _ = comp.sample(MINE_SIDE, val=True)
    return p, lab, ign, comp.drew_print or comp.drew_finer


class Miner:
    """Looks at whole pictures every `every` steps and keeps crops around
    what the net got wrong there; `mix_into` lays some of them into each
    batch. make_picture(seed) draws one whole training picture as the
    stage's own mix draws them: (picture 3 x S x S, label, ignore, whether
    it is a print or a finer scan). misses says whose misses are kept:
    "all", "none" (a stage that is taking false marks away is not also
    pushed to find more) or "prints" (only prints' and finer scans', where
    such a stage loses what it finds)."""

    def __init__(self, make_picture: Callable[[int], Tuple[Tensor, Tensor, Tensor, bool]], every: int, seed: int,
                 crop: int, log, misses: str = "all"):
        assert misses in ("all", "none", "prints")
        self.make_picture = make_picture
        self.misses = misses
        self.every = every
        self.seed = seed
        self.crop = crop
        self.log = log
        self.pool: List[Tuple[np.ndarray, np.ndarray, np.ndarray]] = []

    def due(self, it: int) -> bool:
        return self.every > 0 and it > 0 and it % self.every == 0

    def mine(self, net, it: int) -> None:
        """Looks at MINE_PICTURES pictures drawn from the step's own seed."""
        was = net.training
        net.eval()
        misses = false = 0
        with torch.no_grad():
            for k in range(MINE_PICTURES):
                p, lab, ign, hard_kind = self.make_picture(self.seed * 1_000_003 + it * 101 + k)
                x = torch.cat([p, torch.ones_like(p[:1])], 0)[None]
                prob = torch.sigmoid(net.answer(x))[0, 0].numpy()
                asks = self.misses == "all" or (self.misses == "prints" and hard_kind)
                m, f = self.collect(p, lab[0].numpy() > 0.5, ign[0].numpy() > 0.5, prob, it * 101 + k, asks)
                misses += m
                false += f
        net.train(was)
        del self.pool[:-MINE_POOL]
        self.log(f"  mined at step {it}: {misses} missed damage objects, {false} false marks on "
                 f"{MINE_PICTURES} pictures of {MINE_SIDE} px; {len(self.pool)} crops in the pool")

    def collect(self, p: Tensor, label: np.ndarray, ignore: np.ndarray, prob: np.ndarray, seed: int,
                misses: bool):
        """Crops around the picture's false marks and, with misses, its missed
        objects."""
        rng = np.random.default_rng(seed)
        centres = []
        lab, _ = ndi.label(label, structure=np.ones((3, 3)))
        for i, sl in enumerate(ndi.find_objects(lab) if misses else [], 1):
            if sl is None or max(sl[0].stop - sl[0].start, sl[1].stop - sl[1].start) < CAL_EXTENT:
                continue
            ys, xs = np.nonzero(lab[sl] == i)
            if prob[sl][ys, xs].max() < MINE_MISS:
                centres.append((sl[0].start + int(ys.mean()), sl[1].start + int(xs.mean())))
        near = ndi.binary_dilation(label | ignore, iterations=4)
        marks, _ = ndi.label((prob > MINE_FALSE) & ~near, structure=np.ones((3, 3)))
        wrong = [((sl[0].start + sl[0].stop) // 2, (sl[1].start + sl[1].stop) // 2)
                 for i, sl in enumerate(ndi.find_objects(marks), 1)
                 if sl is not None and (marks[sl] == i).sum() >= MINE_FALSE_MIN]
        # A picture the net marks all over must not fill the pool alone.
        centres, wrong = [[c[j] for j in rng.permutation(len(c))[:MINE_PER_PICTURE]] for c in (centres, wrong)]
        misses = len(centres)
        centres += wrong
        x = np.rint(p.numpy() * 255).astype(np.uint8)
        w = (~ignore).astype(np.uint8)
        side = p.shape[-1]
        for cy, cx in centres:
            y0 = int(np.clip(cy - self.crop // 2 + rng.integers(-self.crop // 4, self.crop // 4 + 1), 0,
                             side - self.crop))
            x0 = int(np.clip(cx - self.crop // 2 + rng.integers(-self.crop // 4, self.crop // 4 + 1), 0,
                             side - self.crop))
            win = (slice(y0, y0 + self.crop), slice(x0, x0 + self.crop))
            self.pool.append((x[(slice(None),) + win], label[win].astype(np.uint8), w[win]))
        return misses, len(centres) - misses

    def mix_into(self, got: Tuple[Tensor, ...], it: int) -> Tuple[Tensor, ...]:
        """The batch (pictures, labels, weights and, where the stage has the
        object term, object weights) with its last MINE_PER_BATCH crops
        replaced by crops of the pool (drawn from the step's number),
        weighted MINE_WEIGHT; as it was while the pool is empty."""
        if not self.pool:
            return got
        g = np.random.default_rng(self.seed * 7 + it)
        got = tuple(t.clone() for t in got)
        x, y, w = got[:3]
        n = x.shape[0]
        for j in range(min(MINE_PER_BATCH, n)):
            px, py, pw = self.pool[int(g.integers(len(self.pool)))]
            slot = n - 1 - j
            x[slot, :3] = torch.from_numpy(px).float() / 255
            x[slot, 3] = 1.0
            y[slot, 0] = torch.from_numpy(py).float()
            w[slot, 0] = torch.from_numpy(pw).float() * MINE_WEIGHT
            if len(got) > 3:
                got[3][slot] = torch.from_numpy(object_weights(py[None, None].astype(np.float32))[0])
        return got
