#!/usr/bin/env python3
"""Tests of bench/compilers.py that need no second compiler: the strict parse
of TagBench's report, the rules of the table (ranking, "within noise", the
resolution note), and the exit statuses of bad input. TagData comes from
$TAGDATA or build/release or build/test; tests that need it, or matplotlib,
or cmake, are skipped where it is missing."""
import importlib.util
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPT = os.path.join(ROOT, "bench", "compilers.py")
module_location = importlib.util.spec_from_file_location("compilers", SCRIPT)
compilers = importlib.util.module_from_spec(module_location)
module_location.loader.exec_module(compilers)

TAGS = ["<body>", "<head>", "<html>", "<p>", "<table>", "<li>", "<ul>", "<div>", "<img>", "<td>",
        "<tr>", "<h1>", "<h2>", "<h3>", "<h4>", "<a>", "<em>", "<strong>", "<code>", "<pre>"]
GOOD = (["Autor: Lomix, verze 6,  kompilator: GCC 12.2.0", "Last time = [21]",
         "Min time = [20], Average time = [23], Max time = [85]"]
        + ["%s = %d" % (tag, 1000 + i) for i, tag in enumerate(TAGS)])


def report(lines, end="\n"):
    return "".join(line + end for line in lines)


def find_tagdata():
    for path in (os.environ.get("TAGDATA"), os.path.join(ROOT, "build", "release", "TagData"),
                 os.path.join(ROOT, "build", "test", "TagData")):
        if path and os.access(path, os.X_OK):
            return path
    return None


def has_matplotlib():
    return importlib.util.find_spec("matplotlib") is not None


class ReportParserTest(unittest.TestCase):
    def test_good_report_in_either_line_end(self):
        for end in ("\n", "\r\n"):
            with self.subTest(end=repr(end)):
                parsed = compilers.parse_report(report(GOOD, end), end)
                self.assertEqual(parsed["compiler"], "GCC 12.2.0")
                self.assertEqual((parsed["last"], parsed["min"], parsed["avg"], parsed["max"]), (21, 20, 23, 85))
                self.assertEqual(parsed["counts"], list(range(1000, 1020)))

    def test_line_end_must_be_the_targets(self):
        for text, expected in ((report(GOOD, "\r\n"), "\n"), (report(GOOD, "\n"), "\r\n"),
                               (report(GOOD[:5], "\n") + report(GOOD[5:], "\r\n"), "\r\n")):
            with self.subTest(expected=repr(expected)):
                with self.assertRaisesRegex(compilers.ReportError, "line end"):
                    compilers.parse_report(text, expected)

    def test_malformed_reports_are_refused_naming_the_line(self):
        swapped = GOOD[:3] + [GOOD[4], GOOD[3]] + GOOD[5:]
        cases = [
            ("one space before kompilator", ["Autor: Lomix, verze 6, kompilator: GCC 12.2.0"] + GOOD[1:], "line 1"),
            ("no compiler text", ["Autor: Lomix, verze 6,  kompilator: "] + GOOD[1:], "line 1"),
            ("last time without brackets", GOOD[:1] + ["Last time = 21"] + GOOD[2:], "line 2"),
            ("no average", GOOD[:2] + ["Min time = [20], Max time = [85]"] + GOOD[3:], "line 3"),
            ("tags out of list order", swapped, "line 4"),
            ("a count that is not a number", GOOD[:22] + ["<pre> = 12a"], "line 23"),
            ("a blank line", GOOD[:3] + [""] + GOOD[3:-1], "line 4"),
            ("a tag line missing", GOOD[:-1], "22 lines"),
            ("a line after the last tag", GOOD + ["<pre> = 1"], "24 lines"),
            ("an error instead of a report", ["File open error: Cannot open file data.bin"], "1 lines"),
            ("min above the average", GOOD[:2] + ["Min time = [30], Average time = [23], Max time = [85]"]
             + GOOD[3:], "out of order"),
            ("last above the max", GOOD[:1] + ["Last time = [90]"] + GOOD[2:], "out of order"),
        ]
        for name, lines, message in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(compilers.ReportError, message):
                    compilers.parse_report(report(lines), "\n")

    def test_output_cut_off_before_its_line_end(self):
        with self.assertRaisesRegex(compilers.ReportError, "does not end"):
            compilers.parse_report(report(GOOD)[:-1], "\n")


def timed_build(name, mins, avgs=None, status="ok"):
    return {"name": name, "status": status, "min_ms": mins, "avg_ms": avgs or [m + 3 for m in mins],
            "mismatches": []}


class RulesTest(unittest.TestCase):
    def test_within_noise_is_an_overlap_of_ranges(self):
        for a, b, expected in (((100, 105), (104, 110), True), ((104, 110), (100, 105), True),
                               ((100, 104), (104, 110), True), ((100, 103), (104, 110), False),
                               ((111, 112), (104, 110), False), ((100, 120), (104, 110), True)):
            with self.subTest(a=a, b=b):
                self.assertEqual(compilers.overlaps(a, b), expected)

    def test_resolution_note_below_20_ms_names_a_size_for_100_ms(self):
        mib = 1 << 20
        for size, ms, expected in ((64 * mib, 20, None), (256 * mib, 105, None),
                                   (64 * mib, 19, "--size 340M gives about 100 ms"),
                                   (64 * mib, 12.5, "--size 510M gives about 100 ms"),
                                   (1 * mib, 0, "About 100 ms needs --size 200M or more"),
                                   (64 * mib, 1, "Even --size 4095M"), (0, 0, "empty")):
            with self.subTest(size=size, ms=ms):
                note = compilers.resolution_note(size, ms)
                if expected is None:
                    self.assertIsNone(note)
                else:
                    self.assertIn(expected, note)

    def test_ranking_ratio_and_noise_against_the_fastest_ok_build(self):
        builds = [timed_build("slow", [106, 107, 108]), timed_build("close", [103, 105, 110]),
                  {"name": "absent", "status": "skipped", "min_ms": [], "avg_ms": [], "mismatches": []},
                  timed_build("wrong but fast", [90, 90, 91], status="count mismatch"),
                  timed_build("fast", [100, 102, 104])]
        ranked = compilers.summarize(builds, 100 * 10 ** 6)
        self.assertEqual([b["name"] for b in ranked], ["fast", "close", "slow", "wrong but fast", "absent"])
        fast, close, slow = ranked[:3]
        self.assertTrue(fast["fastest"])
        self.assertAlmostEqual(fast["gbps"], 100 / 102)
        self.assertAlmostEqual(close["ratio"], 105 / 102)
        self.assertEqual((close["within_noise"], slow["within_noise"]), (True, False))
        self.assertNotIn("fastest", ranked[3])

    def test_same_compiler_and_flags_twice_are_compared_as_a_pair(self):
        builds = [dict(timed_build("g++-12 -O3 #2", [104, 106, 109]), compiler="g++-12", flags="-O3"),
                  dict(timed_build("g++-12 -O3", [100, 101, 103]), compiler="g++-12", flags="-O3"),
                  dict(timed_build("g++-12 -O2", [90, 91, 92]), compiler="g++-12", flags="-O2"),
                  dict(timed_build("g++-12 -O2 #2", [92, 93, 95]), compiler="g++-12", flags="-O2"),
                  dict(timed_build("clang++ -O3", [101, 101, 101]), compiler="clang++", flags="-O3")]
        pairs = compilers.same_build_pairs(compilers.summarize(builds, 1))
        self.assertEqual([(p["builds"], p["within_noise"]) for p in pairs],
                         [(["g++-12 -O2", "g++-12 -O2 #2"], True), (["g++-12 -O3", "g++-12 -O3 #2"], False)])
        self.assertAlmostEqual(pairs[1]["apart_percent"], 100 * (106 - 101) / 101)

    def test_count_mismatches_name_the_tags(self):
        reference = list(range(20))
        counts = list(range(20))
        counts[3], counts[19] = 30, 0
        self.assertEqual(compilers.count_mismatches(counts, reference), [("<p>", 30, 3), ("<pre>", 0, 19)])
        self.assertEqual(compilers.count_mismatches(reference, reference), [])

    def test_first_error_line_of_a_failed_build(self):
        cmake = ("-- The CXX compiler identification is unknown\n"
                 "CMake Error at CMakeLists.txt:2 (project):\n"
                 "  The CMAKE_CXX_COMPILER:\n\n    /opt/cc\n\n  is not a full path to an existing compiler tool.\n\n"
                 "-- Configuring incomplete, errors occurred!\n")
        compile_error = ("[ 10%] Building CXX object x.o\n/src/a.cpp:3:1: error: 'foo' does not name a type\n"
                         "gmake[2]: *** [x.o] Error 1\n")
        for output, expected in ((cmake, "CMake Error at CMakeLists.txt:2 (project): The CMAKE_CXX_COMPILER: "
                                         "/opt/cc is not a full path to an existing compiler tool."),
                                 (compile_error, "/src/a.cpp:3:1: error: 'foo' does not name a type"),
                                 ("linker gave up\n\n", "linker gave up")):
            with self.subTest(expected=expected):
                self.assertEqual(compilers.first_error(output), expected)

    def test_flag_sets_may_start_with_a_dash(self):
        args = compilers.parse_args(["--flags", "-O2", "-O3 -march=native", "--processes", "3",
                                     "--compilers", "g++-12,clang++", "g++-12"])
        self.assertEqual(args.flags, ["-O2", "-O3 -march=native"])
        self.assertEqual(args.processes, 3)
        self.assertEqual(args.compilers, ["g++-12", "clang++", "g++-12"])

    def test_compilers_on_path_count_each_program_once(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        for name in ("g++-12", "clang++-15", "x86_64-w64-mingw32-g++-posix", "g++-9", "gcc", "g++-12.bak",
                     "clang++-x"):
            with open(os.path.join(folder, name), "w") as f:
                f.write("#!/bin/sh\n")
            os.chmod(os.path.join(folder, name), 0o755)
        os.symlink("g++-12", os.path.join(folder, "g++"))
        with open(os.path.join(folder, "g++-11"), "w") as f:  # not executable
            f.write("")
        with mock.patch.dict(os.environ, {"PATH": folder}):
            self.assertEqual(compilers.compilers_on_path(),
                             ["g++-9", "g++-12", "clang++-15", "x86_64-w64-mingw32-g++-posix"])

    def test_a_compiler_listed_twice_gets_two_builds(self):
        compiler = {"compiler": "g++-12", "path": "/usr/bin/g++-12", "target": "x86-64 Linux", "runner": "native",
                    "skip": None}
        builds = compilers.plan_builds([compiler, compiler], ["-O3"], "/w")
        self.assertEqual([b["name"] for b in builds], ["g++-12 -O3", "g++-12 -O3 #2"])
        self.assertEqual(len({b["dir"] for b in builds}), 2)


class ReportFilesTest(unittest.TestCase):
    def test_a_failed_plot_leaves_no_report_file(self):
        out = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, out)
        build = dict(timed_build("g++-12 -O3", [100]), compiler="g++-12", flags="-O3", target="x86-64 Linux",
                     runner="native", compiler_text="GCC 12.2.0", branchless=True, binary_bytes=4096, counts=[0] * 20)
        context = {"cpu": "cpu", "date": "2026-01-01", "processes": 1, "data": "d", "data_bytes": 1 << 20,
                   "reference": [0] * 20, "load_before": 0.0, "load_after": 0.0}
        with mock.patch.object(compilers, "write_plot", side_effect=OSError("disk full")):
            with self.assertRaises(compilers.Stop) as stopped:
                compilers.write_report(out, compilers.summarize([build], 1 << 20), context)
        self.assertEqual(stopped.exception.status, 1)
        self.assertEqual(os.listdir(out), [])


class BadInputTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)
        self.out = os.path.join(self.work, "out")
        self.bad = os.path.join(self.work, "bad.bin")
        with open(self.bad, "wb") as f:
            f.write(b"<body>\r\n<bogus>\r\n")

    def run_script(self, *args, out=None):
        command = [sys.executable, SCRIPT, "--work", self.work, "--out", out or self.out] + list(args)
        return subprocess.run(command, capture_output=True, text=True, timeout=300)

    def assert_refused(self, result, status, message):
        self.assertEqual(result.returncode, status, result.stderr)
        self.assertIn(message, result.stderr)
        last = result.stderr.strip().splitlines()[-1]
        self.assertTrue(last.startswith("compilers.py: "), last)
        self.assertFalse(os.path.exists(self.out), "a refused run made its --out folder")

    def test_usage_errors_exit_2_before_anything_is_built(self):
        cases = [(["--processes", "0"], "--processes"), (["--processes", "-1"], "--processes"),
                 (["--size", "12X"], "--size"), (["--size", "4G"], "below 4 GiB"),
                 (["--size", "1M", "--data", self.bad], "not allowed"), (["--flags"], "--flags"),
                 (["--compilers", "clang-16"], "unknown compiler 'clang-16'"),
                 (["--compilers", "/nonexistent/g++"], "no program at /nonexistent/g++"),
                 (["--tagdata", "/nonexistent/TagData", "--compilers", sys.executable], "--tagdata")]
        for args, message in cases:
            with self.subTest(args=args):
                result = self.run_script(*args)
                self.assert_refused(result, 2, message)
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)

    def test_unwritable_out_folder_exits_2(self):
        result = self.run_script("--size", "1K", out=os.path.join(self.bad, "sub", "deeper"))
        self.assert_refused(result, 2, "--out %s: %s is not a folder" % (os.path.join(self.bad, "sub", "deeper"),
                                                                         self.bad))

    def test_only_missing_compilers_exit_1(self):
        result = self.run_script("--compilers", "g++-999", "clang++-999", "--size", "1K")
        self.assert_refused(result, 1, "no compiler left")
        self.assertIn("skipped g++-999 -O3: not installed", result.stderr)

    @unittest.skipUnless(find_tagdata(), "TagData is not built")
    def test_unusable_data_exits_2_with_tagdatas_message(self):
        for data, message in ((self.bad, "offset 9: unlisted tag name"),
                              (os.path.join(self.work, "none.bin"), "No such file"),
                              (self.work, "not a regular file")):
            with self.subTest(data=data):
                result = self.run_script("--data", data, "--tagdata", find_tagdata(), "--compilers",
                                         shutil.which("g++") or sys.executable)
                self.assert_refused(result, 2, message)

    def fake_compiler(self, name, report_text, status):
        """A compiler that builds with g++ at -O0, but links a TagBench that
        prints report_text and exits with status."""
        report_path = os.path.join(self.work, name + ".report")
        with open(report_path, "w", newline="") as f:
            f.write(report_text)
        path = os.path.join(self.work, name)
        with open(path, "w") as f:
            f.write('#!/bin/sh\nout=; prev=\nfor a in "$@"; do [ "$prev" = -o ] && out=$a; prev=$a; done\n'
                    'case "$out" in TagBench|*/TagBench)\n'
                    '  printf \'#!/bin/sh\\ncat %s\\nexit %d\\n\' > "$out"; chmod +x "$out"; exit 0;;\nesac\n'
                    'exec g++ "$@" -O0\n' % (report_path, status))
        os.chmod(path, 0o755)
        return path

    @unittest.skipUnless(find_tagdata() and has_matplotlib() and shutil.which("cmake") and shutil.which("g++"),
                         "needs TagData, matplotlib, cmake and g++")
    def test_failed_builds_runs_and_counts_are_listed_and_end_with_status_1(self):
        broken = os.path.join(self.work, "broken-c++")
        with open(broken, "w") as f:
            f.write("#!/bin/sh\necho 'broken-c++: error: this compiler is broken' >&2\nexit 1\n")
        os.chmod(broken, 0o755)
        wrong_counts = report(GOOD[:3] + ["%s = 7" % tag for tag in TAGS])
        fakes = [self.fake_compiler("wrong-counts-c++", wrong_counts, 0),
                 self.fake_compiler("short-report-c++", report(GOOD[:-1]), 0),
                 self.fake_compiler("failing-c++", "File open error: Cannot open file data.bin\n", 1)]
        result = self.run_script("--compilers", broken, *fakes, "--size", "1K", "--processes", "2",
                                 "--tagdata", find_tagdata())
        self.assertEqual(result.returncode, 1, result.stderr)
        with open(os.path.join(self.out, "results.json")) as f:
            document = json.load(f)
        builds = {b["name"]: b for b in document["builds"]}
        self.assertEqual({name: b["status"] for name, b in builds.items()},
                         {"broken-c++ -O3": "build failed", "wrong-counts-c++ -O3": "count mismatch",
                          "short-report-c++ -O3": "run failed", "failing-c++ -O3": "run failed"})
        self.assertIn("CMake Error", builds["broken-c++ -O3"]["reason"])
        self.assertIn("22 lines", builds["short-report-c++ -O3"]["reason"])
        self.assertEqual(builds["failing-c++ -O3"]["reason"],
                         "exit status 1: File open error: Cannot open file data.bin")
        self.assertIn("its output:\n" + report(GOOD[:-1]).strip(), result.stderr)
        wrong = builds["wrong-counts-c++ -O3"]
        self.assertEqual(wrong["min_ms"], [20, 20])
        expected = [m for m in zip(TAGS, [7] * 20, document["reference_counts"]) if m[1] != m[2]]
        self.assertTrue(expected)
        self.assertEqual([(m["tag"], m["counted"], m["expected"]) for m in wrong["mismatches"]], expected)
        self.assertIn("count mismatch: wrong-counts-c++ -O3: %s 7, expected %d" % expected[0][::2], result.stderr)
        self.assertEqual(sorted(os.listdir(self.out)), ["compilers.png", "results.json", "table.md"])

if __name__ == "__main__":
    unittest.main()
