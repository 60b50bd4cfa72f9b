#!/usr/bin/env python3
"""Tests of bench/benchkit/facts.py: the facts the scripts read from
src/Facts.json are the program's and the build's (the tags, the runs, the
largest size, the input's name, the end-of-range rule, the default counter
and the suffixes of a counter file). Skipped where SciPy is missing, as
the other tests of the bench kit are."""
import os
import tempfile
import unittest

from kit_support import ROOT, TAGS, skip_without_scipy

skip_without_scipy(__name__)

from benchkit import common, facts, results_json  # noqa: E402
from benchkit import counters as kit_counters  # noqa: E402


class FactsTest(unittest.TestCase):
    def test_the_shared_facts_are_the_programs(self):
        self.assertEqual(facts.TAGS, TAGS)
        self.assertEqual((facts.RUNS_PER_PROCESS, facts.LARGEST_COUNTABLE, facts.INPUT_NAME),
                         (40, (4 << 30) - 1, "data.bin"))
        self.assertEqual([facts.reaches_count(at, 10) for at in (4, 5, 6)], [True, True, False])
        with tempfile.NamedTemporaryFile("w", suffix=".json") as source:
            source.write('{"tags": "<a>"}\n')
            source.flush()
            with self.assertRaisesRegex(RuntimeError, "no list of tags"):
                facts.read_facts(source.name)

    def test_the_default_counter_and_the_counter_suffixes_are_the_builds(self):
        path = os.path.join(ROOT, *facts.DEFAULT_COUNTER.split("/"))
        with open(path, encoding="utf-8") as source:
            self.assertIn('CounterAuthor = "Lomix"', source.read())  # the banner's "Autor: Lomix, verze 6"
        self.assertEqual(kit_counters.DEFAULT_COUNTER, path)
        # Runs recorded before builds had counters name them after it.
        self.assertEqual(results_json.DEFAULT_COUNTER_NAME, "uLomixV6")
        with tempfile.TemporaryDirectory() as folder:
            for name, accepted in (("a.cpp", True), ("a.cc", True), ("a.cxx", True), ("a.c", False),
                                   ("a.h", False), ("a.cpp.txt", False), ("cpp", False)):
                with self.subTest(name):
                    counter = os.path.join(folder, name)
                    open(counter, "w").close()
                    if accepted:
                        self.assertEqual(kit_counters.checked_path(counter), counter)
                    else:
                        with self.assertRaisesRegex(common.Stop, "not a C\\+\\+ source file \\(.cpp, .cc, .cxx\\)"):
                            kit_counters.checked_path(counter)


if __name__ == "__main__":
    unittest.main()
