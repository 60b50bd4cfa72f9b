#!/usr/bin/env python3
"""Tests of bench/benchkit/executor.py: the strict parse of TagBench's and
TagTime's reports, which processes shared the processors with other work,
and a process that ends without a report, the machine's SIGKILL told from
the build's faults (with shell scripts for TagTime). Skipped where SciPy is
missing."""
import os
import shutil
import tempfile
import unittest
from unittest import mock

from kit_support import skip_without_scipy, write_program, GOOD, RUN_LINE, RUN_NS, report

skip_without_scipy(__name__)

from benchkit import executor  # noqa: E402
from benchkit.records import Build, Process  # noqa: E402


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


class ContentionTest(unittest.TestCase):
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

    def test_contention_is_judged_once_by_the_threads_a_build_was_seen_to_use_so_far(self):
        def process(wall_s, cpu_s, avg_ms=147):
            return Process(0, avg_ms, avg_ms, wall_s=wall_s, cpu_s=cpu_s)
        # A counter on one thread: 6.9 s at a full core is not contended, at
        # 60 % of one it is; a two-thread build's process at one core is.
        # The last case: a process at one core looks like a one-thread
        # build's until a later one shows two threads, and keeps its mark.
        cases = [([process(6.9, 6.8), process(7.0, 6.9)], [False, False]),
                 ([process(6.9, 6.8), process(11.0, 6.6)], [False, True]),
                 ([process(6.9, 12.5), process(7.16, 6.97)], [False, True]),
                 ([process(7.16, 6.97), process(6.9, 12.5), process(7.2, 7.0)], [False, False, True])]
        for processes, expected in cases:
            with self.subTest(expected=expected):
                for index, p in enumerate(processes):
                    executor.judge_contention(p, processes[:index], 2)
                self.assertEqual([p.contended for p in processes], expected)


class EndedWithoutReportTest(unittest.TestCase):
    def test_only_a_sigkill_the_run_did_not_send_is_the_machines(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        runner = executor.Executor(folder, dict(os.environ), [0] * 20, 1024)
        cases = [("kills itself", "kill -KILL $$", True, r"^killed by SIGKILL, not by compilers\.py\b"),
                 ("hangs", "exec sleep 30", False, r"^no report after 1 s: ended$"),
                 ("crashes", "kill -SEGV $$", False, r"^killed by SIGSEGV: no output$"),
                 # TagTime's check of its runs: counts kept from an earlier run.
                 ("ends with an error line", "echo 'Error: Run 3 of 40 counted <p> = 8, expected 7 (the buffer "
                  "with <p> at offset 10 made <a>)'; exit 1", False, r"^exit status 1: Error: Run 3 of 40 counted "
                  r"<p> = 8, expected 7 \(the buffer with <p> at offset 10 made <a>\)$")]
        for name, body, by_machine, reason in cases:
            with self.subTest(name):
                tagtime = write_program(os.path.join(folder, "TagTime-" + name.replace(" ", "-")),
                                        "#!/bin/sh\n%s\n" % body)
                with mock.patch.object(executor, "process_timeout", return_value=1):
                    failed = runner.execute(Build("uLomixV6 g++ -O3", "g++"), tagtime, "TagTime", 0)
                self.assertIsInstance(failed, executor.Failed)
                self.assertEqual(failed.by_machine, by_machine, failed.reason)
                self.assertRegex(failed.reason, reason)


if __name__ == "__main__":
    unittest.main()
