#!/usr/bin/env python3
"""Tests of bench/compilers.py (the benchkit package) that need no second
compiler: the strict parse of TagBench's report, the command line, the plan
of builds, the size notes, the branchless check's answers, bad input, and
whole runs with fake compilers (failed builds and runs, a build that is
really slower, a second run on a locked work folder, signals). TagData comes
from $TAGDATA or build/release or build/test; tests that need it, or
matplotlib, or cmake, are skipped where it is missing."""
import contextlib
import fcntl
import io
import importlib.util
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from unittest import mock

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPT = os.path.join(ROOT, "bench", "compilers.py")
sys.path.insert(0, os.path.join(ROOT, "bench"))
if importlib.util.find_spec("scipy") is None:
    # Status 77: CTest's SKIP_RETURN_CODE for this test.
    print("skipped: the bench package needs SciPy (Debian: python3-scipy; run with /usr/bin/python3)")
    if __name__ == "__main__":
        sys.exit(77)
    raise unittest.SkipTest("the bench package needs SciPy")

from benchkit import build, children, cli, common, counters, data, discovery, executor, facts, folder, scheduler, wine  # noqa: E402
from benchkit.records import Build, BuildStatus, Counter, Process  # noqa: E402

TAGS = ["<body>", "<head>", "<html>", "<p>", "<table>", "<li>", "<ul>", "<div>", "<img>", "<td>",
        "<tr>", "<h1>", "<h2>", "<h3>", "<h4>", "<a>", "<em>", "<strong>", "<code>", "<pre>"]
GOOD = (["Autor: Lomix, verze 6,  kompilator: GCC 12.2.0", "Last time = [21]",
         "Min time = [20], Average time = [23], Max time = [85]"]
        + ["%s = %d" % (tag, 1000 + i) for i, tag in enumerate(TAGS)])

# TagTime's line for GOOD: its last, min and max runs within the rounding of
# GOOD's 21, 20 and 85 ms.
RUN_NS = [85000000] + [23000000] * 37 + [20400000, 21300000]
RUN_LINE = "Run times ns = [%s]" % ", ".join(map(str, RUN_NS))


def report(lines, end="\n"):
    return "".join(line + end for line in lines)


def find_tagdata():
    for path in (os.environ.get("TAGDATA"), os.path.join(ROOT, "build", "release", "TagData"),
                 os.path.join(ROOT, "build", "test", "TagData")):
        if path and os.access(path, os.X_OK):
            return os.path.abspath(path)
    return None


def can_build():
    return bool(find_tagdata() and importlib.util.find_spec("matplotlib") and importlib.util.find_spec("scipy")
                and shutil.which("cmake") and shutil.which("g++"))


def write_program(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)
    return path


class ReportParserTest(unittest.TestCase):
    def test_good_report_in_either_line_end(self):
        for end in ("\n", "\r\n"):
            with self.subTest(end=repr(end)):
                parsed = executor.parse_report(report(GOOD, end), end)
                self.assertEqual((parsed.author, parsed.version, parsed.compiler), ("Lomix", "6", "GCC 12.2.0"))
                self.assertEqual((parsed.last, parsed.min, parsed.avg, parsed.max), (21, 20, 23, 85))
                self.assertEqual(parsed.counts, list(range(1000, 1020)))

    def test_line_end_must_be_the_targets(self):
        for text, expected in ((report(GOOD, "\r\n"), "\n"), (report(GOOD, "\n"), "\r\n"),
                               (report(GOOD[:5], "\n") + report(GOOD[5:], "\r\n"), "\r\n")):
            with self.subTest(expected=repr(expected)):
                with self.assertRaisesRegex(executor.ReportError, "line end"):
                    executor.parse_report(text, expected)

    def test_malformed_reports_are_refused_naming_the_line(self):
        swapped = GOOD[:3] + [GOOD[4], GOOD[3]] + GOOD[5:]
        cases = [
            ("one space before kompilator", ["Autor: Lomix, verze 6, kompilator: GCC 12.2.0"] + GOOD[1:], "line 1"),
            ("no compiler text", ["Autor: Lomix, verze 6,  kompilator: "] + GOOD[1:], "line 1"),
            ("last time without brackets", GOOD[:1] + ["Last time = 21"] + GOOD[2:], "line 2"),
            ("no average", GOOD[:2] + ["Min time = [20], Max time = [85]"] + GOOD[3:], "line 3"),
            ("a negative min time", GOOD[:1] + ["Last time = [-5]", "Min time = [-5], Average time = [23], "
                                                "Max time = [85]"] + GOOD[3:], "line 2"),
            ("a max time of 25 days", GOOD[:2] + ["Min time = [20], Average time = [23], Max time = [2147483647]"]
             + GOOD[3:], "not a measurement"),
            ("tags out of list order", swapped, "line 4"),
            ("a count that is not a number", GOOD[:22] + ["<pre> = 12a"], "line 23"),
            ("a negative count", GOOD[:22] + ["<pre> = -1"], "line 23"),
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
                with self.assertRaisesRegex(executor.ReportError, message):
                    executor.parse_report(report(lines), "\n")

    def test_tagtime_report_gives_every_runs_nanoseconds_agreeing_with_its_milliseconds(self):
        parsed = executor.parse_report(report(GOOD + [RUN_LINE], "\r\n"), "\r\n", run_times=True)
        self.assertEqual((parsed.run_ns, parsed.counts), (RUN_NS, list(range(1000, 1020))))

        def line(times):
            return "Run times ns = [%s]" % ", ".join(map(str, times))
        cases = [("no run times line", GOOD, "23 lines, a TagTime report has 24"),
                 ("39 runs", GOOD + [line(RUN_NS[1:])], "39 run times, a process has 40"),
                 ("a negative time", GOOD + [line(RUN_NS[:-1] + [-21300000])], "line 24: expected Run times"),
                 ("milliseconds", GOOD + [line(RUN_NS).replace(" ns", " ms")], "line 24"),
                 ("min a millisecond off", GOOD + [line(RUN_NS[:-2] + [21400000, 21300000])],
                  "the min time is 20 ms, but its run took 21300000 ns"),
                 ("max just past the rounding", GOOD + [line([85500002] + RUN_NS[1:])], "the max time is 85 ms"),
                 ("last from another run", GOOD + [line(RUN_NS[:-1] + [23000000])], "the last time is 21 ms")]
        for name, lines, message in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(executor.ReportError, message):
                    executor.parse_report(report(lines), "\n", run_times=True)
        with self.assertRaisesRegex(executor.ReportError, "24 lines, a TagBench report has 23"):
            executor.parse_report(report(GOOD + [RUN_LINE]), "\n")

    def test_output_cut_off_before_its_line_end(self):
        with self.assertRaisesRegex(executor.ReportError, "does not end"):
            executor.parse_report(report(GOOD)[:-1], "\n")

    def test_binary_output_is_shown_escaped_and_short(self):
        garbage = "\x00\x1b[2J\x7f" + "x" * 500 + "\n"
        with self.assertRaises(executor.ReportError) as refused:
            executor.parse_report(garbage, "\n")
        message = str(refused.exception)
        self.assertNotIn("\x1b", message)
        self.assertIn("\\x1b[2J", message)
        self.assertLess(len(message), 300)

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


class CommandLineTest(unittest.TestCase):
    """Every option in its --name=value form and abbreviated, --flags too."""

    def test_accepted_forms(self):
        cases = [
            (["--flags=-O2"], {"flags": ["-O2"]}),
            (["--flags", "-O2", "--proc", "1"], {"flags": ["-O2"], "processes": 1}),
            (["--fl", "-O1", "-O3 -march=native", "--comp", "g++,clang++", "g++"],
             {"flags": ["-O1", "-O3 -march=native"], "compilers": ["g++", "clang++", "g++"]}),
            (["--compilers=g++,clang++", "--out=x"], {"compilers": ["g++", "clang++"], "out": "x"}),
            (["--flags", "--coverage", "-O2", "--budget=90s"], {"flags": ["--coverage", "-O2"], "budget_s": 90}),
            (["--flags=-O2", "--flags=-O3", "--bud", "10m"], {"flags": ["-O2", "-O3"], "budget_s": 600}),
            (["--budget", "1h30m", "--seed=7", "--basel", "g++ -O2"],
             {"budget_s": 5400, "seed": 7, "baseline": "g++ -O2", "flags": ["-O3"]}),
            (["--processes=3", "--si=16M"], {"processes": 3, "size": "16M", "budget_s": scheduler.DEFAULT_BUDGET_S,
                                             "settle": False}),
            (["--sett", "--flags", "-O2"], {"settle": True, "flags": ["-O2"], "equal_within": None}),
            (["--equal-within", "2.5", "--flags", "-O2"], {"equal_within": 0.025, "flags": ["-O2"]}),
        ]
        for argv, expected in cases:
            with self.subTest(argv=argv):
                args = cli.parse_args(argv)
                self.assertEqual({key: getattr(args, key) for key in expected}, expected)

    def test_refused_with_status_2(self):
        cases = [(["--flags"], "--flags needs"), (["--flags", "--size", "1K"], "--flags needs"),
                 (["--b", "1"], "ambiguous"), (["--budget", "10x"], "--budget"), (["--budget", "0s"], "longer than 0"),
                 (["--budget", ""], "--budget"), (["--processes", "0"], "--processes"),
                 (["--processes", "3", "--budget", "1m"], "not allowed"), (["--compilers", ","], "--compilers"),
                 (["--seed", "-1"], "--seed"), (["--size", "0"], "--size 0"), (["--size", "4G"], "below 4 GiB"),
                 (["--size", "12X"], "--size"), (["--size", "1M", "--data", "x"], "not allowed"),
                 (["--equal-within", "0"], "--equal-within"), (["--equal-within", "100"], "--equal-within"),
                 (["--equal-within", "nan"], "--equal-within"), (["--equal-within", "2%"], "--equal-within")]
        for argv, message in cases:
            with self.subTest(argv=argv):
                with self.assertRaises(common.Stop) as stopped:
                    cli.parse_args(argv)
                self.assertEqual(stopped.exception.status, 2)
                self.assertIn(message, str(stopped.exception))


class PlanTest(unittest.TestCase):
    def compiler(self, entry, path):
        return {"compiler": entry, "path": path, "version": "v", "target": "x86-64 Linux", "runner": "native",
                "skip": None}

    def test_names_and_folders_are_distinct_where_the_builds_are(self):
        gxx, other = self.compiler("g++-12", "/usr/bin/g++-12"), self.compiler("/opt/a/g++-12", "/opt/a/g++-12")
        default, simd = Counter("src/uLomixV6.cpp"), Counter("counters/simd.cpp")
        mine = Counter("/home/me/simd.cpp")
        cases = [([default], [gxx, gxx], ["-O3"], ["uLomixV6 g++-12 -O3", "uLomixV6 g++-12 -O3 #2"]),
                 ([default], [gxx], ["-O2", "-O2 ", ""],
                  ["uLomixV6 g++-12 -O2", "uLomixV6 g++-12 '-O2 '", "uLomixV6 g++-12 (no flags)"]),
                 ([default], [gxx, other], ["-O2"], ["uLomixV6 g++-12 -O2", "uLomixV6 /opt/a/g++-12 -O2"]),
                 ([default, simd, default], [gxx], ["-O3"],
                  ["uLomixV6 g++-12 -O3", "simd g++-12 -O3", "uLomixV6 g++-12 -O3 #2"]),
                 ([simd, mine], [gxx], ["-O3"], ["counters/simd.cpp g++-12 -O3", "/home/me/simd.cpp g++-12 -O3"])]
        for counter_files, compilers, flags, names in cases:
            with self.subTest(names=names):
                builds = discovery.plan_builds(counter_files, compilers, flags, "/w")
                self.assertEqual([b.name for b in builds], names)
                self.assertEqual(len({b.dir for b in builds}), len(builds))

    def test_a_flag_set_that_reads_like_a_repeat_is_refused(self):
        gxx = self.compiler("g++", "/usr/bin/g++")
        with self.assertRaises(common.Stop) as refused:
            discovery.plan_builds([Counter("src/uLomixV6.cpp")], [gxx, gxx], ["-O3", "-O3 #2"], "/w")
        self.assertEqual(refused.exception.status, 2)
        self.assertIn("share the name 'uLomixV6 g++ -O3 #2'", str(refused.exception))

    def test_baseline_is_a_build_of_the_run(self):
        builds = discovery.plan_builds([Counter("src/uLomixV6.cpp")], [self.compiler("g++", "/usr/bin/g++")],
                                       ["-O1", "-O3"], "/w")
        self.assertEqual(cli.choose_baseline(builds, None), "uLomixV6 g++ -O1")
        self.assertEqual(cli.choose_baseline(builds, "uLomixV6 g++ -O3"), "uLomixV6 g++ -O3")
        self.assertEqual(cli.choose_baseline(builds, "g++ -O3"), "uLomixV6 g++ -O3")  # as named before counters
        with self.assertRaisesRegex(common.Stop, "--baseline 'g\\+\\+ -O2' is not a build"):
            cli.choose_baseline(builds, "g++ -O2")

    def test_compilers_on_path_count_each_program_once(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        for name in ("g++-12", "clang++-15", "x86_64-w64-mingw32-g++-posix", "g++-9", "gcc", "g++-12.bak",
                     "clang++-x"):
            write_program(os.path.join(folder, name), "#!/bin/sh\n")
        os.symlink("g++-12", os.path.join(folder, "g++"))
        with open(os.path.join(folder, "g++-11"), "w") as f:  # not executable
            f.write("")
        with mock.patch.dict(os.environ, {"PATH": folder}):
            self.assertEqual(discovery.compilers_on_path(),
                             ["g++-9", "g++-12", "clang++-15", "x86_64-w64-mingw32-g++-posix"])


class CounterCheckTest(unittest.TestCase):
    """The check of --counters, with check_counter.py's lines given here (its
    own tests run the real suite)."""

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)
        self.good, self.bad = (os.path.join(self.folder, name) for name in ("good.cpp", "bad.cpp"))
        for path in (self.good, self.bad):
            with open(path, "w") as f:
                f.write("// a counter\n")
        self.lines = ("%s: ok (Autor Me, Myself, verze 2.1)\n%s: refused: seed case 3: <p> counted 2, reference 1\n"
                      % (self.good, self.bad))

    def plan(self):
        counter_list = counters.resolve([self.good, self.bad, self.good])
        gxx = {"compiler": "g++", "path": "/usr/bin/g++", "version": "v", "target": "x86-64 Linux",
               "runner": "native", "skip": None}
        return counter_list, discovery.plan_builds(counter_list, [gxx], ["-O2", "-O3"], self.folder)

    def test_a_refused_counters_builds_are_refused_with_its_fault_and_not_built(self):
        counter_list, builds = self.plan()
        with mock.patch.object(children, "run", return_value=(1, self.lines)) as checked:
            cli.check_counters(counter_list, builds, self.folder)
        command = checked.call_args[0][0]
        self.assertEqual(command[-2:], [self.good, self.bad])  # each file once
        # With the run's compiler and both flag sets, in the --work's check folder.
        self.assertEqual(command[2:-2], ["--work", os.path.join(self.folder, "check-counter"), "--compilers", "g++",
                                         "--flags=-O2", "--flags=-O3", "--"])
        self.assertEqual([(b.name, b.status, b.reason) for b in builds], [
            ("good g++ -O2", BuildStatus.PLANNED, None), ("good g++ -O3", BuildStatus.PLANNED, None),
            ("bad g++ -O2", BuildStatus.REFUSED, "seed case 3: <p> counted 2, reference 1"),
            ("bad g++ -O3", BuildStatus.REFUSED, "seed case 3: <p> counted 2, reference 1"),
            ("good g++ -O2 #2", BuildStatus.PLANNED, None), ("good g++ -O3 #2", BuildStatus.PLANNED, None)])
        self.assertEqual((builds[0].counter.author, builds[0].counter.version), ("Me, Myself", "2.1"))
        self.assertTrue(BuildStatus.REFUSED.failed)

    def test_check_only_prints_the_lines_and_says_whether_all_are_ok(self):
        args = cli.parse_args(["--check", "--counters", self.good, self.bad, "--work", self.folder])
        out = io.StringIO()
        with mock.patch.object(children, "run", return_value=(1, self.lines)), contextlib.redirect_stdout(out):
            self.assertEqual(cli.check_only(args), 1)
        self.assertEqual(out.getvalue(), self.lines)
        with mock.patch.object(children, "run", return_value=(0, self.lines.splitlines()[0] + "\n")):
            args.counters = [self.good]
            with contextlib.redirect_stdout(io.StringIO()):
                self.assertEqual(cli.check_only(args), 0)

    def test_a_check_that_cannot_be_made_ends_the_run_with_1(self):
        counter_list, builds = self.plan()
        said = "check_counter.py: cannot configure the asan build in /w: CMake Error\n"
        with mock.patch.object(children, "run", return_value=(1, said)):
            with self.assertRaisesRegex(common.Stop, "could not be checked: check_counter.py: cannot configure"):
                cli.check_counters(counter_list, builds, self.folder)

    def test_counter_files_are_refused_with_status_2(self):
        for name, message in ((os.path.join(self.folder, "none.cpp"), "no such file"),
                              (self.folder, "not a file"), (SCRIPT, "not a C++ source file")):
            with self.subTest(name=name):
                with self.assertRaisesRegex(common.Stop, re.escape("--counters %s: %s" % (name, message))):
                    counters.resolve([name])


class BuildOutputTest(unittest.TestCase):
    def test_first_error_line_of_a_failed_build(self):
        rejected_flag = ("-- Check for working CXX compiler: /w/fake-c++ - broken\n"
                         "CMake Error at /usr/share/cmake-3.25/Modules/CMakeTestCXXCompiler.cmake:63 (message):\n"
                         "  The C++ compiler\n\n    \"/w/fake-c++\"\n\n  is not able to compile a simple test "
                         "program.\n\n  It fails with the following output:\n\n    Change Dir: /w/CMakeScratch\n"
                         "    /usr/bin/gmake -f Makefile cmTC_1/fast\n"
                         "    fake-c++: error: unrecognized command-line option '-Obogus'\n"
                         "    gmake[1]: *** [CMakeFiles/cmTC_1.dir/build.make:78] Error 1\n")
        cmake = ("-- The CXX compiler identification is unknown\n"
                 "CMake Error at CMakeLists.txt:2 (project):\n"
                 "  The CMAKE_CXX_COMPILER:\n\n    /opt/cc\n\n  is not a full path to an existing compiler tool.\n\n"
                 "-- Configuring incomplete, errors occurred!\n")
        compile_error = ("[ 10%] Building CXX object x.o\n/src/a.cpp:3:1: error: 'foo' does not name a type\n"
                         "gmake[2]: *** [x.o] Error 1\n")
        for output, expected in ((rejected_flag, "fake-c++: error: unrecognized command-line option '-Obogus'"),
                                 (cmake, "CMake Error at CMakeLists.txt:2 (project): The CMAKE_CXX_COMPILER: "
                                         "/opt/cc is not a full path to an existing compiler tool."),
                                 (compile_error, "/src/a.cpp:3:1: error: 'foo' does not name a type"),
                                 ("linker gave up\n\n", "linker gave up")):
            with self.subTest(expected=expected):
                self.assertEqual(build.first_error(output), expected)

    def test_branchless_is_unknown_when_the_listing_cannot_be_read(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        loop = ("0000000000000000 <ScanRange(unsigned char const*, unsigned int, int*)>:\n"
                "   0:\tmov\n   4:\tjb     10 <x>\n   8:\tjne    0 <ScanRange>\n  10:\tjb     0 <ScanRange>\n")
        cases = [("prints nothing", "", None), ("crashes", "echo Traceback >&2; exit 1", None),
                 ("two jumps in the loop", "cat <<'EOF'\n%sEOF" % loop, False)]
        for name, body, expected in cases:
            with self.subTest(name):
                objdump = write_program(os.path.join(folder, "objdump"), "#!/bin/sh\n%s\n" % body)
                tagbench = os.path.join(folder, "TagBench")
                answer, detail = build.check_branchless(Build("x", "g++", objdump=objdump, exe=tagbench))
                self.assertIs(answer, expected, detail)

    def test_exit_statuses_in_words(self):
        for status, expected in ((-11, "killed by SIGSEGV"), (-9, "killed by SIGKILL"), (3, "exit status 3")):
            with self.subTest(status=status):
                self.assertEqual(children.exit_text(status), expected)


class WinePrefixTest(unittest.TestCase):
    def test_prefixes_of_ended_runs_are_swept(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        ended = subprocess.Popen(["true"])
        ended.wait()
        for name, pid in (("tagbench-wine-ended", ended.pid), ("tagbench-wine-running", os.getpid())):
            os.makedirs(os.path.join(folder, name, "wine"))
            with open(os.path.join(folder, name, wine.OWNER_FILE), "w") as f:
                f.write("%d\n" % pid)
        os.makedirs(os.path.join(folder, "other"))
        with mock.patch.object(wine.tempfile, "gettempdir", return_value=folder):
            wine.sweep_stale_prefixes()
        self.assertEqual(sorted(os.listdir(folder)), ["other", "tagbench-wine-running"])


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

    def test_contention_rule(self):
        def process(wall_s, cpu_s, avg_ms):
            return Process(0, avg_ms, avg_ms, wall_s=wall_s, cpu_s=cpu_s)
        # Measured at 256 MiB: alone (if two cores were free), under other
        # sessions' builds, and with a busy loop beside them.
        cases = [(process(6.9, 12.5, 147), 2, False), (process(7.16, 6.97, 147), 2, True),
                 (process(11.34, 6.93, 252), 2, True), (process(7.0, 6.8, 147), 1, False),
                 (process(0.3, 0.01, 5), 2, None)]  # too short to judge
        for p, threads, expected in cases:
            with self.subTest(process=p, threads=threads):
                self.assertIs(executor.is_contended(p, threads), expected)

    def test_contention_is_judged_by_the_threads_a_build_was_seen_to_use(self):
        def process(wall_s, cpu_s, avg_ms=147):
            return Process(0, avg_ms, avg_ms, wall_s=wall_s, cpu_s=cpu_s)
        # A counter on one thread: 6.9 s at a full core is not contended, at
        # 60 % of one it is; a two-thread build's process at one core is.
        cases = [([process(6.9, 6.8), process(7.0, 6.9)], [False, False]),
                 ([process(6.9, 6.8), process(11.0, 6.6)], [False, True]),
                 ([process(6.9, 12.5), process(7.16, 6.97)], [False, True])]
        for processes, expected in cases:
            with self.subTest(expected=expected):
                executor.judge_contention(processes, 2)
                self.assertEqual([p.contended for p in processes], expected)


class HostileInputTest(unittest.TestCase):
    """Programs that are not what they are given as, and stops at odd
    moments: one clear line each, no child left running."""

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)

    def program(self, name, body):
        return write_program(os.path.join(self.folder, name), "#!/bin/sh\n" + body + "\n")

    def test_programs_that_are_no_compiler_fail_their_builds_with_one_line(self):
        pid_file = os.path.join(self.folder, "pid")
        cases = [("/bin/true", "'/bin/true -dumpmachine' printed nothing: not a C++ compiler"),
                 (self.program("odd-c++", "echo 'garbage %s '"),
                  "-dumpmachine' printed 'garbage %s', not a target such as x86_64-linux-gnu"),
                 (self.program("hang-c++", "sleep 300 & echo $! > %s; wait" % pid_file),
                  "-dumpmachine' did not answer in 1 s (ended)")]
        for path, said in cases:
            with self.subTest(path=path):
                with mock.patch.object(discovery, "ASK_TIMEOUT_S", 1):
                    compiler = discovery.resolve_compiler(path)
                self.assertIn(said, compiler["fault"])
                [planned] = discovery.plan_builds([Counter("src/uLomixV6.cpp")], [compiler], ["-O3"], self.folder)
                self.assertEqual((planned.status, planned.reason), (BuildStatus.BUILD_FAILED, compiler["fault"]))
        with open(pid_file) as f:
            self.assertFalse(wine.alive(int(f.read())), "the hanging compiler's child still runs")

    def test_a_run_of_only_such_programs_ends_with_their_reasons(self):
        args = cli.parse_args(["--compilers", "/bin/true", "--work", self.folder, "--out",
                               os.path.join(self.folder, "out")])
        with self.assertRaisesRegex(common.Stop, r"no compiler left to build with \(/bin/true: '/bin/true "
                                                 r"-dumpmachine' printed nothing"):
            cli.prepare(args)

    def test_a_silent_step_says_what_it_waits_for(self):
        go_on = os.path.join(self.folder, "go-on")
        step = ["sh", "-c", "echo '-- Check for working CXX compiler: /w/slow-c++'; "
                            "while [ ! -e %s ]; do sleep 0.05; done" % go_on]
        said = []

        def log(line):
            said.append(line)
            open(go_on, "w").close()
        with mock.patch.object(build, "STILL_BUILDING_S", 0.2), mock.patch.object(build, "log", side_effect=log):
            status, _ = build.run_logged(step, os.path.join(self.folder, "configure.log"), dict(os.environ),
                                         "configuring uLomixV6 slow-c++ -O3")
        self.assertEqual(status, 0)
        self.assertTrue(said)
        self.assertRegex(said[0], r"^still configuring uLomixV6 slow-c\+\+ -O3 after \d+ s \(it is ended at 1800 "
                                  r"s\), at: -- Check for working CXX compiler: /w/slow-c\+\+ \(log: ")

    def test_a_full_disk_is_named_as_the_reason(self):
        output = ("-- Looking for pthread_create in pthread\nCMake Error at /usr/share/cmake-3.25/Modules/"
                  "FindPackageHandleStandardArgs.cmake:230 (message):\n  Could NOT find Threads (missing: "
                  "Threads_FOUND)\n")
        full = os.statvfs_result((4096, 4096, 1000, 0, 0, 10, 0, 0, 0, 255))
        with mock.patch.object(build.os, "statvfs", return_value=full):
            reason = build.failure_reason(output, "/w/b")
        self.assertTrue(reason.startswith("no space left on the disk of /w/b (CMake said: CMake Error"), reason)
        self.assertEqual(build.failure_reason(output, self.folder), build.first_error(output))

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

    def test_a_stop_during_the_settling_ends_it_at_once(self):
        with mock.patch.object(children, "_stop_signal", []), mock.patch.object(children, "_stopped",
                                                                              threading.Event()):
            children.stop(signal.SIGINT)
            with mock.patch.object(cli.os, "getloadavg", return_value=(3.0, 3.0, 3.0)), \
                    mock.patch.object(cli.time, "sleep", side_effect=AssertionError("slept through the stop")), \
                    contextlib.redirect_stderr(io.StringIO()):
                with self.assertRaises(common.Interrupted) as stopped:
                    cli.settle([])
        self.assertEqual(stopped.exception.number, signal.SIGINT)

    def test_a_second_signal_while_the_first_is_said_keeps_the_first_ones_status(self):
        sent = []

        def second_signal(line):
            if not sent:
                sent.append(signal.SIGTERM)
                cli.on_signal(signal.SIGTERM, None)
        with mock.patch.object(children, "_stop_signal", []), \
                mock.patch.object(children, "_stopped", threading.Event(), create=True), \
                mock.patch.object(cli, "log", side_effect=second_signal):
            cli.on_signal(signal.SIGINT, None)
            self.assertEqual(children.stopping(), signal.SIGINT)

    def test_reports_of_runs_started_in_the_same_second_both_stay(self):
        base = os.path.join(self.folder, "results", "compilers-120000")
        written = []
        for text in ("first", "second"):
            written.append(folder.write_files(base, {"table.md": folder.text_writer(text)}, new_folder=True))
        self.assertEqual(written, [base, base + "-2"])
        for path, text in zip(written, ("first", "second")):
            with open(os.path.join(path, "table.md")) as f:
                self.assertEqual(f.read(), text)


class ScriptTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)
        self.out = os.path.join(self.work, "out")
        self.bad = os.path.join(self.work, "bad.bin")
        with open(self.bad, "wb") as f:
            f.write(b"<body>\r\n<bogus>\r\n")

    def command(self, *args, out=None, work=None):
        return [sys.executable, SCRIPT, "--work", work or os.path.join(self.work, "w"), "--out", out or self.out,
                "--tagdata", find_tagdata() or "/nonexistent/TagData"] + list(args)

    def run_script(self, *args, out=None, work=None, timeout=600):
        return subprocess.run(self.command(*args, out=out, work=work), capture_output=True, text=True,
                              timeout=timeout)

    def assert_refused(self, result, status, message):
        self.assertEqual(result.returncode, status, result.stderr)
        self.assertIn(message, result.stderr)
        last = result.stderr.strip().splitlines()[-1]
        self.assertTrue(last.startswith("compilers.py: "), last)
        self.assertFalse(os.path.exists(self.out), "a refused run made its --out folder")

    def fake_compiler(self, name, tagbench):
        """A compiler that builds with g++ at -O0, but links a TagBench and
        a TagTime that are the shell script tagbench (which tells them apart
        by its name)."""
        body = os.path.join(self.work, name + ".tagbench")
        write_program(body, tagbench)
        return write_program(os.path.join(self.work, name),
                             '#!/bin/sh\nout=; prev=\nfor a in "$@"; do [ "$prev" = -o ] && out=$a; prev=$a; done\n'
                             'case "$out" in TagBench|*/TagBench|TagTime|*/TagTime) cp %s "$out"; exit 0;; esac\n'
                             'exec g++ "$@" -O0\n' % body)

    def printing(self, text, status=0, tagtime_text=None):
        """A TagBench that prints text, and a TagTime that prints it with
        RUN_LINE (or tagtime_text)."""
        path = os.path.join(self.work, "report-%d" % len(os.listdir(self.work)))
        with open(path, "w", newline="") as f:
            f.write(text)
        with open(path + ".tagtime", "w", newline="") as f:
            f.write(tagtime_text if tagtime_text is not None else text + (RUN_LINE + "\n" if status == 0 else ""))
        return '#!/bin/sh\ncase "$0" in *TagTime) cat %s.tagtime;; *) cat %s;; esac\nexit %d\n' % (path, path,
                                                                                                  status)

    def sleeping(self, seconds):
        """A TagBench whose min time is the time it really took: a sleep."""
        return ("#!/bin/sh\nstart=$(date +%%s%%N); sleep %s; ns=$(( $(date +%%s%%N) - start ))\n"
                "ms=$(( (ns + 500000) / 1000000 ))\n"
                "echo 'Autor: Lomix, verze 6,  kompilator: Fake'; echo \"Last time = [$ms]\"\n"
                "echo \"Min time = [$ms], Average time = [$ms], Max time = [$ms]\"\n"
                "%s check data.bin\n"
                'case "$0" in *TagTime) printf "Run times ns = [$ns"; for i in $(seq 39); do printf ", $ns"; done\n'
                '  echo "]";; esac\n' % (seconds, find_tagdata()))

    @unittest.skipUnless(find_tagdata(), "TagData is not built")
    def test_bad_input_exits_2_with_one_line_and_writes_nothing(self):
        empty = os.path.join(self.work, "empty.bin")
        open(empty, "w").close()
        huge = os.path.join(self.work, "huge.bin")
        with open(huge, "wb") as f:
            f.truncate(4 << 30)
        a_file = self.bad
        gxx = shutil.which("g++") or sys.executable
        cases = [(["--compilers", "clang-16"], "unknown compiler 'clang-16'"),
                 (["--compilers", "g++-999"], "g++-999 is not installed"),
                 (["--compilers", "/nonexistent/g++"], "no program at /nonexistent/g++"),
                 (["--compilers", gxx, "--baseline", "nope"], "--baseline 'nope' is not a build"),
                 (["--compilers", gxx, "--data", empty], "is empty"),
                 (["--compilers", gxx, "--data", huge], "below 4 GiB"),
                 (["--compilers", gxx, "--data", self.bad], "offset 9: unlisted tag name"),
                 (["--compilers", gxx, "--data", os.path.join(self.work, "none.bin")], "No such file"),
                 (["--compilers", gxx, "--data", self.work], "not a regular file"),
                 (["--compilers", gxx, "--size", "3"], "--size 3 is too small")]
        for args, message in cases:
            with self.subTest(args=args):
                result = self.run_script(*args)
                self.assert_refused(result, 2, message)
                said = [line for line in result.stderr.splitlines() if not line.startswith("writing ")]
                self.assertEqual(len(said), 1, result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.work, "w", "data-3")), "a failed generation left a folder")
        for work, message in ((a_file, "is not a folder"), (os.path.join(a_file, "sub"), "--work")):
            with self.subTest(work=work):
                self.assert_refused(self.run_script("--compilers", gxx, "--size", "1K", work=work), 2, message)

    def test_out_folders_are_never_written_over(self):
        taken = os.path.join(self.work, "taken")
        os.makedirs(taken)
        open(os.path.join(taken, "table.md"), "w").close()
        for out, message in ((taken, "already holds files"),
                             (os.path.join(self.bad, "sub"), "--out %s: %s is not a folder"
                              % (os.path.join(self.bad, "sub"), self.bad))):
            with self.subTest(out=out):
                result = self.run_script("--size", "1K", out=out)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(message, result.stderr)
        self.assertEqual(os.listdir(taken), ["table.md"])

    @unittest.skipUnless(can_build(), "needs TagData, matplotlib, SciPy, cmake and g++")
    def test_failed_builds_runs_and_counts_are_listed_and_end_with_status_1(self):
        broken = write_program(os.path.join(self.work, "broken-c++"),
                               "#!/bin/sh\necho 'broken-c++: error: this compiler is broken' >&2\nexit 1\n")
        wrong_counts = report(GOOD[:3] + ["%s = 7" % tag for tag in TAGS])
        fakes = [self.fake_compiler("wrong-counts-c++", self.printing(wrong_counts)),
                 self.fake_compiler("short-report-c++", self.printing(report(GOOD[:-1]))),
                 self.fake_compiler("failing-c++", self.printing("File open error: Cannot open file data.bin\n", 1)),
                 self.fake_compiler("crashing-c++", "#!/bin/sh\nkill -SEGV $$\n"),
                 self.fake_compiler("two-faced-c++", self.printing(wrong_counts,
                                                                   tagtime_text=report(GOOD + [RUN_LINE])))]
        result = self.run_script("--compilers", broken, *fakes, "--size", "1K", "--processes", "2")
        self.assertEqual(result.returncode, 1, result.stderr)
        with open(os.path.join(self.out, "results.json")) as f:
            document = json.load(f)
        builds = {b["name"]: b for b in document["builds"]}
        self.assertEqual({name: b["status"] for name, b in builds.items()},
                         {"uLomixV6 broken-c++ -O3": "build failed", "uLomixV6 wrong-counts-c++ -O3": "count mismatch",
                          "uLomixV6 short-report-c++ -O3": "run failed", "uLomixV6 failing-c++ -O3": "run failed",
                          "uLomixV6 crashing-c++ -O3": "run failed", "uLomixV6 two-faced-c++ -O3": "run failed"})
        self.assertEqual(builds["uLomixV6 two-faced-c++ -O3"]["reason"],
                         "TagBench's counts differ from TagTime's: <body> 7, TagTime 1000, <head> 7, TagTime 1001, "
                         "<html> 7, TagTime 1002")
        # It fails when asked for its target: never configured.
        self.assertEqual(builds["uLomixV6 broken-c++ -O3"]["reason"], "broken-c++: error: this compiler is broken")
        self.assertIn("build failed: uLomixV6 broken-c++ -O3: broken-c++: error: this compiler is broken",
                      result.stderr)
        self.assertIn("23 lines, a TagTime report has 24", builds["uLomixV6 short-report-c++ -O3"]["reason"])
        self.assertEqual(builds["uLomixV6 failing-c++ -O3"]["reason"],
                         "exit status 1: File open error: Cannot open file data.bin")
        self.assertTrue(builds["uLomixV6 crashing-c++ -O3"]["reason"].startswith("killed by SIGSEGV"))
        wrong = builds["uLomixV6 wrong-counts-c++ -O3"]
        self.assertEqual([p["min_ms"] for p in wrong["processes"]], [20, 20])
        expected = [m for m in zip(TAGS, [7] * 20, document["reference_counts"]) if m[1] != m[2]]
        self.assertTrue(expected)
        self.assertEqual([(m["tag"], m["counted"], m["expected"]) for m in wrong["mismatches"]], expected)
        self.assertIn("count mismatch: uLomixV6 wrong-counts-c++ -O3: %s 7, expected %d" % expected[0][::2], result.stderr)
        self.assertEqual(sorted(os.listdir(self.out)), ["compilers.png", "results.json", "table.md"])

    @unittest.skipUnless(can_build(), "needs TagData, matplotlib, SciPy, cmake and g++")
    def test_a_build_that_is_really_slower_is_judged_slower(self):
        fast = self.fake_compiler("fast-c++", self.sleeping("0.02"))
        slow = self.fake_compiler("slow-c++", self.sleeping("0.08"))
        result = self.run_script("--compilers", fast, slow, "--size", "1K", "--budget", "2m", "--seed", "1")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(self.out, "results.json")) as f:
            document = json.load(f)
        builds = {b["name"]: b for b in document["builds"]}
        self.assertEqual(document["baseline"], "uLomixV6 fast-c++ -O3")
        self.assertEqual(builds["uLomixV6 fast-c++ -O3"]["verdict"], "baseline")
        self.assertEqual(builds["uLomixV6 slow-c++ -O3"]["verdict"], "slower")
        self.assertGreater(builds["uLomixV6 slow-c++ -O3"]["ci"][0], 1)
        # Decided once the minimum of rounds is in (a round or two more on a
        # busy machine, whose sleeps are uneven): the budget is not used up.
        self.assertIn("every verdict is decided after %d rounds" % document["processes"], result.stderr)
        self.assertGreaterEqual(document["processes"], scheduler.MIN_ROUNDS)
        orders = document["round_orders"]
        self.assertEqual(len(orders), document["processes"])
        self.assertTrue(all(sorted(order) == ["uLomixV6 fast-c++ -O3", "uLomixV6 slow-c++ -O3"] for order in orders))
        self.assertGreater(len({tuple(order) for order in orders}), 1, "every round ran in the same order")
        self.assertEqual(document["order_seed"], 1)
        self.assertEqual(document["data_origin"]["generated"]["size"], 1024)
        self.assertIn("--budget", document["command_line"])
        self.assertIn("g++", builds["uLomixV6 slow-c++ -O3"]["compiler_version"])
        self.assertIn("-O3", builds["uLomixV6 slow-c++ -O3"]["effective_flags"])
        self.assertEqual(len(builds["uLomixV6 slow-c++ -O3"]["processes"]), document["processes"])

    def test_a_second_run_on_a_work_folder_in_use_exits_2(self):
        work = os.path.join(self.work, "w")
        os.makedirs(work)
        with open(os.path.join(work, ".lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            lock.write("12345\n")
            lock.flush()
            result = self.run_script("--compilers", shutil.which("g++") or sys.executable, "--size", "1K")
        self.assert_refused(result, 2, "--work %s is in use by another run (pid 12345)" % work)

    @unittest.skipUnless(can_build(), "needs TagData, matplotlib, SciPy, cmake and g++")
    def test_signals_stop_the_run_end_its_processes_and_keep_what_was_measured(self):
        marks = os.path.join(self.work, "marks")
        os.makedirs(marks)
        # Its TagTime hangs after the first round: it and the child it started write their pids first.
        hanging = ('#!/bin/sh\ncase "$0" in *TagTime)\n'
                   "if [ -e %s/ran ]; then sleep 300 & echo $! > %s/child; echo $$ > %s/hung; wait; fi\n"
                   "touch %s/ran;; esac\n%s" % (marks, marks, marks, marks,
                                                 self.sleeping("0.01")[len("#!/bin/sh\n"):]))
        fast = self.fake_compiler("fast-c++", self.sleeping("0.01"))
        hang = self.fake_compiler("hang-c++", hanging)
        # A compiler that hangs when it compiles, to stop the build phase.
        stuck = write_program(os.path.join(self.work, "stuck-c++"),
                              '#!/bin/sh\ncase "$*" in *-c*) echo $$ > %s/compiling; sleep 300;; esac\n'
                              'exec g++ "$@"\n' % marks)
        cases = [("runs", signal.SIGTERM, [fast, hang], "hung", 143, True),
                 ("builds", signal.SIGINT, [stuck, stuck, stuck], "compiling", 130, False),
                 ("runs", signal.SIGHUP, [fast, hang], "hung", 129, True)]
        for phase, number, compilers, mark, status, reported in cases:
            with self.subTest(phase=phase, signal=number.name):
                for name in os.listdir(marks):
                    os.remove(os.path.join(marks, name))
                out = os.path.join(self.work, "out-%s" % number.name)
                child = subprocess.Popen(self.command("--compilers", *compilers, "--size", "1K", "--processes",
                                                      "3", out=out), stderr=subprocess.PIPE, text=True)
                deadline = time.monotonic() + 300
                while not os.path.exists(os.path.join(marks, mark)) and time.monotonic() < deadline:
                    self.assertIsNone(child.poll(), child.stderr.read() if child.poll() is not None else "")
                    time.sleep(0.1)
                time.sleep(0.3)
                hung_pids = [int(open(os.path.join(marks, name)).read()) for name in os.listdir(marks)
                             if name in ("hung", "child", "compiling")]
                sent = time.monotonic()
                child.send_signal(number)
                _, errors = child.communicate(timeout=60)
                self.assertLess(time.monotonic() - sent, 15)
                self.assertEqual(child.returncode, status, errors)
                self.assertNotIn("Traceback", errors)
                for pid in hung_pids:
                    self.assertFalse(wine.alive(pid), "process %d still runs" % pid)
                self.assertTrue(hung_pids)
                if phase == "builds":
                    self.assertEqual(errors.count("building uLomixV6 stuck-c++"), 2,
                                     "a queued build started: " + errors)
                if reported:
                    with open(os.path.join(out, "results.json")) as f:
                        document = json.load(f)
                    self.assertTrue(document["interrupted"])
                    self.assertEqual(sum(len(b["processes"]) for b in document["builds"]), 2,
                                     "the first round's measurements are kept")
                    # The round that was stopped is not counted, nor are its processes.
                    self.assertEqual(document["processes"], 1)
                    self.assertEqual(len(document["round_orders"]), 1)
                    self.assertTrue(all(len(b["processes"]) <= 1 for b in document["builds"]))
                else:
                    self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
