"""The ordinary photographs of the shared data folder: people, streets,
vehicles, food, interiors, landscapes, a few real film scans. One line
each in its MANIFEST.tsv (source, licence, author, content).

They are split by where they came from, never picture by picture: the
photos of one source share a photographer's habits, a camera and a
subject, and a net that saw some of them would be judged on their kin.
The held-out sources are ordinary snapshots and pictures of every kind
(a photo album's snapshots, a photo forum's pictures, a model zoo's
sample photos, a talk's party and street photos) that the training never
sees: the "ordinary photos" category of the whole-picture validation and
the inpainting model's held-out pictures are made from them alone."""

import csv
import os
import re
from typing import Dict, List, Tuple

from .constants import REPO

PHOTOS_DIR = os.path.join(REPO, "..", "shared", "data", "photos")
# File-name prefixes of the held-out sources. "gh-max" is the family of a
# model zoo's repositories (maxsuperres, maxinception, maxscene, ...), all
# of one publisher's sample photos, so all of them are held out together.
HELD_OUT_SOURCES = ("deb-kphotoalbum", "gh-pixls", "gh-max", "gh-pganssle")


def photo_source(row: Dict[str, str]) -> str:
    """The source a picture belongs to for the split: the repository or
    package its file name names, and for the block-theme directory (one
    repository of some sixty themes, each with its own stock photos) the
    theme."""
    stem = re.sub(r"-\d+\.\w+$", "", row["file"])
    if stem == "gh-blockthemes":
        m = re.search(r":themes/([^/]+)/", row["source"])
        if m:
            return f"{stem}/{m[1]}"
    return stem


def read_manifest(folder: str = PHOTOS_DIR) -> List[Dict[str, str]]:
    """The manifest's rows whose picture is there (file, source, licence,
    author, content)."""
    path = os.path.join(folder, "MANIFEST.tsv")
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    return [r for r in rows if r.get("file") and os.path.isfile(os.path.join(folder, r["file"]))]


def is_held_out(row: Dict[str, str]) -> bool:
    return photo_source(row).startswith(HELD_OUT_SOURCES)


def ordinary_photo_split(folder: str = PHOTOS_DIR) -> Tuple[List[Dict[str, str]], List[Dict[str, str]]]:
    """(training rows, held-out rows), each in manifest order."""
    rows = read_manifest(folder)
    return [r for r in rows if not is_held_out(r)], [r for r in rows if is_held_out(r)]


def photo_path(row: Dict[str, str], folder: str = PHOTOS_DIR) -> str:
    return os.path.join(folder, row["file"])
