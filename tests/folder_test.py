#!/usr/bin/env python3
"""Tests of bench/benchkit/folder.py: two reports of runs started in the
same second each get a folder of their own. Skipped where SciPy is
missing."""
import os
import shutil
import tempfile
import unittest

from kit_support import skip_without_scipy

skip_without_scipy(__name__)

from benchkit import folder  # noqa: E402


class ReportFolderTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)

    def test_reports_of_runs_started_in_the_same_second_both_stay(self):
        base = os.path.join(self.folder, "results", "compilers-120000")
        written = []
        for text in ("first", "second"):
            written.append(folder.write_files(base, {"table.md": folder.text_writer(text)}, new_folder=True))
        self.assertEqual(written, [base, base + "-2"])
        for path, text in zip(written, ("first", "second")):
            with open(os.path.join(path, "table.md")) as f:
                self.assertEqual(f.read(), text)


if __name__ == "__main__":
    unittest.main()
