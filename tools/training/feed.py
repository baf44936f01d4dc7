"""Training batches made by worker processes while the net trains."""

from typing import Tuple

import numpy as np
import torch
from torch import Tensor

from .compose import Composer
from .constants import TRAIN_MIX


def _feed_worker(photos, sprites, seed: int, film: bool, n: int, size: int, mix, specks: bool, queue) -> None:
    torch.set_num_threads(1)
    comp = Composer(photos, sprites, seed, film, mix=mix, specks=specks)
    while True:
        # Sent as bytes, a quarter of the floats and the same values (the
        # pictures are 8-bit already, labels and weights 0 or 1): the trainer
        # waits while a batch is unpickled.
        x, y, w = comp.batch(n, size)
        queue.put((np.rint(x * 255).astype(np.uint8), y.astype(np.uint8), w.astype(np.uint8)))


class BatchFeed:
    """Batches made by worker processes, each from its own seed, taken in a
    fixed round so the sequence of batches depends only on the seed."""

    def __init__(self, photos, sprites, seed: int, film: bool, n: int, size: int, workers: int,
                 mix: Tuple[float, float, float, float] = TRAIN_MIX, specks: bool = False):
        import multiprocessing as mp
        ctx = mp.get_context("spawn")
        self.queues = [ctx.Queue(maxsize=3) for _ in range(workers)]
        self.procs = [ctx.Process(target=_feed_worker, daemon=True,
                                  args=(photos, sprites, seed * 100 + k, film, n, size, mix, specks, self.queues[k]))
                      for k in range(workers)]
        for p in self.procs:
            p.start()
        self.k = 0

    def next(self) -> Tuple[Tensor, Tensor, Tensor]:
        import queue
        k = self.k % len(self.queues)
        while True:
            try:
                x, y, w = self.queues[k].get(timeout=5)
                break
            except queue.Empty:
                # A worker that died would otherwise leave training waiting forever.
                if not self.procs[k].is_alive():
                    raise RuntimeError(f"picture-making worker {k} stopped (exit code {self.procs[k].exitcode})")
        self.k += 1
        return torch.from_numpy(x).float() / 255, torch.from_numpy(y).float(), torch.from_numpy(w).float()

    def close(self) -> None:
        for p in self.procs:
            p.terminate()
        for p in self.procs:
            p.join()
