"""Training batches made by worker processes while the net trains."""

from typing import Tuple

import numpy as np
import torch
from torch import Tensor

from .compose import Composer
from .constants import TRAIN_MIX


def batch_seed(seed: int, index: int) -> int:
    """The seed batch `index` of a stage of seed `seed` is drawn from."""
    return seed * 1_000_003 + index


def _feed_worker(photos, sprites, seed: int, film: bool, n: int, size: int, mix, specks: bool, textures,
                 first: int, step: int, queue, extras) -> None:
    torch.set_num_threads(1)
    comp = Composer(photos, sprites, seed, film, mix=mix, specks=specks, texture_photos=textures)
    for k, v in extras.items():
        setattr(comp, k, v)
    index = first
    while True:
        comp.reseed(batch_seed(seed, index))
        # Sent as bytes, a quarter of the floats and the same values (the
        # pictures are 8-bit already, labels and weights 0 or 1): the trainer
        # waits while a batch is unpickled.
        got = comp.batch(n, size)
        x, y, w = got[:3]
        out = (np.rint(x * 255).astype(np.uint8), y.astype(np.uint8), w.astype(np.uint8))
        if len(got) > 3:
            out += (got[3].astype(np.float16),)
        queue.put(out)
        index += step


class BatchFeed:
    """Batches made by worker processes and taken in a fixed round. Each
    batch is drawn from a seed of its own (the stage's seed and the batch's
    number), so the sequence depends only on the seed, not on the number of
    workers, and a feed started at batch `start` gives what a feed started
    at 0 gives from there on: a resumed run sees the batches of a straight
    one."""

    def __init__(self, photos, sprites, seed: int, film: bool, n: int, size: int, workers: int,
                 mix: Tuple[float, ...] = TRAIN_MIX, specks: bool = False, textures=(), start: int = 0,
                 extras=None):
        """extras: Composer attributes to set in each worker (the
        fine-tuning's thin lines, grey damage and object weights)."""
        import multiprocessing as mp
        ctx = mp.get_context("spawn")
        workers = max(1, workers)
        self.queues = [ctx.Queue(maxsize=3) for _ in range(workers)]
        self.procs = [ctx.Process(target=_feed_worker, daemon=True,
                                  args=(photos, sprites, seed, film, n, size, mix, specks, list(textures), start + k,
                                        workers, self.queues[k], dict(extras or {})))
                      for k in range(workers)]
        for p in self.procs:
            p.start()
        self.k = 0

    def next(self) -> Tuple[Tensor, ...]:
        import queue
        k = self.k % len(self.queues)
        while True:
            try:
                got = self.queues[k].get(timeout=5)
                break
            except queue.Empty:
                # A worker that died would otherwise leave training waiting forever.
                if not self.procs[k].is_alive():
                    raise RuntimeError(f"picture-making worker {k} stopped (exit code {self.procs[k].exitcode})")
        self.k += 1
        x, y, w = got[:3]
        out = (torch.from_numpy(x).float() / 255, torch.from_numpy(y).float(), torch.from_numpy(w).float())
        return out + tuple(torch.from_numpy(o).float() for o in got[3:])

    def close(self) -> None:
        for p in self.procs:
            p.terminate()
        for p in self.procs:
            p.join()
