#!/usr/bin/env python3
"""Tests of bench/benchkit/wine.py: the Wine prefixes of runs that ended
are swept, those of live runs and other folders left alone. Runs no Wine.
Skipped where SciPy is missing."""
import os
import shutil
import subprocess
import tempfile
import unittest
from unittest import mock

from kit_support import skip_without_scipy

skip_without_scipy(__name__)

from benchkit import wine  # noqa: E402


class WinePrefixTest(unittest.TestCase):
    def test_prefixes_of_ended_runs_are_swept(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        ended = subprocess.Popen(["true"])
        ended.wait()
        for name, pid in (("tagbench-wine-ended", ended.pid), ("tagbench-wine-running", os.getpid())):
            os.makedirs(os.path.join(folder, name, "wine"))
            with open(os.path.join(folder, name, wine.OWNER_FILE), "w") as f:
                f.write("%d\n" % pid)
        os.makedirs(os.path.join(folder, "other"))
        with mock.patch.object(wine.tempfile, "gettempdir", return_value=folder):
            wine.sweep_stale_prefixes()
        self.assertEqual(sorted(os.listdir(folder)), ["other", "tagbench-wine-running"])


if __name__ == "__main__":
    unittest.main()
