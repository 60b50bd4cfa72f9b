#!/usr/bin/env python3
"""Tests of bench/benchkit/children.py: how a child's end is said in words.
Skipped where SciPy is missing."""
import unittest

from kit_support import skip_without_scipy

skip_without_scipy(__name__)

from benchkit import children  # noqa: E402


class ExitTextTest(unittest.TestCase):
    def test_exit_statuses_in_words(self):
        for status, expected in ((-11, "killed by SIGSEGV"), (-9, "killed by SIGKILL"), (3, "exit status 3")):
            with self.subTest(status=status):
                self.assertEqual(children.exit_text(status), expected)


if __name__ == "__main__":
    unittest.main()
