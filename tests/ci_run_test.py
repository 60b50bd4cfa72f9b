#!/usr/bin/env python3
"""Tests of .ci/run: whatever way a run ends (a usage error, a failing leg, a
SIGTERM while it runs), it leaves nothing in the temporary folder; its table
of legs is the README's; its Wine prefixes keep one persistent server from
the first leg that needs one to the end of the run. The legs run against
stand-ins on PATH for git and dpkg-query, and the Wine prefixes against
stand-ins for Wine's loader and server, so that nothing is built, installed
or run under Wine."""
import os
import re
import signal
import stat
import subprocess
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPT = os.path.join(ROOT, ".ci", "run")
WINE_SCRIPT = os.path.join(ROOT, ".ci", "wine.sh")
README = os.path.join(ROOT, "README.md")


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

    def test_the_readme_lists_the_legs_of_the_table_in_order(self):
        usage = self.run_ci("no-such-leg").stderr
        legs = re.fullmatch(r"usage: bash \.ci/run \[LEG\.\.\.\]; legs: (.*)\n", usage).group(1).split()
        with open(README, encoding="utf-8") as readme:
            section = readme.read().split("CI is `.ci/run`", 1)[1].split("\n\n", 2)[1]
        readme_legs = [leg for row in section.splitlines()[2:] for leg in re.findall(r"`([a-z0-9-]+)`", row.split("|")[1])]
        self.assertEqual(readme_legs, legs)
        self.assertIn("windows", legs)


# The stand-in server: -p makes the prefix's server persistent, -w then
# waits for it for ever (as Wine's does), -k ends it. The stand-in loader
# logs its arguments and whether its standard descriptors are all /dev/null.
FAKE_WINESERVER = """#!/bin/bash
echo "wineserver $* $WINEPREFIX" >>"$LOG"
case "$1" in
  -p) touch "$WINEPREFIX.persistent" ;;
  -w) while [ -e "$WINEPREFIX.persistent" ]; do sleep 0.1; done ;;
  -k) rm -f "$WINEPREFIX.persistent" ;;
esac
"""
FAKE_LOADER = """#!/bin/bash
descriptors=other
[ "$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 | sort -u)" = /dev/null ] && descriptors=null
mkdir -p "$WINEPREFIX"
echo "loader $* $WINEPREFIX $descriptors" >>"$LOG"
"""


class CiRunWinePrefixes(unittest.TestCase):
    def test_a_later_leg_reuses_the_prefix_and_the_end_stops_its_server(self):
        with tempfile.TemporaryDirectory() as work:
            log = os.path.join(work, "log")
            for name, body in (("wineserver", FAKE_WINESERVER), ("wine64", FAKE_LOADER)):
                with open(os.path.join(work, name), "w", encoding="utf-8") as script:
                    script.write(body)
                os.chmod(os.path.join(work, name), stat.S_IRWXU)
            # The windows leg, then the packages leg, then the run's end.
            steps = 'use_wine "$WORK" 64; use_wine "$WORK" 64; stop_wine'
            script = 'source "$1"; wineserver=$WORK/wineserver; wine_loaders[64]=$WORK/wine64; ' + steps
            result = subprocess.run(["bash", "-c", script, "bash", WINE_SCRIPT], input="", capture_output=True, text=True,
                                    timeout=30, check=False, env=dict(os.environ, WORK=work, LOG=log))
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(log, encoding="utf-8") as lines:
                calls = [line.split() for line in lines]
        prefix = os.path.join(work, "wine-64")
        self.assertEqual([call for call in calls if call[0] == "loader"],
                         [["loader", "wineboot", "-i", prefix, "null"]] + [["loader", "wineboot", prefix, "null"]] * 2)
        server_calls = [call[1] for call in calls if call[0] == "wineserver"]
        self.assertEqual(server_calls, ["-w", "-p", "-p", "-k", "-w"])
        self.assertFalse(os.path.exists(prefix + ".persistent"))


if __name__ == "__main__":
    unittest.main()
