#!/usr/bin/env python3
"""Tests of bench/benchkit/data.py: the notes on data too small or times
too coarse, and a --tagdata that is not TagData or whose check fails, each
refused with one line. Skipped where SciPy is missing."""
import os
import shutil
import tempfile
import unittest

from kit_support import skip_without_scipy, write_program

skip_without_scipy(__name__)

from benchkit import build, common, data  # noqa: E402
from benchkit.records import Build, BuildStatus, Process  # noqa: E402


class SizeNotesTest(unittest.TestCase):
    def test_whole_milliseconds_and_fixed_cost_notes(self):
        mib = 1 << 20
        cases = [(256 * mib, [110, 104, 120], [], ["whole milliseconds", "fixed cost"]),
                 (64 * mib, [17, 18, 17], ["one millisecond is 6 %", "--size 376M gives about 100 ms",
                                           "fixed cost"], []),
                 (1024, [0, 0, 1], ["do not scale", "default --size 256M"], ["--size 1M"]),
                 (512 * mib, [60, 61, 60], ["--size 853M gives"], ["fixed cost"])]
        for size, mins, present, absent in cases:
            with self.subTest(size=size, mins=mins):
                timed = Build("g++ -O3", "g++", status=BuildStatus.OK,
                              processes=[Process(r, m, m) for r, m in enumerate(mins)])
                notes = " ".join(data.size_notes([timed], size))
                for text in present:
                    self.assertIn(text, notes)
                for text in absent:
                    self.assertNotIn(text, notes)


class TagDataTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)

    def program(self, name, body):
        return write_program(os.path.join(self.folder, name), "#!/bin/sh\n" + body + "\n")

    def test_a_bad_tagdata_is_refused_with_one_line(self):
        data_file = os.path.join(self.folder, "data.bin")
        with open(data_file, "wb") as f:
            f.write(b"<p>\r\n")
        garbage = self.program("garbage", "echo 'garbage \x01 here'")
        no_exec = os.path.join(self.folder, "no-shebang")
        write_program(no_exec, "binary junk")
        cases = [("/bin/true", None, "--tagdata /bin/true: its gen wrote no data (exit status 0): is it TagData?"),
                 (garbage, None, "its gen wrote no data"),
                 (garbage, data_file, "its check printed 0 of the 20 counts (first line: garbage \\x01 here): "
                                      "is it TagData?"),
                 (no_exec, data_file, "cannot run it: Exec format error")]
        for tagdata, data_path, said in cases:
            with self.subTest(tagdata=tagdata, data=data_path):
                work = os.path.join(self.folder, "w")
                with self.assertRaises(common.Stop) as refused:
                    data.prepare_data(data_path, None if data_path else "1K", tagdata, work)
                self.assertEqual(refused.exception.status, 2)
                self.assertIn(said, str(refused.exception))
                self.assertNotIn("\n", str(refused.exception))
                self.assertFalse(os.path.exists(os.path.join(work, "data-1K")))
        with self.assertRaisesRegex(common.Stop, r"--tagdata: no program at %s \(a folder\)" % self.folder):
            build.ensure_tagdata(self.folder, True)

    def test_tagdata_errors_name_the_command_once(self):
        tagdata = self.program("TagData", "echo 'TagData check: d.bin: offset 9: unlisted tag name' >&2; exit 1")
        with self.assertRaises(common.Stop) as refused:
            data.tagdata_check(tagdata, "d.bin", "--data d.bin")
        self.assertEqual(str(refused.exception), "--data d.bin: TagData check: d.bin: offset 9: unlisted tag name")


if __name__ == "__main__":
    unittest.main()
