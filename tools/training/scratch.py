"""The tools' one way to delete.

A folder is made by tempfile.mkdtemp and recorded with its device and inode;
remove() deletes only inside such a folder (or the folder itself) and refuses
anything else: an empty or relative path, the root, a path with a parent
step, a symlink, anything that resolves outside every recorded folder, or a
recorded folder since replaced by another. A refusal raises, so a wrong path
stops the tool instead of deleting (the tools run as root on the training
machines).

remove_output() is the one other delete: a file a tool wrote into its own
output folder in an earlier run and must not leave behind (a superseded
resume state, a stale model). It takes a bare name in that folder, and only
a regular file.
"""

import os
import shutil
import stat
import tempfile
import threading
from typing import Dict, Optional, Tuple


class ScratchRefusal(Exception):
    """A delete this module would not do."""


_lock = threading.Lock()
_made: Dict[str, Tuple[int, int]] = {}  # real path -> (device, inode)


def _refuse(path, why: str):
    raise ScratchRefusal(f"refusing to delete {path!r}: {why}")


def _checked_folder(folder: str, what: str) -> str:
    if not folder or not os.path.isabs(folder):
        raise ScratchRefusal(f"{what} {folder!r} is not an absolute path")
    real = os.path.realpath(folder)
    if real == os.path.sep or not os.path.isdir(real):
        raise ScratchRefusal(f"{what} {folder!r} is not a folder other than the root")
    return real


def _located(path) -> str:
    """Where path really is: its folder resolved, its own name kept."""
    path = os.fspath(path)
    if not path:
        _refuse(path, "the path is empty")
    if not os.path.isabs(path):
        _refuse(path, "the path is relative")
    if ".." in path.split(os.path.sep):
        _refuse(path, "the path steps up to a parent")
    normal = os.path.normpath(path)
    if normal.strip(os.path.sep) == "":
        _refuse(path, "it is the root folder")
    head, name = os.path.split(normal)
    return os.path.join(os.path.realpath(head), name)


class Folders:
    """The folders deletes may be done in, as they were when recorded."""

    def __init__(self):
        self._lock = threading.Lock()
        self._made: Dict[str, Tuple[int, int]] = {}  # real path -> (device, inode)

    def make(self, prefix: str, dir: Optional[str] = None) -> str:
        """A fresh folder in dir (the system's temporary folder when None),
        recorded as one this process may delete in. Its real path."""
        if os.path.sep in prefix:
            raise ScratchRefusal(f"a folder prefix names no folder: {prefix!r}")
        root = _checked_folder(os.path.abspath(dir) if dir else tempfile.gettempdir(), "the scratch root")
        path = os.path.realpath(tempfile.mkdtemp(prefix=prefix, dir=root))
        st = os.lstat(path)
        with self._lock:
            self._made[path] = (st.st_dev, st.st_ino)
        return path

    def _check_held(self, asked, real: str) -> None:
        for folder, (device, inode) in self._made.items():
            if real != folder and not real.startswith(folder + os.path.sep):
                continue
            try:
                st = os.lstat(folder)
            except FileNotFoundError:
                return
            if not stat.S_ISDIR(st.st_mode) or (st.st_dev, st.st_ino) != (device, inode):
                _refuse(asked, f"{folder!r} is no longer the folder this tool made")
            return
        _refuse(asked, "it is outside every folder this tool made")

    def remove(self, path) -> None:
        """Removes a file, or a folder with all it holds (symlinks in it are
        removed, never followed), inside a folder made here or that folder
        itself. Nothing there: nothing to do."""
        real = _located(path)
        with self._lock:
            self._check_held(path, real)
            try:
                st = os.lstat(real)
            except FileNotFoundError:
                return
            if stat.S_ISLNK(st.st_mode):
                _refuse(path, "it is a symlink")
            if stat.S_ISDIR(st.st_mode):
                shutil.rmtree(real)
            else:
                os.remove(real)


_folders = Folders()  # this process's


def make_folder(prefix: str, dir: Optional[str] = None) -> str:
    return _folders.make(prefix, dir)


def remove(path) -> None:
    _folders.remove(path)


def remove_output(folder: str, name: str) -> None:
    """Removes the regular file name (a bare name) from the tool's own output
    folder; a missing one is fine. Refuses a name with a folder in it, a
    symlink, a folder, or an output folder that is the root or relative."""
    real = _checked_folder(folder, "the output folder")
    if not name or os.path.sep in name or name in (".", ".."):
        _refuse(os.path.join(folder, name), "not a bare file name")
    target = os.path.join(real, name)
    try:
        st = os.lstat(target)
    except FileNotFoundError:
        return
    if not stat.S_ISREG(st.st_mode):
        _refuse(target, "not a regular file")
    os.remove(target)
