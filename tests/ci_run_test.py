#!/usr/bin/env python3
"""Tests of .ci/run's cleaning up: whatever way a run ends (a usage error, a
failing leg, a SIGTERM while it runs), it leaves nothing in the temporary
folder. The legs run against stand-ins on PATH for git and dpkg-query, so
that nothing is built or installed."""
import os
import signal
import stat
import subprocess
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPT = os.path.join(ROOT, ".ci", "run")


class CiRunCleansUp(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.tmp = os.path.join(self.work.name, "tmp")
        self.bin = os.path.join(self.work.name, "bin")
        os.mkdir(self.tmp)
        os.mkdir(self.bin)
        # Every package counts as installed; git fails, so the format leg does.
        self.stand_in("dpkg-query", 'echo "install ok installed"')
        self.stand_in("git", "exit 3")

    def tearDown(self):
        self.work.cleanup()

    def stand_in(self, name, body):
        path = os.path.join(self.bin, name)
        with open(path, "w", encoding="utf-8") as script:
            script.write("#!/bin/sh\n" + body + "\n")
        os.chmod(path, stat.S_IRWXU)

    def run_ci(self, *legs):
        environment = dict(os.environ, TMPDIR=self.tmp, PATH=self.bin + os.pathsep + os.environ["PATH"])
        return subprocess.run(["bash", SCRIPT, *legs], env=environment, capture_output=True,
                              text=True, timeout=60, check=False)

    def test_each_end_leaves_nothing(self):
        # The stand-in sends SIGTERM to the shell that runs the leg.
        interrupting = 'kill -TERM "$PPID"; echo "install ok installed"'
        for name, legs, dpkg_query, status in (
            ("usage error", ["no-such-leg"], None, 2),
            ("failing leg", ["format"], None, 3),
            ("SIGTERM", ["format"], interrupting, 128 + signal.SIGTERM),
        ):
            with self.subTest(name):
                if dpkg_query:
                    self.stand_in("dpkg-query", dpkg_query)
                result = self.run_ci(*legs)
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                self.assertEqual(os.listdir(self.tmp), [])


if __name__ == "__main__":
    unittest.main()
