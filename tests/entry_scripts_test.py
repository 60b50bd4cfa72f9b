#!/usr/bin/env python3
"""Tests of bench/'s entry scripts as a user starts them: --help lists every
option of the script's parser, an unknown option is one line naming it and
status 2, under Debian's Python, under a Python that lacks the modules a
script needs (a virtual environment, and the python3 first on PATH where
that is another one), where the script is run again under Debian's, and
where no Python at hand has them; and the choice of that Python. Does not
cover: each script's own options and refusals (its own tests do)."""
import importlib
import importlib.util
import os
import re
import runpy
import shutil
import subprocess
import sys
import tempfile
import types
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH = os.path.join(ROOT, "bench")
sys.path.insert(0, BENCH)

from benchkit import common  # noqa: E402

SYSTEM = common.SYSTEM_PYTHON
# Each script and the module that holds its parser (None: the script itself).
SCRIPTS = (("compilers.py", "benchkit.cli"), ("compare.py", "benchkit.compare"),
           ("check_counter.py", "benchkit.check"), ("report.py", None), ("check_branchless.py", None))


def load_script(name):
    """bench/NAME as a module: its __main__ part does not run."""
    return types.SimpleNamespace(**runpy.run_path(os.path.join(BENCH, name), run_name="script_" + name[:-3]))


def parser_options(script, parser_module):
    """Every option string of the script's parser, None where this Python
    cannot import the parser's module."""
    try:
        module = importlib.import_module(parser_module) if parser_module else script
    except ImportError:
        return None
    return [name for action in module.make_parser()._actions for name in action.option_strings]


def lacking(command, modules):
    """(the program, those of modules it lacks) of the Python that command
    (a list) runs."""
    probe = ("import importlib.util, sys\n"
             "print(' '.join([sys.executable] + [m for m in sys.argv[1:] if not importlib.util.find_spec(m)]))")
    found = subprocess.run(command + ["-c", probe] + list(modules), capture_output=True, text=True,
                           check=True).stdout.split()
    return found[0], found[1:]


def run(command, name, *arguments, env=None):
    return subprocess.run(command + [os.path.join(BENCH, name)] + list(arguments), capture_output=True, text=True,
                          timeout=120, stdin=subprocess.DEVNULL,
                          env=dict(env or os.environ, PYTHONDONTWRITEBYTECODE="1"))


@unittest.skipUnless(os.access(SYSTEM, os.X_OK), "needs %s" % SYSTEM)
@unittest.skipUnless(all(importlib.util.find_spec(name) for name in common.DEBIAN_PACKAGES),
                     "the parsers need numpy and matplotlib (Debian: %s)" % " ".join(common.DEBIAN_PACKAGES.values()))
class EntryScriptTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="entry-scripts-")
        venv = os.path.join(cls.folder, "venv")
        made = subprocess.run([SYSTEM, "-m", "venv", "--without-pip", venv], capture_output=True)
        cls.venv = os.path.join(venv, "bin", "python3") if made.returncode == 0 else None
        first = shutil.which("python3")
        cls.path_python = first if first and os.path.realpath(first) != os.path.realpath(SYSTEM) else None
        cls.scripts = [(name, load_script(name), parser) for name, parser in SCRIPTS]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def pythons(self):
        """(label, command) of each Python to start the scripts with."""
        found = [("Debian's", [SYSTEM]), ("Debian's without its packages", [SYSTEM, "-S"])]
        found += [("a virtual environment", [self.venv])] if self.venv else []
        found += [("python3 on PATH", [self.path_python])] if self.path_python else []
        return found

    def test_help_and_an_unknown_option_under_each_python(self):
        for name, script, parser_module in self.scripts:
            options = parser_options(script, parser_module)
            self.assertIsNotNone(options, "%s: its parser cannot be imported under %s" % (name, sys.executable))
            self.assertIn("--help", options)
            for label, command in self.pythons():
                with self.subTest(script=name, python=label):
                    program, missing = lacking(command, script.NEEDS)
                    # Debian's own Python is the one to run again under; with -S it is that program.
                    rerun = bool(missing) and program != SYSTEM and not lacking([SYSTEM], script.NEEDS)[1]
                    shown = run(command, name, "--help")
                    refused = run(command, name, "--bogus")
                    misused = run(command, name, "--help=x")
                    if missing and not rerun:
                        for result in (shown, refused, misused):
                            self.assertEqual((result.returncode, result.stdout), (2, ""))
                            self.assert_missing_line(name, result.stderr, missing)
                        continue
                    note = ["%s: note: python3 (%s) lacks %s; running under %s"
                            % (name, program, " and ".join(missing), SYSTEM)] if rerun else []
                    self.assertEqual((shown.returncode, shown.stderr.splitlines()), (0, note), shown.stderr)
                    for option in options:
                        self.assertRegex(shown.stdout, r"(^|[\s,\[])%s\b" % re.escape(option))
                    self.assertEqual((refused.returncode, refused.stdout), (2, ""))
                    self.assertEqual(refused.stderr.splitlines(),
                                     note + ["%s: unknown option --bogus; try --help" % name])
                    self.assertEqual((misused.returncode, misused.stdout), (2, ""))
                    self.assertRegex(misused.stderr, r"\A%s%s: [^\n]*--help[^\n]*; try --help\n\Z"
                                     % (re.escape(note[0] + "\n") if note else "", re.escape(name)))

    def test_help_into_a_closed_pipe_ends_quietly(self):
        for name, _, _ in self.scripts:
            with self.subTest(script=name):
                reader, writer = os.pipe()
                os.close(reader)
                try:
                    result = subprocess.run([SYSTEM, os.path.join(BENCH, name), "--help"], stdout=writer,
                                            stderr=subprocess.PIPE, text=True, timeout=120,
                                            stdin=subprocess.DEVNULL)
                finally:
                    os.close(writer)
                self.assertEqual((result.returncode, result.stderr), (141, ""))

    def test_counts_below_one_are_refused_before_anything_else(self):
        for name, option in (("check_counter.py", "--jobs"), ("compilers.py", "--processes")):
            for arguments in ([option, "0"], [option, "-1"], [option + "=-3"]):
                with self.subTest(arguments=arguments):
                    result = run([SYSTEM], name, *arguments)
                    self.assertEqual((result.returncode, result.stdout, result.stderr),
                                     (2, "", "%s: %s must be 1 or more\n" % (name, option)))

    def assert_missing_line(self, name, stderr, missing):
        lines = stderr.splitlines()
        self.assertEqual(len(lines), 1, stderr)
        self.assertTrue(lines[0].startswith("%s: %s missing for " % (name, " and ".join(missing))), stderr)
        for module in missing:
            self.assertIn(common.DEBIAN_PACKAGES[module], lines[0])

    def test_a_script_run_again_is_not_run_again(self):
        if not self.venv:
            self.skipTest("no virtual environment could be made")
        env = dict(os.environ, **{common.RERUN: "/somewhere/python3"})
        result = run([self.venv], "compare.py", "--help", env=env)
        self.assertEqual((result.returncode, result.stdout), (2, ""))
        self.assert_missing_line("compare.py", result.stderr, ["numpy", "matplotlib"])

    def test_the_arguments_and_status_pass_to_the_python_run_again(self):
        if not self.venv:
            self.skipTest("no virtual environment could be made")
        old = os.path.join(self.folder, "old")
        result = run([self.venv], "compare.py", old, "--different-data", old)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(len(result.stderr.splitlines()), 2, result.stderr)
        self.assertRegex(result.stderr.splitlines()[1], r"^compare\.py: .*old")


@unittest.skipUnless(os.access(SYSTEM, os.X_OK), "needs %s" % SYSTEM)
class PythonChoiceTest(unittest.TestCase):
    """common.python_with: the Python a script is run again under."""

    def test_candidates(self):
        folder = tempfile.mkdtemp(prefix="python-choice-")
        self.addCleanup(shutil.rmtree, folder)
        failing, without = os.path.join(folder, "failing"), os.path.join(folder, "without")
        for path, body in ((failing, "exit 1"), (without, 'exec %s -S "$@"' % SYSTEM)):
            with open(path, "w") as program:
                program.write("#!/bin/sh\n%s\n" % body)
            os.chmod(path, 0o755)
        current, none = os.path.join(folder, "current"), os.path.join(folder, "none")
        cases = [
            ("past one that is missing or fails", ["os"], current, [none, failing, SYSTEM], SYSTEM),
            ("not this Python itself", ["os"], SYSTEM, [SYSTEM, failing], None),
            ("not one that lacks them", ["no_such_module_here"], current, [SYSTEM], None),
            ("none", ["os"], current, [], None),
        ]
        _, system_lacks = lacking([SYSTEM], ["numpy"])
        if not system_lacks:
            cases.append(("past one that lacks them", ["os", "numpy"], current, [without, SYSTEM], SYSTEM))
        for label, modules, here, candidates, expected in cases:
            with self.subTest(label):
                self.assertEqual(common.python_with(modules, here, candidates), expected)


if __name__ == "__main__":
    unittest.main()
