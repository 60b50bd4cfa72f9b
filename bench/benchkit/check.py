"""The check of counter files (C++ files on the interface of src/Counter.h)
before they are timed, run by bench/check_counter.py: builds the counter
suite (tests/CounterSuite.cpp and tests/CounterSizes.cpp) with each file under AddressSanitizer with
UndefinedBehaviorSanitizer, in the timed build's configuration (Release,
the timed flags and -DNDEBUG, with each compiler given; the Windows ones
run under Wine) with the largest sizes, and under ThreadSanitizer; runs it,
then runs TagBench built with the file on a TagData gen file, and prints
one line per file on standard output:

    FILE: ok (Autor AUTHOR, verze VERSION)
    FILE: refused: THE FIRST FAULT
    FILE: does not build: THE COMPILER'S OR LINKER'S FIRST ERROR LINE
    FILE: could not be checked: WHAT THE MACHINE DID
    FILE: could not be built: WHAT THE MACHINE DID

The last two are the machine's faults, not the file's: a suite or TagBench
killed by a SIGKILL that the check did not send (the kernel's, for memory,
most likely), a suite that the wall-clock limit ended while it was starved
of processor time, a build that ran out of disk space.

The builds go to a work folder of their own (the check folder, which
compilers.py --check shares), one per sanitizer and per compiler, each
configured once there and reused by later runs; only the suites and
TagBench builds of the files are built. A progress line per step goes to
standard error. Does not time a counter (compilers.py and the throughput
suite do)."""
import argparse
import concurrent.futures
import dataclasses
import errno
import hashlib
import json
import os
import re
import signal
import subprocess
import tempfile
import threading
import time
from typing import Optional

from benchkit import build, children, common, counters, discovery, wine
from benchkit.common import ROOT, Stop
from benchkit.records import BuildStatus

PROG = "check_counter.py"
USAGE = "%s [--work DIR] [--compilers NAME...] [--flags=FLAGS...] [--jobs N] [--] FILE..." % PROG
STATUSES = """\
exit status: 0 every file is ok; 1 a file is refused or does not build, or a
build cannot be configured; 2 a usage error (no file, a missing file, not a
C++ source file, an unknown or missing compiler, a --work that cannot be
used or is in use by another run); 3 no file is refused or fails to build,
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
BUILD_TIMEOUT_S = 1800
SUITE_TIMEOUT_S = 1800  # the suite's own watchdog limits each call (TAGBENCH_COUNTER_TIME_LIMIT)
# A suite ended at SUITE_TIMEOUT_S with less than this share of it in
# processor time was starved by the machine's other work: its counter did
# not hold it up (the suite's own watchdog ends a call that blocks, within
# ten times its limit).
STARVED_SHARE = 0.5
TAGBENCH_TIMEOUT_S = 600
# A release suite holds a block of up to 4 GiB and its copy of the rest:
# no more of them run at once than the memory available takes.
RELEASE_SUITE_BYTES = 5 << 30
# The file the real TagBench counts: TagData gen's, no power of two.
TAGBENCH_DATA = ["--size", "3145733", "--seed", "7", "--mix", "html", "--closing", "0.4", "--ends", "random"]
REPORT_LINES = 23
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
COUNTER_LINE = re.compile(r"^counter: (.*) \| (.*)$", re.MULTILINE)
RUNNING_CASE = re.compile(r"^\[ RUN      \] (\S+)$", re.MULTILINE)
FAILED_CASE = re.compile(r"^\[  FAILED  \] (\S+) \(\d+ ms\)$", re.MULTILINE)
COUNT_FAULT = re.compile(r"counted -?\d+, reference \d+$|: CountTags returned -?\d+, not \d+$")
TIMING_LINES = (re.compile(r"^Last time = \[\d+\]$"),
                re.compile(r"^Min time = \[\d+\], Average time = \[\d+\], Max time = \[\d+\]$"))


def make_parser():
    parser = common.Parser(prog=PROG, usage=USAGE, epilog=STATUSES, formatter_class=argparse.RawDescriptionHelpFormatter,
                    description="Builds the counter suite with each counter file under AddressSanitizer with "
                                "UndefinedBehaviorSanitizer, in release builds like the timed one with each "
                                "compiler, and under ThreadSanitizer, runs it and TagBench built with the file, "
                                "and prints one line per file: ok, refused with the first fault, or does not "
                                "build.")
    parser.add_argument("files", nargs="*", metavar="FILE", help="a counter: one C++ file that defines the four "
                        "of src/Counter.h (CounterAuthor, CounterVersion, InitCounter, CountTags)")
    parser.add_argument("--work", metavar="DIR", default=os.path.join(ROOT, "build", "check-counter"),
                        help="the check folder: one build folder per sanitizer and per compiler (default "
                             "build/check-counter)")
    parser.add_argument("--compilers", nargs="+", metavar="NAME_OR_PATH",
                        help="the compilers of the release builds, as compilers.py takes them (default g++)")
    parser.add_argument("--flags", action="append", metavar="FLAGS",
                        help="a flag set of the release builds, -DNDEBUG added; give it as --flags=FLAGS, once "
                             "per set (default -O3)")
    parser.add_argument("--jobs", type=int, default=cores(), metavar="N",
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
    """One build of the suites: a sanitizer's or a compiler's release."""

    def __init__(self, name, cache, environment, compiler=None):
        self.name, self.cache, self.environment, self.compiler = name, cache, environment, compiler
        self.runner = (compiler or {}).get("runner_cmd") or []
        self.windows = bool(compiler and compiler.get("toolchain"))

    def sanitized(self):
        return self.compiler is None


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


def release_kind(compiler, flags):
    """A release build like compilers.py's timed one, with the largest cases;
    its folder is named by the compiler (and its path's digest for a path)
    and by its flags when they are not the default's."""
    label = os.path.basename(compiler["compiler"])
    if "/" in compiler["compiler"]:
        label += "-" + hashlib.sha1(compiler["path"].encode()).hexdigest()[:8]
    if flags != DEFAULT_FLAGS:
        label += "-" + re.sub(r"[^A-Za-z0-9+._-]+", "_", flags).strip("_")[:24] + "-" + \
            hashlib.sha1(flags.encode()).hexdigest()[:8]
    cache = {"CMAKE_BUILD_TYPE": "Release", "CMAKE_CXX_FLAGS": flags, "CMAKE_CXX_FLAGS_RELEASE": "-DNDEBUG",
             "TAGBENCH_TOOLS": "ON"}
    if compiler["toolchain"]:
        cache["CMAKE_TOOLCHAIN_FILE"] = compiler["toolchain"]
    else:
        cache["CMAKE_CXX_COMPILER"] = compiler["path"]
    return Kind("release-" + label, cache, {"TAGBENCH_COUNTER_LARGE": "1"}, compiler)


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


def build_suites(folder, kind, indexes, jobs, configured):
    """Builds the suites (and in release builds TagBench and TagData) of the
    files at indexes, all at once; returns the verdict of each that did not
    build (build_verdict), by index. After a new configure, the programs of
    an earlier run (maybe another file's) are removed first."""
    targets = [suite_target(index) for index in indexes]
    if not kind.sanitized():
        targets += [tagbench_target(index) for index in indexes] + ["TagData"]
    for index in indexes if configured else []:
        for target in (suite_target(index), tagbench_target(index)):
            if os.path.exists(program(folder, target, kind)):
                os.remove(program(folder, target, kind))
    run_step(["cmake", "--build", folder, "--target"] + targets + ["-j", str(jobs), "--", "-k"], kind)
    errors = {}
    for index in indexes:
        built = [os.path.exists(program(folder, target, kind)) for target in targets if target.endswith("_%d" % index)]
        if not all(built):
            # Alone, so that its output is its own.
            _, output = run_step(["cmake", "--build", folder, "--target", suite_target(index)], kind)
            errors[index] = build_verdict(output, folder)
    return errors


# ---- the suites' verdicts -------------------------------------------------------

@dataclasses.dataclass
class Ended:
    """How a child of the check ended: its status (None when the check ended
    it at its time limit), its output, the processor and wall seconds it
    took, and the kernel's out-of-memory kills before and after it ran."""
    status: Optional[int]
    out: str
    err: str
    cpu_s: float = 0.0
    wall_s: float = 0.0
    oom_kills: tuple = (None, None)

    def killed_unsent(self):
        """Whether a SIGKILL that the check did not send ended it."""
        return self.status == -signal.SIGKILL

    def why_killed(self, where=""):
        """The SIGKILL in words, with what the kernel's count says and what to do."""
        return "%s; %s" % (children.unsent_kill("the check", *self.oom_kills, where=where), FREE_MEMORY)


def run_child(command, environment, timeout, cwd=None):
    """Runs the child, its process group ended with SIGKILL at timeout
    seconds of wall time: Ended. Files, not pipes: Wine's helper processes
    inherit the output handles and would keep a pipe open after the program
    ended."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        before, started = children.oom_kills(), time.monotonic()
        child = children.start(command, stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=environment, cwd=cwd)
        at_limit = threading.Event()

        def end_it():
            at_limit.set()
            children.end_group(child)
        timer = threading.Timer(timeout, end_it)
        timer.daemon = True
        timer.start()
        try:
            _, wait_status, usage = os.wait4(child.pid, 0)
        finally:
            timer.cancel()
            children.finished(child)
        child.returncode = status = os.waitstatus_to_exitcode(wait_status)
        children.check_stop()
        if at_limit.is_set() and status == -signal.SIGKILL:
            status = None
        out.seek(0)
        err.seek(0)
        # A Windows program's lines end in CR LF.
        return Ended(status, out.read().decode(errors="replace").replace("\r\n", "\n"),
                     err.read().decode(errors="replace").replace("\r\n", "\n"),
                     usage.ru_utime + usage.ru_stime, time.monotonic() - started, (before, children.oom_kills()))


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


def verdict(ended, kind_name="", windows=False):
    result = suite_verdict(ended, kind_name, windows)
    # After a failed case the others are listed as run and skipped.
    cases = FAILED_CASE.findall(ended.out)[:1] or RUNNING_CASE.findall(ended.out)[-1:]
    result.case = cases[0] if cases else None
    return result


def run_suite(command, environment, kind):
    """The verdict of one suite's run."""
    return verdict(run_child(command, environment, SUITE_TIMEOUT_S), kind_name="" if kind.sanitized() else kind.name,
                   windows=kind.windows)


def suite_verdict(ended, kind_name, windows):
    status, out, err = ended.status, ended.out, ended.err
    faults = [line[len(FAULT):] for line in err.splitlines() if line.startswith(FAULT)]
    sanitizer = sanitizer_fault(err)
    if sanitizer:
        cases = [fault[len(SANITIZER_CASE):] for fault in faults if fault.startswith(SANITIZER_CASE)]
        where, _, meaning = cases[0].partition(" | ") if cases else ("", "", "")
        return Verdict("refused", (meaning + ": " if meaning else "") + sanitizer + (" in " + where if where else ""),
                       by_sanitizer=True)
    within = "%s build: " % kind_name if kind_name else ""
    if faults:
        return Verdict("refused", within + faults[0])
    if status is None:
        return time_limit_verdict(ended, within)
    running = RUNNING_CASE.findall(out)
    where = running[-1] if running else "the suite's start-up"
    if ended.killed_unsent():
        return Verdict(NOT_CHECKED, within + ended.why_killed(where))
    if status < 0:
        return Verdict("refused", "%scrashed (%s) in %s" % (within, signal_name(-status), where))
    banner = COUNTER_LINE.search(out)
    if status != 0 or not banner:
        said = WINDOWS_FAULTS.get(status, "") if windows else ""  # Wine keeps the exception code's low byte
        return Verdict("refused", "%sthe suite ended with status %d%s in %s" % (within, status, said, where))
    return Verdict("ok", banner.groups())


def time_limit_verdict(ended, within):
    """A suite that the check ended at its wall-clock limit: hung, when it
    had the processor time to end; else starved by the machine."""
    if ended.cpu_s < STARVED_SHARE * ended.wall_s:
        return Verdict(NOT_CHECKED, "%sthe machine was too busy (%d s of processor time in %d s)"
                       % (within, round(ended.cpu_s), round(ended.wall_s)))
    return Verdict("refused", "%sdoes not end within %d s (the whole suite, which had %d s of processor time)"
                   % (within, SUITE_TIMEOUT_S, round(ended.cpu_s)))


# ---- the real TagBench -----------------------------------------------------------

def tagbench_data(folder, kind, environment):
    """(data folder, the 20 lines of TagData's counts) of the file that the
    build's TagBench counts, generated by its own TagData once per folder."""
    data = os.path.join(folder, "check-data")
    os.makedirs(data, exist_ok=True)
    tagdata = kind.runner + [os.path.join(folder, "TagData" + (".exe" if kind.windows else ""))]
    ended = run_child(tagdata + ["gen"] + TAGBENCH_DATA + ["-o", "data.bin"], environment, TAGBENCH_TIMEOUT_S,
                      cwd=data)
    counts = [line.rstrip("\r") for line in ended.out.splitlines() if " = " in line]
    if ended.status == 0 and len(counts) == 20:
        return data, counts
    said = ended.why_killed() if ended.killed_unsent() else (ended.err or ended.out).strip()[-300:]
    machine = ended.killed_unsent() or build.NO_SPACE in said
    raise Stop(EXIT_NOT_CHECKED if machine else 1, "cannot make TagBench's data in %s: %s" % (data, said))


def tagbench_verdict(exe, kind, environment, data, counts, author, version):
    """The real TagBench built with the file, on the data: its report must be
    the 23 lines of the design (the banner with the file's texts, the times,
    TagData's counts), nothing on standard error, status 0."""
    ended = run_child(kind.runner + [exe], environment, TAGBENCH_TIMEOUT_S, cwd=data)
    status, out, err = ended.status, ended.out, ended.err
    what = "TagBench built with it (%s build) on %s" % (kind.name, os.path.join(data, "data.bin"))
    if status is None:
        return Verdict("refused", "%s did not end within %d s" % (what, TAGBENCH_TIMEOUT_S))
    if ended.killed_unsent():
        return Verdict(NOT_CHECKED, "%s was %s" % (what, ended.why_killed()))
    lines = [line.rstrip("\r") for line in out.splitlines()]
    if status != 0 and kind.windows:
        # Wine keeps the low byte of the exception's code.
        return Verdict("refused", "%s ended with status %d%s" % (what, status, WINDOWS_FAULTS.get(status, "")))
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
    return Verdict("ok", (author, version))


# ---- one build's check -----------------------------------------------------------

def suites_at_once(kind, jobs):
    if kind.sanitized():
        return jobs
    try:
        with open("/proc/meminfo") as meminfo:
            available = next(int(line.split()[1]) * 1024 for line in meminfo if line.startswith("MemAvailable:"))
    except (OSError, StopIteration, ValueError):
        return 1
    return max(1, min(jobs, available // RELEASE_SUITE_BYTES))


def check_kind(kind, work, files, open_files, jobs, environment_extra, only_cases=None):
    """Builds and runs the suites of open_files (indexes into files) in the
    kind's build (and in a release build then TagBench), each only on its
    case in only_cases ({index: case}) where it has one; returns {index:
    verdict}."""
    only_cases = only_cases or {}
    folder = os.path.join(work, kind.name)
    configured = configure(folder, kind, files)
    progress("building %d counter suite%s (%s)" % (len(open_files), "s" * (len(open_files) != 1), kind.name))
    results = build_suites(folder, kind, open_files, jobs, configured)
    built = [index for index in open_files if index not in results]
    environment = dict(os.environ, **kind.environment, **environment_extra)
    data = None
    if built and not kind.sanitized():
        progress("making TagBench's data (%s)" % kind.name)
        data = tagbench_data(folder, kind, environment)

    def job(index):
        case = only_cases.get(index)
        progress("checking %s (%s)%s" % (files[index], kind.name, " on " + case if case else ""))
        command = kind.runner + [program(folder, suite_target(index), kind)] + (
            ["--gtest_filter=" + case] if case else [])
        result = run_suite(command, environment, kind)
        if result.ok() and data:
            progress("running TagBench built with %s (%s)" % (files[index], kind.name))
            result = tagbench_verdict(program(folder, tagbench_target(index), kind), kind, environment, data[0],
                                      data[1], *result.detail)
        return result

    with concurrent.futures.ThreadPoolExecutor(max_workers=suites_at_once(kind, jobs)) as pool:
        for index, result in zip(built, pool.map(job, built)):
            results[index] = result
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


def report_line(name, result):
    if result.ok():
        return "%s: ok (Autor %s, verze %s)" % (name, result.detail[0], result.detail[1])
    return "%s: %s: %s" % (name, result.what, result.detail)


def release_kinds(names, flag_sets):
    """A release build per compiler and flag set; Stop(2) for a compiler that
    is unknown or missing. One that cannot run here (Wine missing, 32-bit
    programs on a machine that runs none) is left out with a line that says
    why; one that does not answer as a compiler ends the check."""
    kinds = []
    for name in dict.fromkeys(names):
        compiler = discovery.resolve_compiler(name)
        if compiler["fault"]:
            raise Stop(1, "cannot check with %s: %s" % (name, compiler["fault"]))
        if compiler["skip"]:
            progress("not checked with %s: %s" % (name, compiler["skip"]))
            continue
        kinds += [release_kind(compiler, flags) for flags in dict.fromkeys(flag_sets)]
    return kinds


def main(argv):
    """The check; a full disk where the check writes its own files ends it
    as the machine's fault."""
    try:
        return check_files(argv)
    except OSError as error:
        if error.errno != errno.ENOSPC:
            raise
        raise Stop(EXIT_NOT_CHECKED, "could not go on: %s" % error)


def check_files(argv):
    args = make_parser().parse_args(argv)
    files = checked_files(args.files)
    if args.jobs < 1:
        raise Stop(2, "--jobs must be 1 or more")
    names = [name.strip() for entry in args.compilers or DEFAULT_COMPILERS for name in entry.split(",")
             if name.strip()]
    if os.path.exists(args.work) and not os.path.isdir(args.work):
        raise Stop(2, "--work %s is not a folder" % args.work)
    work = check_folder(os.path.abspath(args.work))
    releases = release_kinds(names, args.flags or [DEFAULT_FLAGS])
    lock = common.lock_work(work)  # noqa: F841 (held until the process ends)
    open(os.path.join(work, MARKER), "a").close()
    address = check_kind(sanitizer_kind(ASAN), work, files, list(range(len(files))), args.jobs, {})
    # A file that the machine kept from an answer goes on: a later build may find its fault.
    accepted = [index for index, result in address.items() if not result.faulty()]
    by_release = []
    windows = [kind for kind in releases if kind.runner]
    prefix = wine.WinePrefix(windows[0].runner) if windows and accepted else None
    try:
        for kind in releases:
            extra = {}
            if kind.runner and prefix:
                prefix.ready()
                extra = {"WINEPREFIX": prefix.env["WINEPREFIX"], "WINEDEBUG": "-all"}
            by_release.append(check_kind(kind, work, files, accepted, args.jobs, extra) if accepted else {})
    finally:
        if prefix:
            prefix.close()
    released = [[found[index] for found in by_release if index in found] for index in range(len(files))]
    first = [first_fault([address[index]] + released[index]) for index in range(len(files))]
    # ThreadSanitizer for what has no fault yet, and for AddressSanitizer's
    # count faults, which may be a race's: those on the case that counted
    # wrong, where such a race runs. A fault that only a release build shows
    # stands as that build's: the ThreadSanitizer build has neither its sizes
    # nor its flags, and would cost a whole suite for nothing new.
    again = [index for index, result in enumerate(first)
             if not result.faulty() or (result is address[index] and result.count_fault())]
    on_case = {index: address[index].case for index in again if first[index].faulty() and address[index].case}
    thread = check_kind(sanitizer_kind(TSAN), work, files, again, args.jobs, {}, on_case) if again else {}
    results = [combined(address[index], released[index], thread.get(index)) for index in range(len(files))]
    children.check_stop()
    lines = [report_line(name, results[files.index(os.path.abspath(name))]) for name in args.files]
    print("\n".join(lines), flush=True)
    return exit_status(results)


def on_signal(number, frame):
    children.stop(number)


def entry(argv):
    return common.entry(PROG, main, argv, on_signal,
                        "interrupted by {signal}; the builds and suites it started were ended")
