#!/usr/bin/env python3
"""Tests of bench/check_counter.py: the faulty counters of
tests/faulty_counters (one fault each) refused, each naming its fault, in
the build that sees it (AddressSanitizer's, ThreadSanitizer's or the
release build's, the last one with the largest sizes and the real TagBench
run, the other flag sets' and the emulated CPUs'); those that only 64-bit
or only 32-bit Windows shows, through compilers.py --check with the
MinGW-w64 compilers under Wine; the default counter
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
from benchkit import facts, watched  # noqa: E402

SCRIPT = os.path.join(ROOT, "bench", "check_counter.py")
COMPILERS = os.path.join(ROOT, "bench", "compilers.py")
FAULTY = os.path.join(ROOT, "tests", "faulty_counters")
TIME_LIMIT_S = 8  # the suites' watchdog: a hang costs this much
RELEASE = r"g\+\+ -O3 build: "
MINGW64 = "x86_64-w64-mingw32-g++-posix"
# The faulty counters' run builds with both, so that what only one of them
# shows is refused; where clang++ is missing, those are not judged.
FAULTY_COMPILERS = ["g++"] + ["clang++"] * bool(shutil.which("clang++"))
SEED_NAMED = re.compile(r" \(--seed (\d+) repeats it\)$")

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
    "thread_at_mib.cpp": r"^crashed \(SIGABRT: terminate called without an active exception\) in records of "
                         r"1048576 bytes \(2\^20\)$",
}
# Faults beyond the counts, each seen in its own way.
CONTRACT_FAULTS = {
    "writes_tables.cpp": r"^the tag tables changed \(AdvanceTable\[\d+\] is -1, was 0\) after InitCounter$",
    "prints.cpp": r"^TagBench built with it \(g\+\+ -O3 build\) on \S+ wrote 6\d lines, not 23 "
                  r"\(such as 'counting \d+ bytes'\)$",
    # Its standard error is written only on a terminal, where it joins the report.
    "terminal_progress.cpp": r"^TagBench built with it \(g\+\+ -O3 build\) on \S+ with its output on a terminal "
                             r"wrote 6\d lines, not 23 \(such as 'counting \d+ bytes'\)$",
    # Past 100 times the reference's time it is ended as one that does not end.
    "quadratic_closing.cpp": "^" + RELEASE + r"(too slow|does not end within \d+\.\d s of processor time) on \d+ "
                             r"closing <div> records, then an opening one",
    "banner_not_utf8.cpp": r"^banner text CounterAuthor is not valid UTF-8 \(byte 0x8a at 0\)$",
}
# Faults that TagBench run as a user runs it shows, or the counter's object,
# each checked in the g++ release build alone, its suite on one short case.
USER_RUN_CASE = "CounterRanges.EmptyRangeAsAZeroSizeBlock"
TAGBENCH_RUN = r"^TagBench built with it \(g\+\+ -O3 build\) on \S+/data\.bin"
USER_RUN_FAULTS = {
    "own_clock.cpp": "^" + RELEASE + r"its object defines clock_gettime, a symbol of the C library \(libc\.so\.6\), "
                     r"which TagBench's own calls would then reach$",
    "reads_data.cpp": "^" + RELEASE + r"its object calls fopen, which opens a file: ",
    "stderr_to_file.cpp": "^" + RELEASE + r"its object calls freopen, which opens a file: ",
    "tty_progress.cpp": TAGBENCH_RUN + r" wrote to a terminal it was not given: 'counting 3145733 bytes'$",
    "stderr_progress.cpp": TAGBENCH_RUN + r" with its standard error on a terminal wrote to a terminal it was not "
                                          r"given: 'counting 3145733 bytes'$",
    "one_cpu.cpp": TAGBENCH_RUN + r" on one CPU crashed \(SIGFPE\)$",
    "needs_home.cpp": TAGBENCH_RUN + r" with only PATH in its environment crashed \(SIG\w+",
    # Where LANG names a locale, the suite sees it set; where none, the
    # run with a missing one fails.
    "user_locale.cpp": r"^(" + RELEASE + r"the process is not as found after InitCounter: the C locale \S+, where it "
                       r"was C|" + TAGBENCH_RUN[1:] + r" with LANG naming a missing locale \(tb_XX\.UTF-8\) ended "
                       r"with status 1: \S.*locale)",
    "exits_0.cpp": r"^TagBench built with it \(g\+\+ -O3 build\) in \S+-empty, a folder without data\.bin, ended "
                   r"with status 0, saying 'File open error: Cannot open file data\.bin', where TagBench ends with "
                   r"status 1",
    "checked_only.cpp": TAGBENCH_RUN + r": '<body> = \d+', where TagData counts '<body> = \d+'$",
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
    # A wake-up lost in a race: which calls wait, and so which release build
    # shows it first, varies from run to run.
    "lost_wakeup.cpp": r"^(g|clang)\+\+ -O3 build: waits 1\d\d ms on .+ with \d+ ms of processor time, where the plain "
                       r"reference takes about \d+ ms \(re-runs: ",
    "sigpipe_default.cpp": r"^empty range as a zero-size block: the process is not as found after the call: "
                           r"SIGPIPE set to the default, where it was ignored$",
    "sets_locale.cpp": r"^empty range as a zero-size block: the process is not as found after the call: "
                       r"the C locale C\.UTF-8, where it was C$",
    "renames_thread.cpp": r"^empty range as a zero-size block: the process is not as found after the call: "
                          r"the calling thread's name \(the process's\) tag counter, where it was tb_counter_suit$",
    "pins_affinity.cpp": r"^empty range as a zero-size block: the process is not as found after the call: "
                         r"the calling thread's CPU affinity CPUs \d+, where it was [-\d, ]+$",
    # The suites run on all CPUs but one, where the widened mask shows.
    "widens_affinity.cpp": r"^empty range as a zero-size block: the process is not as found after the call: "
                           r"the calling thread's CPU affinity CPUs [-\d, ]+, where it was [-\d, ]+$",
    "silences_stderr.cpp": r"^the process is not as found after the cases of CounterRanges\.EmptyRangeAsAZeroSizeBlock: "
                           r"standard error \(descriptor 2\) refers to /dev/null, another file than it did$",
    "leaves_file.cpp": r"^the process is not as found after the cases of CounterRanges\.EmptyRangeAsAZeroSizeBlock: "
                       r"the file counter-lengths\.txt left in the current folder$",
    "mmx_without_emms.cpp": r"^seed .+: the process is not as found after the call: the x87 registers not all empty "
                            r"\(tag word 0x[0-9a-f]{4}, not 0xffff\): MMX code without EMMS",
    # Only the release builds' largest cases are long enough.
    "hang_from_64mib.cpp": r"^(g|clang)\+\+ -O3 build: does not end within \d+\.\d s of processor time on .+, "
                           r"where the plain reference takes about \d+ ms \(the limit: 100 times that and 1 s, at "
                           r"least 2 s\)$",
    "memoised.cpp": r"^repeated calls on one block of 300000 bytes, <\w+> made <\w+> at offset \d+, call \d+ of the "
                    r"same size in a row: <\w+> counted \d+, reference \d+$",
    # Results given again within 50 us: a release build's quick calls on one block show it.
    "reuses_by_pointer.cpp": r"^(g|clang)\+\+ -O3 build: .*, call \d+ of the same size in a row: <\w+> counted \d+, "
                             r"reference \d+$",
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
    "unoptimised_only.cpp": r"^g\+\+ -O0 build: .*: <pre> counted 0, ",
    "size_optimised_only.cpp": r"^g\+\+ -Os build: .*: <body> counted 0, ",
    # Right on the 40th call in a row, which TagBench reports.
    "calls_in_a_row.cpp": "^" + RELEASE + r"41 calls in a row on one block of 3145733 bytes \(html tag mix, seed 7\), "
                          r"call 24 of the same size in a row: ",
}
# The faulty counters of a build that only a check given no --flags makes,
# checked in that build alone: its flags.
OWN_BUILD_FAULTS = {"size_optimised_only.cpp": "-Os"}
# Count faults that only clang's build, or an emulated CPU without AVX2, shows.
CLANG_FAULTS = {"clang_only.cpp": r"^clang\+\+ -O3 build: .*: <\w+> counted \d+, reference \d+$"}


def intel_host():
    """Whether this machine's CPU is an Intel one, whose release builds show
    what the emulated Intel models show."""
    try:
        with open("/proc/cpuinfo") as cpuinfo:
            return "GenuineIntel" in cpuinfo.read(4096)
    except OSError:
        return False


QEMU_FAULTS = {"sse2_skips.cpp": r"^g\+\+ -O3 build on a (Westmere|qemu64) CPU \([^)]*\): .*: <\w+> counted \d+, "
                                 r"reference \d+$",
               # The emulated runs' range of 64 MiB; on an Intel machine its own release build's cases.
               "intel_tiles.cpp": r"^g\+\+ -O3 build: .*: <\w+> counted \d+, reference \d+$" if intel_host() else
                                  r"^g\+\+ -O3 build on a (Westmere|Haswell) CPU \([^)]*\): records of 67108864 bytes "
                                  r"\(2\^26\): <\w+> counted \d+, reference \d+$"}
BUILD_ERRORS = {
    "does_not_compile.cpp": r"does_not_compile\.cpp:\d+:\d+: error: ",
    "lacks_init.cpp": r"undefined reference to .InitCounter\(\)",
}
CLANG_BUILD_ERRORS = {
    "gxx_only.cpp": r"^does not build: clang\+\+ -O3 build: \S*gxx_only\.cpp:\d+:\d+: error: variable-sized object "
                    r"may not be initialized$",
}
# Refused only by a 64-bit Windows build, or only by a 32-bit one (checked
# in WindowsTest, the 32-bit ones where a 32-bit program runs).
WINDOWS_FAULTS = {
    "windows_long_mask.cpp": r"^x86_64-w64-mingw32-g\+\+-posix -O3 build: .*: <\w+> counted \d+, reference \d+$",
    # Under Wine the overflow comes in the suite or, where Wine's stack lets
    # the suite pass, in TagBench.
    "windows_stack_tallies.cpp": r"^(x86_64-w64-mingw32-g\+\+-posix -O3 build: the suite|TagBench built with it "
                                 r"\(x86_64-w64-mingw32-g\+\+-posix -O3 build\) on \S+) ended with status 253 "
                                 r"\(0xC00000FD: a stack overflow\)",
}
WINDOWS_32_FAULTS = {
    "eighths_split.cpp": r"^i686-w64-mingw32-g\+\+-posix -O3 build: records of 1073741827 bytes \(2\^30 \+ 3\): <\w+> "
                         r"counted \d+, reference \d+$",
}
MINGW32 = "i686-w64-mingw32-g++-posix"


def can_build():
    return shutil.which("cmake") and any(shutil.which(name) for name in ("c++", "g++", "clang++"))


def unjudged():
    """The faulty counters whose fault nothing here can show: without
    clang++, those of clang's build; without qemu, the emulated CPUs'."""
    return ({} if shutil.which("clang++") else {**CLANG_FAULTS, **CLANG_BUILD_ERRORS}) | (
        {} if shutil.which(kit_check.QEMU) else QEMU_FAULTS)


def check(files, work, cwd=ROOT, timeout=1800, time_limit_s=TIME_LIMIT_S, compilers=("g++",), options=()):
    """The check's run, with the compilers given (not every one at hand, which
    would multiply the builds); time_limit_s None: the suites' own watchdog
    limit."""
    environment = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    environment.pop("TAGBENCH_COUNTER_TIME_LIMIT", None)
    if time_limit_s is not None:
        environment["TAGBENCH_COUNTER_TIME_LIMIT"] = str(time_limit_s)
    if "--jobs" not in options and os.environ.get("TAGBENCH_TEST_JOBS"):
        options = ["--jobs", os.environ["TAGBENCH_TEST_JOBS"]] + list(options)
    command = [sys.executable, SCRIPT, "--work", work] + list(options) + ["--compilers"] + list(compilers)
    return subprocess.run(command + ["--"] + files,
                          cwd=cwd, env=environment, capture_output=True, text=True, timeout=timeout)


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
        # A right counter with a warning, which its line shows.
        with open(os.path.join(ROOT, "counters", "example.cpp")) as source:
            example = source.read()
        cls.warned = os.path.join(cls.folder, "warned.cpp")
        with open(cls.warned, "w") as warned:
            warned.write(example.replace("void InitCounter() {}", "void InitCounter() { int unused = 0; }"))
        # Right counters in ways the check must not mistake for faults: a
        # pool of threads kept between calls, a 16 MiB static table, a SWAR
        # scan (not slow.cpp, a hundred times slower than the default, which
        # is for a trial on a busy machine).
        cls.good = sorted(path for path in glob.glob(os.path.join(ROOT, "tests", "good_counters", "*.cpp"))
                          if not path.endswith("slow.cpp"))
        cls.accepted = check(["my counters/memchr copy.cpp"] + cls.shipped + cls.good + [cls.warned], cls.work,
                             cwd=cls.folder, time_limit_s=None)
        cls.fixtures = sorted(name for name in os.listdir(FAULTY) if name.endswith(".cpp")
                              and name not in {**WINDOWS_FAULTS, **WINDOWS_32_FAULTS, **USER_RUN_FAULTS}
                              and name not in OWN_BUILD_FAULTS and name not in unjudged())
        # The default flag set only: the faults of the -O2 and -Os builds
        # are shown in those builds alone, below.
        cls.faulty = check([facts.DEFAULT_COUNTER] + [os.path.join("tests", "faulty_counters", name)
                                                   for name in cls.fixtures], cls.work, compilers=FAULTY_COMPILERS,
                           options=["--flags=" + kit_check.DEFAULT_FLAGS])
        release, _ = kit_check.release_kinds(["g++"], [kit_check.DEFAULT_FLAGS], True)
        cls.targeted = cls.verdicts_in(release[0], sorted(USER_RUN_FAULTS), USER_RUN_CASE)
        for name, flags in OWN_BUILD_FAULTS.items():
            cls.targeted.update(cls.verdicts_in(kit_check.small_kind(release[0].compiler, flags), [name], None))

    @classmethod
    def verdicts_in(cls, kind, names, case):
        """{name: verdict} of faulty counters checked in the one build that
        shows their fault (in the faulty run's check folder), their suites
        on one short case where one is named."""
        files = [os.path.join(FAULTY, name) for name in names]
        jobs = int(os.environ.get("TAGBENCH_TEST_JOBS") or 2)
        with mock.patch.dict(os.environ, {"TAGBENCH_COUNTER_TIME_LIMIT": str(TIME_LIMIT_S)}):
            found = kit_check.check_kind(kind, kit_check.check_folder(cls.work), files, list(range(len(files))),
                                         jobs, {"TAGBENCH_COUNTER_SEED": "1"},
                                         only_cases=dict.fromkeys(range(len(files)), case) if case else None)
        return {name: found[index] for index, name in enumerate(names)}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_the_shipped_counters_are_ok_each_with_its_line_and_a_line_per_step(self):
        self.assertEqual(self.accepted.returncode, 0, self.accepted.stdout + self.accepted.stderr)
        steps = self.accepted.stderr.splitlines()
        self.assertTrue(steps and all(line.startswith("check_counter.py: ") for line in steps), steps)
        for step in ("configuring the asan build", "making TagBench's data (g++ -O3)",
                     "running TagBench and TagTime built with", "checking %s (g++ -O0)" % self.warned,
                     "checking %s (g++ -O2)" % self.warned, "checking %s (g++ -Os)" % self.warned,
                     "checking %s (tsan)" % os.path.join(self.folder, "my counters", "memchr copy.cpp")):
            self.assertTrue(any(step in line for line in steps), step)
        if shutil.which(kit_check.QEMU):
            for model in ("Westmere", "qemu64", "Haswell"):
                self.assertTrue(any("(g++ -O3 on a %s CPU (" % model in line for line in steps), model)
        lines = self.accepted.stdout.splitlines()
        self.assertEqual(lines[0], "my counters/memchr copy.cpp: ok (Autor memchr, verze 1)")
        self.assertEqual(len(lines), 2 + len(self.shipped) + len(self.good), lines)
        for path, line in zip(self.shipped + self.good, lines[1:]):
            self.assertRegex(line, r"^%s: ok \(Autor \S[^,]*, verze \S[^()]*\)$" % re.escape(path))
        self.assertRegex(lines[-1], r"^%s: ok \(Autor example, verze 1\); warnings: %s:\d+:\d+: warning: unused "
                                    r"variable ['\u2018]unused['\u2019] \[-Wunused-variable\]( \(\d+ more\))?$"
                         % (re.escape(self.warned), re.escape(self.warned)))

    def test_the_default_counter_is_ok_among_refused_ones(self):
        self.assertEqual(self.faulty.returncode, 1, self.faulty.stdout)
        lines = self.faulty.stdout.splitlines()
        self.assertEqual(len(lines), 1 + len(self.fixtures), self.faulty.stdout)
        self.assertEqual(lines[0], "%s: ok (Autor Lomix, verze 6)" % facts.DEFAULT_COUNTER)
        self.assertEqual([line.split(": ", 1)[0] for line in lines[1:]],
                         [os.path.join("tests", "faulty_counters", name) for name in self.fixtures])

    def verdict(self, name):
        """The file's line after its name, without the seed that a refusal
        names (which must be the run's)."""
        if name in self.targeted:
            return "%s: %s" % (self.targeted[name].what, self.targeted[name].detail)
        path = os.path.join("tests", "faulty_counters", name)
        said = lines_by_file(self.faulty.stdout).get(path, "no line for " + path)
        if said.startswith("refused: "):
            seed = SEED_NAMED.search(said)
            self.assertIsNotNone(seed, said)
            self.assertIn("the random cases' seed: %s (--seed %s repeats them)" % (seed.group(1), seed.group(1)),
                          self.faulty.stderr)
            said = said[:seed.start()]
        return said

    def test_faults_named_by_a_sanitizer_the_watchdog_or_the_contract(self):
        for name, pattern in {**SANITIZER_FAULTS, **CONTRACT_FAULTS, **STATE_FAULTS, **USER_RUN_FAULTS}.items():
            with self.subTest(name):
                verdict = self.verdict(name)
                self.assertTrue(verdict.startswith("refused: "), verdict)
                self.assertRegex(verdict[len("refused: "):], pattern)

    def test_count_faults_name_the_tag_and_both_counts(self):
        too_low = {**COUNTS_TOO_LOW, **{name: pattern for name, pattern in {**CLANG_FAULTS, **QEMU_FAULTS}.items()
                                        if name in self.fixtures}}
        for name, pattern in {**COUNTS_TOO_HIGH, **too_low}.items():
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
        for name, pattern in {**BUILD_ERRORS, **CLANG_BUILD_ERRORS}.items():
            if name not in self.fixtures:
                continue
            with self.subTest(name):
                verdict = self.verdict(name)
                self.assertTrue(verdict.startswith("does not build: "), verdict)
                self.assertRegex(verdict, pattern)

    def test_every_fixture_is_judged(self):
        judged = set(SANITIZER_FAULTS) | set(CONTRACT_FAULTS) | set(STATE_FAULTS) | set(USER_RUN_FAULTS) | set(
            COUNTS_TOO_HIGH) | set(COUNTS_TOO_LOW) | set(CLANG_FAULTS) | set(QEMU_FAULTS) | set(BUILD_ERRORS) | set(
            CLANG_BUILD_ERRORS)
        self.assertEqual(set(self.fixtures) | set(unjudged()) | set(self.targeted), judged)

    def test_a_suite_killed_by_a_sigkill_it_did_not_send_could_not_be_checked(self):
        # As the kernel ends a process for memory: SIGKILL, from InitCounter.
        killed = os.path.join(self.folder, "killed.cpp")
        with open(killed, "w") as source:
            source.write('#include <csignal>\n#include "Counter.h"\n'
                         'const char* const CounterAuthor = "fixture";\nconst char* const CounterVersion = "1";\n'
                         "void InitCounter() { std::raise(SIGKILL); }\n"
                         "int32_t CountTags(const uint8_t*, uint32_t, int32_t*) { return TagListCount; }\n")
        result = check([killed], self.work, options=["--jobs", "2"])
        self.assertEqual(result.returncode, 3, result.stdout + result.stderr[-3000:])
        self.assertRegex(result.stdout, r"^%s: could not be checked: killed by SIGKILL in the suite's start-up, not "
                                        r"by the check\b.*; free memory or use --jobs 1\n$" % re.escape(killed))

    def test_a_check_folder_given_as_work_is_used_not_nested_and_a_file_after_the_compilers_is_a_file(self):
        # The faulty run's folder: a second run in it reuses its builds.
        end_rule = os.path.join(ROOT, "tests", "faulty_counters", "end_rule.cpp")
        result = subprocess.run([sys.executable, SCRIPT, "--work", self.work, "--jobs", "2", "--seed", "4321",
                                 "--compilers", "g++", end_rule], capture_output=True, text=True, timeout=1800,
                                env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1", TAGBENCH_COUNTER_TIME_LIMIT="8"))
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertRegex(result.stdout, r"^%s: refused: .* \(--seed 4321 repeats it\)\n$" % re.escape(end_rule))
        self.assertIn("configuring the asan build in %s" % os.path.join(self.work, "asan"), result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.work, "check-counter")))

    def test_the_seed_reaches_the_suite_and_an_abort_is_quoted(self):
        # It ends the suite as std::terminate does, naming the seed it was given.
        aborts = os.path.join(self.folder, "aborts.cpp")
        with open(aborts, "w") as source:
            source.write('#include <cstdio>\n#include <cstdlib>\n#include "Counter.h"\n'
                         'const char* const CounterAuthor = "fixture";\nconst char* const CounterVersion = "1";\n'
                         'void InitCounter() {\n  const char* seed = std::getenv("TAGBENCH_COUNTER_SEED");\n'
                         '  std::fprintf(stderr, "terminate called with seed %s\\n", seed ? seed : "none");\n'
                         "  std::abort();\n}\n"
                         "int32_t CountTags(const uint8_t*, uint32_t, int32_t*) { return TagListCount; }\n")
        result = check([aborts], self.work, options=["--jobs", "2", "--seed", "98765"])
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr[-3000:])
        self.assertEqual(result.stdout, "%s: refused: crashed (SIGABRT: terminate called with seed 98765) in "
                                        "InitCounter (--seed 98765 repeats it)\n" % aborts)


def can_build_windows():
    # compilers.py, which this goes through, needs SciPy.
    return (can_build() and shutil.which(MINGW64) and importlib.util.find_spec("scipy") is not None
            and (shutil.which("wine64") or os.access("/usr/lib/wine/wine64", os.X_OK)))


@unittest.skipUnless(can_build_windows(), "needs cmake, %s, wine64 and SciPy" % MINGW64)
@unittest.skipIf(os.environ.get("TAGBENCH_CHECK_WINDOWS") == "0", "TAGBENCH_CHECK_WINDOWS=0 (CI runs it in its "
                 "compilers leg)")
class WindowsTest(unittest.TestCase):
    def test_faults_of_windows_only_are_refused_through_compilers_py(self):
        work = tempfile.mkdtemp(prefix="check-counter-windows-")
        self.addCleanup(shutil.rmtree, work, True)
        # Right counters among them: their TagBench runs side by side, each
        # on a data.bin of its own (Windows refuses a second opener of one).
        right = [facts.DEFAULT_COUNTER, os.path.join("counters", "example.cpp"),
                 os.path.join("counters", "interleaved.cpp"), os.path.join("counters", "memchr.cpp")]
        # The 64-bit build first: what both show is its.
        runs_32 = shutil.which(MINGW32) and kit_check.discovery.wine_runner("i686")[0] is not None
        faults = {**WINDOWS_FAULTS, **(WINDOWS_32_FAULTS if runs_32 else {})}
        files = right + [os.path.join("tests", "faulty_counters", name) for name in sorted(faults)]
        compilers = [MINGW64] + [MINGW32] * bool(runs_32)
        result = subprocess.run([sys.executable, COMPILERS, "--check", "--compilers"] + compilers
                                + ["--work", work, "--counters"] + files, cwd=ROOT, capture_output=True, text=True,
                                timeout=3600, env=dict(os.environ, TAGBENCH_COUNTER_TIME_LIMIT=str(TIME_LIMIT_S),
                                                       PYTHONDONTWRITEBYTECODE="1"))
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr[-3000:])
        said = lines_by_file(result.stdout)
        for name in right:
            with self.subTest(name):
                self.assertRegex(said.get(name, "no line"), r"^ok \(Autor ")
        for name, pattern in faults.items():
            with self.subTest(name):
                verdict = SEED_NAMED.sub("", said.get(os.path.join("tests", "faulty_counters", name), "no line"))
                self.assertTrue(verdict.startswith("refused: "), verdict)
                self.assertRegex(verdict[len("refused: "):], pattern)


class TagTimeVerdictTest(unittest.TestCase):
    """TagTime's later runs against its first: kept results are refused, a
    fast count after a slow first run (as under Wine) is not."""

    def test_later_runs_far_faster_than_the_first_and_than_reading_the_data_are_kept_results(self):
        counts = ["%s = 1" % tag for tag in facts.TAGS]
        kind = kit_check.Kind("release-g++", {}, {}, {"toolchain": None}, "g++ -O3")
        data_bytes = 3145733
        cases = [("kept results", 2000000, 1000, "refused"),
                 ("a fast count after Wine's first run", 8688400, 61100, None),
                 ("a count as fast as its first", 900000, 800000, None)]
        for name, first_ns, later_ns, what in cases:
            with self.subTest(name):
                run_ns = [first_ns] + [later_ns] * 39
                times = [round(ns / 1e6) for ns in run_ns]
                report = ["Autor: a, verze 1,  kompilator: g++ 12", "Last time = [%d]" % times[-1],
                          "Min time = [%d], Average time = [%d], Max time = [%d]"
                          % (min(times), sum(times) // 40, max(times))] + counts + [
                    "Run times ns = [%s]" % ", ".join(map(str, run_ns))]
                ended = watched.Ended(0, "\n".join(report) + "\n", "")
                result = kit_check.tagtime_verdict(ended, "TagTime", kind, counts, "a", "1", data_bytes)
                self.assertEqual(result.what if result else None, what, result and result.detail)
                if what:
                    self.assertIn("its later runs took %d ns (the median), its first %d ns: results kept"
                                  % (later_ns, first_ns), result.detail)


class MachineFaultTest(unittest.TestCase):
    """What the machine does to a suite, with fake suites (shell commands)
    under the check's own wall-clock limit, made short; and what it does to
    a build and to TagBench."""

    def suite(self, script, cpu_limit_s=30, wall_limit_s=60):
        """The verdict of a fake suite: a shell script, or a Python one (a list)."""
        command = [sys.executable, "-c", script[0]] if isinstance(script, list) else ["sh", "-c", script]
        with mock.patch.object(kit_check, "SUITE_CPU_LIMIT_S", cpu_limit_s), \
                mock.patch.object(kit_check, "SUITE_WALL_LIMIT_S", wall_limit_s):
            return kit_check.run_suite(command, dict(os.environ), kit_check.Kind("asan", {}, {}))

    def test_a_sigkill_the_check_did_not_send_or_a_starved_suite_is_the_machines(self):
        # A third of a core, as on a machine whose load is three times its cores.
        starved = ["import time\nfor _ in range(8):\n    end = time.process_time() + 0.1\n"
                   "    while time.process_time() < end:\n        pass\n    time.sleep(0.2)\n"
                   "print('counter author: a\\ncounter version: 1')\n"]
        passed = "echo '[ RUN      ] Seeds.Aligned'; echo '[       OK ] Seeds.Aligned (1 ms)'; "
        summary = passed + "echo '[==========] 1 test from 1 test suite ran. (1 ms total)'; "
        terminate = "echo \"terminate called after throwing an instance of 'std::system_error'\" >&2; "
        cases = [("kills itself", "echo '[ RUN      ] Seeds.Aligned'; kill -KILL $$", 30, 60,
                  "could not be checked", r"^killed by SIGKILL in Seeds\.Aligned, not by the check\b"),
                 # As a user's kill or a service manager's stop ends it.
                 ("is ended from outside", "echo '[ RUN      ] Seeds.Aligned'; kill -TERM $$", 30, 60,
                  "could not be checked", r"^the suite was ended by SIGTERM in Seeds\.Aligned, which the check did "
                                          r"not send$"),
                 ("sleeps past the wall-clock limit", "exec sleep 30", 30, 1,
                  "could not be checked", r"^the machine was too busy \(0 s of processor time in 1 s, of the 30 s "
                                          r"the suite may use\)$"),
                 # Slow and starved, within its processor time: passes where a
                 # limit of as much waiting would have ended it.
                 ("slow on a busy machine", starved, 1.5, 30, "ok", None),
                 # The counter's own faults stay refused.
                 ("spins past the processor time limit", "while :; do :; done", 1, 30,
                  "refused", r"^does not end within 1 s of processor time \(the whole suite, in [12] s\)$"),
                 ("crashes", "kill -SEGV $$", 30, 60, "refused", r"^crashed \(SIGSEGV\) in the suite's start-up$"),
                 ("aborts in a case", passed + "echo '[ RUN      ] Seeds.Shifted'; %s kill -ABRT $$" % terminate, 30,
                  60, "refused", r"^crashed \(SIGABRT: terminate called after throwing an instance of "
                                 r"'std::system_error'\) in Seeds\.Shifted$"),
                 ("aborts at exit", summary + terminate + "kill -ABRT $$", 30, 60, "refused",
                  r"^crashed \(SIGABRT: terminate called after throwing an instance of 'std::system_error'\) at "
                  r"exit$"),
                 ("exits after a case", passed + "echo \"suite: m.cpp:3: Assertion \\`x' failed.\" >&2; exit 3", 30,
                  60, "refused", r"^the suite ended with status 3 \(suite: m\.cpp:3: Assertion `x' failed\.\) after "
                                 r"Seeds\.Aligned$")]
        for name, script, cpu_limit_s, wall_limit_s, what, detail in cases:
            with self.subTest(name):
                result = self.suite(script, cpu_limit_s, wall_limit_s)
                self.assertEqual(result.what, what, result.detail)
                if detail:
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
        data = os.path.join(folder, "data.bin")
        open(data, "w").close()
        kind = kit_check.Kind("release-g++", {}, {}, {"toolchain": None}, "g++ -O3")
        result = kit_check.tagbench_verdict(tagbench, kind, dict(os.environ), data, [], "a", "1")
        self.assertEqual(result.what, "could not be checked", result.detail)
        self.assertRegex(result.detail, r"^TagBench built with it \(g\+\+ -O3 build\) on \S+ was killed by "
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


def fake_compiler(name):
    """What discovery.resolve_compiler gives for a compiler at /usr/bin/NAME."""
    windows = "mingw" in name
    return {"compiler": name, "path": "/usr/bin/" + name, "version": "1", "target": "", "runner": "native",
            "runner_cmd": ["wine64"] if windows else [],
            "toolchain": "/t/mingw-w64-%s.cmake" % name.split("-")[0] if windows else None,
            "skip": "wine is not installed" if name.startswith("i686") else None,
            "fault": "'x --version' printed nothing" if name == "g++-9" else None, "objdump": "objdump"}


class BuildsTest(unittest.TestCase):
    """Which builds a check makes: every compiler at hand, the largest cases in
    one per family, the emulated CPUs; and the command line's files."""

    def kinds(self, names, given, plain):
        which = {"g++": "/usr/bin/g++-12", "clang++": plain, kit_check.QEMU: "/usr/bin/qemu-x86_64"}
        with mock.patch.object(kit_check.discovery, "resolve_compiler", side_effect=fake_compiler), \
                mock.patch.object(kit_check.shutil, "which", side_effect=which.get):
            return kit_check.release_kinds(names, ["-O3"], given)

    def test_compilers_at_hand_each_a_build_the_largest_cases_in_one_per_family(self):
        names = ["g++-9", "g++-11", "g++-12", "clang++-14", "clang++-19", "i686-w64-mingw32-g++-posix",
                 "x86_64-w64-mingw32-g++-posix"]
        for plain, large in ((None, {"g++-12", "clang++-19"}), ("/usr/bin/clang++-14", {"g++-12", "clang++-14"})):
            with self.subTest(plain_clang=plain):
                kinds, left_out = self.kinds(names, False, plain)
                self.assertEqual([kind.label for kind in kinds], ["g++-11 -O3", "g++-12 -O3", "clang++-14 -O3",
                                                                  "clang++-19 -O3", "x86_64-w64-mingw32-g++-posix -O3"])
                self.assertEqual({kind.compiler["compiler"] for kind in kinds if kind.large()}, large)
                self.assertEqual(left_out, ["g++-9: 'x --version' printed nothing",
                                            "i686-w64-mingw32-g++-posix: wine is not installed"])
        kinds, _ = self.kinds(["g++-11", "clang++-14"], True, None)
        self.assertTrue(all(kind.large() for kind in kinds))
        with self.assertRaises(kit_check.Stop):
            self.kinds(["g++-9"], True, None)

    def test_the_emulated_cpus_run_a_g_plus_plus_build_without_cpu_feature_flags(self):
        gxx, clang = fake_compiler("g++-12"), fake_compiler("clang++-14")
        native = kit_check.release_kind(gxx, "-O3 -march=native")
        cases = [([kit_check.release_kind(clang, "-O3"), kit_check.release_kind(gxx, "-O3"), native], "/q", None),
                 ([native, kit_check.release_kind(clang, "-O2 -mavx2")], "/q", "without CPU feature flags"),
                 ([kit_check.release_kind(gxx, "-O3")], None, "(Debian: apt-get install qemu-user)")]
        for releases, qemu, why in cases:
            with self.subTest(flags=[kind.label for kind in releases], qemu=qemu):
                with mock.patch.object(kit_check.shutil, "which", return_value=qemu):
                    kinds, base, reason = kit_check.emulated_kinds(releases)
                if why:
                    self.assertEqual((kinds, base), ([], None))
                    self.assertIn(why, reason)
                    continue
                self.assertEqual(base.label, "g++-12 -O3")
                self.assertEqual([kind.runner for kind in kinds], [["/q", "-cpu", model] for model in
                                                                   ("Westmere", "qemu64", "Haswell")])
                self.assertFalse(any(kind.large() or kind.tagbench for kind in kinds))
                self.assertTrue(all(kind.long_ranges() == [64 << 20] for kind in kinds))
                self.assertEqual(kinds[0].within(), "g++-12 -O3 build on a Westmere CPU (SSE4.2, no AVX, under "
                                                    "qemu): ")

    def test_windows_builds_count_a_range_as_long_as_their_address_space_holds_not_the_largest_cases(self):
        for name, large, length in (("x86_64-w64-mingw32-g++-posix", True, facts.LARGEST_COUNTABLE),
                                    ("i686-w64-mingw32-g++-posix", False, (1 << 30) + 3)):
            with self.subTest(name):
                kind = kit_check.release_kind(fake_compiler(name), "-O3", large)
                self.assertFalse(kind.large())
                self.assertEqual(kind.long_ranges(), [length])
        native = kit_check.release_kind(fake_compiler("g++-12"), "-O3", False)
        self.assertEqual((native.large(), native.long_ranges()), (False, []))

    def test_the_fuzz_run_is_the_native_clang_builds_and_its_finding_a_refusal(self):
        gxx, clang = fake_compiler("g++-12"), fake_compiler("clang++-14")
        releases = [kit_check.release_kind(gxx, "-O3"), kit_check.release_kind(clang, "-O2", large=False),
                    kit_check.release_kind(clang, "-O3")]
        self.assertEqual(kit_check.fuzzed_kind(releases).label, "clang++-14 -O3")
        self.assertIsNone(kit_check.fuzzed_kind(releases[:1]))
        folder = tempfile.mkdtemp(prefix="check-counter-fuzz-")
        self.addCleanup(shutil.rmtree, folder)
        fault = "fault: fuzzed records (9 bytes): <p> counted 2, reference 1"
        cases = [("finds nothing", "exit 0", None, None),
                 ("finds a count", "echo '%s'; exit 1" % fault, "refused",
                  r"^clang\+\+-14 -O3 build: fuzzed against the plain reference: fuzzed records \(9 bytes\): <p> "
                  r"counted 2, reference 1$"),
                 ("outruns its budget", "exec sleep 30", "could not be checked",
                  r"^clang\+\+-14 -O3 build: its fuzz run did not end within 1 s of its 1 s: the machine was too "
                  r"busy$")]
        for name, script, what, detail in cases:
            with self.subTest(name):
                fake = os.path.join(folder, name.replace(" ", "_"))
                with open(fake, "w") as target:
                    target.write("#!/bin/sh\n%s\n" % script)
                os.chmod(fake, 0o755)
                with mock.patch.object(kit_check, "FUZZ_S", 1), mock.patch.object(kit_check.fuzzing, "GRACE_S", 1):
                    result = kit_check.fuzz_verdict(fake, folder, 0, "a.cpp", releases[2],
                                                    {"TAGBENCH_COUNTER_SEED": "7"})
                if what is None:
                    self.assertIsNone(result)
                    continue
                self.assertEqual(result.what, what, result.detail)
                self.assertRegex(result.detail, detail)

    def test_files_after_the_compilers_are_files_in_the_order_given(self):
        folder = tempfile.mkdtemp(prefix="check-counter-split-")
        self.addCleanup(shutil.rmtree, folder)
        a, b = os.path.join(folder, "a.cpp"), os.path.join(folder, "b.cc")
        for path in (a, b):
            open(path, "w").close()
        cases = [(["--compilers", "g++", "clang++", a], (["g++", "clang++"], [a])),
                 ([b, "--compilers", "g++", a], (["g++"], [b, a])),
                 (["--compilers", "g++", a, "--", b], (["g++"], [a, b])),
                 # A C++ name that is no file stays a compiler, and is refused as one.
                 (["--compilers", "g++", "missing.cpp", a], (["g++", "missing.cpp"], [a]))]
        for argv, expected in cases:
            with self.subTest(argv=argv):
                args = kit_check.make_parser().parse_args(argv)
                self.assertEqual(kit_check.split_compilers(args.compilers, args.files, argv), expected)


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
            (["--frobnicate", counter], "unknown option --frobnicate; try --help"),
            (["--jobs", "0", counter], "--jobs must be 1 or more"),
            (["--compilers", "frob++", "--", counter], "unknown compiler 'frob++'"),
            (["--compilers", counter], "--compilers needs a compiler before the files"),
            (["--seed", "-1", counter], "--seed must be from 0 to 4294967295"),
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
