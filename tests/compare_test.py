#!/usr/bin/env python3
"""Tests of bench/compare.py, run as a user runs it, on small results files
written here: verdicts on the builds two runs share, relative to the
baseline of each (runs of the same builds at different loads, a real
difference, runs that share no baseline), the builds of one run only, those
without a verdict (counts wrong, not ok), those whose every round was contended,
and the refusals (different data, files that are not results files or have
a field of the wrong type, no build in common, an --out that holds a
report), each with status 2 and nothing written. The statistic across runs
(stats.ratio_of_ratios_verdict) is simulated here; the other statistics are
stats_test.py's. Skipped where SciPy or matplotlib is missing."""
import contextlib
import dataclasses
import importlib.util
import io
import json
import math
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
    from benchkit import compare, stats
    from benchkit.records import NANOSECOND_TICK_MS, BuildStatus, VerdictKind
COUNTS = [1000 + i for i in range(20)]


def times(seed, scale, n=12):
    rng = random.Random(seed)
    return [round(100 * scale * rng.uniform(0.97, 1.06)) for _ in range(n)]


def results(builds, data_bytes=256 << 20, counts=COUNTS, with_processes=True, schema=None, baseline=None):
    """A compilers results file: builds = {name: (status, min times)}, the
    first the baseline unless another is named (or ""; none); without a
    schema, of the version written before there were counters."""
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
    baseline = next(iter(builds)) if baseline is None else baseline
    if baseline:
        document["baseline"] = baseline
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


# The builds of the runs made at different loads: their true min times in ms.
TRUE_MS = {"uLomixV6 g++ -O3": 100, "uLomixV6 g++ -O3 #2": 100, "bitmask g++ -O3": 80, "simd g++ -O3": 20}
DECIDED_APART = (VerdictKind.FASTER, VerdictKind.SLOWER)


@dataclasses.dataclass
class Machine:
    """How a machine times a contest: its speed as a whole, the spread of a
    round's factor that every build of the round shares, and each process's
    own noise (sigmas of logs)."""
    speed: float = 1.0
    round_spread: float = 0.01
    noise: float = 0.004


CALM = Machine()
# Under a load of about 13: slower as a whole and noisier.
LOADED = Machine(speed=1.07, round_spread=0.03, noise=0.012)


def machine_rounds(rng, machine, true_ms, rounds):
    """[[min ms of each build] per round] on the machine."""
    timed = []
    for _ in range(rounds):
        shared = machine.speed * rng.lognormvariate(0, machine.round_spread)
        timed.append([ms * shared * rng.lognormvariate(0, machine.noise) for ms in true_ms])
    return timed


def contest(seed, machine, rounds=12, changed=None, baseline="uLomixV6 g++ -O3"):
    """A run of TRUE_MS's builds timed in nanoseconds on the machine, as
    compilers.py writes it; changed = {name: factor of its true time}."""
    names = list(TRUE_MS)
    true_ms = [TRUE_MS[name] * (changed or {}).get(name, 1.0) for name in names]
    timed = machine_rounds(random.Random(seed), machine, true_ms, rounds)
    document = results({name: ("ok", [round(row[index]) for row in timed]) for index, name in enumerate(names)},
                       schema=3, baseline=baseline)
    for index, entry in enumerate(document["builds"]):
        for p in entry["processes"]:
            ns = round(timed[p["round"]][index] * 1e6) if p["round"] < rounds else 400000000
            p["run_ns"] = [ns] + [ns + 1000] * 39
    return document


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
                         {"uLomixV6 g++ -O3": "baseline", "uLomixV6 clang++ -O3": "no difference",
                          "uLomixV6 g++ -O2": "slower", "uLomixV6 added": "only in NEW",
                          "simd g++ -O3": "only in NEW", "uLomixV6 retired": "only in OLD",
                          "uLomixV6 broken": "not timed (build failed) in NEW"})
        # These rounds share no factor: the ratio of ratios has the noise of four builds' medians.
        self.assertAlmostEqual(builds["uLomixV6 g++ -O2"]["ratio"], 1.2, delta=0.06)
        self.assertLess(builds["uLomixV6 g++ -O2"]["ci"][0], builds["uLomixV6 g++ -O2"]["ratio"])
        self.assertEqual(builds["uLomixV6 g++ -O3"]["new_processes"], 12)  # the contended ones are left out
        self.assertEqual(builds["uLomixV6 g++ -O2"]["new_rounds"], 12)
        self.assertEqual(document["baseline"]["name"], "uLomixV6 g++ -O3")  # OLD's, read as the default counter's
        self.assertEqual((document["old"]["schema"], document["new"]["schema"]), (1, 2))
        self.assertFalse(document["different_data"])
        self.assertIn("| uLomixV6 retired |", table)
        self.assertIn("only in OLD", table)

    def test_a_build_that_counted_wrong_or_is_not_ok_has_no_verdict(self):
        # NEW's g++ -O2 is 20 % slower, but its counts are wrong: no verdict. g++ -O3 is the baseline.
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
                self.assertRegex(table, r"\| uLomixV6 %s \|[^|]*\|[^|]*\|(  \|){4}[^|]+\| %s \|" % (
                    re.escape(name), re.escape(shown)))
        self.assertEqual(builds["uLomixV6 g++ -O3"]["status"], "baseline")

    def test_a_build_whose_every_round_with_the_baseline_was_contended_has_no_verdict(self):
        # As in a run's own verdicts: no contended round is used, so a run with
        # nothing else leaves the build undecided; the table names the build
        # and the run. A round is contended
        # when either process of it was: the baseline's contention counts too.
        def every_process_contended(document, name):
            for entry in document["builds"]:
                for p in entry["processes"] if entry["name"] == name else []:
                    p["contended"] = True
            return document

        def run(name, contended=None):
            document = results({"g++ -O3": ("ok", times(1, 1.0)), "g++ -O2": ("ok", times(2, 1.0))})
            return self.file(name + ".json", every_process_contended(document, contended) if contended else document)
        calm = run("calm")
        for name, args, note in (
                ("in both", [run("old", "g++ -O2"), run("new", "g++ -O2")], "uLomixV6 g++ -O2 (OLD and NEW)."),
                ("in NEW", [calm, run("new-busy", "g++ -O2")], "uLomixV6 g++ -O2 (NEW)."),
                ("the baseline's, in OLD", [run("old-baseline-busy", "g++ -O3"), calm], "uLomixV6 g++ -O2 (OLD).")):
            with self.subTest(name):
                with contextlib.redirect_stderr(io.StringIO()):
                    self.assertEqual(compare.main(args + ["--out", self.out]), 0)
                builds, _, table = self.report()
                judged = builds["uLomixV6 g++ -O2"]
                self.assertFalse(judged["decided"])
                self.assertEqual((judged["old_rounds"], judged["new_rounds"]), (0, 0) if "both" in name else (
                    (12, 0) if "NEW" in name else (0, 12)))  # the calm run's 12, without the 5 contended at 400 ms
                self.assertIn("had a contended process in the runs named, so they have no verdict (a run's own "
                              "verdicts use no such round): " + note, table)
                shutil.rmtree(self.out)

    def test_runs_timed_in_nanoseconds_are_compared_on_them(self):
        # Every process at 17 whole milliseconds; NEW's g++ -O2 really 2 % slower than its baseline.
        def run(ns, schema=3):
            document = results({"g++ -O3": ("ok", [17] * 12), "g++ -O2": ("ok", [17] * 12)}, schema=schema)
            for entry, build_ns in zip(document["builds"], (17000000, ns)):
                for number, p in enumerate(entry["processes"]):
                    p["run_ns"] = [build_ns + 1000 * (number % 3)] * 40
            return document
        old, new = self.file("old.json", run(17000000)), self.file("new.json", run(17340000))
        with contextlib.redirect_stderr(io.StringIO()):
            self.assertEqual(compare.main([old, new, "--out", self.out]), 0)
        builds, _, _ = self.report()
        self.assertEqual(builds["g++ -O2"]["verdict"], "slower")
        self.assertAlmostEqual(builds["g++ -O2"]["ratio"], 1.02, places=3)
        self.assertLess(builds["g++ -O2"]["ci"][1] - builds["g++ -O2"]["ci"][0], 0.001)

    def test_identical_builds_at_different_loads_are_not_decided_apart(self):
        old, new = self.file("old.json", contest(1, CALM)), self.file("new.json", contest(2, LOADED))
        result = self.compare(old, new)
        self.assertEqual(result.returncode, 0, result.stderr)
        builds, document, table = self.report()
        old_side, new_side = compare.load_run(old), compare.load_run(new)
        for name in TRUE_MS:
            with self.subTest(name):
                # NEW's min time over OLD's, across the independent processes, decides them all apart:
                unpaired = stats.unpaired_verdict(compare.times(old_side.builds[name]),
                                                  compare.times(new_side.builds[name]),
                                                  old_tick_ms=NANOSECOND_TICK_MS, new_tick_ms=NANOSECOND_TICK_MS)
                self.assertEqual(unpaired.kind, VerdictKind.SLOWER)
                # relative to the baseline, none is.
                self.assertNotIn(VerdictKind.of(builds[name]["verdict"]), DECIDED_APART, builds[name]["verdict_text"])
        self.assertEqual(builds["uLomixV6 g++ -O3"]["verdict"], "baseline")
        self.assertAlmostEqual(document["baseline"]["time_ratio"], 1.07, delta=0.02)
        self.assertEqual((document["baseline"]["shared"], document["baseline"]["twin"]),
                         (True, "uLomixV6 g++ -O3 #2"))
        self.assertRegex(table, r"Baseline: uLomixV6 g\+\+ -O3\. Its median min time in NEW over OLD's is 1\.0[6-8]\d ")
        self.assertIn("| compared; the baseline's twin |", table)
        self.assertRegex(result.stderr, r"^baseline uLomixV6 g\+\+ -O3: NEW's median min time over OLD's 1\.0[6-8]")
        self.assertIn("compared 3 builds against the baseline", result.stderr)

    def test_a_real_difference_relative_to_the_baseline_is_still_decided(self):
        for name, factor, kind in (("bitmask g++ -O3", 1.10, "slower"), ("simd g++ -O3", 0.90, "faster")):
            with self.subTest(name):
                shutil.rmtree(self.out, ignore_errors=True)
                old = self.file("old.json", contest(3, CALM))
                new = self.file("new.json", contest(4, LOADED, changed={name: factor}))
                with contextlib.redirect_stderr(io.StringIO()):
                    self.assertEqual(compare.main([old, new, "--out", self.out]), 0)
                builds, _, _ = self.report()
                changed = builds[name]
                self.assertEqual(changed["verdict"], kind)
                self.assertAlmostEqual(changed["ratio"], factor, delta=0.02)
                self.assertAlmostEqual(changed["time_ratio"], factor * LOADED.speed, delta=0.03)
                for entry in builds.values():
                    if entry["verdict"] in ("faster", "slower"):
                        self.assertLessEqual(entry["ci"][0], entry["ratio"])
                        self.assertLessEqual(entry["ratio"], entry["ci"][1])
                self.assertEqual([n for n, e in builds.items() if e["verdict"] in ("faster", "slower")], [name])

    def test_runs_that_share_no_baseline_give_no_verdict_and_say_why(self):
        def baseline_counts_wrong(document):
            document["builds"][0]["status"] = "count mismatch"
            return document
        old = self.file("old.json", contest(5, CALM))
        cases = [("OLD records none", contest(5, CALM, baseline=""), contest(6, LOADED), "OLD records no baseline"),
                 ("neither records one", contest(5, CALM, baseline=""), contest(6, LOADED, baseline=""),
                  "OLD and NEW record no baseline"),
                 ("another in NEW", None, contest(6, LOADED, baseline="bitmask g++ -O3"),
                  "OLD's baseline is uLomixV6 g++ -O3, NEW's is bitmask g++ -O3"),
                 ("counts wrong in NEW", None, baseline_counts_wrong(contest(6, LOADED)),
                  "the baseline uLomixV6 g++ -O3 cannot be used: counts differ in NEW")]
        for name, old_document, new_document, why in cases:
            with self.subTest(name):
                shutil.rmtree(self.out, ignore_errors=True)
                args = [self.file("old-%s.json" % name, old_document) if old_document else old,
                        self.file("new-%s.json" % name, new_document), "--out", self.out]
                with contextlib.redirect_stderr(io.StringIO()) as said:
                    self.assertEqual(compare.main(args), 0)
                builds, document, table = self.report()
                self.assertEqual(document["baseline"]["why_none"], why)
                self.assertFalse(document["baseline"]["shared"])
                self.assertEqual([n for n, e in builds.items() if "verdict" in e], [])
                self.assertEqual({e["status"] for n, e in builds.items() if n != "uLomixV6 g++ -O3"},
                                 {"no verdict: no baseline shared by the runs"})
                self.assertIn("**No verdicts: the runs share no baseline (%s).**" % why, table)
                self.assertEqual(said.getvalue().splitlines()[0], "no verdicts: the runs share no baseline (%s)" % why)
                self.assertIn("compared 0 builds; report in", said.getvalue())

    def test_an_untrusted_run_is_named(self):
        document = contest(7, CALM)
        document["untrusted"] = True
        old, new = self.file("old.json", document), self.file("new.json", contest(8, CALM))
        with contextlib.redirect_stderr(io.StringIO()):
            self.assertEqual(compare.main([old, new, "--out", self.out]), 0)
        _, _, table = self.report()
        self.assertIn("OLD was untrusted by its own A/A pair", table)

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
        self.assertIn("(OLD has no contention data: all its rounds)", table)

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
                a, b = side(old), side(new)
                kinds |= {row.verdict.kind for row in compare.compare_builds(a, b, compare.shared_baseline(a, b))
                          if row.judged}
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
        def run(name, seed):
            return self.file(name, results({"g++ -O3": ("ok", times(seed, 1.0, n=2)),
                                            "g++ -O2": ("ok", times(seed + 1, 1.0, n=2))}, with_processes=False))
        old, new = run("old.json", 1), run("new.json", 3)
        notes = []
        original = compare.plots.forest
        with mock.patch.object(compare.plots, "forest",
                               side_effect=lambda path, rows, *a, **kw: notes.extend(r["note"] for r in rows)
                               or original(path, rows, *a, **kw)), contextlib.redirect_stderr(io.StringIO()):
            self.assertEqual(compare.main([old, new, "--out", self.out]), 0)
        self.assertEqual(notes[1:], ["undecided"])
        self.assertRegex(notes[0], r"^baseline \(min time NEW / OLD [0-9.]+\)$")


@unittest.skipUnless(HAVE_LIBRARIES, "SciPy or matplotlib is missing (Debian: python3-scipy python3-matplotlib)")
class RatioOfRatiosTest(unittest.TestCase):
    """The statistic across runs on simulated pairs of runs of the same
    builds, OLD calm and NEW loaded, 5 to 12 rounds each, in nanoseconds."""
    RUNS = 400

    def pairs_of_runs(self):
        """(OLD's, NEW's) [(build_ms, baseline_ms)] of each simulated pair."""
        rng = random.Random(11)
        for run in range(self.RUNS):
            rounds = stats.MIN_UNPAIRED_PROCESSES + run % 8
            yield [machine_rounds(rng, machine, [80, 100], rounds) for machine in (CALM, LOADED)]

    def test_false_decisions_stay_at_5_percent(self):
        apart = unpaired_apart = 0
        for seed, (old, new) in enumerate(self.pairs_of_runs()):
            verdict = stats.ratio_of_ratios_verdict(old, new, seed=seed, old_tick_ms=NANOSECOND_TICK_MS,
                                                    new_tick_ms=NANOSECOND_TICK_MS)
            apart += verdict.kind in DECIDED_APART
            unpaired = stats.unpaired_verdict([b for b, _ in old], [b for b, _ in new], seed=seed,
                                              old_tick_ms=NANOSECOND_TICK_MS, new_tick_ms=NANOSECOND_TICK_MS)
            unpaired_apart += unpaired.kind in DECIDED_APART
        monte_carlo = 3 * math.sqrt(0.05 * 0.95 / self.RUNS)
        self.assertLessEqual(apart / self.RUNS, 0.05 + monte_carlo)
        # The same pairs decided apart on the builds' own times: the loads differ enough to matter.
        self.assertGreater(unpaired_apart / self.RUNS, 0.5)

    def test_fewer_rounds_with_the_baseline_are_undecided(self):
        rng = random.Random(12)
        fewest = stats.MIN_UNPAIRED_PROCESSES
        for old_count, new_count in ((fewest - 1, 12), (12, fewest - 1), (0, 12)):
            with self.subTest(rounds=(old_count, new_count)):
                old = machine_rounds(rng, CALM, [80, 100], old_count)
                new = machine_rounds(rng, CALM, [120, 100], new_count)  # 50 % slower: decided with enough rounds
                result = stats.ratio_of_ratios_verdict(old, new)
                self.assertEqual((result.kind, result.decided, result.ci), (VerdictKind.NO_DIFFERENCE, False, None))
                self.assertIn("undecided: %d and %d rounds with the baseline" % (old_count, new_count), result.text)

    def test_whole_milliseconds_widen_each_round_ratio_by_half_a_tick(self):
        # Every round 10 ms against 10 ms in both runs: in whole milliseconds each round ratio lies within
        # 9.5/10.5 and 10.5/9.5, so the interval must reach both; in nanoseconds it is 1 exactly.
        rounds = [(10, 10)] * 8
        coarse = stats.ratio_of_ratios_verdict(rounds, rounds)
        fine = stats.ratio_of_ratios_verdict(rounds, rounds, old_tick_ms=NANOSECOND_TICK_MS,
                                             new_tick_ms=NANOSECOND_TICK_MS)
        self.assertAlmostEqual(coarse.ci[0], (9.5 / 10.5) / (10.5 / 9.5))
        self.assertAlmostEqual(coarse.ci[1], (10.5 / 9.5) / (9.5 / 10.5))
        self.assertAlmostEqual(fine.ci[0], 1.0, places=6)
        self.assertAlmostEqual(fine.ci[1], 1.0, places=6)
        self.assertEqual((coarse.ratio, fine.ratio), (1.0, 1.0))


if __name__ == "__main__":
    unittest.main()
