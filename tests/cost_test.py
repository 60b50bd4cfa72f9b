#!/usr/bin/env python3
"""Tests of the cost of a build under Cachegrind (bench/benchkit/cost.py,
compilers.py --cost, its results.json fields and compare.py's cost
section): the out file's parse and the model's arithmetic on a hand-made
out file, the ranks by cost within the tolerance, a build Cachegrind
refuses (a fake valgrind) and a Windows build, and with the real valgrind
an A/A pair within its spread, a counter that does twice the work of
another (tests/cost_fixtures/walks.cpp built with two walks and with one)
costing about twice as much, and one that keeps its results under Valgrind
(tests/cost_fixtures/kept_under_valgrind.cpp) refused a cost, on 64 KiB.
Tests that need valgrind, TagData, cmake or g++ are skipped where they are
missing."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from kit_support import ROOT, SCRIPT, find_tagdata, skip_without_scipy, write_program

skip_without_scipy(__name__)

from benchkit import build as build_module  # noqa: E402
from benchkit import cli, compare, cost, results_json  # noqa: E402
from benchkit.records import (Build, BuildStatus, Cost, CostSetting, Counter, RankedPair, Run,  # noqa: E402
                              VerdictKind)

EVENTS = "Ir I1mr ILmr Dr D1mr DLmr Dw D1mw DLmw Bc Bcm Bi Bim"


def out_file(values, events=EVENTS):
    return ("desc: I1 cache:         32768 B, 64 B, 8-way associative\n"
            "desc: LL cache:         536870912 B, 64 B, 2-way associative\ncmd: ./TagBench\nevents: %s\n"
            "fl=x.cpp\nfn=main\n1 5 0 0\nsummary: %s\n" % (events, " ".join(map(str, values))))


def costed(name, cycles, spread=0.0):
    b = Build(name, "g++", status=BuildStatus.OK, counter=Counter("src/uLomixV6.cpp"))
    b.cost = Cost(cycles, 1, 1, 1, 1, 1, cycles, spread)
    return b


class ModelTest(unittest.TestCase):
    def test_summary_to_cycles_per_count(self):
        # Ir 1000, L1 misses 2 + 10 + 5 = 17 of which 1 + 4 + 2 = 7 miss the last level, 3 + 1 mispredicted:
        # 1000 + 10 * 10 + 100 * 7 + 15 * 4 = 1860 cycles.
        events, desc = cost.parse_out(out_file([1000, 2, 1, 300, 10, 4, 100, 5, 2, 50, 3, 9, 1]))
        totals = cost.figures(events)
        self.assertEqual(totals, {"instructions": 1000, "reads": 300, "writes": 100, "l1_misses": 17,
                                  "ll_misses": 7, "mispredictions": 4})
        self.assertEqual(cost.estimated_cycles(totals), 1860)
        self.assertEqual(desc[1], "LL cache: 536870912 B, 64 B, 2-way associative")
        # The start-up run's counts are subtracted before the division by the runs.
        startup = {"instructions": 200, "reads": 100, "writes": 20, "l1_misses": 7, "ll_misses": 7,
                   "mispredictions": 0}
        each = cost.per_count(totals, startup, runs=4)
        self.assertEqual((each.instructions, each.reads, each.l1_misses, each.ll_misses, each.mispredictions),
                         (200, 50, 2.5, 0, 1))
        self.assertEqual(each.estimated_cycles, 200 + 10 * 2.5 + 15 * 1)

    def test_malformed_out_files(self):
        cases = [("events: Ir\n", "no summary: line"), ("summary: 5\n", "no events: line"),
                 ("events: Ir Dr\nsummary: 5\n", "does not match"),
                 ("events: Ir Dr\nsummary: 5 x\n", "does not match")]
        for text, words in cases:
            with self.subTest(text=text), self.assertRaisesRegex(cost.CostError, words):
                cost.parse_out(text)
        # Without --branch-sim: no branch events, no figures.
        events, _ = cost.parse_out(out_file([1] * 9, "Ir I1mr ILmr Dr D1mr DLmr Dw D1mw DLmw"))
        with self.assertRaisesRegex(cost.CostError, "Bcm, Bim"):
            cost.figures(events)

    def test_ranks_within_each_pairs_tolerance(self):
        builds = [costed("dear", 300), costed("a", 100), costed("a again", 100.05), costed("mid", 150),
                  Build("unmeasured", "g++")]
        order = cost.rank_costs(builds)
        self.assertEqual([(b.name, b.cost_rank and b.cost_rank.text) for b in order],
                         [("a", "1–2"), ("a again", "1–2"), ("mid", "3–3"), ("dear", "4–4"),
                          ("unmeasured", None)])
        # A build whose two runs were 20 % apart is equal to those within 60 % of it, whatever their own spread.
        builds[3].cost.spread = 0.2
        cost.rank_costs(builds)
        self.assertEqual([b.cost_rank.text for b in builds[:4]], ["4–4", "1–3", "1–3", "1–3"])
        # The timed ranks put "dear" faster than "mid": the cost order disagrees; an open pair does not count.
        builds[3].cost.spread = 0.0
        cost.rank_costs(builds)
        pairs = [RankedPair(["dear", "mid"], VerdictKind.FASTER, True), RankedPair(["dear", "a"], VerdictKind.FASTER,
                                                                                 False),
                 RankedPair(["a", "dear"], VerdictKind.FASTER, True)]
        self.assertEqual(cost.disagreements(builds, pairs), [["mid", "dear"]])


class RecordsTest(unittest.TestCase):
    def run_of(self, builds, spread=0.0002):
        setting = CostSetting("data.bin", 4 << 20, records=574798, startup_bytes=4096, model=dict(cost.MODEL),
                              spread=spread, spread_build=builds[0].name, tolerance=cost.tolerance_of(spread))
        return Run("2027-01-04", "Test CPU", "data.bin", 4 << 20, builds, cost_setting=setting)

    def test_results_json_keeps_the_cost(self):
        run = self.run_of([costed("a", 100, 0.0002), costed("b", 250)])
        cost.rank_costs(run.builds)
        read = results_json.read_document(json.loads(results_json.json_text(results_json.document(run))))
        self.assertEqual([b.cost for b in read.builds], [b.cost for b in run.builds])
        self.assertEqual([b.cost_rank.text for b in read.builds], ["1–1", "2–2"])
        self.assertEqual(read.cost_setting.records, 574798)
        # An older file has no cost; a cost of the wrong type is named.
        document = results_json.document(run)
        document["schema"] = 3
        self.assertIsNone(results_json.read_document(document).builds[0].cost)
        document = results_json.document(run)
        document["builds"][0]["cost"]["instructions"] = "many"
        with self.assertRaisesRegex(results_json.SchemaError, "instructions field of the cost"):
            results_json.read_document(document)

    def test_a_run_that_timed_nothing_writes_its_cost(self):
        windows = Build("uLomixV6 x86_64-w64-mingw32-g++-posix -O3", "mingw", status=BuildStatus.SKIPPED,
                        reason=cost.WINDOWS, cost_reason=cost.WINDOWS)
        run = self.run_of([costed("dear", 2e7, 0.0001), windows, costed("cheap", 1e7)])
        cost.rank_costs(run.builds)
        out = os.path.join(tempfile.mkdtemp(), "out")
        self.addCleanup(shutil.rmtree, os.path.dirname(out))
        cli.write_report(out, run)
        with open(os.path.join(out, "table.md"), encoding="utf-8") as f:
            table = f.read()
        self.assertTrue(table.startswith("# Cost of each build under Cachegrind, Test CPU, 2027-01-04\n"))
        rows = [line for line in table.splitlines() if line.startswith("| ") and "cost rank" not in line]
        self.assertEqual([row.split(" | ")[1] for row in rows], ["cheap", "dear", windows.name])
        # 1e7 cycles per count over 4 MiB and 574,798 records; the A/A spread; the Windows build's reason.
        self.assertIn("| 1–1 | cheap | src/uLomixV6.cpp |  |  | 10,000,000 | 2.384 / 17.4 |", rows[0])
        self.assertIn("| 0.01 % | ok |", rows[1])
        self.assertTrue(rows[2].endswith("| skipped: cost not measured: a Windows build |"), rows[2])
        with open(os.path.join(out, "compilers.png"), "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_compare_within_the_spread(self):
        old = compare.Side("old", self.run_of([costed("same", 1e6), costed("faster", 1e6), costed("tiny", 1000)]),
                           {})
        new = compare.Side("new", self.run_of([costed("same", 1.0025e6, 0.001), costed("faster", 9e5, 0.001),
                                               costed("tiny", 3000)]), {})
        for side in (old, new):
            side.builds = {b.name: b for b in side.run.builds}
        rows = compare.compare_costs(old, new)
        self.assertEqual([(row.name, row.text) for row in rows],
                         [("same", "the same (within ±0.3 %)"), ("faster", "10.0 % cheaper"),
                          ("tiny", "negligible: below one cycle per KiB of data")])
        table = "\n".join(compare.cost_table_lines(old, new, rows))
        self.assertIn("| faster | 1,000,000 | 900,000 | 0.9000 |", table)
        # A figure below one per KiB of data is noise: no ratio.
        self.assertIn("| tiny | 1,000 | 3,000 | negligible |", table)


class RefusedTest(unittest.TestCase):
    """A valgrind that cannot run the build, and a Windows build."""

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)

    def test_a_build_valgrind_cannot_run(self):
        valgrind = write_program(os.path.join(self.folder, "valgrind"),
                                 '#!/bin/sh\nfor a in "$@"; do case "$a" in --log-file=*) log=${a#--log-file=};; '
                                 'esac; done\necho "==7== valgrind: vex amd64->IR: unhandled instruction bytes: '
                                 '0x62 0xF1" > "$log"\nexit 132\n')
        # Alone, the cost is all the run has: the build is not timed, the machine's limit; beside the
        # rounds, the build keeps its status and its times.
        for cost_only, status in ((True, BuildStatus.NOT_TIMED), (False, BuildStatus.BUILT)):
            native = Build("simd g++ -O3", "g++", status=BuildStatus.BUILT, target="x86-64 Linux", exe="/bin/true")
            windows = Build("simd x86_64-w64-mingw32-g++-posix -O3", "mingw", status=BuildStatus.BUILT,
                            target="x86-64 Windows", runner_cmd=["wine64"], exe="TagBench.exe")
            setting = CostSetting("data.bin", 100, startup_bytes=10)
            cost.measure([native, windows], setting, valgrind, self.folder, self.folder, [0] * 20, cost_only)
            with self.subTest(cost_only=cost_only):
                self.assertEqual(native.status, status)
                self.assertIsNone(native.cost)
                self.assertRegex(native.cost_reason, "^could not be measured: Cachegrind's CPU cannot run an "
                                                     "instruction of it .*unhandled instruction bytes: 0x62 0xF1")
                self.assertEqual(windows.cost_reason, "cost not measured: a Windows build")
                self.assertEqual(windows.status, BuildStatus.BUILT)

    def test_without_valgrind_one_line_and_status_2(self):
        out = os.path.join(self.folder, "out")
        result = subprocess.run([sys.executable, SCRIPT, "--cost", "--out", out, "--work",
                                 os.path.join(self.folder, "w")], capture_output=True, text=True, timeout=120,
                                env=dict(os.environ, PATH=self.folder))
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(result.stderr.strip().splitlines(), ["compilers.py: " + cost.MISSING])
        self.assertFalse(os.path.exists(out))


def can_measure():
    return bool(shutil.which("valgrind") and find_tagdata() and shutil.which("cmake") and shutil.which("g++"))


@unittest.skipUnless(can_measure(), "needs valgrind, TagData, cmake and g++")
class MeasuredTest(unittest.TestCase):
    """Two real builds measured under Cachegrind on 64 KiB."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp()
        cls.data, cls.startup = (os.path.join(cls.folder, name) for name in ("data", "startup"))
        for path, size in ((cls.data, "64K"), (cls.startup, "4K")):
            os.makedirs(path)
            subprocess.run([find_tagdata(), "gen", "--size", size, "-o", os.path.join(path, "data.bin")],
                           check=True, capture_output=True)
        checked = subprocess.run([find_tagdata(), "check", os.path.join(cls.data, "data.bin")], check=True,
                                 capture_output=True, text=True).stdout
        cls.reference = [int(line.split(" = ")[1]) for line in checked.splitlines() if " = " in line]
        cls.builds = []
        for name, flags, fixture in (("once", "-O2", "walks.cpp"), ("twice", "-O2 -DTB_WALKS=2", "walks.cpp"),
                                     ("kept", "-O2", "kept_under_valgrind.cpp")):
            b = Build(name, "g++", compiler_path=shutil.which("g++"), flags=flags, target="x86-64 Linux",
                      dir=os.path.join(cls.folder, name),
                      counter=Counter(os.path.join(ROOT, "tests", "cost_fixtures", fixture)))
            build_module.build_one(b)
            cls.builds.append(b)
        cls.setting = CostSetting("data.bin", 64 << 10, startup_bytes=4 << 10)
        cost.measure(cls.builds, cls.setting, shutil.which("valgrind"), cls.data, cls.startup, cls.reference,
                     cost_only=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_an_a_a_pair_within_its_spread(self):
        once, twice = self.builds[:2]
        self.assertIsNotNone(once.cost, once.cost_reason)
        # Each build's own pair is far inside the least tolerance.
        self.assertLess(self.setting.spread, cost.LEAST_TOLERANCE / 10)
        # The same build measured again, in another measure, lies within the pair's tolerance of its figure.
        again = Build("once #2", "g++", status=BuildStatus.BUILT, target="x86-64 Linux", exe=once.exe)
        setting = CostSetting("data.bin", 64 << 10, startup_bytes=4 << 10)
        cost.measure([again], setting, shutil.which("valgrind"), self.data, self.startup, self.reference, False)
        self.assertLessEqual(cost.apart(again.cost.estimated_cycles, once.cost.estimated_cycles),
                             cost.pair_tolerance(again.cost, once.cost))
        self.assertEqual(once.counts, self.reference)

    def test_twice_the_work_costs_about_twice_as_much(self):
        once, twice = self.builds[:2]
        self.assertIsNotNone(twice.cost, twice.cost_reason)
        for figure in ("instructions", "reads", "estimated_cycles"):
            with self.subTest(figure=figure):
                self.assertAlmostEqual(getattr(twice.cost, figure) / getattr(once.cost, figure), 2.0, delta=0.02)
        self.assertEqual((once.cost_rank.text, twice.cost_rank.text), ("1–1", "2–2"))
        self.assertEqual(cost.cost_order(self.builds)[0].name, "once")

    def test_counts_that_read_less_than_the_data_have_no_cost(self):
        # Its results kept under Valgrind: one count in 40 reads the data, the report's counts are right.
        kept = self.builds[2]
        self.assertIsNone(kept.cost)
        self.assertEqual(kept.counts, self.reference)
        self.assertRegex(kept.cost_reason, r"^not measured: its counts read less than the data: \d+ data reads per "
                                           r"count of 61440 bytes, fewer than one per 32 bytes$")
        self.assertEqual(kept.status, BuildStatus.RUN_FAILED)
        self.assertIsNone(kept.cost_rank)


if __name__ == "__main__":
    unittest.main()
