"""The check of counter files (C++ files on the interface of src/Counter.h)
before they are timed, run by bench/check_counter.py: builds the counter
suite (tests/CounterSuite.cpp, tests/CounterSizes.cpp and the other case
files) with each file under AddressSanitizer with
UndefinedBehaviorSanitizer, in the timed build's configuration (Release,
the timed flags and -DNDEBUG) with every compiler at hand or given with
the largest sizes (the Windows ones run under Wine, with one range as
long as their address space holds), once without optimisation (and with
-O2 and -Os when no flags were given), and under ThreadSanitizer; runs
it, and the g++ release build's suite again under qemu on older CPU
models, with one range of 64 MiB; then runs TagBench
built with the file on a TagData gen file, redirected and on a
pseudo-terminal, and, in the native clang build where clang has
libFuzzer, the file's fuzz target against the plain reference for a
while; and prints one line per file on standard output:

    FILE: ok (Autor AUTHOR, verze VERSION)[; warnings: THE FIRST (N more)]
    FILE: refused: THE FIRST FAULT (--seed N repeats it)
    FILE: does not build: THE COMPILER'S OR LINKER'S FIRST ERROR LINE
    FILE: could not be checked: WHAT THE MACHINE DID
    FILE: could not be built: WHAT THE MACHINE DID

The last two are the machine's faults, not the file's: a suite or TagBench
killed by a SIGKILL that the check did not send (the kernel's, for memory,
most likely), a suite that the wall-clock limit ended before it had used
the processor time it may use, a build that ran out of disk space.

The builds go to a work folder of their own (the check folder, which
compilers.py --check shares), one per sanitizer and per compiler, each
configured once there and reused by later runs; only the suites and
TagBench builds of the files are built. A progress line per step goes to
standard error. Does not time a counter (compilers.py and the throughput
suite do)."""
import argparse
import concurrent.futures
import contextlib
import dataclasses
import errno
import glob
import hashlib
import json
import os
import platform
import random
import re
import shutil
import signal
import subprocess
import threading

from typing import Optional

from benchkit import build, children, common, counters, discovery, executor, facts, fuzzing, wine
from benchkit.watched import AsUser, run_child, run_on_terminal
from benchkit.common import ROOT, Stop
from benchkit.records import BuildStatus

PROG = "check_counter.py"
USAGE = "%s [--work DIR] [--compilers NAME...] [--flags=FLAGS...] [--seed N] [--jobs N] [--] FILE..." % PROG
STATUSES = """\
exit status: 0 every file is ok; 1 a file is refused or does not build, a
build cannot be configured, or a compiler given does not answer as one; 2 a
usage error (no file, a missing file, not a C++ source file, an unknown or
missing compiler, a --work that cannot be used or is in use by another run,
--compilers with files but no compiler, a --seed out of range, --jobs below
1); 3 no file is refused or fails to build,
but one could not be checked or built for the machine's fault (killed by the
kernel for memory, a machine too busy, a full disk: see its line), or the
check could not go on for it; 130, 143, 129 stopped by SIGINT, SIGTERM,
SIGHUP (the builds and suites it started are ended, and no line is
printed)."""

# The sanitizer builds, named as the presets of CMakePresets.json that give
# their flags and test environment. The release builds run what
# AddressSanitizer accepted; ThreadSanitizer runs what they accepted too,
# and what AddressSanitizer refused for a count, which may be a race's.
ASAN, TSAN = "asan", "tsan"
DEFAULT_COMPILERS = ["g++"]
DEFAULT_FLAGS = "-O3"
UNOPTIMISED_FLAGS = "-O0"
# The other flag sets that a check given no --flags builds with the
# unoptimised build's compiler: the small and middle cases, no TagBench.
OTHER_OPTIMISATIONS = ("-O2", "-Os")
# The suites' variable of the long ranges that a build without the largest
# cases counts all the same, one case each: the Windows builds a range as
# long as their address space holds (a PE32's past 585 MiB, where a
# size_t(length) * 7 wraps), the emulated CPUs one of 64 MiB (a path for
# cache-sized tiles).
LONG_RANGES = "TAGBENCH_COUNTER_LONG_RANGES"
PE32_LONG_RANGE = (1 << 30) + 3
PE32_PLUS_LONG_RANGE = facts.LARGEST_COUNTABLE
EMULATED_LONG_RANGE = 64 << 20
# The emulator of older x86-64 CPUs (qemu-user) and the models it runs the
# suites on: no AVX, only the x86-64 baseline, no AVX-512 (which TCG lacks).
QEMU = "qemu-x86_64"
EMULATED_CPUS = (("Westmere", "SSE4.2, no AVX"), ("qemu64", "SSE2 only"), ("Haswell", "AVX2, no AVX-512"))
# Flags whose programs may need this machine's CPU: not for the emulated ones.
CPU_FEATURE_FLAGS = re.compile(r"(?:^|\s)-(?:march=(?!x86-64(?:\s|$))|m(?:avx|sse[34]|ssse3|bmi|popcnt|fma|f16c|"
                               r"lzcnt|amx))")
# The Windows compilers that the contest builds with, and their Debian packages.
WINDOWS_COMPILERS = (("x86_64-w64-mingw32-g++-posix", "g++-mingw-w64-x86-64-posix"),
                     ("i686-w64-mingw32-g++-posix", "g++-mingw-w64-i686-posix"))
BUILD_TIMEOUT_S = 1800
# A whole suite may use this much processor time (its own watchdog limits
# each call: TAGBENCH_COUNTER_TIME_LIMIT); on a busy machine it waits longer
# for it. One that the wall-clock limit ends, long after, was starved: the
# suite's watchdog ends a call that blocks within ten times its limit.
SUITE_CPU_LIMIT_S = 1800
SUITE_WALL_LIMIT_S = 4 * SUITE_CPU_LIMIT_S
# Suites run on all CPUs but one where there are this many or more.
MIN_CPUS_TO_NARROW = 2
TAGBENCH_TIMEOUT_S = 600
# Each file's fuzz run against the plain reference, in the native clang
# build with the largest cases, where clang has libFuzzer.
FUZZ_S = 30
# A release suite holds a block of up to 4 GiB and its copy of the rest:
# no more of them run at once than the memory available takes. Suites whose
# ranges are shorter than SMALL_SUITE_BYTES run as many at once as --jobs.
RELEASE_SUITE_BYTES = 5 << 30
SMALL_SUITE_BYTES = 256 << 20
# The file the real TagBench counts: TagData gen's, no power of two.
TAGBENCH_DATA = ["--size", "3145733", "--seed", "7", "--mix", "html", "--closing", "0.4", "--ends", "random"]
REPORT_LINES = 23
DATA_NAME = "data.bin"
MISSING_DATA_LINE = "File open error: Cannot open file data.bin"
MISSING_LOCALE = "tb_XX.UTF-8"  # a name no system has a locale of
FULL_DEVICE = "/dev/full"
# A TagTime whose later runs take a hundredth of its first, and less than
# reading its data at 500 bytes a nanosecond would (more than any CPU's
# caches give), keeps results: a first run under Wine, which starts the
# first thread, can take a hundred times a fast count's.
REUSE_FACTOR = 100
FASTEST_BYTES_PER_NS = 500
# Signals that end a child from outside (a user, a service manager), which
# say nothing of the file when the check did not send them.
UNSENT_SIGNALS = (signal.SIGTERM, signal.SIGHUP, signal.SIGINT)
WINDOWS_FAULTS = {0xFD: " (0xC00000FD: a stack overflow)", 0x05: " (0xC0000005: an access violation)"}
MARKER = counters.CHECK_MARKER  # names a check folder, so that it is used, not nested
# The words of a verdict that is the machine's fault, not the file's, and
# the exit status when no file is at fault but such a one is.
NOT_CHECKED, NOT_BUILT = counters.NOT_CHECKED, counters.NOT_BUILT
EXIT_NOT_CHECKED = counters.NOT_CHECKED_STATUS
FREE_MEMORY = "free memory or use --jobs 1"

SOURCE_ERROR = re.compile(r"^\S.*?:\d+(?::\d+)?: (?:fatal )?error: ")
LINKER_ERROR = re.compile(r"undefined reference to|multiple definition of|\bld(?:\.\w+)?: .*\b(?:error|cannot)\b")
SANITIZER_LINE = re.compile(r"^(?:==\d+==)?(?:ERROR|WARNING|FATAL): ((?:Address|Thread|Leak|UndefinedBehavior)Sanitizer: .*)$")
UBSAN_LINE = re.compile(r"^(\S+:\d+:\d+: runtime error: .*)$")
SANITIZER_NOISE = re.compile(r" \(pid=\d+\)| at pc 0x[0-9a-f]+ bp 0x[0-9a-f]+ sp 0x[0-9a-f]+"
                             r"| \(pc 0x[0-9a-f]+ bp 0x[0-9a-f]+ sp 0x[0-9a-f]+ T\d+\)")
FAULT = "fault: "
SANITIZER_CASE = "sanitizer report in "
# The suite's lines of the banner texts, one each.
COUNTER_AUTHOR = re.compile(r"^counter author: (.*)$", re.MULTILINE)
COUNTER_VERSION = re.compile(r"^counter version: (.*)$", re.MULTILINE)
SUMMARY = re.compile(r"^\[==========\] \d+ tests? from \d+ test suites? ran\.", re.MULTILINE)
ABORT_MESSAGE = re.compile(r"^(?:terminate called .*|.*Assertion .* failed\.?|\*\*\* .* \*\*\*.*|"
                           r"(?:free|malloc|realloc|munmap_chunk)\(\): .*|double free or corruption.*)$")
RUNNING_CASE = re.compile(r"^\[ RUN      \] (\S+)$", re.MULTILINE)
FAILED_CASE = re.compile(r"^\[  FAILED  \] (\S+) \(\d+ ms\)$", re.MULTILINE)
COUNT_FAULT = re.compile(r"counted -?\d+, reference \d+$|: CountTags returned -?\d+, not \d+$")
TIMING_LINES = (re.compile(r"^Last time = \[\d+\]$"),
                re.compile(r"^Min time = \[\d+\], Average time = \[\d+\], Max time = \[\d+\]$"))


def make_parser():
    parser = common.Parser(prog=PROG, usage=USAGE, epilog=STATUSES, formatter_class=argparse.RawDescriptionHelpFormatter,
                    description="Builds the counter suite with each counter file under AddressSanitizer with "
                                "UndefinedBehaviorSanitizer, in release builds like the timed one with each "
                                "compiler, once without optimisation, and under ThreadSanitizer, runs it (the "
                                "release g++ one also on older CPUs under qemu) and TagBench built with the "
                                "file, and prints one line per file: ok, refused with the first fault, or does "
                                "not build.")
    parser.add_argument("files", nargs="*", metavar="FILE", help="a counter: one C++ file that defines the four "
                        "of src/Counter.h (CounterAuthor, CounterVersion, InitCounter, CountTags)")
    parser.add_argument("--work", metavar="DIR", default=os.path.join(ROOT, "build", "check-counter"),
                        help="the check folder: one build folder per sanitizer and per compiler (default "
                             "build/check-counter)")
    parser.add_argument("--compilers", nargs="+", metavar="NAME_OR_PATH",
                        help="the compilers of the release builds, as compilers.py takes them (default: every "
                             "compiler that compilers.py finds on PATH); the files may follow them")
    parser.add_argument("--flags", action="append", metavar="FLAGS",
                        help="a flag set of the release builds, -DNDEBUG added; give it as --flags=FLAGS, once "
                             "per set (default -O3, and -O2 and -Os builds of the small and middle cases)")
    parser.add_argument("--seed", type=int, metavar="N",
                        help="the seed of the suites' random cases (TAGBENCH_COUNTER_SEED; default: one drawn "
                             "for the run, named in its progress lines and refusals)")
    parser.add_argument("--jobs", type=common.count("--jobs"), default=cores(), metavar="N",
                        help="build jobs and suites at once (default: the cores it may use, %d)" % cores())
    return parser


def cores():
    """The cores this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def checked_files(names):
    """The files' absolute paths, each once, in the order given; Stop(2)
    for a name that is no C++ source file."""
    if not names:
        raise Stop(2, "no counter file given (usage: %s)" % USAGE)
    return list(dict.fromkeys(counters.checked_path(name, option="") for name in names))


def progress(message):
    """One line per step on standard error; the suites' threads write whole lines."""
    with _progress_lock:
        common.log("%s: %s" % (PROG, message))


_progress_lock = threading.Lock()


def check_folder(work):
    """The check folder of a --work: the folder itself when it is one (or
    new, or empty), else its check-counter folder."""
    if os.path.exists(os.path.join(work, MARKER)) or not os.path.isdir(work) or not os.listdir(work):
        return work
    return os.path.join(work, "check-counter")


# ---- the builds ------------------------------------------------------------------

class Kind:
    """One build of the suites: a sanitizer's or a compiler's release (or
    unoptimised, or other flags') build. name: its folder's; label: its
    name in the lines ("g++ -O3"); environment: its suites' (the largest
    cases, the long ranges); where: the CPU it runs on when not this one;
    tagbench: whether TagBench is built and run with the file."""

    def __init__(self, name, cache, environment, compiler=None, label=None, tagbench=None, where=""):
        self.name, self.cache, self.environment, self.compiler = name, cache, environment, compiler
        self.label, self.where = label or name, where
        self.runner = (compiler or {}).get("runner_cmd") or []
        self.windows = bool(compiler and compiler.get("toolchain"))
        self.tagbench = compiler is not None if tagbench is None else tagbench
        self.fuzz = False

    def sanitized(self):
        return self.compiler is None

    def shown(self):
        return self.label + self.where

    def within(self):
        """What starts a line of this build's: none for a sanitizer's."""
        return "" if self.sanitized() else "%s build%s: " % (self.label, self.where)

    def large(self):
        return self.environment.get("TAGBENCH_COUNTER_LARGE") == "1"

    def long_ranges(self):
        """The lengths of the long ranges that it counts without the largest cases."""
        return [int(length) for length in self.environment.get(LONG_RANGES, "").split(",") if length]

    def suite_bytes(self):
        """About the most memory one of its suites holds."""
        return RELEASE_SUITE_BYTES if self.large() else max(self.long_ranges(), default=0)


def sanitizer_kind(name):
    """The asan or tsan preset's build type and flags (not its compiler: the
    builds take the one CMake picks), and its test preset's environment."""
    with open(os.path.join(ROOT, "CMakePresets.json")) as source:
        presets = json.load(source)
    cache = merged_entries(presets["configurePresets"], name, "cacheVariables")
    environment = merged_entries(presets["testPresets"], name, "environment")
    flags = {key: cache[key] for key in ("CMAKE_BUILD_TYPE", "CMAKE_CXX_FLAGS", "CMAKE_EXE_LINKER_FLAGS")
             if key in cache}
    flags["TAGBENCH_TOOLS"] = "OFF"
    return Kind(name, flags, environment)


def release_kind(compiler, flags, large=True):
    """A release build like compilers.py's timed one, with the largest cases
    when large, but a Windows one (slower under Wine) with one long range as
    its address space holds, large or not; its folder is named by the
    compiler (and its path's digest for a path) and by its flags when they
    are not the default's."""
    label = os.path.basename(compiler["compiler"])
    if "/" in compiler["compiler"]:
        label += "-" + hashlib.sha1(compiler["path"].encode()).hexdigest()[:8]
    if flags != DEFAULT_FLAGS:
        label += "-" + re.sub(r"[^A-Za-z0-9+._-]+", "_", flags).strip("_")[:24] + "-" + \
            hashlib.sha1(flags.encode()).hexdigest()[:8]
    cache = {"CMAKE_BUILD_TYPE": "Release", "CMAKE_CXX_FLAGS": flags, "CMAKE_CXX_FLAGS_RELEASE": "-DNDEBUG",
             "TAGBENCH_TOOLS": "ON"}
    environment = {"TAGBENCH_COUNTER_LARGE": "1"} if large else {}
    if compiler["toolchain"]:
        cache["CMAKE_TOOLCHAIN_FILE"] = compiler["toolchain"]
        environment = {LONG_RANGES: str(windows_long_range(compiler))}
    else:
        cache["CMAKE_CXX_COMPILER"] = compiler["path"]
    return Kind("release-" + label, cache, environment, compiler,
                "%s %s" % (compiler["compiler"], discovery.flags_label(flags)))


def windows_long_range(compiler):
    """The long range of a Windows build: a PE32 (i686) holds about 1.8 GiB
    under Wine, a PE32+ the longest countable."""
    return PE32_LONG_RANGE if os.path.basename(compiler["toolchain"]) == discovery.MINGW["i686"][1] \
        else PE32_PLUS_LONG_RANGE


def small_kind(compiler, flags):
    """A build with other flags (-DNDEBUG added) than the release builds':
    without optimisation, where a counter's path for __OPTIMIZE__ left
    undefined runs, or one that only a check given no --flags makes (-O2,
    -Os, where __OPTIMIZE_SIZE__ is defined); the suite's small and middle
    cases, no TagBench."""
    cache = {"CMAKE_BUILD_TYPE": "Release", "CMAKE_CXX_FLAGS": flags,
             "CMAKE_CXX_FLAGS_RELEASE": "-DNDEBUG", "TAGBENCH_TOOLS": "OFF",
             "CMAKE_CXX_COMPILER": compiler["path"]}
    name = "unoptimised" if flags == UNOPTIMISED_FLAGS else "flags" + re.sub(r"[^A-Za-z0-9+._-]+", "_", flags)
    return Kind(name + "-" + os.path.basename(compiler["compiler"]), cache, {}, compiler,
                "%s %s" % (compiler["compiler"], flags), tagbench=False)


def merged_entries(presets, name, field):
    """A preset's field (a dict), merged along its inherits, its own last."""
    by_name = {entry["name"]: entry for entry in presets}
    entry = by_name[name]
    merged = {}
    inherits = entry.get("inherits", [])
    for parent in [inherits] if isinstance(inherits, str) else inherits:
        merged.update(merged_entries(presets, parent, field))
    for key, value in entry.get(field, {}).items():
        merged[key] = value["value"] if isinstance(value, dict) else value
    return merged


def build_env(kind):
    env = dict(os.environ)
    if kind.windows:
        # The toolchain file names the compiler; a path given for it goes first on PATH.
        env["PATH"] = os.path.dirname(kind.compiler["path"]) + os.pathsep + env.get("PATH", "")
    return env


def configure(folder, kind, files):
    """Configures the build the first time, and later hands it the new list
    of files: with the same settings, CMake keeps the built libraries. The
    settings are kept beside the build; with the same ones again (the same
    files in the same order) the build is used as it is (make sees what
    changed). Returns whether it configured."""
    command = ["cmake", "-S", ROOT, "-B", folder, "-G", "Unix Makefiles",
               "-DTAGBENCH_CHECKED_COUNTERS=" + ";".join(files), "-DTAGBENCH_SCRIPT_TESTS=OFF",
               "-DTAGBENCH_BENCH=OFF", "-DTAGBENCH_FUZZ=OFF",
               "-DTAGBENCH_WERROR=OFF"] + ["-D%s=%s" % item for item in sorted(kind.cache.items())]
    settings = os.path.join(folder, "check-settings.json")
    try:
        with open(settings) as kept:
            if json.load(kept) == command and os.path.exists(os.path.join(folder, "Makefile")):
                return False
    except (OSError, ValueError):
        pass
    progress("configuring the %s build in %s" % (kind.name, folder))
    status, output = run_step(command, kind)
    if status != 0:
        fault = build.machine_fault(output)
        raise Stop(EXIT_NOT_CHECKED if fault else 1, "cannot configure the %s build in %s: %s"
                   % (kind.name, folder, fault or build.first_error(output)))
    with open(settings, "w") as kept:
        json.dump(command, kept)
    return True


def run_step(command, kind):
    return children.run(command, timeout=BUILD_TIMEOUT_S, stderr=subprocess.STDOUT, env=build_env(kind))


def suite_target(index):
    return "tb_counter_suite_check_%d" % index


def tagbench_target(index):
    return "tb_tagbench_check_%d" % index


def tagtime_target(index):
    return "tb_tagtime_check_%d" % index


def fuzz_target(index):
    return "tb_counter_fuzz_check_%d" % index


def has_fuzz_targets(folder):
    """Whether the build defines the fuzz targets: its compiler is clang with libFuzzer."""
    try:
        with open(os.path.join(folder, "CMakeCache.txt")) as cache:
            return any(line.strip() == "TAGBENCH_HAS_LIBFUZZER:INTERNAL=1" for line in cache)
    except OSError:
        return False


def program(folder, target, kind):
    return os.path.join(folder, "tests", target + (".exe" if kind.windows else ""))


def first_build_error(output):
    """The compiler's or linker's own first error line, before the lines of
    the compiler driver and make that only say that it failed."""
    lines = [line.strip() for line in output.splitlines()]
    for pattern in (SOURCE_ERROR, LINKER_ERROR):
        for line in lines:
            if pattern.search(line):
                return line
    return build.first_error(output)


def build_verdict(output, folder):
    """Why a suite did not build: what the machine did (build.failure: a
    full disk, a compiler killed), else the file's first error line."""
    status, reason = build.failure(output, folder)
    if status is BuildStatus.NOT_BUILT:
        return Verdict(NOT_BUILT, reason)
    return Verdict("does not build", first_build_error(output))


def build_suites(folder, kind, indexes, jobs, configured, files):
    """Builds the suites (and with TagBench, TagBench and TagData) of the
    files at indexes, all at once; returns ({index: the verdict of each that
    did not build (build_verdict)}, {index: the compiler's warnings on the
    file}). After a new configure, the programs of an earlier run (maybe
    another file's) are removed first; the file's own objects always are, so
    that its warnings come again in a build that is reused."""
    targets = [suite_target(index) for index in indexes]
    if kind.tagbench:
        targets += [target(index) for index in indexes for target in (tagbench_target, tagtime_target)] + ["TagData"]
    fuzzed = [fuzz_target(index) for index in indexes] if kind.fuzz and has_fuzz_targets(folder) else []
    for index in indexes:
        for target in (suite_target(index), tagbench_target(index), tagtime_target(index)):
            if configured and os.path.exists(program(folder, target, kind)):
                os.remove(program(folder, target, kind))
            for stale in glob.glob(os.path.join(folder, "tests", "CMakeFiles", target + ".dir", "**", "*.o"),
                                   recursive=True):
                os.remove(stale)
    _, output = run_step(["cmake", "--build", folder, "--target"] + targets + fuzzed + ["-j", str(jobs), "--", "-k"],
                         kind)
    warnings = {index: file_warnings(output, files[index]) for index in indexes}
    errors = {}
    for index in indexes:
        built = [os.path.exists(program(folder, target, kind)) for target in targets if target.endswith("_%d" % index)]
        if not all(built):
            # Alone, so that its output is its own.
            _, output = run_step(["cmake", "--build", folder, "--target", suite_target(index)], kind)
            errors[index] = build_verdict(output, folder)
    return errors, warnings


def file_warnings(output, path):
    """The compiler's warnings on the file itself, each once, in order."""
    pattern = re.compile(r"^%s:\d+(?::\d+)?: warning: .*$" % re.escape(path), re.MULTILINE)
    return list(dict.fromkeys(line.strip() for line in pattern.findall(output)))


# ---- the suites' verdicts -------------------------------------------------------

def why_killed(ended, where=""):
    """A SIGKILL the check did not send, in words, with what the kernel's
    count says and what to do."""
    return "%s; %s" % (children.unsent_kill("the check", *ended.oom_kills, where=where), FREE_MEMORY)


def sanitizer_fault(err):
    """The sanitizer's first report line (without its process id and
    registers), or None."""
    for line in err.splitlines():
        match = SANITIZER_LINE.match(line) or UBSAN_LINE.match(line)
        if match:
            return SANITIZER_NOISE.sub("", match.group(1))
    return None


def signal_name(number):
    try:
        return signal.Signals(number).name
    except ValueError:
        return "signal %d" % number


class Verdict:
    """What a suite found: ok (detail: the author and version), refused (the
    first fault; by_sanitizer when a sanitizer reported it, a count fault
    when counts differ) or does not build (the error line), or that the
    machine kept it from an answer (could not be checked, could not be
    built: what the machine did); case: the suite's case that failed, else
    the one that ran last, if any."""

    def __init__(self, what, detail, by_sanitizer=False, case=None):
        self.what, self.detail, self.by_sanitizer, self.case = what, detail, by_sanitizer, case

    def ok(self):
        return self.what == "ok"

    def by_machine(self):
        return self.what in (NOT_CHECKED, NOT_BUILT)

    def faulty(self):
        """A fault of the file's own: refused or does not build."""
        return not self.ok() and not self.by_machine()

    def count_fault(self):
        return self.what == "refused" and bool(COUNT_FAULT.search(self.detail))


def verdict(ended, within="", windows=False):
    result = suite_verdict(ended, within, windows)
    # After a failed case the others are listed as run and skipped.
    cases = FAILED_CASE.findall(ended.out)[:1] or RUNNING_CASE.findall(ended.out)[-1:]
    result.case = cases[0] if cases else None
    return result


def run_suite(command, environment, kind, cwd=None):
    """The verdict of one suite's run, ended once it has used SUITE_CPU_LIMIT_S
    of processor time (or, starved, at SUITE_WALL_LIMIT_S of waiting), in
    cwd: a folder of its own, where a file the counter leaves stays, on all
    CPUs but one (suite_cpus)."""
    ended = run_child(command, environment, SUITE_WALL_LIMIT_S, cpu_limit=SUITE_CPU_LIMIT_S, cwd=cwd,
                      cpus=suite_cpus())
    return verdict(ended, kind.within(), windows=kind.windows)


def suite_cpus():
    """The CPUs a suite runs on: all that the check may use but the last,
    so that a counter that widens its affinity mask is seen to change it;
    None (all of them) on fewer than MIN_CPUS_TO_NARROW."""
    cpus = sorted(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else []
    return set(cpus[:-1]) if len(cpus) >= MIN_CPUS_TO_NARROW else None


def suite_folder(folder, index, where=""):
    """An empty folder for a suite's run of the file at index."""
    path = os.path.join(folder, "suite-runs", "file-%d%s" % (index, re.sub(r"[^A-Za-z0-9]+", "-", where)))
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def where_it_ended(out):
    """Where in the suite a crash or an exit came, from its gtest lines: in
    the case that was running, after the last case that ended (in the check
    that follows each case), at exit (after the summary), or in the start-up."""
    running = RUNNING_CASE.findall(out)
    if not running:
        return "in the suite's start-up"
    if SUMMARY.search(out):
        return "at exit"
    if re.search(r"^\[ +(?:OK|FAILED) +\] %s \(" % re.escape(running[-1]), out, re.MULTILINE):
        return "after " + running[-1]
    return "in " + running[-1]


def last_words(err):
    """What a program that ended itself said as it ended (std::terminate,
    assert, the C library's heap checks): its first such line, or ""."""
    lines = [line.strip() for line in err.splitlines() if ABORT_MESSAGE.match(line.strip())]
    return lines[0] if lines else ""


def suite_verdict(ended, within, windows):
    status, out, err = ended.status, ended.out, ended.err
    faults = [line[len(FAULT):] for line in err.splitlines() if line.startswith(FAULT)]
    sanitizer = sanitizer_fault(err)
    if sanitizer:
        cases = [fault[len(SANITIZER_CASE):] for fault in faults if fault.startswith(SANITIZER_CASE)]
        where, _, meaning = cases[0].partition(" | ") if cases else ("", "", "")
        return Verdict("refused", (meaning + ": " if meaning else "") + sanitizer + (" in " + where if where else ""),
                       by_sanitizer=True)
    if faults:
        # The suite's own line of a crash: with what the program said as it ended itself.
        said = last_words(err)
        crash = re.match(r"^crashed \((SIG\w+)\) ", faults[0])
        if crash and said:
            return Verdict("refused", "%scrashed (%s: %s) %s" % (within, crash.group(1), said,
                                                                 faults[0][crash.end():]))
        return Verdict("refused", within + faults[0])
    if status is None:
        return time_limit_verdict(ended, within)
    if ended.killed_unsent():
        running = RUNNING_CASE.findall(out)
        return Verdict(NOT_CHECKED, within + why_killed(ended, running[-1] if running else "the suite's start-up"))
    if status is not None and -status in UNSENT_SIGNALS:
        return Verdict(NOT_CHECKED, "%sthe suite was ended by %s %s, which the check did not send"
                       % (within, signal_name(-status), where_it_ended(out)))
    said = last_words(err)
    if status < 0:
        return Verdict("refused", "%scrashed (%s%s) %s" % (within, signal_name(-status), ": " + said if said else "",
                                                           where_it_ended(out)))
    author, version = COUNTER_AUTHOR.search(out), COUNTER_VERSION.search(out)
    if status != 0 or not author or not version:
        said = (WINDOWS_FAULTS.get(status, "") if windows else "") or (" (%s)" % said if said else "")
        return Verdict("refused", "%sthe suite ended with status %d%s %s"
                       % (within, status, said, where_it_ended(out)))
    return Verdict("ok", (author.group(1), version.group(1)))


def time_limit_verdict(ended, within):
    """A suite that the check ended at a limit: one that used its processor
    time without ending does not end; one that waited until the wall-clock
    limit without using it was starved by the machine's other work."""
    if ended.limit == "processor":
        return Verdict("refused", "%sdoes not end within %d s of processor time (the whole suite, in %d s)"
                       % (within, SUITE_CPU_LIMIT_S, round(ended.wall_s)))
    return Verdict(NOT_CHECKED, "%sthe machine was too busy (%d s of processor time in %d s, of the %d s the suite "
                                "may use)" % (within, round(ended.cpu_s), round(ended.wall_s), SUITE_CPU_LIMIT_S))


# ---- what the counter's object defines -------------------------------------------

# The run-time libraries whose functions TagBench calls (its clock, its
# threads, its output): a counter that defines one of their symbols puts
# its own in place of the library's for the whole program.
RUNTIME_LIBRARIES = (("libc.so.6", "the C library"), ("libm.so.6", "the C library"),
                     ("libstdc++.so.6", "the C++ library"), ("libgcc_s.so.1", "the C++ library"))
# nm's types of a function defined (text, indirect); a weak one (W) counts
# where its name is a C one: the C++ ones are the inline functions and
# templates that every object defines once more. Variables are left alone.
FUNCTION_DEFINITIONS, WEAK_FUNCTION = set("TI"), "W"
# The allocation functions a program may replace (operator new and delete).
REPLACEABLE = re.compile(r"^_Z(?:nw|na|dl|da)")
_library_symbols = {}
_library_lock = threading.Lock()
# What a count has no use for, by the calls that do it: a counter counts the
# range it is given (not a file it opens, such as data.bin before the timed
# runs), takes no lock another process holds, and loads no code.
FORBIDDEN_CALLS = (
    ("opens a file", ("open", "open64", "openat", "openat64", "__open_2", "__open64_2", "__openat_2",
                      "__openat64_2", "creat", "creat64", "fopen", "fopen64", "freopen", "freopen64", "mkfifo",
                      "socket", "shm_open", "sem_open")),
    ("locks a file", ("flock", "lockf", "lockf64", "fcntl", "fcntl64")),
    ("loads code", ("dlopen", "dlmopen", "dlsym", "dlvsym")),
)
FILE_STREAMS = re.compile(r"basic_(?:i|o)?fstream|basic_filebuf")


def library_symbols(compiler_path):
    """{symbol: what library} of the run-time libraries the compiler links
    with; {} where nm or a library cannot be read."""
    with _library_lock:
        if compiler_path not in _library_symbols:
            symbols = {}
            for library, words in RUNTIME_LIBRARIES:
                status, path = children.run([compiler_path, "-print-file-name=" + library], timeout=60)
                path = path.strip()
                if status != 0 or not os.path.isabs(path):
                    continue
                status, listing = children.run(["nm", "-D", "--defined-only", "--format=posix", path], timeout=60)
                for line in listing.splitlines() if status == 0 else []:
                    symbols.setdefault(line.split(" ", 1)[0].split("@", 1)[0], "%s (%s)" % (words, library))
            _library_symbols[compiler_path] = symbols
        return _library_symbols[compiler_path]


def object_symbols(folder, index, name):
    """(the global functions that the file's object in TagBench's build
    defines, the symbols it uses from elsewhere); None where it cannot be
    read."""
    objects = glob.glob(os.path.join(folder, "tests", "CMakeFiles", tagbench_target(index) + ".dir", "**",
                                     glob.escape(os.path.basename(name)) + ".o"), recursive=True)
    if len(objects) != 1:
        return None
    status, listing = children.run(["nm", "--extern-only", "--format=posix", objects[0]], timeout=60)
    if status != 0:
        return None
    rows = [line.split() for line in listing.splitlines()]
    defined = [fields[0] for fields in rows if len(fields) >= 2 and (
        fields[1] in FUNCTION_DEFINITIONS or fields[1] == WEAK_FUNCTION and not fields[0].startswith("_Z"))]
    return ([symbol for symbol in defined if not REPLACEABLE.match(symbol)],
            [fields[0].split("@", 1)[0] for fields in rows if len(fields) >= 2 and fields[1] in "Uw"])


def symbols_verdict(folder, index, name, kind):
    """Refused when the file defines a function of a run-time library (its
    own clock_gettime, say, which TagBench's timing would call) or calls
    what a count has no use for (FORBIDDEN_CALLS); else None."""
    symbols = object_symbols(folder, index, name)
    if symbols is None:
        return None
    defined, used = symbols
    library = library_symbols(kind.compiler["path"]) if defined else {}
    for symbol in defined:
        if symbol in library:
            return Verdict("refused", "%sits object defines %s, a symbol of %s, which TagBench's own calls would "
                                      "then reach" % (kind.within(), symbol, library[symbol]))
    for symbol in used:
        does = next((does for does, calls in FORBIDDEN_CALLS if symbol in calls), None) or (
            "opens a file" if FILE_STREAMS.search(symbol) else None)
        if does:
            return Verdict("refused", "%sits object calls %s, which %s: a counter counts the range it is given "
                                      "and nothing else" % (kind.within(), symbol, does))
    return None


# ---- the real TagBench -----------------------------------------------------------

@dataclasses.dataclass
class UserRun:
    """One run of TagBench (or TagTime) as a user makes it: words: what it
    adds to the line ("on one CPU"); as_user: how (AsUser), or None on a
    terminal for both its outputs; environment: what it has instead of the
    user's environment, given one."""
    words: str
    as_user: Optional[AsUser] = None
    environment: Optional[dict] = None


def user_environment(environment):
    """The environment of a user's TagBench: the check's own without the
    suites' variables, so that a counter cannot tell it is being checked."""
    return {name: value for name, value in environment.items() if not name.startswith("TAGBENCH_")}


def user_runs(kind, environment):
    """The runs of TagBench that the check makes in the kind's build; a
    Windows one (under Wine, which needs its environment) makes fewer."""
    watched = UserRun("", AsUser(watched=DATA_NAME))
    one_cpu = UserRun(" on one CPU", AsUser(one_cpu=True))
    if kind.windows:
        return [watched, one_cpu]
    missing_locale = {name: value for name, value in environment.items() if not name.startswith("LC_")}
    missing_locale["LANG"] = MISSING_LOCALE
    return [watched, UserRun(" with its output on a terminal"),
            UserRun(" with its standard error on a terminal", AsUser(stderr_on_terminal=True)), one_cpu,
            UserRun(" with only PATH in its environment", AsUser(), {"PATH": environment.get("PATH", os.defpath)}),
            UserRun(" with LANG naming a missing locale (%s)" % MISSING_LOCALE, AsUser(), missing_locale)]


def tagbench_data(folder, kind, environment):
    """(path, the 20 lines of TagData's counts) of the file that the
    build's TagBench counts, generated by its own TagData once per folder."""
    data = os.path.join(folder, "check-data")
    os.makedirs(data, exist_ok=True)
    tagdata = kind.runner + [os.path.join(folder, "TagData" + (".exe" if kind.windows else ""))]
    ended = run_child(tagdata + ["gen"] + TAGBENCH_DATA + ["-o", DATA_NAME], environment, TAGBENCH_TIMEOUT_S,
                      cwd=data)
    counts = [line.rstrip("\r") for line in ended.out.splitlines() if " = " in line]
    if ended.status == 0 and len(counts) == 20:
        return os.path.join(data, DATA_NAME), counts
    said = why_killed(ended) if ended.killed_unsent() else (ended.err or ended.out).strip()[-300:]
    machine = ended.killed_unsent() or build.NO_SPACE in said
    raise Stop(EXIT_NOT_CHECKED if machine else 1, "cannot make TagBench's data in %s: %s" % (data, said))


def run_folder(data, index, with_data=True):
    """A folder of the file's own beside the data (TagBench opens its
    data.bin with no sharing: two runs at once would refuse each other under
    Windows), holding a fresh copy of the data, or nothing."""
    folder = os.path.join(os.path.dirname(data), "file-%d%s" % (index, "" if with_data else "-empty"))
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    if with_data:
        shutil.copyfile(data, os.path.join(folder, DATA_NAME))
    return folder


def tagbench_verdict(exe, kind, environment, data, counts, author, version, index=0, tagtime=None):
    """The real TagBench built with the file, on a copy of the data, run as
    a user runs it in each of user_runs, then TagTime built with it, then
    TagBench where it must fail: its report must be the 23 lines of the
    design (the banner with the file's texts, the times, TagData's counts)
    each time, nothing more, status 0; it opens data.bin once, writes to no
    terminal it was not given and leaves nothing in its folder."""
    try:
        return runs_verdict(exe, kind, environment, data, counts, author, version, index, tagtime)
    except OSError as error:
        return Verdict(NOT_CHECKED, "%scould not lay out or start TagBench's runs: %s" % (kind.within(), error))


def runs_verdict(exe, kind, environment, data, counts, author, version, index, tagtime):
    """tagbench_verdict's runs; OSError where a folder or a run cannot be made."""
    folder = run_folder(data, index)
    user = user_environment(environment)
    what = "TagBench built with it (%s build) on %s" % (kind.label, os.path.join(folder, DATA_NAME))
    for run in user_runs(kind, user):
        ended = run_program(kind.runner + [exe], run, user, folder)
        result = report_verdict(ended, what + run.words, kind, counts, author, version) or \
            as_user_verdict(ended, what + run.words, folder)
        if result:
            return result
    if tagtime:
        ended = run_program(kind.runner + [tagtime], UserRun("", AsUser(watched=DATA_NAME)), user, folder)
        result = tagtime_verdict(ended, what.replace("TagBench", "TagTime", 1), kind, counts, author, version,
                                 os.path.getsize(data)) or \
            as_user_verdict(ended, what.replace("TagBench", "TagTime", 1), folder)
        if result:
            return result
    return failure_verdict(exe, kind, user, data, index) or Verdict("ok", (author, version))


def run_program(command, run, environment, folder, stdout=None):
    environment = run.environment if run.environment is not None else environment
    if run.as_user is None:
        return run_on_terminal(command, environment, TAGBENCH_TIMEOUT_S, cwd=folder)
    return run_child(command, environment, TAGBENCH_TIMEOUT_S, cwd=folder, as_user=run.as_user, stdout=stdout)


def as_user_verdict(ended, what, folder):
    """None when the run did only what TagBench does beside its report, else
    the refusal."""
    if ended.terminal.strip():
        return Verdict("refused", "%s wrote to a terminal it was not given: '%s'"
                       % (what, ended.terminal.strip().splitlines()[0][:80]))
    if ended.opens is not None and ended.opens != 1:
        return Verdict("refused", "%s opened %s %d times, where TagBench opens it once to load it (the counter "
                                  "must count only what it is given)" % (what, DATA_NAME, ended.opens))
    left = sorted(set(os.listdir(folder)) - {DATA_NAME})
    if left:
        return Verdict("refused", "%s left %s in its folder" % (what, ", ".join(left[:3])))
    return None


def tagtime_verdict(ended, what, kind, counts, author, version, data_bytes):
    """TagTime's report: TagBench's and its run times, its later runs not
    orders of magnitude faster than its first and than reading the data
    (results kept, not counted)."""
    lines = ended.out.splitlines()
    result = report_verdict(dataclasses.replace(ended, out="\n".join(lines[:REPORT_LINES])), what, kind, counts,
                            author, version)
    if result:
        return result
    try:
        run_ns = executor.parse_report(ended.out, "\n", run_times=True).run_ns
    except executor.ReportError as error:
        return Verdict("refused", "%s: %s" % (what, error))
    first, later = run_ns[0], sorted(run_ns[1:])[len(run_ns) // 2]
    if later * REUSE_FACTOR <= first and later * FASTEST_BYTES_PER_NS < data_bytes:
        return Verdict("refused", "%s: its later runs took %d ns (the median), its first %d ns: results kept from "
                                  "an earlier call, not counted" % (what, later, first))
    return None


def failure_verdict(exe, kind, environment, data, index):
    """TagBench where it must fail: without data.bin (status 1 and its
    error line) and, natively, with its report going to a full device or
    to a pipe nobody reads (status 1, not SIGPIPE's)."""
    folder = run_folder(data, index, with_data=False)
    what = "TagBench built with it (%s build) in %s, a folder without %s," % (kind.label, folder, DATA_NAME)
    ended = run_program(kind.runner + [exe], UserRun("", AsUser()), environment, folder)
    lines = [line.rstrip("\r") for line in ended.out.splitlines()]
    said = lines[-1] if lines else "nothing"
    if ended.status != 1 or said != MISSING_DATA_LINE:
        return signal_verdict(ended, what) or Verdict(
            "refused", "%s ended with status %s, saying '%s', where TagBench ends with status 1, saying '%s'"
            % (what, ended.status, said[:80], MISSING_DATA_LINE))
    if kind.windows:
        return None
    for where in ("%s (full)" % FULL_DEVICE, "a pipe whose reader has gone"):
        folder = run_folder(data, index)
        what = "TagBench built with it (%s build) with its output going to %s" % (kind.label, where)
        with output_target(where) as target:
            ended = run_program(kind.runner + [exe], UserRun("", AsUser()), environment, folder, stdout=target)
        if ended.status != 1:
            return signal_verdict(ended, what) or Verdict(
                "refused", "%s ended with %s, where TagBench's failed write ends it with status 1"
                % (what, children.exit_text(ended.status) if ended.status is not None else "no end"))
    return None


@contextlib.contextmanager
def output_target(where):
    """/dev/full, or the writing end of a pipe whose reading end is closed."""
    if where.startswith(FULL_DEVICE):
        with open(FULL_DEVICE, "wb") as device:
            yield device
        return
    reader, writer = os.pipe()
    os.close(reader)
    try:
        yield writer
    finally:
        os.close(writer)


def signal_verdict(ended, what):
    """Could not be checked, for a run that a signal the check did not send
    ended (the kernel's SIGKILL, or another process's SIGTERM, SIGHUP or
    SIGINT); else None."""
    if ended.killed_unsent():
        return Verdict(NOT_CHECKED, "%s was %s" % (what, why_killed(ended)))
    if ended.status is not None and -ended.status in UNSENT_SIGNALS:
        return Verdict(NOT_CHECKED, "%s was ended by %s, which the check did not send" % (what,
                                                                                         signal_name(-ended.status)))
    return None


def report_verdict(ended, what, kind, counts, author, version):
    """None when TagBench's run gave the design's report, else the verdict
    that quotes what it said."""
    status, out, err = ended.status, ended.out, ended.err
    if status is None:
        return Verdict("refused", "%s did not end within %d s" % (what, TAGBENCH_TIMEOUT_S))
    unsent = signal_verdict(ended, what)
    if unsent:
        return unsent
    lines = [line.rstrip("\r") for line in out.splitlines()]
    if status != 0 and kind.windows:
        # Wine keeps the low byte of the exception's code.
        return Verdict("refused", "%s ended with status %d%s%s" % (what, status, WINDOWS_FAULTS.get(status, ""),
                                                                    (": " + lines[-1]) if lines else ""))
    if status < 0:
        said = last_words(err or out)
        return Verdict("refused", "%s crashed (%s%s)" % (what, signal_name(-status), ": " + said if said else ""))
    if status != 0:
        return Verdict("refused", "%s ended with status %d%s" % (what, status, (": " + lines[-1]) if lines else ""))
    if err.strip():
        return Verdict("refused", "%s wrote to standard error: %s" % (what, err.strip().splitlines()[0]))
    if len(lines) != REPORT_LINES:
        extra = [line for line in lines if not (line.startswith("<") or line.startswith("Autor: ")
                                                or any(p.match(line) for p in TIMING_LINES))]
        return Verdict("refused", "%s wrote %d lines, not %d%s" % (what, len(lines), REPORT_LINES,
                                                                  (" (such as '%s')" % extra[0][:80]) if extra else ""))
    banner = "Autor: %s, verze %s,  kompilator: " % (author, version)
    if not lines[0].startswith(banner):
        return Verdict("refused", "%s: its banner is '%s', not '%s...'" % (what, lines[0], banner))
    for line, pattern in zip(lines[1:3], TIMING_LINES):
        if not pattern.match(line):
            return Verdict("refused", "%s: '%s' is not a timing line" % (what, line))
    for line, expected in zip(lines[3:], counts):
        if line != expected:
            return Verdict("refused", "%s: '%s', where TagData counts '%s'" % (what, line, expected))
    return None


# ---- one build's check -----------------------------------------------------------

def suites_at_once(kind, jobs):
    if kind.suite_bytes() < SMALL_SUITE_BYTES:
        return jobs
    try:
        with open("/proc/meminfo") as meminfo:
            available = next(int(line.split()[1]) * 1024 for line in meminfo if line.startswith("MemAvailable:"))
    except (OSError, StopIteration, ValueError):
        return 1
    return max(1, min(jobs, available // kind.suite_bytes()))


def check_kind(kind, work, files, open_files, jobs, environment_extra, only_cases=None, warnings=None):
    """Builds and runs the suites of open_files (indexes into files) in the
    kind's build (and with TagBench then TagBench), each only on its case in
    only_cases ({index: case}) where it has one; returns {index: verdict}.
    The compiler's warnings on each file are added to warnings ({index:
    {line: None}})."""
    only_cases = only_cases or {}
    folder = os.path.join(work, kind.name)
    configured = configure(folder, kind, files)
    progress("building %d counter suite%s (%s)" % (len(open_files), "s" * (len(open_files) != 1), kind.label))
    results, found = build_suites(folder, kind, open_files, jobs, configured, files)
    for index, lines in found.items():
        if lines:
            progress("%s: %d warning%s (%s): %s" % (files[index], len(lines), "s" * (len(lines) != 1), kind.label,
                                                    lines[0]))
        if warnings is not None:
            warnings.setdefault(index, {}).update(dict.fromkeys(lines))
    for result in results.values():
        result.detail = kind.within() + result.detail
    built = [index for index in open_files if index not in results]
    environment = suite_environment(kind, environment_extra)
    data = None
    if built and kind.tagbench:
        progress("making TagBench's data (%s)" % kind.label)
        data = tagbench_data(folder, kind, environment)

    def job(index):
        case = only_cases.get(index)
        progress("checking %s (%s)%s" % (files[index], kind.label, " on " + case if case else ""))
        command = kind.runner + [program(folder, suite_target(index), kind)] + (
            ["--gtest_filter=" + case] if case else [])
        symbols = symbols_verdict(folder, index, files[index], kind) if kind.tagbench and not kind.windows else None
        if symbols:
            return symbols
        result = run_suite(command, environment, kind, cwd=suite_folder(folder, index))
        if result.ok() and data:
            progress("running TagBench and TagTime built with %s (%s)" % (files[index], kind.label))
            result = tagbench_verdict(program(folder, tagbench_target(index), kind), kind, environment, data[0],
                                      data[1], *result.detail, index=index,
                                      tagtime=program(folder, tagtime_target(index), kind))
        if result.ok() and kind.fuzz and os.path.exists(program(folder, fuzz_target(index), kind)):
            result = fuzz_verdict(program(folder, fuzz_target(index), kind), folder, index, files[index], kind,
                                  environment) or result
        return result

    with concurrent.futures.ThreadPoolExecutor(max_workers=suites_at_once(kind, jobs)) as pool:
        for index, result in zip(built, pool.map(job, built)):
            results[index] = result
    return results


def fuzz_verdict(fuzz_program, folder, index, name, kind, environment):
    """The file's fuzz run against the plain reference, FUZZ_S seconds from
    the run's seed: None when it found nothing, else its verdict."""
    progress("fuzzing %s against the plain reference for %d s (%s)" % (name, FUZZ_S, kind.label))
    seed = int(environment.get("TAGBENCH_COUNTER_SEED", "0")) % 2147483646 + 1  # libFuzzer's seeds are positive
    try:
        ok, fault = fuzzing.run_fuzz_target(fuzz_program, os.path.join(folder, "fuzz-%d" % index), FUZZ_S,
                                            seed=seed, environment=environment)
    except subprocess.TimeoutExpired:
        return Verdict(NOT_CHECKED, "%sits fuzz run did not end within %d s of its %d s: the machine was too busy"
                       % (kind.within(), fuzzing.GRACE_S, FUZZ_S))
    return None if ok else Verdict("refused", "%sfuzzed against the plain reference: %s" % (kind.within(), fault))


def suite_environment(kind, environment_extra):
    environment = dict(os.environ, **kind.environment, **environment_extra)
    if not kind.large():
        environment.pop("TAGBENCH_COUNTER_LARGE", None)
    if not kind.long_ranges():
        environment.pop(LONG_RANGES, None)
    return environment


def check_emulated(kinds, work, files, open_files, jobs, environment_extra):
    """Runs the suites of open_files that a release build made (its small and
    middle cases) under each emulated CPU's kind: {index: [verdict, ...]}."""
    runs = [(kind, index) for kind in kinds for index in open_files
            if os.path.exists(program(os.path.join(work, kind.name), suite_target(index), kind))]

    def job(run):
        kind, index = run
        progress("checking %s (%s)" % (files[index], kind.shown()))
        command = kind.runner + [program(os.path.join(work, kind.name), suite_target(index), kind)]
        return run_suite(command, suite_environment(kind, environment_extra), kind,
                         cwd=suite_folder(os.path.join(work, kind.name), index, kind.runner[-1]))

    results = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for (kind, index), result in zip(runs, pool.map(job, runs)):
            results.setdefault(index, []).append(result)
    return results


def first_fault(results):
    """The first of the file's own faults; without one, the first verdict
    that the machine kept from an answer; else the first verdict."""
    return next((result for result in results if result.faulty()),
                next((result for result in results if result.by_machine()), results[0]))


def combined(address, releases, thread):
    """The first fault in the order AddressSanitizer, the release builds,
    ThreadSanitizer (a count fault that a race explains is ThreadSanitizer's);
    without one, the first build that could not be checked; else ok."""
    found = first_fault([address] + releases + ([thread] if thread is not None else []))
    if thread is not None and (found.ok() or (found.count_fault() and thread.by_sanitizer)):
        return thread
    return found


def exit_status(results):
    """1 for a file's own fault, else EXIT_NOT_CHECKED for the machine's, else 0."""
    if any(result.faulty() for result in results):
        return 1
    return EXIT_NOT_CHECKED if any(result.by_machine() for result in results) else 0


def report_line(name, result, path, warnings, seed):
    """The file's line: a refusal names the run's seed, an ok the first of
    the compiler's warnings on it (its path as given) and how many more."""
    if result.ok():
        line = "%s: ok (Autor %s, verze %s)" % (name, result.detail[0], result.detail[1])
        if warnings:
            more = " (%d more)" % (len(warnings) - 1) if len(warnings) > 1 else ""
            line += counters.WARNINGS + warnings[0].replace(path, name) + more
        return line
    line = "%s: %s: %s" % (name, result.what, result.detail)
    return line + (" (--seed %d repeats it)" % seed if result.what == "refused" else "")


def release_kinds(names, flag_sets, given):
    """A release build per compiler and flag set; Stop(2) for a compiler that
    is unknown or missing. One that cannot run here (Wine missing, 32-bit
    programs on a machine that runs none) is left out with a line that says
    why, and so, when the compilers were not given, is one that does not
    answer as a compiler (a given one ends the check). Given compilers each
    run the largest cases; else only the one that each family's plain name
    (g++, clang++) runs, or its newest. Returns
    (kinds, [what was left out and why]). The Windows ones run one long
    range in place of the largest cases (release_kind)."""
    kinds, left_out = [], []
    resolved = []
    for name in dict.fromkeys(names):
        compiler = discovery.resolve_compiler(name)
        if compiler["fault"] and given:
            raise Stop(1, "cannot check with %s: %s" % (name, compiler["fault"]))
        if compiler["fault"] or compiler["skip"]:
            left_out.append("%s: %s" % (name, compiler["fault"] or compiler["skip"]))
            continue
        resolved.append(compiler)
    large = {compiler["path"] for compiler in resolved} if given else family_defaults(resolved)
    for compiler in resolved:
        kinds += [release_kind(compiler, flags, compiler["path"] in large) for flags in dict.fromkeys(flag_sets)]
    return kinds, left_out


def family_defaults(compilers):
    """The paths of the compilers that run the largest cases when none was
    given: per family (g++, clang++), the one its plain name runs, else its
    newest. The Windows ones, slower under Wine, show what only Windows
    shows in the small and middle cases."""
    chosen = set()
    for family, plain in ((0, "g++"), (1, "clang++")):
        members = [compiler for compiler in compilers if discovery.version_key(compiler["compiler"])[0] == family]
        plain_path = shutil.which(plain)
        same = [compiler for compiler in members
                if plain_path and os.path.realpath(compiler["path"]) == os.path.realpath(plain_path)]
        if same or members:
            chosen.add((same or members)[-1]["path"])
    return chosen


def missing_windows_compilers():
    """The Windows compilers that the contest would build with but that are
    not installed, each with its Debian package."""
    return ["%s: not installed (Debian: %s)" % (name, package) for name, package in WINDOWS_COMPILERS
            if not shutil.which(name)]


def native_base(releases):
    """The release build that the unoptimised build and the emulated CPUs go
    with: a native g++ one (with the largest cases, with the default flags,
    if there is one), else any native one; None without one."""
    native = [kind for kind in releases if not kind.windows]
    return min(native, key=lambda kind: (discovery.version_key(kind.compiler["compiler"])[0] != 0, not kind.large(),
                                         kind.cache["CMAKE_CXX_FLAGS"] != DEFAULT_FLAGS), default=None)


def fuzzed_kind(releases):
    """The build that runs each file's fuzz target: a native clang one (with
    the largest cases, with the default flags, if there is one); None
    without one. Its fuzz targets are built only where clang has libFuzzer."""
    clang = [kind for kind in releases if not kind.windows and "clang" in os.path.basename(kind.compiler["compiler"])]
    return min(clang, key=lambda kind: (not kind.large(), kind.cache["CMAKE_CXX_FLAGS"] != DEFAULT_FLAGS),
               default=None)


def emulated_kinds(releases):
    """A kind per emulated CPU model, running the suites of a native release
    build whose flags pick no CPU features, under qemu, with one long range
    of 64 MiB; (kinds, that build, why there are none)."""
    qemu = shutil.which(QEMU)
    if platform.machine() not in ("x86_64", "AMD64"):
        return [], None, "this machine is not an x86-64 one"
    if qemu is None:
        return [], None, "%s is not installed (Debian: apt-get install qemu-user)" % QEMU
    base = native_base([kind for kind in releases if not CPU_FEATURE_FLAGS.search(kind.cache["CMAKE_CXX_FLAGS"])])
    if base is None:
        return [], None, "no native release build without CPU feature flags (-march=...) to run; add --flags=%s" \
            % DEFAULT_FLAGS
    kinds = []
    for model, features in EMULATED_CPUS:
        kind = Kind(base.name, base.cache, {LONG_RANGES: str(EMULATED_LONG_RANGE)}, base.compiler, base.label,
                    tagbench=False,
                    where=" on a %s CPU (%s, under qemu)" % (model, features))
        kind.runner = [qemu, "-cpu", model]
        kinds.append(kind)
    return kinds, base, None


def unrefused(indexes, by_build):
    """The files that no build so far found at fault: a later build cannot
    change the line of one that an earlier build refused."""
    return [index for index in indexes if not any(index in found and found[index].faulty() for found in by_build)]


def main(argv):
    """The check; a full disk where the check writes its own files ends it
    as the machine's fault."""
    try:
        return check_files(argv)
    except OSError as error:
        if error.errno != errno.ENOSPC:
            raise
        raise Stop(EXIT_NOT_CHECKED, "could not go on: %s" % error)


def split_compilers(compilers, files, argv):
    """--compilers A B FILE: the entries from the first existing C++ file on
    are files, in the order of the command line."""
    for at, name in enumerate(compilers or []):
        if name.endswith(counters.SOURCE_SUFFIXES) and os.path.isfile(name):
            moved = files + compilers[at:]
            order = {name: argv.index(name) if name in argv else len(argv) for name in moved}
            return compilers[:at], sorted(moved, key=order.get)
    return compilers, files


def check_files(argv):
    args = make_parser().parse_args(argv)
    given_compilers, names = split_compilers(args.compilers, args.files, argv)
    files = checked_files(names)
    if args.compilers is not None and not given_compilers:
        raise Stop(2, "--compilers needs a compiler before the files")
    if args.seed is not None and not 0 <= args.seed < 1 << 32:
        raise Stop(2, "--seed must be from 0 to %d" % ((1 << 32) - 1))
    given = [name.strip() for entry in given_compilers or [] for name in entry.split(",") if name.strip()]
    if os.path.exists(args.work) and not os.path.isdir(args.work):
        raise Stop(2, "--work %s is not a folder" % args.work)
    work = check_folder(os.path.abspath(args.work))
    releases, left_out = release_kinds(given or discovery.compilers_on_path(), args.flags or [DEFAULT_FLAGS],
                                       bool(given))
    left_out += [] if given else missing_windows_compilers()
    for line in left_out:
        progress("not checked with %s" % line)
    if not releases:
        raise Stop(1, "no compiler left to check with%s" % (" (%s)" % "; ".join(left_out) if left_out else ""))
    base = native_base(releases)
    fuzzed = fuzzed_kind(releases)
    if fuzzed:
        fuzzed.fuzz = True
    else:
        left_out.append("the fuzz run: no native clang++ build to run it in")
    # Flag sets that were given are all release builds already.
    small = [small_kind(base.compiler, flags) for flags in (UNOPTIMISED_FLAGS,) + (
        OTHER_OPTIMISATIONS if args.flags is None else ())] if base else []
    emulated, emulated_base, no_emulation = emulated_kinds(releases)
    if no_emulation:
        progress("not run on other CPUs: %s" % no_emulation)
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 32)
    progress("the random cases' seed: %d (--seed %d repeats them)" % (seed, seed))
    extra = {"TAGBENCH_COUNTER_SEED": str(seed)}
    lock = common.lock_work(work)  # noqa: F841 (held until the process ends)
    open(os.path.join(work, MARKER), "a").close()
    warnings = {}
    address = check_kind(sanitizer_kind(ASAN), work, files, list(range(len(files))), args.jobs, extra,
                         warnings=warnings)
    # A file that the machine kept from an answer goes on: a later build may find its fault.
    accepted = [index for index, result in address.items() if not result.faulty()]
    by_release = []
    windows = [kind for kind in releases if kind.runner]
    prefix = wine.WinePrefix(windows[0].runner) if windows and accepted else None
    booted, no_wine = False, None
    try:
        for kind in releases:
            wine_extra = {}
            if kind.runner and prefix:
                if not booted:  # once: its server then stays
                    no_wine = prefix.ready()
                    booted = True
                wine_extra = {"WINEPREFIX": prefix.env["WINEPREFIX"], "WINEDEBUG": "-all"}
            still = unrefused(accepted, by_release)
            if kind.runner and no_wine:
                by_release.append({index: Verdict(NOT_CHECKED, "%sthe Wine prefix did not boot: %s"
                                                  % (kind.within(), no_wine)) for index in still})
                continue
            by_release.append(check_kind(kind, work, files, still, args.jobs, dict(extra, **wine_extra),
                                         warnings=warnings) if still else {})
    finally:
        if prefix:
            prefix.close()
    for kind in small:
        still = unrefused(accepted, by_release)
        if still:
            by_release.append(check_kind(kind, work, files, still, args.jobs, extra, warnings=warnings))
    base_results = by_release[releases.index(emulated_base)] if emulated else {}
    on_cpus = [index for index in unrefused(accepted, by_release) if index in base_results]
    emulated_results = check_emulated(emulated, work, files, on_cpus, args.jobs, extra) if on_cpus else {}
    released = [[found[index] for found in by_release if index in found] + emulated_results.get(index, [])
                for index in range(len(files))]
    first = [first_fault([address[index]] + released[index]) for index in range(len(files))]
    # ThreadSanitizer for what has no fault yet, and for AddressSanitizer's
    # count faults, which may be a race's: those on the case that counted
    # wrong, where such a race runs. A fault that only a release build shows
    # stands as that build's: the ThreadSanitizer build has neither its sizes
    # nor its flags, and would cost a whole suite for nothing new.
    again = [index for index, result in enumerate(first)
             if not result.faulty() or (result is address[index] and result.count_fault())]
    on_case = {index: address[index].case for index in again if first[index].faulty() and address[index].case}
    thread = check_kind(sanitizer_kind(TSAN), work, files, again, args.jobs, extra, on_case) if again else {}
    results = [combined(address[index], released[index], thread.get(index)) for index in range(len(files))]
    children.check_stop()
    ran = [ASAN] + [kind.label for kind in releases] + [kind.label for kind in small]
    if emulated:
        ran.append("%s under qemu on %s" % (emulated_base.label, ", ".join(model for model, _ in EMULATED_CPUS)))
    ran += [TSAN] if again else []
    if fuzzed and has_fuzz_targets(os.path.join(work, fuzzed.name)):
        ran.append("%s fuzzed against the plain reference (%d s a file)" % (fuzzed.label, FUZZ_S))
    elif fuzzed:
        left_out.append("the fuzz run: %s has no libFuzzer" % fuzzed.compiler["compiler"])
    missed = left_out + (["other CPUs: " + no_emulation] if no_emulation else [])
    progress("builds run: %s%s" % ("; ".join(ran), "; left out: " + "; ".join(missed) if missed else ""))
    lines = [report_line(name, results[files.index(os.path.abspath(name))], os.path.abspath(name),
                         list(warnings.get(files.index(os.path.abspath(name)), {})), seed) for name in names]
    print("\n".join(lines), flush=True)
    return exit_status(results)


def on_signal(number, frame):
    children.stop(number)


def entry(argv):
    return common.entry(PROG, main, argv, on_signal,
                        "interrupted by {signal}; the builds and suites it started were ended")
