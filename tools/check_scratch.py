#!/usr/bin/python3
"""The tools' one way to delete (tools/training/scratch.py), tried on decoys
in a folder of its own: what it refuses stays whole, what it takes is only
inside the folders it made.

    /usr/bin/python3 tools/check_scratch.py

Exit code 0 when every case holds."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from training import scratch  # noqa: E402


def decoy(folder: str) -> str:
    os.makedirs(os.path.join(folder, "sub"))
    for name in ("file", os.path.join("sub", "deeper")):
        with open(os.path.join(folder, name), "w") as f:
            f.write("mine")
    return folder


def whole(folder: str) -> bool:
    return all(os.path.isfile(os.path.join(folder, n)) for n in ("file", os.path.join("sub", "deeper")))


class Scratch(unittest.TestCase):
    def setUp(self):
        self.root = scratch.make_folder("check-scratch-")  # the process's: removed after
        os.mkdir(os.path.join(self.root, "root"))
        self.folders = scratch.Folders()  # the one tried, apart from the process's

    def tearDown(self):
        scratch.remove(self.root)

    def test_refuses_everything_it_did_not_make(self):
        made = self.folders.make("m-", dir=os.path.join(self.root, "root"))
        outside = decoy(os.path.join(self.root, "decoy"))
        beside = decoy(os.path.join(self.root, "root", "beside"))
        unrecorded = tempfile.mkdtemp(prefix="raw-", dir=os.path.join(self.root, "root"))
        decoy(os.path.join(unrecorded, "d"))
        os.symlink(outside, os.path.join(made, "to-folder"))
        os.symlink(os.path.join(outside, "file"), os.path.join(made, "to-file"))
        swapped = self.folders.make("s-", dir=os.path.join(self.root, "root"))
        self.folders.remove(swapped)
        os.symlink(outside, swapped)
        for name, path in [("empty", ""), ("relative", "decoy/file"),
                           ("a parent step", os.path.join(made, "..", "..", "decoy")),
                           ("outside", outside), ("a file outside", os.path.join(outside, "file")),
                           ("the root it was made in", os.path.join(self.root, "root")),
                           ("beside a made folder", beside), ("made by mkdtemp, not recorded", unrecorded),
                           ("a symlink to a folder", os.path.join(made, "to-folder")),
                           ("a symlink to a file", os.path.join(made, "to-file")),
                           ("through a symlinked folder", os.path.join(made, "to-folder", "sub")),
                           ("a made folder replaced", swapped)]:
            with self.subTest(name):
                self.assertRaises(scratch.ScratchRefusal, self.folders.remove, path)
        for name in ("/", "//", "/."):
            with self.subTest(name):  # checked without a remove: were it wrong, nothing would go
                self.assertRaises(scratch.ScratchRefusal, scratch._located, name)
        self.assertTrue(whole(outside) and whole(beside) and whole(os.path.join(unrecorded, "d")))

    def test_removes_inside_what_it_made_and_never_follows_a_link(self):
        made = self.folders.make("m-", dir=os.path.join(self.root, "root"))
        outside = decoy(os.path.join(self.root, "decoy"))
        tree = decoy(os.path.join(made, "tree"))
        os.symlink(outside, os.path.join(tree, "link"))
        self.folders.remove(os.path.join(tree, "file"))
        self.folders.remove(os.path.join(tree, "file"))  # nothing there any more
        self.folders.remove(tree)
        self.assertFalse(os.path.exists(tree))
        self.assertTrue(whole(outside))
        self.folders.remove(made)
        self.assertFalse(os.path.exists(made))

    def test_an_output_is_only_a_bare_regular_file(self):
        out = decoy(os.path.join(self.root, "out"))
        os.symlink(os.path.join(out, "file"), os.path.join(out, "link"))
        for folder, name in [(out, "sub"), (out, "link"), (out, os.path.join("sub", "deeper")), (out, ".."),
                             (out, ""), ("out", "file"), ("/", "file")]:
            with self.subTest(folder=folder, name=name):
                self.assertRaises(scratch.ScratchRefusal, scratch.remove_output, folder, name)
        self.assertTrue(whole(out))
        scratch.remove_output(out, "file")
        scratch.remove_output(out, "never-there")
        self.assertFalse(os.path.exists(os.path.join(out, "file")))


if __name__ == "__main__":
    unittest.main()
