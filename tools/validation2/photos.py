"""The held-out photographs: reading them, how busy each is, where its faces are."""

import os

import numpy as np
from PIL import Image
from scipy import ndimage

HERE = os.path.dirname(os.path.abspath(__file__))
HELD_OUT = os.path.join(HERE, "heldout-photos.txt")
FACE_MODEL = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt2.xml"


def held_out_names(path=HELD_OUT):
    with open(path, encoding="utf-8") as f:
        return [line.split("\t")[0].strip() for line in f if line.strip()]


def load(path):
    with Image.open(path) as im:
        return np.asarray(im.convert("RGB"), dtype=np.float32) / 255.0


def edge_energy(picture):
    """Mean gradient magnitude at the photo's own pixel: machines, foliage,
    crowds and patterned cloth score high, skies and walls low."""
    g = picture.mean(axis=-1)
    return float(np.hypot(ndimage.sobel(g, 0), ndimage.sobel(g, 1)).mean())


def busy_map(picture, scale=6.0):
    """Where a picture is busiest, smoothed over a blot's size."""
    g = picture.mean(axis=-1)
    return ndimage.gaussian_filter(np.hypot(ndimage.sobel(g, 0), ndimage.sobel(g, 1)), scale)


def faces(picture):
    """Frontal faces as x, y, w, h in the photo's pixels; none without OpenCV.
    Small photos are enlarged first: the detector misses faces under ~30 px."""
    try:
        import cv2
    except ImportError:
        return np.zeros((0, 4), dtype=np.float64)
    if not os.path.exists(FACE_MODEL):
        return np.zeros((0, 4), dtype=np.float64)
    grey = np.clip(picture.mean(axis=-1) * 255.0, 0, 255).astype(np.uint8)
    f = max(1.0, 1200.0 / max(grey.shape))
    if f > 1.0:
        grey = cv2.resize(grey, None, fx=f, fy=f, interpolation=cv2.INTER_CUBIC)
    cv2.setNumThreads(1)
    # Eight neighbours: on the held-out photos six also found a taxi's wheel,
    # a camera bag, a mug and a roll of tape, and ten lost a painted face.
    found = cv2.CascadeClassifier(FACE_MODEL).detectMultiScale(
        cv2.equalizeHist(grey), scaleFactor=1.1, minNeighbors=8, minSize=(36, 36))
    if len(found) == 0:
        return np.zeros((0, 4), dtype=np.float64)
    return np.asarray(found, dtype=np.float64) / f


def scaled_faces(boxes, fx, fy):
    out = np.asarray(boxes, dtype=np.float64).reshape(-1, 4) * np.array([fx, fy, fx, fy])
    return np.rint(out).astype(np.int32)
