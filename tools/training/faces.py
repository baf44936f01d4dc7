"""Faces in the validation's small pictures: found with the cascades the
application's face guard uses (OpenCV's, from opencv-data), but on the whole
photograph before it is brought down, where they are found far more surely
than at the small picture's pixel, then carried into the small picture."""

import functools
from typing import List, Sequence, Tuple

import numpy as np
import scipy.ndimage as ndi
import torch

CASCADE = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt2.xml"
SEARCH_SIDE = 1600  # the photographs are searched at most this large
SMALL_PICTURE_SIDE = 800  # a small picture's crop holds all of its 256-800 px


@functools.lru_cache(maxsize=1)
def _cascade():
    import cv2
    c = cv2.CascadeClassifier(CASCADE)
    if c.empty():
        raise SystemExit(f"{CASCADE} is missing: install opencv-data")
    return c


def find(photo: torch.Tensor, neighbours: int = 4) -> np.ndarray:
    """Face boxes (x, y, w, h) of a photo (3 x H x W, uint8 or 0-1), in its
    own pixels."""
    import cv2
    p = photo.float() / 255 if photo.dtype == torch.uint8 else photo.float()
    grey = (p.clamp(0, 1) * torch.tensor([0.299, 0.587, 0.114]).view(3, 1, 1)).sum(0).numpy()
    grey = (grey * 255).round().astype(np.uint8)
    s = min(1.0, SEARCH_SIDE / max(grey.shape))
    if s < 1:
        grey = cv2.resize(grey, None, fx=s, fy=s, interpolation=cv2.INTER_AREA)
    found = _cascade().detectMultiScale(cv2.equalizeHist(grey), 1.1, neighbours, minSize=(24, 24))
    return np.array([[round(v / s) for v in b] for b in found], np.int32).reshape(-1, 4)


def with_faces(photos: Sequence[torch.Tensor]) -> List[torch.Tensor]:
    """The photos holding at least one face."""
    return [p for p in photos if len(find(p))]


def boxes_in_small_picture(photo: torch.Tensor, geometry: Tuple) -> np.ndarray:
    """The photo's face boxes where they lie in a small picture made of it
    (Composer.small_geometry: scale, crop offset, mirrored, crop size)."""
    s, y0, x0, flipped, rows, cols = geometry
    out = []
    for x, y, w, h in find(photo):
        bx, by, bw, bh = x * s - x0, y * s - y0, w * s, h * s
        if flipped:
            bx = cols - bx - bw
        if bx + bw <= 0 or by + bh <= 0 or bx >= cols or by >= rows or min(bw, bh) < 6:
            continue
        out.append([round(bx), round(by), round(bw), round(bh)])
    return np.array(out, np.int32).reshape(-1, 4)


def marks_on_faces(marks: np.ndarray, boxes: np.ndarray, least: int) -> bool:
    """Whether a mark (8-connected) holds at least `least` pixels inside
    one face box."""
    if not marks.any():
        return False
    lab, _ = ndi.label(marks, np.ones((3, 3), bool))
    for x, y, w, h in boxes:
        inside = lab[max(0, y):y + h, max(0, x):x + w]
        if inside.size and np.bincount(inside.ravel())[1:].max(initial=0) >= least:
            return True
    return False
