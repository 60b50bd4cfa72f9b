#!/usr/bin/env python3
"""Tests of bench/check_counter.py: the faulty counters of
tests/faulty_counters (one fault each) refused, each naming its fault, in
the build that sees it (AddressSanitizer's, ThreadSanitizer's or the
release build's, the last one with the largest sizes and the real TagBench
run); those that only 64-bit Windows shows, through compilers.py --check
with the MinGW-w64 compiler under Wine; the default counter
accepted among them, each file's line in the order given; every counter
of counters/ accepted in one run, memchr.cpp as a copy from a relative
path with a space (with the default among the faulty ones, CI's check of
the shipped counters);
files that do not compile or link refused with the compiler's or linker's
line; usage errors; a check folder given as --work used, not nested; a
run stopped by SIGINT or SIGTERM; and what the machine does to a check (a
SIGKILL the check did not send, a suite starved of processor time, a full
disk) said as such, not as the counter's fault. The faulty counters go through one run,
in the check folder of the shipped ones, so that each build is configured
and its libraries built once. Not here: the counter suite's cases themselves
(tests/CounterSuite.cpp, tests/CounterSizes.cpp), which the faulty
counters only show to be able to fail. Skipped where cmake or a C++
compiler is missing."""
import glob
import importlib.util
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import mock

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from benchkit import check as kit_check  # noqa: E402
from benchkit import facts  # noqa: E402

SCRIPT = os.path.join(ROOT, "bench", "check_counter.py")
COMPILERS = os.path.join(ROOT, "bench", "compilers.py")
FAULTY = os.path.join(ROOT, "tests", "faulty_counters")
TIME_LIMIT_S = 8  # the suites' watchdog: a hang costs this much
RELEASE = r"release-g\+\+ build: "
MINGW64 = "x86_64-w64-mingw32-g++-posix"

COUNT_FAULT = re.compile(r": (<\w+>) counted (-?\d+), reference (\d+)$")

# What each faulty counter's refusal must say, beyond "refused: ".
SANITIZER_FAULTS = {
    "reads_past.cpp": r"^reads past the range: AddressSanitizer: (heap-buffer-overflow|unknown-crash) on address "
                      r"0x[0-9a-f]+ in ",
    "reads_before.cpp": r"^reads before the range: AddressSanitizer: heap-buffer-overflow on address 0x[0-9a-f]+ in ",
    "writes_past_results.cpp": r"^writes past results: AddressSanitizer: heap-buffer-overflow on address 0x[0-9a-f]+ "
                               r"in ",
    "empty_crash.cpp": r"^AddressSanitizer: SEGV on unknown address 0x[0-9a-f]+ in .*empty range",
    "race_shared.cpp": r"^ThreadSanitizer: data race in ",
    "hang_unlisted.cpp": r"^does not end within %d s on malformed " % TIME_LIMIT_S,
    "thread_at_mib.cpp": r"^crashed \(SIGABRT\) in records of 1048576 bytes \(2\^20\)$",
}
# Faults beyond the counts, each seen in its own way.
CONTRACT_FAULTS = {
    "writes_tables.cpp": r"^the tag tables changed \(AdvanceTable\[\d+\] is -1, was 0\) after InitCounter$",
    "prints.cpp": r"^TagBench built with it \(release-g\+\+ build\) on \S+ wrote 6\d lines, not 23 "
                  r"\(such as 'counting \d+ bytes'\)$",
    "quadratic_closing.cpp": "^" + RELEASE + r"too slow on \d+ closing <div> records, then an opening one",
}
# Faults of what a call leaves behind or how it spends its time, and count
# faults that only their case shows, each with the case that shows it.
STATE_FAULTS = {
    "range_sentinel.cpp": r"^large stream of 16 copies of \d+ bytes and \d+ more, html tag mix \(seeds 3 and 4\): "
                          r"CountTags wrote to its range \(byte \d+ was 0x[0-9a-f]{2}, became 0x3c\)$",
    "rounding_mode.cpp": r"^empty range as a zero-size block: the process is not as found after the call: "
                         r"the rounding mode toward zero, where it was to nearest$",
    # Had the check been started with SIGINT ignored, the suite's own handler.
    "ignores_sigint.cpp": r"^empty range as a zero-size block: the process is not as found after the call: "
                          r"SIGINT ignored, where it (was the default|had a handler)$",
    "thread_fails_twice.cpp": "^" + RELEASE + r"records of 65543 bytes \(seed 65543\) with thread creation failing: "
                              r"<\w+> counted \d+, reference \d+$",
    # A wake-up lost in a race: which calls wait varies from run to run.
    "lost_wakeup.cpp": "^" + RELEASE + r"waits 1\d\d ms on .+ with \d+ ms of processor time, where the plain "
                       r"reference takes about \d+ ms \(re-runs: ",
    "memoised.cpp": r"^repeated calls on one block of 300000 bytes, <\w+> made <\w+> at offset \d+, call \d+ of the "
                    r"same size in a row: <\w+> counted \d+, reference \d+$",
}
# Count faults: more counted than the reference's, or fewer (and where).
COUNTS_TOO_HIGH = {
    "closing_counted.cpp": None, "end_rule.cpp": None, "kept_counts.cpp": None,
    "crlf_key_bits.cpp": r"^uniform tag mix, CR LF, 0 % closing: \d+ bytes of records, .*\(seed \d+\): <html> counted ",
    "opening_only_start.cpp": r"^uniform tag mix, CR LF, 50 % closing after \d+ bytes of opening records only: ",
}
COUNTS_TOO_LOW = {
    "rare_tags_chunks.cpp": r"^70001 <body> records in a row, then as many closing ones \(CR LF\): ",
    "run_tally.cpp": r"^70001 <body> records in a row, then as many closing ones \(CR LF\): ",
    "last_dropped.cpp": None, "split_loses.cpp": None, "narrow_counts.cpp": r"^large stream ",
    "window_tallies.cpp": r"^70000 <p> records in a row",
    "mib_chunks.cpp": r"^records of \d+ bytes \(2\^\d+\): ",
    "split_at_2mib.cpp": r"^records of 2097152 bytes \(2\^21\): ",
    # Ranges of the shared block, which say what the cases before wrote.
    "float_tallies.cpp": "^" + RELEASE + r"records of \d+ bytes \(2\^\d+\), its first \d+ bytes written by the cases "
                         r"before: <\w+> counted 16777216, ",
    "int_positions.cpp": "^" + RELEASE + r"records of 2147483648 bytes \(2\^31\), its first \d+ bytes written by the "
                         r"cases before: <\w+> counted 0, ",
    "assert_count.cpp": "^" + RELEASE + r".*: <\w+> counted 0, ",
}
BUILD_ERRORS = {
    "does_not_compile.cpp": r"does_not_compile\.cpp:\d+:\d+: error: ",
    "lacks_init.cpp": r"undefined reference to .InitCounter\(\)",
}
# Refused only by a 64-bit Windows build (checked in WindowsTest).
WINDOWS_FAULTS = {
    "windows_long_mask.cpp": r"^release-x86_64-w64-mingw32-g\+\+-posix build: .*: <\w+> counted \d+, reference \d+$",
    # Under Wine the overflow comes in the suite or, where Wine's stack lets
    # the suite pass, in TagBench.
    "windows_stack_tallies.cpp": r"^(release-x86_64-w64-mingw32-g\+\+-posix build: the suite|TagBench built with it "
                                 r"\(release-x86_64-w64-mingw32-g\+\+-posix build\) on \S+) ended with status 253 "
                                 r"\(0xC00000FD: a stack overflow\)",
}


def can_build():
    return shutil.which("cmake") and any(shutil.which(name) for name in ("c++", "g++", "clang++"))


def check(files, work, cwd=ROOT, timeout=1800, time_limit_s=TIME_LIMIT_S):
    """The check's run; time_limit_s None: the suites' own watchdog limit."""
    environment = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    environment.pop("TAGBENCH_COUNTER_TIME_LIMIT", None)
    if time_limit_s is not None:
        environment["TAGBENCH_COUNTER_TIME_LIMIT"] = str(time_limit_s)
    return subprocess.run([sys.executable, SCRIPT, "--work", work] + files, cwd=cwd, env=environment,
                          capture_output=True, text=True, timeout=timeout)


def lines_by_file(stdout):
    return dict(line.split(": ", 1) for line in stdout.splitlines())


@unittest.skipUnless(can_build(), "needs cmake and a C++ compiler")
class CheckCounterTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="check-counter-test-")
        # CI names a check folder that lasts (TAGBENCH_CHECK_TEST_FOLDER), so
        # that its later checks reuse these builds; else one of the test's own.
        cls.work = os.environ.get("TAGBENCH_CHECK_TEST_FOLDER") or os.path.join(cls.folder, "work")
        # A copy with a space in its path, given relative to the folder it is run in.
        os.mkdir(os.path.join(cls.folder, "my counters"))
        shutil.copy(os.path.join(ROOT, "counters", "memchr.cpp"), os.path.join(cls.folder, "my counters", "memchr copy.cpp"))
        cls.shipped = sorted(path for path in glob.glob(os.path.join(ROOT, "counters", "*.cpp"))
                             if not path.endswith("memchr.cpp"))
        # With the watchdog's own limit: find, which makes 20 passes, takes
        # more than the faulty ones' 8 s a call under ThreadSanitizer.
        cls.accepted = check(["my counters/memchr copy.cpp"] + cls.shipped, cls.work, cwd=cls.folder,
                             time_limit_s=None)
        cls.fixtures = sorted(name for name in os.listdir(FAULTY) if name.endswith(".cpp")
                              and name not in WINDOWS_FAULTS)
        cls.faulty = check([facts.DEFAULT_COUNTER] + [os.path.join("tests", "faulty_counters", name)
                                                   for name in cls.fixtures], cls.work)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_the_shipped_counters_are_ok_each_with_its_line_and_a_line_per_step(self):
        self.assertEqual(self.accepted.returncode, 0, self.accepted.stdout + self.accepted.stderr)
        steps = self.accepted.stderr.splitlines()
        self.assertTrue(steps and all(line.startswith("check_counter.py: ") for line in steps), steps)
        for step in ("configuring the asan build", "making TagBench's data (release-g++)",
                     "running TagBench built with",
                     "checking %s (tsan)" % os.path.join(self.folder, "my counters", "memchr copy.cpp")):
            self.assertTrue(any(step in line for line in steps), step)
        lines = self.accepted.stdout.splitlines()
        self.assertEqual(lines[0], "my counters/memchr copy.cpp: ok (Autor memchr, verze 1)")
        self.assertEqual(len(lines), 1 + len(self.shipped), lines)
        for path, line in zip(self.shipped, lines[1:]):
            self.assertRegex(line, r"^%s: ok \(Autor \S[^,]*, verze \S+\)$" % re.escape(path))

    def test_the_default_counter_is_ok_among_refused_ones(self):
        self.assertEqual(self.faulty.returncode, 1, self.faulty.stdout)
        lines = self.faulty.stdout.splitlines()
        self.assertEqual(len(lines), 1 + len(self.fixtures), self.faulty.stdout)
        self.assertEqual(lines[0], "%s: ok (Autor Lomix, verze 6)" % facts.DEFAULT_COUNTER)
        self.assertEqual([line.split(": ", 1)[0] for line in lines[1:]],
                         [os.path.join("tests", "faulty_counters", name) for name in self.fixtures])

    def verdict(self, name):
        path = os.path.join("tests", "faulty_counters", name)
        return lines_by_file(self.faulty.stdout).get(path, "no line for " + path)

    def test_faults_named_by_a_sanitizer_the_watchdog_or_the_contract(self):
        for name, pattern in {**SANITIZER_FAULTS, **CONTRACT_FAULTS, **STATE_FAULTS}.items():
            with self.subTest(name):
                verdict = self.verdict(name)
                self.assertTrue(verdict.startswith("refused: "), verdict)
                self.assertRegex(verdict[len("refused: "):], pattern)

    def test_count_faults_name_the_tag_and_both_counts(self):
        for name, pattern in {**COUNTS_TOO_HIGH, **COUNTS_TOO_LOW}.items():
            with self.subTest(name):
                verdict = self.verdict(name)
                self.assertTrue(verdict.startswith("refused: "), verdict)
                match = COUNT_FAULT.search(verdict)
                self.assertIsNotNone(match, verdict)
                counted, reference = int(match.group(2)), int(match.group(3))
                if name in COUNTS_TOO_HIGH:
                    self.assertGreater(counted, reference, verdict)
                else:
                    self.assertLess(counted, reference, verdict)
                if pattern:
                    self.assertRegex(verdict[len("refused: "):], pattern)

    def test_files_that_do_not_build_name_the_first_error(self):
        for name, pattern in BUILD_ERRORS.items():
            with self.subTest(name):
                verdict = self.verdict(name)
                self.assertTrue(verdict.startswith("does not build: "), verdict)
                self.assertRegex(verdict, pattern)

    def test_every_fixture_is_judged(self):
        judged = (set(SANITIZER_FAULTS) | set(CONTRACT_FAULTS) | set(STATE_FAULTS) | set(COUNTS_TOO_HIGH)
                  | set(COUNTS_TOO_LOW))
        self.assertEqual(set(self.fixtures), judged | set(BUILD_ERRORS))

    def test_a_suite_killed_by_a_sigkill_it_did_not_send_could_not_be_checked(self):
        # As the kernel ends a process for memory: SIGKILL, from InitCounter.
        killed = os.path.join(self.folder, "killed.cpp")
        with open(killed, "w") as source:
            source.write('#include <csignal>\n#include "Counter.h"\n'
                         'const char* const CounterAuthor = "fixture";\nconst char* const CounterVersion = "1";\n'
                         "void InitCounter() { std::raise(SIGKILL); }\n"
                         "int32_t CountTags(const uint8_t*, uint32_t, int32_t*) { return TagListCount; }\n")
        result = check([killed, "--jobs", "2"], self.work)
        self.assertEqual(result.returncode, 3, result.stdout + result.stderr[-3000:])
        self.assertRegex(result.stdout, r"^%s: could not be checked: killed by SIGKILL in the suite's start-up, not "
                                        r"by the check\b.*; free memory or use --jobs 1\n$" % re.escape(killed))

    def test_a_check_folder_given_as_work_is_used_not_nested(self):
        # The faulty run's folder: a second run in it reuses its builds.
        result = check([os.path.join(ROOT, "tests", "faulty_counters", "end_rule.cpp"), "--jobs", "2"], self.work)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("configuring the asan build in %s" % os.path.join(self.work, "asan"), result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.work, "check-counter")))


def can_build_windows():
    # compilers.py, which this goes through, needs SciPy.
    return (can_build() and shutil.which(MINGW64) and importlib.util.find_spec("scipy") is not None
            and (shutil.which("wine64") or os.access("/usr/lib/wine/wine64", os.X_OK)))


@unittest.skipUnless(can_build_windows(), "needs cmake, %s, wine64 and SciPy" % MINGW64)
@unittest.skipIf(os.environ.get("TAGBENCH_CHECK_WINDOWS") == "0", "TAGBENCH_CHECK_WINDOWS=0 (CI runs it in its "
                 "compilers leg)")
class WindowsTest(unittest.TestCase):
    def test_faults_of_64_bit_windows_only_are_refused_through_compilers_py(self):
        work = tempfile.mkdtemp(prefix="check-counter-windows-")
        self.addCleanup(shutil.rmtree, work, True)
        files = [os.path.join("tests", "faulty_counters", name) for name in sorted(WINDOWS_FAULTS)]
        result = subprocess.run([sys.executable, COMPILERS, "--check", "--compilers", MINGW64, "--work", work,
                                 "--counters"] + files, cwd=ROOT, capture_output=True, text=True, timeout=3600,
                                env=dict(os.environ, TAGBENCH_COUNTER_TIME_LIMIT=str(TIME_LIMIT_S),
                                         PYTHONDONTWRITEBYTECODE="1"))
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr[-3000:])
        said = lines_by_file(result.stdout)
        for name, pattern in WINDOWS_FAULTS.items():
            with self.subTest(name):
                verdict = said.get(os.path.join("tests", "faulty_counters", name), "no line")
                self.assertTrue(verdict.startswith("refused: "), verdict)
                self.assertRegex(verdict[len("refused: "):], pattern)


class MachineFaultTest(unittest.TestCase):
    """What the machine does to a suite, with fake suites (shell commands)
    under the check's own wall-clock limit, made short; and what it does to
    a build and to TagBench."""

    def suite(self, script, limit_s=30):
        with mock.patch.object(kit_check, "SUITE_TIMEOUT_S", limit_s):
            return kit_check.run_suite(["sh", "-c", script], dict(os.environ), kit_check.Kind("asan", {}, {}))

    def test_a_sigkill_the_check_did_not_send_or_a_starved_suite_is_the_machines(self):
        cases = [("kills itself", "echo '[ RUN      ] Seeds.Aligned'; kill -KILL $$", 30,
                  "could not be checked", r"^killed by SIGKILL in Seeds\.Aligned, not by the check\b"),
                 ("sleeps past the limit", "exec sleep 30", 1,
                  "could not be checked", r"^the machine was too busy \(0 s of processor time in 1 s\)$"),
                 # The counter's own faults stay refused.
                 ("spins past the limit", "while :; do :; done", 2,
                  "refused", r"^does not end within 2 s \(the whole suite, which had [12] s of processor time\)$"),
                 ("crashes", "kill -SEGV $$", 30, "refused", r"^crashed \(SIGSEGV\) in the suite's start-up$")]
        for name, script, limit_s, what, detail in cases:
            with self.subTest(name):
                result = self.suite(script, limit_s)
                self.assertEqual(result.what, what, result.detail)
                self.assertRegex(result.detail, detail)

    def test_the_kernels_count_of_out_of_memory_kills_is_named_as_a_hint(self):
        cases = [((None, None), "not by the check: most likely the kernel ended it for memory; "),
                 ((7, 9), "not by the check: the kernel's out-of-memory killer ended 2 processes meanwhile; "),
                 ((7, 7), "not by the check nor by the kernel's out-of-memory killer: a user-space one")]
        for counts, hint in cases:
            with self.subTest(counts=counts):
                with mock.patch.object(kit_check.children, "oom_kills", side_effect=list(counts)):
                    result = self.suite("kill -KILL $$")
                self.assertEqual(result.what, "could not be checked")
                self.assertIn(hint, result.detail)

    def test_tagbench_killed_by_a_sigkill_the_check_did_not_send_could_not_be_checked(self):
        folder = tempfile.mkdtemp(prefix="check-counter-killed-")
        self.addCleanup(shutil.rmtree, folder)
        tagbench = os.path.join(folder, "TagBench")
        with open(tagbench, "w") as script:
            script.write("#!/bin/sh\nkill -KILL $$\n")
        os.chmod(tagbench, 0o755)
        kind = kit_check.Kind("release-g++", {}, {}, {"toolchain": None})
        result = kit_check.tagbench_verdict(tagbench, kind, dict(os.environ), folder, [], "a", "1")
        self.assertEqual(result.what, "could not be checked", result.detail)
        self.assertRegex(result.detail, r"^TagBench built with it \(release-g\+\+ build\) on \S+ was killed by "
                                        r"SIGKILL, not by the check\b")

    def test_a_build_out_of_disk_space_could_not_be_built(self):
        folder = tempfile.mkdtemp(prefix="check-counter-disk-")
        self.addCleanup(shutil.rmtree, folder)
        cases = [("[ 50%] Linking CXX executable tb_counter_suite_check_0\n/usr/bin/ld: final link failed: No space "
                  "left on device\ncollect2: error: ld returned 1 exit status\n", "could not be built",
                  "no space left on device: /usr/bin/ld: final link failed: No space left on device"),
                 ("/w/mine.cpp:3:1: error: 'foo' does not name a type\n", "does not build",
                  "/w/mine.cpp:3:1: error: 'foo' does not name a type")]
        for output, what, detail in cases:
            with self.subTest(what):
                result = kit_check.build_verdict(output, folder)
                self.assertEqual((result.what, result.detail), (what, detail))

    def test_a_fault_of_the_file_outweighs_what_the_machine_did(self):
        ok = kit_check.Verdict("ok", ("a", "1"))
        starved = kit_check.Verdict("could not be checked", "the machine was too busy (9 s of processor time in "
                                                            "1800 s)")
        refused = kit_check.Verdict("refused", "release-g++ build: seed case 3: <p> counted 2, reference 1")
        self.assertIs(kit_check.combined(starved, [refused], ok), refused)
        self.assertIs(kit_check.combined(ok, [ok], starved), starved)
        for results, status in (([ok, starved], 3), ([starved, refused], 1), ([ok, ok], 0)):
            with self.subTest(results=[result.what for result in results]):
                self.assertEqual(kit_check.exit_status(results), status)


class UsageTest(unittest.TestCase):
    def test_usage_errors_exit_2_with_one_line(self):
        folder = tempfile.mkdtemp(prefix="check-counter-usage-")
        self.addCleanup(shutil.rmtree, folder)
        a_file = os.path.join(folder, "a file")
        open(a_file, "w").close()
        a_folder = os.path.join(folder, "folder.cpp")
        os.mkdir(a_folder)
        counter = os.path.join(ROOT, "counters", "memchr.cpp")
        cases = [
            ([], "no counter file given"),
            ([os.path.join(folder, "missing.cpp")], "missing.cpp: no such file"),
            ([os.path.join(ROOT, "README.md")], "README.md: not a C++ source file"),
            ([a_folder], "folder.cpp: not a file"),
            (["--work", a_file, counter], "is not a folder"),
            (["--frobnicate", counter], "unrecognized arguments"),
            (["--jobs", "0", counter], "--jobs must be 1 or more"),
            (["--compilers", "frob++", "--", counter], "unknown compiler 'frob++'"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                result = subprocess.run([sys.executable, SCRIPT] + arguments, capture_output=True, text=True,
                                        timeout=60, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
                self.assertEqual((result.returncode, result.stdout), (2, ""))
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertTrue(result.stderr.startswith("check_counter.py: "), result.stderr)
                self.assertIn(message, result.stderr)


def processes_naming(text):
    """Pids of the processes whose command line holds text."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as cmdline:
                if text.encode() in cmdline.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


@unittest.skipUnless(can_build() and os.path.isdir("/proc"), "needs cmake, a C++ compiler and /proc")
class SignalTest(unittest.TestCase):
    def test_a_signal_ends_every_process_it_started_and_prints_nothing(self):
        for number, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            with self.subTest(signal.Signals(number).name):
                work = tempfile.mkdtemp(prefix="check-counter-signal-")
                self.addCleanup(shutil.rmtree, work, True)
                script = subprocess.Popen([sys.executable, SCRIPT, "--work", work,
                                           os.path.join(ROOT, "counters", "memchr.cpp")],
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                          env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
                # The configure of the first build is under way: a child names the work folder.
                deadline = time.monotonic() + 60
                while not [pid for pid in processes_naming(work) if pid != script.pid]:
                    self.assertLess(time.monotonic(), deadline, "no build started")
                    time.sleep(0.05)
                script.send_signal(number)
                out, err = script.communicate(timeout=30)
                self.assertEqual((script.returncode, out), (status, ""), err)
                self.assertRegex(err, r"(^|\n)check_counter.py: interrupted by %s; [^\n]*\n$" % signal.Signals(number).name)
                self.assertTrue(all(line.startswith("check_counter.py: ") for line in err.splitlines()), err)
                # Killed processes may be reaped a moment later, the more so on a busy machine.
                deadline = time.monotonic() + 10
                while processes_naming(work) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertEqual(processes_naming(work), [])


if __name__ == "__main__":
    unittest.main()
