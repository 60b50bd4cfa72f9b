#!/usr/bin/env python3
"""Tests of bench/benchkit/counters.py: the counter files that --counters
refuses and the names it gives the others. Their check is tested with the
command line (cli_test.py). Skipped where SciPy is missing."""
import os
import re
import subprocess
import unittest
from unittest import mock

from kit_support import TwoCounterFiles, skip_without_scipy, SCRIPT

skip_without_scipy(__name__)

from benchkit import common, counters  # noqa: E402


class CounterFilesTest(TwoCounterFiles, unittest.TestCase):

    def test_counter_files_are_refused_with_status_2(self):
        for name, message in ((os.path.join(self.folder, "none.cpp"), "no such file"),
                              (self.folder, "not a file"), (SCRIPT, "not a C++ source file")):
            with self.subTest(name=name):
                with self.assertRaisesRegex(common.Stop, re.escape("--counters %s: %s" % (name, message))):
                    counters.resolve([name])

    def test_a_counter_in_the_project_is_named_from_its_folder(self):
        simd = os.path.join(common.ROOT, "counters", "simd.cpp")
        self.assertEqual([counter.file for counter in counters.resolve([simd, self.good])],
                         ["counters/simd.cpp", self.good])
        # A folder beside the project whose name starts with the project's is outside it.
        beside = common.ROOT + "-copy" + os.sep + "a.cpp"
        self.assertEqual(common.shown_path(beside), beside)

    def test_a_check_that_outruns_its_limit_is_put_down_to_the_machine(self):
        timeout = subprocess.TimeoutExpired("check_counter.py", counters.CHECK_TIMEOUT_S)
        with mock.patch.object(counters.children, "run", side_effect=timeout):
            with self.assertRaises(common.Stop) as raised:
                counters.check(counters.resolve([self.good]), self.folder, ["g++"], ["-O3"])
        self.assertEqual(raised.exception.status, counters.NOT_CHECKED_STATUS)
        self.assertIn("could not be checked", str(raised.exception))


class CheckLinesTest(unittest.TestCase):
    def test_check_counter_lines_are_read_with_or_without_warnings(self):
        output = ("/a.cpp: ok (Autor me, verze 2)\n"
                  "/b.cpp: ok (Autor me, verze 3); warnings: /b.cpp:4:7: warning: unused variable 'x' (2 more)\n"
                  "/c.cpp: refused: g++ -O3 build: seed case 1: <p> counted 2, reference 1 (--seed 7 repeats it)\n")
        self.assertEqual(counters.parse_check(output, ["/a.cpp", "/b.cpp", "/c.cpp"]),
                         {"/a.cpp": (True, ("me", "2")), "/b.cpp": (True, ("me", "3")),
                          "/c.cpp": (False, "refused: g++ -O3 build: seed case 1: <p> counted 2, reference 1 "
                                            "(--seed 7 repeats it)")})


if __name__ == "__main__":
    unittest.main()
