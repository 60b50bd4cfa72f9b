#!/usr/bin/env python3
"""Tests of bench/benchkit/watched.py: a program run as a user runs it
(what reaches a terminal it was not given, one CPU, the opens of a file in
its folder, SIGPIPE as a shell gives it, its own status), with shell
scripts for programs; and how check.py's verdicts of TagBench's runs take
a signal the check did not send. Not here: the suites' limits and the real
TagBench (check_counter_test.py)."""
import os
import shutil
import signal
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from benchkit import check, watched  # noqa: E402
from benchkit.watched import AsUser  # noqa: E402


@unittest.skipUnless(sys.platform.startswith("linux"), "needs Linux (pseudo-terminals, inotify, affinity)")
class AsUserTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="watched-test-")
        self.addCleanup(shutil.rmtree, self.folder)
        with open(os.path.join(self.folder, "data.bin"), "w") as data:
            data.write("<p>\r\n")

    def run_script(self, script, as_user, environment=None):
        path = os.path.join(self.folder, "program")
        with open(path, "w") as program:
            program.write("#!/bin/sh\n" + script + "\n")
        os.chmod(path, 0o755)
        return watched.run_child([path], environment or dict(os.environ), 60, cwd=self.folder, as_user=as_user)

    def test_what_the_program_does_beyond_its_output_is_seen(self):
        cases = [
            # (what it does, how it runs, what it prints, what reaches the terminal, opens of data.bin)
            ("writes to /dev/tty", "echo report; echo progress >/dev/tty", AsUser(watched="data.bin"), "report\n",
             "progress\n", 0),
            ("writes to standard error, a terminal", "echo report; echo progress >&2",
             AsUser(stderr_on_terminal=True), "report\n", "progress\n", None),
            ("opens data.bin twice", "cat data.bin >/dev/null; cat data.bin", AsUser(watched="data.bin"),
             "<p>\n", "", 2),
            ("keeps to its output", "echo report", AsUser(watched="data.bin"), "report\n", "", 0),
        ]
        for name, script, as_user, out, terminal, opens in cases:
            with self.subTest(name):
                ended = self.run_script(script, as_user)
                self.assertEqual((ended.status, ended.out, ended.terminal, ended.opens), (0, out, terminal, opens))

    def test_one_cpu_sigpipe_and_the_status_are_the_programs(self):
        ended = self.run_script("nproc; grep '^SigIgn' /proc/self/status; exit 7", AsUser(one_cpu=True))
        lines = ended.out.splitlines()
        self.assertEqual((ended.status, lines[0]), (7, "1"))
        ignored = int(lines[1].split()[1], 16)
        self.assertFalse(ignored & (1 << (signal.SIGPIPE - 1)), lines[1])
        ended = self.run_script("kill -TERM $$", AsUser())
        self.assertEqual(ended.status, -signal.SIGTERM)

    def test_a_program_that_fills_the_terminal_does_not_block(self):
        ended = self.run_script("head -c 1000000 /dev/zero | tr '\\0' x >/dev/tty; echo done", AsUser())
        self.assertEqual((ended.status, ended.out, len(ended.terminal)), (0, "done\n", 1000000))


class SignalVerdictTest(unittest.TestCase):
    """A run that a signal ended which the check did not send is the
    machine's, not the file's; a crash of its own is the file's."""

    def test_signals_from_outside_could_not_be_checked(self):
        kind = check.Kind("release-g++", {}, {}, {"toolchain": None}, "g++ -O3")
        cases = [(-signal.SIGTERM, "could not be checked", "was ended by SIGTERM, which the check did not send"),
                 (-signal.SIGHUP, "could not be checked", "was ended by SIGHUP, which the check did not send"),
                 (-signal.SIGKILL, "could not be checked", "was killed by SIGKILL, not by the check"),
                 (-signal.SIGSEGV, "refused", "crashed (SIGSEGV)")]
        for status, what, words in cases:
            with self.subTest(signal=signal.Signals(-status).name):
                result = check.report_verdict(watched.Ended(status, "", ""), "TagBench", kind, [], "a", "1")
                self.assertEqual(result.what, what, result.detail)
                self.assertIn(words, result.detail)


if __name__ == "__main__":
    unittest.main()
