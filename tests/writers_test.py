#!/usr/bin/env python3
"""Tests of the compilers report (bench/benchkit/markdown.py, results_json.py,
folder.py, plots.py) on a
small hand-made run: the Markdown table's cells, the JSON's fields, the
all-or-nothing writing and the plot of a run in which nothing was timed.
Skipped where SciPy or matplotlib is missing."""
import importlib.util
import json
import os
import re
import shutil
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "bench"))
HAVE_LIBRARIES = all(importlib.util.find_spec(name) for name in ("scipy", "matplotlib"))
if HAVE_LIBRARIES:
    import matplotlib.figure

    from benchkit import build as build_module
    from benchkit import cli, plots, results_json, verdicts
    from benchkit.common import Stop
    from benchkit.records import Build, BuildStatus, Counter, Mismatch, Process, Rank, Run

ROUNDS = [100, 130, 90, 120, 100, 110, 95, 105, 125, 100, 115, 98]
ODD = "odd | one $\\z$"  # a pipe for the table, mathematics that matplotlib cannot read


def build(name, mins, status="ok", compiler="g++", flags="-O3", contended=(2,), mismatches=(), **extra):
    entry = Build(name, compiler, compiler_path="/usr/bin/" + compiler,
                  compiler_version="%s (Debian) 12.2.0" % compiler, flags=flags, effective_flags=flags + " -DNDEBUG",
                  target="x86-64 Linux", runner="native", banner="Autor: x,  kompilator: GCC 12.2.0",
                  compiler_text="GCC 12.2.0", status=BuildStatus(status), counts=[5] * 20,
                  mismatches=[Mismatch(*m) for m in mismatches], branchless=True, branchless_detail="one jump",
                  binary_bytes=40960,
                  processes=[Process(r, m, m + 4, m + 30, m + 1, 5.2, 10.1, 3, r in contended)
                             for r, m in enumerate(mins)])
    for key, value in extra.items():
        setattr(entry, key, value)
    return entry


def context(builds, **changes):
    entry = {"date": "2026-12-16", "time": "21:04:05", "cpu": "Test CPU", "command_line": ["compilers.py", "--size",
                                                                                          "256M"],
             "commit": "v1-2-gabc", "data": "build/compilers/data-256M/data.bin", "data_bytes": 256 << 20,
             "data_origin": {"generated": {"size": 256 << 20, "seed": 1, "mix": "uniform"}},
             "reference_counts": [5] * 20, "baseline": "g++ -O3", "budget_s": 240,
             "min_rounds": 8, "round_orders": [["g++ -O3", "g++ -O2"]] * len(ROUNDS), "order_seed": 42,
             "load_before": 0.3, "load_after": 0.45, "interrupted": False,
             "notes": ["Whole milliseconds are coarse below 20 ms."]}
    entry.update(changes)
    return Run(builds=builds, **entry)


def unescaped_pipes(line):
    return len(re.findall(r"(?<!\\)\|", line))


@unittest.skipUnless(HAVE_LIBRARIES, "SciPy or matplotlib is missing (Debian: python3-scipy python3-matplotlib)")
class ReportTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)
        self.out = os.path.join(self.folder, "report")

    def write(self, builds, **changes):
        run = context(builds, **changes)
        cli.judge(run)
        cli.write_report(self.out, run)
        with open(os.path.join(self.out, "table.md"), encoding="utf-8") as f:
            table = f.read()
        with open(os.path.join(self.out, "results.json"), encoding="utf-8") as f:
            document = json.load(f, parse_constant=lambda name: self.fail("%s in results.json" % name))
        return table, document

    def sample(self):
        return [build("g++ -O3", ROUNDS), build("g++ -O2", [round(t * 1.15) for t in ROUNDS], flags="-O2"),
                build("g++ -O3 #2", ROUNDS), build("g++ -Os", [t + (3 if r % 2 else -3) for r, t in enumerate(ROUNDS)],
                                                  flags="-Os"),
                build(ODD, ROUNDS, compiler="c|c", flags="-O3 -DX='a|b'", compiler_text="Odd | 1.0",
                      status="count mismatch", mismatches=[("<p>", 4, 5)], branchless=None),
                build("clang++ -O3", [], status="build failed", compiler="clang++", reason="a.cpp:1: error: x | y",
                      log="/w/clang/build.log", binary_bytes=None, branchless=None)]

    def test_table_rows_keep_their_columns_and_say_the_verdicts(self):
        table, _ = self.write(self.sample())
        rows = [line for line in table.splitlines() if line.startswith("| ")]
        header = rows[0]
        self.assertTrue(all(unescaped_pipes(row) == unescaped_pipes(header) for row in rows), rows)
        by_name = {row.split(" | ")[1]: row for row in rows[1:]}
        self.assertIn(ODD.replace("|", "\\|"), by_name)
        self.assertIn("15.0 % slower", by_name["g++ -O2"])
        self.assertRegex(by_name["g++ -O2"], r"^\| \d+–\d+ \| g\+\+ -O2 \|")
        self.assertIn("| 1 of %d |" % len(ROUNDS), by_name["g++ -O2"])
        self.assertIn("| no verdict: the counts differ |", by_name[ODD.replace("|", "\\|")])
        self.assertIn("| unknown |", by_name[ODD.replace("|", "\\|")])
        self.assertIn("build failed: a.cpp:1: error: x \\| y (log: /w/clang/build.log)", by_name["clang++ -O3"])
        self.assertNotIn("process(es)", table.splitlines()[0])
        self.assertIn("Same counter, compiler and flags built twice: g++ -O3 #2 against g++ -O3: no difference", table)
        self.assertIn("Contended processes", table)
        self.assertIn("0.30 before the runs, 0.45 after", table)
        self.assertIn("Whole milliseconds are coarse below 20 ms.", table)
        self.assertIn("Same counter, compiler and flags built twice: g++ -O3 #2 against g++ -O3: no difference (within", table)
        self.assertRegex(table, r"still open[^\n]*g\+\+ -Os")  # 3 ms either side: undecided in 8 rounds
        self.assertNotIn("not to be trusted", table)

    def test_an_open_pair_keeps_its_range_of_rounds_in_the_json(self):
        _, document = self.write(self.sample())
        still = [p for p in document["pairs"] if not p["decided"]]
        self.assertTrue(any(isinstance(p["rounds_needed"], list) for p in still), still)
        for pair in still:
            needed = pair["rounds_needed"]
            with self.subTest(pair["builds"]):
                self.assertTrue(needed is None or (len(needed) == 2 and isinstance(needed[0], int)
                                                   and (needed[1] is None or needed[0] <= needed[1])), needed)

    def test_table_is_sorted_by_median_time_and_ranks_are_intervals(self):
        mins = ROUNDS + [104, 97, 112, 99]
        orders = [["g++ -O3"]] * len(mins)
        builds = [build("g++ -O3", [m * 2 for m in mins], contended=()), build("simd g++ -O3", mins, contended=()),
                  build("simd g++ -O3 #2", [m + 1 for m in mins], contended=())]
        table, document = self.write(builds, round_orders=orders)
        rows = [line.split(" | ") for line in table.splitlines() if line.startswith("| ")][1:]
        self.assertEqual([(row[0][2:], row[1]) for row in rows],
                         [("1–2", "simd g++ -O3"), ("1–2", "simd g++ -O3 #2"), ("3–3", "g++ -O3")])
        self.assertIn("50.0 % faster", rows[0][11])  # the verdict against the baseline stays
        self.assertEqual([b["rank"] for b in document["builds"]],
                         [{"best": 3, "worst": 3}, {"best": 1, "worst": 2}, {"best": 1, "worst": 2}])
        self.assertIn("Rank: from 1 plus the number of builds decided faster to 3 minus", table)

    def test_processes_too_short_to_judge_are_not_judged(self):
        builds = [build("g++ -O3", ROUNDS, contended=()), build("g++ -O2", ROUNDS, flags="-O2", contended=())]
        for p in builds[0].processes + builds[1].processes[:3]:
            p.contended = None
        table, document = self.write(builds)
        self.assertIn("Contended processes (", table)
        self.assertIn("few): 0 of %d (%d not judged: shorter than 0.5 s)." % (2 * len(ROUNDS), len(ROUNDS) + 3), table)
        rows = {row.split(" | ")[1]: row for row in table.splitlines() if row.startswith("| ")}
        self.assertIn("| not judged |", rows["g++ -O3"])
        self.assertIn("| 0 of %d (3 not judged) |" % len(ROUNDS), rows["g++ -O2"])
        self.assertEqual(results_json.read(os.path.join(self.out, "results.json")).builds[0].processes[0].contended,
                         None)
        for p in builds[1].processes:
            p.contended = None
        shutil.rmtree(self.out)
        table, _ = self.write(builds)
        self.assertIn("few): not judged (every process took less than 0.5 s, too short to judge).", table)

    def test_wrong_counts_are_never_decided_verdicts(self):
        slower = [round(t * 1.2) for t in ROUNDS]
        cases = [("a build", [build("g++ -O3", ROUNDS), build("g++ -O2", slower, flags="-O2", status="count mismatch",
                                                               mismatches=[("<p>", 4, 5)])],
                  "Every verdict of a build that counts right is decided; g++ -O2 counted wrong"),
                 ("the baseline", [build("g++ -O3", ROUNDS, status="count mismatch", mismatches=[("<p>", 4, 5)]),
                                   build("g++ -O2", slower, flags="-O2")],
                  "The baseline g++ -O3 counted wrong: its times are not those of a correct build")]
        for name, builds, said in cases:
            with self.subTest(name):
                table, document = self.write(builds)
                shutil.rmtree(self.out)
                self.assertIn(said, table)
                self.assertNotIn("Every verdict is decided", table)
                row = next(line for line in table.splitlines() if line.startswith("| ") and "| g++ -O2 |" in line)
                self.assertIn("| no verdict: the", row)
                wrong = next(b for b in document["builds"] if b["status"] == "count mismatch")
                self.assertEqual((wrong["verdict"], wrong["ratio"], wrong["ci"], wrong["rank"]), (None,) * 4)

    def test_infinite_bounds_show_as_infinity(self):
        builds = [build("g++ -O3", [0] * 8, contended=()), build("g++ -O2", [3] * 8, flags="-O2", contended=())]
        table, _ = self.write(builds)
        row = next(line for line in table.splitlines() if "| g++ -O2 |" in line)
        self.assertIn("–∞)", row)
        self.assertNotIn("inf", row)
        self.assertNotIn("?", row)

    def test_the_legend_says_contended_rounds_are_not_used_even_where_every_round_had_one(self):
        labels = []
        original = plots.Line2D

        def line(*args, **kw):
            labels.append(kw.get("label"))
            return original(*args, **kw)
        every = set(range(len(ROUNDS)))
        cases = [("some contended", [build("g++ -O3", ROUNDS), build("g++ -O2", ROUNDS, flags="-O2")],
                  "round with a contended process (not used)"),
                 ("all contended", [build("g++ -O3", ROUNDS, contended=every),
                                    build("g++ -O2", ROUNDS, flags="-O2", contended=every)],
                  "round with a contended process (not used)")]
        for name, builds, label in cases:
            with self.subTest(name):
                labels.clear()
                with mock.patch.object(plots, "Line2D", side_effect=line):
                    self.write(builds)
                shutil.rmtree(self.out)
                self.assertIn(label, labels)

    def test_an_a_a_pair_apart_makes_the_run_untrusted(self):
        builds = [build("g++ -O3", ROUNDS), build("g++ -O3 #2", [round(t * 1.1) for t in ROUNDS])]
        table, document = self.write(builds)
        self.assertIn("An A/A pair is decided apart: this run's noise is larger than its intervals allow for, its "
                      "verdicts are not to be trusted", table)
        self.assertTrue(document["untrusted"])
        self.assertEqual(document["same_build_pairs"][0]["verdict"], "slower")

    def test_json_keeps_the_old_fields_and_adds_the_verdicts(self):
        builds = self.sample() + [build("zero", [0] * len(ROUNDS), flags="-O0")]
        builds[0].processes[5].min_ms = 0  # the zero build's ratio in that round is not finite
        _, document = self.write(builds)
        old_top = {"date", "cpu", "data", "data_bytes", "reference_counts", "processes", "load_before",
                   "load_after", "resolution", "same_build_pairs", "builds"}
        new_top = {"baseline", "command_line", "commit", "data_origin", "budget_s", "min_rounds", "round_orders",
                   "order_seed", "contended_processes", "interrupted"}
        self.assertLessEqual(old_top | new_top, set(document))
        self.assertEqual(document["baseline"], "g++ -O3")
        entry = {b["name"]: b for b in document["builds"]}
        old_build = {"name", "compiler", "compiler_path", "flags", "target", "runner", "banner", "compiler_text",
                     "status", "reason", "min_ms", "avg_ms", "max_ms", "last_ms", "counts", "branchless",
                     "branchless_detail", "binary_bytes", "median_min_ms", "median_avg_ms", "gbps", "ratio",
                     "within_noise", "mismatches"}
        new_build = {"ci", "verdict", "rounds_used", "contended", "processes", "compiler_version",
                     "effective_flags", "log", "counter", "rank"}
        self.assertLessEqual(old_build | new_build, set(entry["g++ -O2"]))
        self.assertEqual(entry["g++ -O2"]["verdict"], "slower")
        self.assertEqual(entry["g++ -O3"]["verdict"], "baseline")
        self.assertEqual(len(entry["g++ -O2"]["ci"]), 2)
        self.assertEqual(entry["g++ -O2"]["contended"], 1)
        first = entry["g++ -O2"]["processes"][0]
        self.assertLessEqual({"round", "min_ms", "avg_ms", "max_ms", "wall_s", "cpu_s", "contended"}, set(first))
        self.assertEqual(entry[ODD]["mismatches"], [{"tag": "<p>", "counted": 4, "expected": 5}])
        self.assertIsNone(entry["zero"]["ci"][1])  # infinite: written as null, not Infinity
        self.assertEqual(set(document["same_build_pairs"][0]), {"builds", "median_min_ms", "apart_percent", "ratio",
                                                                "ci", "verdict", "decided", "rounds_used",
                                                                "verdict_text", "within_noise"})

    def test_results_json_reads_back_as_written(self):
        builds = self.sample()
        builds[0].counter = Counter("counters/simd.cpp", "ab" * 32, "me", "3")
        builds[0].branchless, builds[0].branchless_checked = None, False  # a counter the check does not read
        _, document = self.write(builds)
        self.assertEqual(document["schema"], results_json.SCHEMA)
        run = results_json.read(os.path.join(self.out, "results.json"))
        self.assertEqual(run.schema, results_json.SCHEMA)
        self.assertEqual([(b.name, b.status) for b in run.builds], [(b.name, b.status) for b in builds])
        self.assertEqual([b.processes for b in run.builds], [b.processes for b in builds])
        self.assertEqual([b.verdict for b in run.builds], [b.verdict for b in builds])
        self.assertEqual(run.builds[4].mismatches, [Mismatch("<p>", 4, 5)])
        self.assertEqual([b.rank for b in run.builds], [b.rank for b in builds])
        self.assertEqual(run.builds[0].counter, Counter("counters/simd.cpp", "ab" * 32, "me", "3"))
        self.assertEqual((run.baseline, run.rounds, run.order_seed), ("g++ -O3", len(ROUNDS), 42))
        self.assertEqual([(b.branchless, b.branchless_checked) for b in run.builds][:2], [(None, False), (True, True)])

    def test_the_budget_sentence_says_when_the_minimum_went_past_the_budget(self):
        # The sample has 12 rounds and a budget of 240 s.
        added = "Rounds were added after the first %d until every verdict was decided or the budget of 240 s ended."
        cases = [(8, None, added % 8), (8, 250, added % 8),  # a last round longer than the one before it
                 (12, 240, added % 12),
                 (12, 300, "The minimum of 12 rounds went past the budget of 240 s: the 12 rounds took 300 s, and "
                           "no round was added."),
                 (14, 251.6, "The minimum of 14 rounds went past the budget of 240 s: the 12 rounds took 252 s, "
                             "and no round was added.")]  # stopped before the minimum was in
        for min_rounds, took, sentence in cases:
            with self.subTest(min_rounds=min_rounds, took=took):
                table, document = self.write(self.sample()[:2], min_rounds=min_rounds, rounds_time_s=took)
                self.assertIn("\n%s\n" % sentence, table)
                self.assertEqual(document["rounds_time_s"], took)
                self.assertEqual(results_json.read(os.path.join(self.out, "results.json")).rounds_time_s, took)
                shutil.rmtree(self.out)

    def test_the_writers_write_the_judgement_they_are_given(self):
        run = context(self.sample()[:2])
        cli.judge(run)
        run.open_verdicts, run.untrusted = ["g++ -O2"], True
        cli.write_report(self.out, run)
        with open(os.path.join(self.out, "table.md"), encoding="utf-8") as f:
            table = f.read()
        self.assertIn("Verdicts still open when the rounds ended: g++ -O2 (", table)
        self.assertIn("its verdicts are not to be trusted", table)
        read = results_json.read(os.path.join(self.out, "results.json"))
        self.assertEqual((read.open_verdicts, read.untrusted), (["g++ -O2"], True))

    def test_a_branchless_detail_of_an_older_file_still_says_the_check_did_not_apply(self):
        _, document = self.write(self.sample()[:2])
        entry = document["builds"][1]
        del entry["branchless_checked"]
        for detail, checked in ((build_module.NOT_THE_DEFAULT, False), ("one jump", True)):
            with self.subTest(detail=detail):
                entry.update(branchless=None, branchless_detail=detail)
                self.assertEqual(results_json.read_document(document).builds[1].branchless_checked, checked)

    def test_a_run_timed_in_nanoseconds_says_so_and_keeps_every_run(self):
        builds = [build("g++ -O3", [17] * 8, contended=()), build("g++ -O2", [17] * 8, flags="-O2", contended=())]
        for b, ns in zip(builds, (17200000, 17400000)):
            for p in b.processes:
                p.run_ns = [ns + p.round] + [ns + 900000] * 39
        table, document = self.write(builds)
        self.assertIn("one TagTime process (40 counts, timed in nanoseconds", table)
        self.assertNotIn("too coarse", table)
        self.assertNotIn("TagBench times in whole milliseconds", table)
        slower = next(b for b in document["builds"] if b["name"] == "g++ -O2")
        self.assertEqual(slower["verdict"], "slower")  # whole milliseconds could not tell 1.2 % at 17 ms
        self.assertEqual(slower["processes"][2]["run_ns"][:2], [17400002, 18300000])
        run = results_json.read(os.path.join(self.out, "results.json"))
        self.assertEqual(run.builds[1].processes[2].min_time_ms, 17.400002)

    def test_older_versions_ranks_read_as_intervals(self):
        _, document = self.write(self.sample()[:3])
        document = dict(document, schema=2)
        for entry, (rank, tied) in zip(document["builds"], ((3, []), (1, ["x", "y"]), (None, []))):
            entry.update(rank=rank, tied_with=tied)
        run = results_json.read_document(document)
        self.assertEqual([b.rank for b in run.builds], [Rank(3, 3), Rank(1, 3), None])
        for rank in ({"best": 1}, "2–4"):
            with self.subTest(rank=rank):
                document["schema"] = results_json.SCHEMA
                document["builds"][0]["rank"] = rank
                with self.assertRaisesRegex(results_json.SchemaError, "rank"):
                    results_json.read_document(document)

    def test_a_newer_or_malformed_schema_is_refused(self):
        _, document = self.write(self.sample()[:2])
        for schema, message in ((results_json.SCHEMA + 1, "newer than this script reads"), ("2", "not a version")):
            with self.subTest(schema=schema):
                with self.assertRaisesRegex(results_json.SchemaError, message):
                    results_json.read_document(dict(document, schema=schema))
        document["builds"][1]["verdict"] = "quicker"
        with self.assertRaisesRegex(results_json.SchemaError, "a verdict 'quicker'"):
            results_json.read_document(document)

    def test_an_interrupted_run_is_marked_partial(self):
        table, document = self.write(self.sample()[:2], interrupted=True)
        self.assertIn("(partial: the run was interrupted)", table.splitlines()[0])
        self.assertTrue(document["interrupted"])

    def test_nothing_is_left_when_writing_fails(self):
        blocker = os.path.join(self.folder, "a file")
        with open(blocker, "w"):
            pass
        cases = [("an --out below a file", os.path.join(blocker, "report"), None),
                 ("the plot fails", self.out, OSError(28, "No space left on device")),
                 ("interrupted while plotting", self.out, KeyboardInterrupt())]
        builds = self.sample()
        run = context(builds)
        verdicts.judge_run(run)
        for name, out, failure in cases:
            with self.subTest(name):
                with mock.patch.object(plots, "forest", side_effect=failure) if failure else mock.MagicMock():
                    with self.assertRaises(KeyboardInterrupt if isinstance(failure, KeyboardInterrupt) else Stop):
                        cli.write_report(out, run)
                self.assertEqual(sorted(os.listdir(self.folder)), ["a file"])

    def test_plot_rows_tell_builds_apart_and_show_failures(self):
        drawn = []
        original = matplotlib.figure.Figure.text
        builds = [build("g++ -O3", ROUNDS, contended=()), build("g++-12 -O3", ROUNDS, compiler="g++-12")]
        builds += self.sample()[3:]
        with mock.patch.object(matplotlib.figure.Figure, "text", autospec=True,
                               side_effect=lambda figure, *args, **kw: drawn.append(args[2]) or original(
                                   figure, *args, **kw)):
            with mock.patch("matplotlib.axes.Axes.set_yticklabels", autospec=True,
                            side_effect=lambda axis, labels, **kw: drawn.extend(labels)):
                self.write(builds)
        self.assertIn("rank 1–3: g++ -O3 (%d rounds)" % len(ROUNDS), drawn)
        self.assertIn("rank 1–3: g++-12 -O3 (%d rounds)" % (len(ROUNDS) - 1), drawn)
        self.assertIn("clang++ -O3", drawn)
        self.assertFalse(any("no build was timed" in text for text in drawn))

    def test_a_run_with_nothing_timed_plots_a_plain_message(self):
        drawn = []
        original = matplotlib.figure.Figure.text
        builds = [build("g++ -O3", [], status="run failed", reason="exit status 1"),
                  build("clang++ -O3", [], status="skipped", compiler="clang++", reason="not installed")]
        with mock.patch.object(matplotlib.figure.Figure, "text", autospec=True,
                               side_effect=lambda figure, *args, **kw: drawn.append(args[2]) or original(
                                   figure, *args, **kw)):
            table, document = self.write(builds)
        self.assertIn("no build was timed", drawn)
        self.assertTrue(os.path.getsize(os.path.join(self.out, "compilers.png")) > 0)
        self.assertEqual([b["status"] for b in document["builds"]], ["run failed", "skipped"])


if __name__ == "__main__":
    unittest.main()
