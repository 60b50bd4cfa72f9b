#!/usr/bin/env python3
"""Tests of bench/benchkit/cli.py, the command line of bench/compilers.py:
every option in its accepted forms and the refused ones, the baseline and
its twin, the check of --counters before anything is built (with check_counter.py's
lines given here), a run left without compilers, stops while it
settles or says that it stops, and builds that the machine kept from an
answer (not checked, not built, not timed) with the run's own exit status.
Builds and times nothing. Skipped where SciPy is missing."""
import contextlib
import importlib.util
import io
import os
import shutil
import signal
import tempfile
import threading
import time
import unittest
from unittest import mock

from kit_support import TwoCounterFiles, skip_without_scipy

skip_without_scipy(__name__)

from benchkit import children, cli, common, counters, discovery, scheduler  # noqa: E402
from benchkit.records import Build, BuildStatus, Counter, Run  # noqa: E402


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
            (["--equal-within=20", "--budget", "90"], {"equal_within": 0.2, "budget_s": 90}),
            (["--budget", "1h30m15s"], {"budget_s": 5415}), (["--budget", "2m30s"], {"budget_s": 150}),
            (["--budget", "1h"], {"budget_s": 3600}), (["--budget", "1h30s"], {"budget_s": 3630}),
            # The twin where builds are timed: not with --no-twin, nor with --cost alone.
            ([], {"twin": True}), (["--no-tw"], {"twin": False}), (["--cost"], {"twin": False}),
            (["--cost", "--processes", "2"], {"twin": True}), (["--cost", "--budget", "1m"], {"twin": True}),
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
                 (["--equal-within", "nan"], "--equal-within"), (["--equal-within", "2%"], "--equal-within"),
                 # A margin so wide that builds several percent apart would be equal.
                 (["--equal-within", "20.5"], "at most 20, such as 2, not '20.5'"),
                 (["--equal-within", "99"], "not '99'"), (["--equal-within", "inf"], "not 'inf'"),
                 # A number after another without its unit, once read as seconds.
                 (["--budget", "1h30"], "1h30m or 1h30m15s, or a number of seconds such as 90"),
                 (["--budget", "1h30"], "not '1h30'"), (["--budget", "2m30"], "not '2m30'"),
                 (["--budget", "30m1h"], "not '30m1h'"), (["--budget", "1h 30m"], "not '1h 30m'")]
        for argv, message in cases:
            with self.subTest(argv=argv):
                with self.assertRaises(common.Stop) as stopped:
                    cli.parse_args(argv)
                self.assertEqual(stopped.exception.status, 2)
                self.assertIn(message, str(stopped.exception))
                self.assertNotIn("\n", str(stopped.exception))


class BaselineTest(unittest.TestCase):
    def compiler(self, entry, path):
        return {"compiler": entry, "path": path, "version": "v", "target": "x86-64 Linux", "runner": "native",
                "skip": None}

    def test_baseline_is_a_build_of_the_run(self):
        builds = discovery.plan_builds([Counter("src/uLomixV6.cpp")], [self.compiler("g++", "/usr/bin/g++")],
                                       ["-O1", "-O3"], "/w")
        self.assertEqual(cli.choose_baseline(builds, None), "uLomixV6 g++ -O1")
        self.assertEqual(cli.choose_baseline(builds, "uLomixV6 g++ -O3"), "uLomixV6 g++ -O3")
        self.assertEqual(cli.choose_baseline(builds, "g++ -O3"), "uLomixV6 g++ -O3")  # as named before counters
        with self.assertRaisesRegex(common.Stop, "--baseline 'g\\+\\+ -O2' is not a build"):
            cli.choose_baseline(builds, "g++ -O2")

    def test_a_baseline_without_times_falls_back_to_another_build_not_to_its_twin(self):
        builds = [Build("a", "g++", status=BuildStatus.BUILD_FAILED), Build("a #2", "g++", status=BuildStatus.BUILT),
                  Build("b", "g++", status=BuildStatus.BUILT)]
        notes = []
        self.assertEqual(cli.fallback_baseline(builds, "a", False, notes, twin="a #2"), "b")
        self.assertEqual(notes, ["The first build, a, has no times (build failed): the baseline is b."])
        self.assertEqual(cli.fallback_baseline(builds[:2], "a", False, [], twin="a #2"), "a")


class TwinTest(TwoCounterFiles, unittest.TestCase):
    """The baseline's twin, planned by cli.prepare with the compilers given
    here (g++-12 a second name of g++'s program)."""

    def setUp(self):
        super().setUp()
        program = os.path.join(self.folder, "g++")
        open(program, "w").close()
        os.symlink(program, os.path.join(self.folder, "g++-12"))
        with open(self.bad, "w") as f:
            f.write("// another counter\n")

    def resolved(self, entry):
        return {"compiler": entry, "path": os.path.join(self.folder, entry), "version": "v", "target": "x86-64 Linux",
                "runner": "native", "runner_cmd": [], "toolchain": None, "skip": None, "fault": None,
                "objdump": "objdump"}

    def prepare(self, *argv):
        args = cli.parse_args(["--work", self.folder, "--out", os.path.join(self.folder, "out")] + list(argv))
        with mock.patch.object(discovery, "resolve_compiler", side_effect=self.resolved), \
                contextlib.redirect_stderr(io.StringIO()):
            _, _, _, builds, baseline, twin = cli.prepare(args)
        return builds, baseline, twin

    def test_the_baseline_is_timed_twice_unless_a_build_repeats_it_or_no_twin_is_asked(self):
        x, y = "uLomixV6 g++ -O3", "uLomixV6 clang++ -O3"
        cases = [(["--compilers", "g++"], [x, x + " #2"], x, x + " #2"),
                 (["--compilers", "g++", "clang++", "--baseline", "clang++ -O3"], [x, y, y + " #2"], y, y + " #2"),
                 (["--compilers", "g++", "--no-twin"], [x], x, None),
                 (["--compilers", "g++", "g++"], [x, x + " #2"], x, None),
                 # Two names of one program are an A/A pair already.
                 (["--compilers", "g++", "g++-12"], [x, "uLomixV6 g++-12 -O3"], x, None)]
        for argv, names, baseline, added in cases:
            with self.subTest(argv=argv):
                builds, chosen, twin = self.prepare(*argv)
                self.assertEqual(([b.name for b in builds], chosen, twin), (names, baseline, added))
                self.assertEqual(len({b.dir for b in builds}), len(builds))

    def test_the_twin_is_never_the_baseline_and_takes_no_name_of_another_build(self):
        with self.assertRaisesRegex(common.Stop, "--baseline 'uLomixV6 g\\+\\+ -O3 #2' is not a build"):
            self.prepare("--compilers", "g++", "--baseline", "uLomixV6 g++ -O3 #2")
        with self.assertRaisesRegex(common.Stop, "share the name 'uLomixV6 g\\+\\+ -O3 #2'") as refused:
            self.prepare("--compilers", "g++", "--flags", "-O3", "-O3 #2")
        self.assertEqual(refused.exception.status, 2)
        builds, _, twin = self.prepare("--compilers", "g++", "--flags", "-O3", "-O3 #2", "--no-twin")
        self.assertEqual((len(builds), twin), (2, None))

    def test_the_check_refuses_the_twin_with_its_baseline_and_checks_the_file_once(self):
        builds, _, twin = self.prepare("--compilers", "g++", "--counters", self.bad, self.good)
        self.assertEqual(twin, "bad g++ -O3 #2")
        counter_list = counters.resolve([self.bad, self.good])
        with mock.patch.object(children, "run", return_value=(1, self.lines)) as checked:
            cli.check_counters(counter_list, builds, self.folder)
        self.assertEqual(checked.call_args[0][0][-2:], [self.bad, self.good])
        self.assertEqual([(b.name, b.status) for b in builds], [("bad g++ -O3", BuildStatus.REFUSED),
                                                                ("good g++ -O3", BuildStatus.PLANNED),
                                                                ("bad g++ -O3 #2", BuildStatus.REFUSED)])

    def test_a_check_alone_plans_no_twin(self):
        line = self.lines.splitlines()[0] + "\n"
        with mock.patch.object(children, "run", return_value=(0, line)), \
                mock.patch.object(cli, "add_twin", side_effect=AssertionError("a twin planned")), \
                contextlib.redirect_stdout(io.StringIO()) as printed:
            self.assertEqual(cli.main(["--check", "--counters", self.good, "--work", self.folder]), 0)
        self.assertEqual(printed.getvalue(), line)


class CounterCheckTest(TwoCounterFiles, unittest.TestCase):
    """The check of --counters, with check_counter.py's lines given here (its
own tests run the real suite)."""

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

    def test_a_check_that_cannot_be_made_ends_the_run_with_1_or_for_the_machine_3(self):
        counter_list, builds = self.plan()
        cases = [(1, "check_counter.py: cannot configure the asan build in /w: CMake Error\n", 1),
                 (3, "check_counter.py: could not go on: [Errno 28] No space left on device: '/w/asan'\n", 3)]
        for exit_status, said, status in cases:
            with self.subTest(said):
                with mock.patch.object(children, "run", return_value=(exit_status, said)):
                    with self.assertRaisesRegex(common.Stop, "could not be checked: " + said[:30]) as stopped:
                        cli.check_counters(counter_list, builds, self.folder)
                self.assertEqual(stopped.exception.status, status)


class MachineFaultsTest(TwoCounterFiles, unittest.TestCase):
    """What the machine kept from an answer, each with its own status (not a
    failure) and the run's own exit status."""

    def test_a_counter_that_could_not_be_checked_is_not_checked_nor_built(self):
        counter_list = counters.resolve([self.good, self.bad])
        gxx = {"compiler": "g++", "path": "/usr/bin/g++", "version": "v", "target": "x86-64 Linux",
               "runner": "native", "skip": None}
        builds = discovery.plan_builds(counter_list, [gxx], ["-O3"], self.folder)
        killed = ("killed by SIGKILL in the suite's start-up, not by the check: most likely the kernel ended it for "
                  "memory; free memory or use --jobs 1")
        lines = "%s: ok (Autor Me, verze 1)\n%s: could not be checked: %s\n" % (self.good, self.bad, killed)
        with mock.patch.object(children, "run", return_value=(3, lines)):
            cli.check_counters(counter_list, builds, self.folder)
        self.assertEqual([(b.status, b.reason) for b in builds],
                         [(BuildStatus.PLANNED, None), (BuildStatus.NOT_CHECKED, killed)])
        args = cli.parse_args(["--check", "--counters", self.good, self.bad, "--work", self.folder])
        for said, status in ((lines, 3), (lines + self.lines.splitlines()[1] + "\n", 1)):
            with self.subTest(status=status):
                with mock.patch.object(children, "run", return_value=(status, said)), \
                        contextlib.redirect_stdout(io.StringIO()):
                    self.assertEqual(cli.check_only(args), status)

    @unittest.skipUnless(importlib.util.find_spec("matplotlib"), "matplotlib is missing")
    def test_the_run_ends_with_its_own_status_unless_a_build_failed(self):
        from benchkit import results_json

        kept = [Build("good g++ -O3", "g++", status=BuildStatus.NOT_CHECKED, reason="the machine was too busy (9 s "
                                                                                    "of processor time in 1800 s)"),
                Build("good g++ -O2", "g++", status=BuildStatus.NOT_BUILT,
                      reason="no space left on device: /usr/bin/ld: final link failed: No space left on device"),
                Build("good g++ -O1", "g++", status=BuildStatus.NOT_TIMED,
                      reason="killed by SIGKILL, not by compilers.py: most likely the kernel ended it for memory")]
        refused = Build("bad g++ -O3", "g++", status=BuildStatus.REFUSED, reason="seed case 3: <p> counted 2")
        for builds, status in ((kept, 3), (kept + [refused], 1)):
            with self.subTest(status=status):
                out = os.path.join(self.folder, "out-%d" % status)
                run = Run("2026-12-18", "Test CPU", "data.bin", 1024, list(builds), baseline=kept[0].name)
                with contextlib.redirect_stderr(io.StringIO()):
                    self.assertEqual(cli.finish(out, True, run, time.monotonic()), status)
        read = results_json.read(os.path.join(self.folder, "out-3", "results.json"))
        self.assertEqual([(b.status, b.reason) for b in read.builds], [(b.status, b.reason) for b in kept])
        with open(os.path.join(self.folder, "out-3", "table.md"), encoding="utf-8") as table:
            text = table.read()
        for b in kept:
            self.assertIn("| %s: %s |" % (b.status.value, b.reason), text)


class StopsAndFaultsTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)

    def test_a_run_of_only_such_programs_ends_with_their_reasons(self):
        args = cli.parse_args(["--compilers", "/bin/true", "--work", self.folder, "--out",
                               os.path.join(self.folder, "out")])
        with self.assertRaisesRegex(common.Stop, r"no compiler left to build with \(/bin/true: '/bin/true "
                                                 r"-dumpmachine' printed nothing"):
            cli.prepare(args)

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


if __name__ == "__main__":
    unittest.main()
