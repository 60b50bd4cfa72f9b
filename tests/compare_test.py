#!/usr/bin/env python3
"""Tests of bench/compare.py, run as a user runs it, on small results files
written here: verdicts on the builds two runs share, the builds of one run
only, those without a verdict (counts wrong, not ok), those judged on
contended processes, and the refusals (different data, files that are not
results files or have a field of the wrong type, no build in common, an
--out that holds a report), each with status 2 and nothing written. Does not
test the statistics (stats_test.py). Skipped where SciPy or matplotlib is
missing."""
import contextlib
import dataclasses
import importlib.util
import io
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPT = os.path.join(ROOT, "bench", "compare.py")
sys.path.insert(0, os.path.join(ROOT, "bench"))
HAVE_LIBRARIES = all(importlib.util.find_spec(name) for name in ("scipy", "matplotlib"))
if HAVE_LIBRARIES:
    from benchkit import compare
    from benchkit.records import BuildStatus, VerdictKind
COUNTS = [1000 + i for i in range(20)]


def times(seed, scale, n=12):
    rng = random.Random(seed)
    return [round(100 * scale * rng.uniform(0.97, 1.06)) for _ in range(n)]


def results(builds, data_bytes=256 << 20, counts=COUNTS, with_processes=True, schema=None):
    """A compilers results file: builds = {name: (status, min times)};
    without a schema, of the version written before there were counters."""
    entries = []
    for name, (status, mins) in builds.items():
        entry = {"name": name, "status": status, "min_ms": mins, "avg_ms": [m + 5 for m in mins]}
        if with_processes:
            # A contended process that would make any build look slower.
            entry["processes"] = ([{"round": r, "min_ms": m, "avg_ms": m + 5, "contended": False}
                                   for r, m in enumerate(mins)]
                                  + [{"round": len(mins), "min_ms": 400, "avg_ms": 450, "contended": True}] * 5)
        entries.append(entry)
        if schema:
            entry["counter"] = {"file": "counters/%s.cpp" % name.split()[0], "sha256": "0" * 64, "author": "x",
                                "version": "1"}
    document = {"date": "2026-12-16", "cpu": "Test CPU", "data": "data.bin", "data_bytes": data_bytes,
                "reference_counts": counts, "processes": 12, "builds": entries}
    if schema:
        document["schema"] = schema
    return document


def spoiled(change, schema=None):
    """A results file of one good build, g++ -O3, changed by change(document)."""
    document = results({"g++ -O3": ("ok", times(1, 1.0))}, schema=schema)
    change(document)
    return document


def first_process(**fields):
    """A change to the first process of the first build."""
    return lambda document: document["builds"][0]["processes"][0].update(fields)


def first_build(**fields):
    return lambda document: document["builds"][0].update(fields)


@unittest.skipUnless(HAVE_LIBRARIES, "SciPy or matplotlib is missing (Debian: python3-scipy python3-matplotlib)")
class CompareTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)
        self.out = os.path.join(self.folder, "out")

    def file(self, name, content):
        path = os.path.join(self.folder, name)
        with open(path, "w") as f:
            f.write(content if isinstance(content, str) else json.dumps(content))
        return path

    def fifo(self, name):
        path = os.path.join(self.folder, name)
        os.mkfifo(path)
        return path

    def run_folder(self, name, document):
        """A run's folder holding its results.json."""
        os.makedirs(os.path.join(self.folder, name))
        return self.file(os.path.join(name, "results.json"), document)[:-len("/results.json")]

    def compare(self, *args):
        """compare.py as a user runs it."""
        return subprocess.run([sys.executable, SCRIPT] + list(args) + ["--out", self.out], capture_output=True,
                              text=True, timeout=120)

    def report(self):
        with open(os.path.join(self.out, "results.json")) as f:
            document = json.load(f)
        with open(os.path.join(self.out, "table.md")) as f:
            return {b["name"]: b for b in document["builds"]}, document, f.read()

    def assert_refused(self, args, message):
        """In this process, which is quicker; the entry script's line and
        status are checked once in test_refusal_is_one_line_and_status_2."""
        with self.assertRaises(compare.Stop) as refused:
            compare.main(list(args) + ["--out", self.out])
        self.assertEqual(refused.exception.status, 2)
        self.assertIn(message, str(refused.exception))
        self.assertNotIn("\n", str(refused.exception))
        self.assertFalse(os.path.exists(self.out))

    def test_two_runs_of_the_same_builds_and_one_really_slower(self):
        # OLD is in the format written before processes were recorded, and
        # before counters: its builds are the default counter's.
        old = self.run_folder("old", results({"g++ -O3": ("ok", times(1, 1.0)), "clang++ -O3": ("ok", times(2, 1.0)),
                                              "g++ -O2": ("ok", times(3, 1.0)), "retired": ("ok", times(4, 1.0)),
                                              "broken": ("ok", times(9, 1.0))},
                                             with_processes=False))
        new = self.file("new.json", results({"uLomixV6 g++ -O3": ("ok", times(5, 1.0)),
                                             "uLomixV6 clang++ -O3": ("ok", times(6, 1.0)),
                                             "uLomixV6 g++ -O2": ("ok", times(7, 1.2)),
                                             "uLomixV6 added": ("ok", times(8, 1.0)),
                                             "simd g++ -O3": ("ok", times(10, 0.5)),
                                             "uLomixV6 broken": ("build failed", [])}, schema=2))
        result = self.compare(old, new)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(os.listdir(self.out)), ["compare.png", "results.json", "table.md"])
        builds, document, table = self.report()
        self.assertEqual({name: b.get("verdict") or b["status"] for name, b in builds.items()},
                         {"uLomixV6 g++ -O3": "no difference", "uLomixV6 clang++ -O3": "no difference",
                          "uLomixV6 g++ -O2": "slower", "uLomixV6 added": "only in NEW",
                          "simd g++ -O3": "only in NEW", "uLomixV6 retired": "only in OLD",
                          "uLomixV6 broken": "not timed (build failed) in NEW"})
        self.assertAlmostEqual(builds["uLomixV6 g++ -O2"]["ratio"], 1.2, delta=0.04)
        self.assertLess(builds["uLomixV6 g++ -O2"]["ci"][0], builds["uLomixV6 g++ -O2"]["ratio"])
        self.assertEqual(builds["uLomixV6 g++ -O3"]["new_processes"], 12)  # the contended ones are left out
        self.assertEqual((document["old"]["schema"], document["new"]["schema"]), (1, 2))
        self.assertFalse(document["different_data"])
        self.assertIn("| uLomixV6 retired |", table)
        self.assertIn("only in OLD", table)

    def test_a_build_that_counted_wrong_or_is_not_ok_has_no_verdict(self):
        # NEW's g++ -O2 is 20 % slower, but its counts are wrong: no verdict.
        old = self.file("old.json", results({"g++ -O3": ("ok", times(1, 1.0)), "g++ -O2": ("ok", times(2, 1.0)),
                                             "clang++ -O3": ("count mismatch", times(3, 1.0)),
                                             "clang++ -O2": ("ok", times(4, 1.0))}))
        new = self.file("new.json", results({"g++ -O3": ("ok", times(5, 1.0)),
                                             "g++ -O2": ("count mismatch", times(6, 1.2)),
                                             "clang++ -O3": ("count mismatch", times(7, 1.0)),
                                             "clang++ -O2": ("interrupted", times(8, 1.0)),
                                             "icx -O3": ("count mismatch", times(9, 1.0))}))
        with contextlib.redirect_stderr(io.StringIO()):
            self.assertEqual(compare.main([old, new, "--out", self.out]), 0)
        builds, _, table = self.report()
        # Each build's status in results.json, and in the table.
        expected = {"g++ -O2": ("counts differ in NEW",) * 2,
                    "clang++ -O3": ("counts differ in OLD; counts differ in NEW",) * 2,
                    "clang++ -O2": ("not ok (interrupted) in NEW",) * 2,
                    "icx -O3": ("only in NEW", "only in NEW; counts differ")}
        for name, (status, shown) in expected.items():
            with self.subTest(name):
                entry = builds["uLomixV6 " + name]
                self.assertEqual(entry["status"], status)
                self.assertNotIn("ratio", entry)
                self.assertIsNone(entry["new_median_min_ms"])
                # No ratio and no verdict in the table either.
                self.assertRegex(table, r"\| uLomixV6 %s \|[^|]*\|[^|]*\|  \|  \|[^|]+\| %s \|" % (
                    re.escape(name), re.escape(shown)))
        self.assertEqual(builds["uLomixV6 g++ -O3"]["status"], "compared")

    def test_a_build_whose_every_process_was_contended_is_judged_on_them_all(self):
        # As a run judges its own builds; the table names the build and the run.
        def every_process_contended(document, name):
            for entry in document["builds"]:
                for p in entry["processes"] if entry["name"] == name else []:
                    p["contended"] = True
            return document
        old = results({"g++ -O3": ("ok", times(1, 1.0)), "g++ -O2": ("ok", times(2, 1.0))})
        new = results({"g++ -O3": ("ok", times(3, 1.0)), "g++ -O2": ("ok", times(4, 1.0))})
        old, new = (self.file(name + ".json", every_process_contended(document, "g++ -O3"))
                    for name, document in (("old", old), ("new", new)))
        alone = self.file("alone.json", every_process_contended(results({"g++ -O2": ("ok", times(5, 1.0))}),
                                                                "g++ -O2"))
        for name, args, note in (("in both", [old, new], "uLomixV6 g++ -O3 (OLD and NEW)."),
                                 ("in NEW, the only build in common", [old, alone], "uLomixV6 g++ -O2 (NEW).")):
            with self.subTest(name):
                with contextlib.redirect_stderr(io.StringIO()):
                    self.assertEqual(compare.main(args + ["--out", self.out]), 0)
                builds, _, table = self.report()
                judged = builds[note.split(" (")[0]]
                self.assertIn("verdict", judged)
                self.assertEqual(judged["new_processes"], 17)  # the 12 and the 5 at 400 ms
                self.assertIn("contended in the runs named, so they are judged on all of them (as in a run's own "
                              "verdicts): " + note, table)
                shutil.rmtree(self.out)

    def test_runs_timed_in_nanoseconds_are_compared_on_them(self):
        # Every process at 17 whole milliseconds; NEW's runs really 2 % slower.
        def run(ns, schema=3):
            document = results({"g++ -O3": ("ok", [17] * 12)}, schema=schema)
            for number, p in enumerate(document["builds"][0]["processes"]):
                p["run_ns"] = [ns + 1000 * (number % 3)] * 40
            return document
        old, new = self.file("old.json", run(17000000)), self.file("new.json", run(17340000))
        with contextlib.redirect_stderr(io.StringIO()):
            self.assertEqual(compare.main([old, new, "--out", self.out]), 0)
        builds, _, _ = self.report()
        self.assertEqual(builds["g++ -O3"]["verdict"], "slower")
        self.assertAlmostEqual(builds["g++ -O3"]["ratio"], 1.02, places=3)
        self.assertLess(builds["g++ -O3"]["ci"][1] - builds["g++ -O3"]["ci"][0], 0.001)

    def test_different_data_is_refused_unless_asked_for(self):
        old = self.file("old.json", results({"g++ -O3": ("ok", times(1, 1.0))}))
        for name, document, said in (
                ("size", results({"g++ -O3": ("ok", times(2, 1.0))}, data_bytes=64 << 20),
                 "different data (268,435,456 and 67,108,864 bytes)"),
                ("counts", results({"g++ -O3": ("ok", times(2, 1.0))}, counts=COUNTS[::-1]),
                 "different data (the same size, 268,435,456 bytes, with other counts)")):
            with self.subTest(name):
                new = self.file("new-%s.json" % name, document)
                self.assert_refused([old, new], said)
                with contextlib.redirect_stderr(io.StringIO()):
                    self.assertEqual(compare.main([old, new, "--different-data", "--out", self.out]), 0)
                _, report, table = self.report()
                self.assertTrue(report["different_data"])
                self.assertIn("The two runs used different data (" + said.split("(", 1)[1], table)
                self.assertNotIn("no contention data", table)
                shutil.rmtree(self.out)

    def test_bad_input_is_refused_with_one_line(self):
        good = self.file("good.json", results({"g++ -O3": ("ok", times(1, 1.0))}))
        no_build = results({"g++ -O3": ("ok", times(1, 1.0))})
        no_build["builds"][0]["processes"][0]["min_ms"] = -5
        twice = results({"g++ -O3": ("ok", times(1, 1.0))})
        twice["builds"] *= 2
        cases = [("a time of 1e300 ms", self.file("huge.json", spoiled(first_process(min_ms=1e300))),
                  "1e+300, not 0 to"),
                 ("a process without its round", self.file("unnumbered.json", spoiled(
                     lambda d: d["builds"][0]["processes"][0].pop("round"))), "has no round or no avg_ms"),
                 ("two builds of one name", self.file("twice.json", twice), "two builds named 'uLomixV6 g++ -O3'"),
                 ("a Markdown table", self.file("table.md", "| build |\n"), "not a compilers results file"),
                 ("JSON of another kind", self.file("list.json", [1, 2]), "not a compilers results file"),
                 ("Google Benchmark JSON", self.file("gb.json", {"context": {}, "benchmarks": []}),
                  "not a compilers results file"),
                 ("a negative time", self.file("negative.json", no_build), "not a compilers results file"),
                 ("a missing file", os.path.join(self.folder, "none.json"), "cannot read"),
                 ("a folder without results", self.folder, "cannot read"),
                 ("a FIFO, which would block", self.fifo("results.fifo"), "not a regular file"),
                 ("no build in common", self.file("other.json", results({"clang++ -O3": ("ok", times(2, 1.0))})),
                  "no build in common"),
                 ("nothing timed in both", self.file("failed.json", results({"g++ -O3": ("run failed", [])})),
                  "no build was timed in both"),
                 ("the only build in both counted wrong", self.file("wrong.json", results(
                     {"g++ -O3": ("count mismatch", times(2, 1.0))})), "no build was timed in both runs with its "
                                                                      "counts right")]
        for name, path, message in cases:
            with self.subTest(name):
                self.assert_refused([good, path], message)

    def test_a_field_of_the_wrong_kind_is_refused_naming_it(self):
        good = self.file("good.json", results({"g++ -O3": ("ok", times(1, 1.0))}))
        process = 'process 1 of build "g++ -O3"'
        cases = [(first_process(round="zero"), 'the round field of %s is "zero", not a whole number' % process),
                 (first_process(round=True), "the round field of %s is true, not a whole number" % process),
                 (first_process(contended="no"), 'the contended field of %s is "no", not true or false' % process),
                 (first_process(run_ns=[17e6] * 40), "the run_ns field of %s is [17000000.0, " % process),
                 (first_build(processes="lots"), 'the processes field of build "g++ -O3" is "lots", not a list'),
                 (first_build(counts=[1, "2"]), 'the counts field of build "g++ -O3" is [1, "2"], not a list of '
                                                'whole numbers'),
                 (first_build(mismatches=[{"tag": "<p>", "counted": "4", "expected": 5}]),
                  'the counted field of a mismatch of build "g++ -O3" is "4", not a whole number'),
                 (lambda d: d.update(processes="lots"), 'the processes field of the run is "lots", not a whole '
                                                        'number'),
                 (lambda d: d.update(round_orders=[["g++ -O3", 2]]), 'the round_orders field of the run is [["g++ '
                                                                     '-O3", 2]], not a list of lists'),
                 (lambda d: d.update(cpu=["line\n" * 20]), 'the cpu field of the run is ["line\\nline\\n'),
                 (lambda d: d.update(builds=[5]), "a build that is 5, not an object")]
        for number, (change, words) in enumerate(cases):
            with self.subTest(words):
                path = self.file("wrong-%d.json" % number, spoiled(change))
                self.assert_refused([good, path], "%s is not a compilers results file (%s" % (path, words))
        # A counter's fields, in a file of a version that has counters.
        path = self.file("counter.json", spoiled(lambda d: d["builds"][0]["counter"].update(file=5), schema=3))
        self.assert_refused([good, path], 'the file field of the counter of build "g++ -O3" is 5, not a string')

    def test_a_byte_order_mark_is_read_past_and_old_runs_have_no_contention_data(self):
        old = self.file("old.json", "\ufeff" + json.dumps(results({"g++ -O3": ("ok", times(1, 1.0))},
                                                                   with_processes=False)))
        new = self.file("new.json", results({"g++ -O3": ("ok", times(2, 1.0))}))
        with contextlib.redirect_stderr(io.StringIO()):
            self.assertEqual(compare.main([old, new, "--out", self.out]), 0)
        _, _, table = self.report()
        self.assertIn("(OLD has no contention data: all its processes)", table)

    def test_refusal_is_one_line_and_status_2(self):
        old = self.file("old.json", results({"g++ -O3": ("ok", times(1, 1.0))}))
        result = self.compare(old, self.file("table.md", "| build |\n"))
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertRegex(result.stderr, r"^compare.py: .*table.md is not a compilers results file.*\n$")
        self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
        self.assertFalse(os.path.exists(self.out))

    def test_every_committed_run_still_reads(self):
        committed = []
        for folder, _, files in os.walk(os.path.join(ROOT, "bench", "results")):
            if "results.json" in files and "compilers" in folder:
                committed.append(os.path.join(folder, "results.json"))
        self.assertTrue(committed)
        for path in committed:
            with self.subTest(path=os.path.relpath(path, ROOT)):
                loaded = compare.load_run(path)
                # An ok build has its times, or its cost in a run that timed nothing (--cost alone).
                self.assertTrue(all(compare.times(b) or (b.cost and not loaded.run.round_orders)
                                    for b in loaded.builds.values() if b.status is BuildStatus.OK))
                with open(path, encoding="utf-8") as stream:
                    written = json.load(stream)["builds"]
                # A run of one counter, from before counters were recorded, is the default's.
                expected = [(w.get("counter") or {}).get("file", "src/uLomixV6.cpp") for w in written]
                self.assertEqual([b.counter.file for b in loaded.run.builds], expected)

    def test_disjoint_slices_of_one_run_are_never_faster_or_slower(self):
        # The same binaries, two rounds a side: too few processes for a verdict.
        loaded = compare.load_run(os.path.join(ROOT, "bench", "results", "2026-12-16-amd-epyc", "compilers-220142",
                                               "results.json"))
        rounds = loaded.run.rounds or 10
        slices = [range(start, start + 2) for start in range(0, rounds - 1, 2)]

        def side(kept):
            builds = {b.name: dataclasses.replace(b, processes=[p for p in b.processes if p.round in kept])
                      for b in loaded.run.builds}
            return compare.Side(loaded.source, loaded.run, builds)
        kinds = set()
        for index, old in enumerate(slices):
            for new in slices[index + 1:]:
                kinds |= {row.verdict.kind for row in compare.compare_builds(side(old), side(new)) if row.compared}
        self.assertTrue(kinds)
        self.assertFalse(kinds & {VerdictKind.FASTER, VerdictKind.SLOWER}, kinds)

    def test_a_report_is_never_overwritten(self):
        run = self.file("run.json", results({"g++ -O3": ("ok", times(1, 1.0))}))
        os.makedirs(self.out)
        self.file("out/table.md", "an earlier report\n")
        with self.assertRaisesRegex(compare.Stop, "already holds a report"):
            compare.main([run, run, "--out", self.out])
        self.assertEqual(os.listdir(self.out), ["table.md"])
        with mock.patch.object(compare, "ROOT", self.folder), contextlib.redirect_stderr(io.StringIO()):
            self.assertEqual(compare.main([run, run]), 0)
            self.assertEqual(compare.main([run, run]), 0)  # in the same second, or the next
        reports = os.listdir(os.path.join(self.folder, "bench", "results"))
        self.assertEqual(len(reports), 2, reports)

    def test_a_second_signal_while_stopping_keeps_the_first_ones_status(self):
        def stopped_twice(argv):
            try:
                os.kill(os.getpid(), signal.SIGINT)
            finally:
                os.kill(os.getpid(), signal.SIGTERM)  # while what was written is removed

        handlers = {number: signal.getsignal(number) for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)}
        self.addCleanup(lambda: [signal.signal(number, handler) for number, handler in handlers.items()])
        with mock.patch.object(compare, "main", side_effect=stopped_twice), \
                mock.patch.object(compare, "_signals", []), contextlib.redirect_stderr(io.StringIO()) as said:
            self.assertEqual(compare.entry([]), 130)
        self.assertEqual(said.getvalue(), "compare.py: interrupted (SIGINT)\n")

    def test_the_plot_margin_keeps_notes_short(self):
        old = self.file("old.json", results({"g++ -O3": ("ok", times(1, 1.0, n=2))}, with_processes=False))
        new = self.file("new.json", results({"g++ -O3": ("ok", times(2, 1.0, n=2))}, with_processes=False))
        notes = []
        original = compare.plots.forest
        with mock.patch.object(compare.plots, "forest",
                               side_effect=lambda path, rows, *a, **kw: notes.extend(r["note"] for r in rows)
                               or original(path, rows, *a, **kw)), contextlib.redirect_stderr(io.StringIO()):
            self.assertEqual(compare.main([old, new, "--out", self.out]), 0)
        self.assertEqual(notes, ["undecided"])


if __name__ == "__main__":
    unittest.main()
