#!/usr/bin/env python3
"""Checks counter files (C++ files on the interface of src/Counter.h) before
they are timed: builds the counter suite (tests/CounterSuite.cpp) with each
file under AddressSanitizer with UndefinedBehaviorSanitizer and under
ThreadSanitizer, runs it, and prints one line per file on standard output:

    FILE: ok (Autor AUTHOR, verze VERSION)
    FILE: refused: THE FIRST FAULT
    FILE: does not build: THE COMPILER'S OR LINKER'S FIRST ERROR LINE

The builds go to a work folder of their own, one per sanitizer, each
configured once there and reused by later runs; only the suites of the files
are built, with the C++ compiler CMake picks (CXX names another, for a new
work folder). Does not time a counter (compilers.py and the throughput suite
do). Run it with --help for the options and exit statuses."""
import argparse
import concurrent.futures
import json
import os
import re
import signal
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from benchkit import build, children, common, counters  # noqa: E402
from benchkit.common import ROOT, Interrupted, Stop  # noqa: E402

PROG = "check_counter.py"
USAGE = "%s [--work DIR] FILE..." % PROG
STATUSES = """\
exit status: 0 every file is ok; 1 a file is refused or does not build, or a
sanitizer build cannot be configured; 2 a usage error (no file, a missing
file, not a C++ source file, a --work that cannot be used or is in use by
another run); 130, 143, 129 stopped by SIGINT, SIGTERM, SIGHUP (the builds
and suites it started are ended, and no line is printed)."""

# The builds, named as the presets of CMakePresets.json that give their
# flags and test environment. ThreadSanitizer runs what AddressSanitizer
# accepted, and what it refused for a count, which may be a race's.
ASAN, TSAN = "asan", "tsan"
BUILD_TIMEOUT_S = 1800
SUITE_TIMEOUT_S = 900  # the suite's own watchdog limits each call (TAGBENCH_COUNTER_TIME_LIMIT)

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
COUNT_FAULT = re.compile(r"counted -?\d+, reference \d+$|: CountTags returned -?\d+, not \d+$")


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise Stop(2, message)


def make_parser():
    parser = Parser(prog=PROG, usage=USAGE, epilog=STATUSES, formatter_class=argparse.RawDescriptionHelpFormatter,
                    description="Builds the counter suite with each counter file under AddressSanitizer with "
                                "UndefinedBehaviorSanitizer and under ThreadSanitizer, runs it, and prints one "
                                "line per file: ok, refused with the first fault, or does not build.")
    parser.add_argument("files", nargs="*", metavar="FILE", help="a counter: one C++ file that defines the four "
                        "of src/Counter.h (CounterAuthor, CounterVersion, InitCounter, CountTags)")
    parser.add_argument("--work", metavar="DIR", default=os.path.join(ROOT, "build", "check-counter"),
                        help="the sanitizer builds, one folder each (default build/check-counter)")
    return parser


def checked_files(names):
    """The files' absolute paths, each once, in the order given; Stop(2)
    for a name that is no C++ source file."""
    if not names:
        raise Stop(2, "no counter file given (usage: %s)" % USAGE)
    return list(dict.fromkeys(counters.checked_path(name, option="") for name in names))


_progress_lock = threading.Lock()


def progress(message):
    """A progress line on a terminal; the suites' threads write whole lines."""
    if sys.stderr is not None and sys.stderr.isatty():
        with _progress_lock:
            common.log(message)


# ---- the sanitizer builds -------------------------------------------------------

def sanitizer_settings(kind):
    """The asan or tsan preset's build type and flags (not its compiler: the
    builds take the one CMake picks), and its test preset's environment."""
    with open(os.path.join(ROOT, "CMakePresets.json")) as source:
        presets = json.load(source)
    cache = merged_entries(presets["configurePresets"], kind, "cacheVariables")
    environment = merged_entries(presets["testPresets"], kind, "environment")
    flags = {key: cache[key] for key in ("CMAKE_BUILD_TYPE", "CMAKE_CXX_FLAGS", "CMAKE_EXE_LINKER_FLAGS")
             if key in cache}
    return flags, environment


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


def configure(folder, flags, files):
    """Configures the build the first time, and later hands it the new list
    of files: with the same settings, CMake keeps the built libraries."""
    command = ["cmake", "-S", ROOT, "-B", folder, "-G", "Unix Makefiles",
               "-DTAGBENCH_CHECKED_COUNTERS=" + ";".join(files), "-DTAGBENCH_TOOLS=OFF",
               "-DTAGBENCH_SCRIPT_TESTS=OFF", "-DTAGBENCH_BENCH=OFF", "-DTAGBENCH_FUZZ=OFF",
               "-DTAGBENCH_WERROR=OFF"] + ["-D%s=%s" % item for item in sorted(flags.items())]
    status, output = run_step(command)
    if status != 0:
        raise Stop(1, "cannot configure the %s build in %s: %s" % (os.path.basename(folder), folder,
                                                                     build.first_error(output)))


def run_step(command):
    return children.run(command, timeout=BUILD_TIMEOUT_S, stderr=subprocess.STDOUT)


def suite_target(index):
    return "tb_counter_suite_check_%d" % index


def suite_path(folder, index):
    return os.path.join(folder, "tests", suite_target(index))


def first_build_error(output):
    """The compiler's or linker's own first error line, before the lines of
    the compiler driver and make that only say that it failed."""
    lines = [line.strip() for line in output.splitlines()]
    for pattern in (SOURCE_ERROR, LINKER_ERROR):
        for line in lines:
            if pattern.search(line):
                return line
    return build.first_error(output)


def build_suites(folder, indexes):
    """Builds the suites of the files at indexes, all at once; returns the
    first error line of each that did not build, by index."""
    for index in indexes:
        if os.path.exists(suite_path(folder, index)):
            os.remove(suite_path(folder, index))  # another file's suite of an earlier run
    targets = [suite_target(index) for index in indexes]
    run_step(["cmake", "--build", folder, "--target"] + targets + ["-j", str(os.cpu_count() or 1), "--", "-k"])
    errors = {}
    for index in indexes:
        if not os.path.exists(suite_path(folder, index)):
            # Alone, so that its output is its own.
            _, output = run_step(["cmake", "--build", folder, "--target", suite_target(index)])
            errors[index] = first_build_error(output)
    return errors


# ---- the suites' verdicts -------------------------------------------------------

def run_suite(path, environment):
    """(status, standard output, standard error) of one suite; a status of
    None when it did not end in time."""
    child = children.start([path], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True, errors="replace", env=environment)
    try:
        out, err = child.communicate(timeout=SUITE_TIMEOUT_S)
        status = child.returncode
    except subprocess.TimeoutExpired:
        children.end_group(child)
        out, err = child.communicate()
        status = None
    finally:
        children.finished(child)
    children.check_stop()
    return status, out, err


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
    when counts differ) or does not build (the error line)."""

    def __init__(self, what, detail, by_sanitizer=False):
        self.what, self.detail, self.by_sanitizer = what, detail, by_sanitizer

    def ok(self):
        return self.what == "ok"

    def count_fault(self):
        return self.what == "refused" and bool(COUNT_FAULT.search(self.detail))


def verdict(status, out, err):
    faults = [line[len(FAULT):] for line in err.splitlines() if line.startswith(FAULT)]
    sanitizer = sanitizer_fault(err)
    if sanitizer:
        cases = [fault[len(SANITIZER_CASE):] for fault in faults if fault.startswith(SANITIZER_CASE)]
        return Verdict("refused", sanitizer + (" in " + cases[0] if cases else ""), by_sanitizer=True)
    if faults:
        return Verdict("refused", faults[0])
    if status is None:
        return Verdict("refused", "does not end within %d s (the whole suite)" % SUITE_TIMEOUT_S)
    running = RUNNING_CASE.findall(out)
    where = running[-1] if running else "the suite's start-up"
    if status < 0:
        return Verdict("refused", "crashed (%s) in %s" % (signal_name(-status), where))
    banner = COUNTER_LINE.search(out)
    if status != 0 or not banner:
        return Verdict("refused", "the suite ended with status %d in %s" % (status, where))
    return Verdict("ok", banner.groups())


def check_kind(kind, work, files, open_files):
    """Builds and runs the suites of open_files (indexes into files) in the
    kind's build; returns {index: (verdict, detail)}."""
    flags, environment = sanitizer_settings(kind)
    folder = os.path.join(work, kind)
    progress("configuring the %s build in %s" % (kind, folder))
    configure(folder, flags, files)
    progress("building %d counter suite%s (%s)" % (len(open_files), "s" * (len(open_files) != 1), kind))
    results = {index: Verdict("does not build", error) for index, error in build_suites(folder, open_files).items()}
    built = [index for index in open_files if index not in results]
    environment = dict(os.environ, **environment)
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
        def job(index):
            progress("checking %s (%s)" % (files[index], kind))
            return verdict(*run_suite(suite_path(folder, index), environment))

        for index, result in zip(built, pool.map(job, built)):
            results[index] = result
    return results


def combined(address, thread):
    """The verdict of both builds: ThreadSanitizer's when AddressSanitizer
    accepted the file, or refused it for a count that a race explains."""
    if thread is None or not (address.ok() or (address.count_fault() and thread.by_sanitizer)):
        return address
    return thread


def report_line(name, result):
    if result.ok():
        return "%s: ok (Autor %s, verze %s)" % (name, result.detail[0], result.detail[1])
    return "%s: %s: %s" % (name, result.what, result.detail)


def main(argv):
    args = make_parser().parse_args(argv)
    files = checked_files(args.files)
    work = os.path.abspath(args.work)
    if os.path.exists(work) and not os.path.isdir(work):
        raise Stop(2, "--work %s is not a folder" % args.work)
    lock = common.lock_work(work)  # noqa: F841 (held until the process ends)
    address = check_kind(ASAN, work, files, list(range(len(files))))
    again = [index for index, result in address.items() if result.ok() or result.count_fault()]
    thread = check_kind(TSAN, work, files, again) if again else {}
    results = [combined(address[index], thread.get(index)) for index in range(len(files))]
    children.check_stop()
    lines = [report_line(name, results[files.index(os.path.abspath(name))]) for name in args.files]
    print("\n".join(lines), flush=True)
    return 0 if all(result.ok() for result in results) else 1


def on_signal(number, frame):
    children.stop(number)


def entry(argv):
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, on_signal)
    try:
        return main(argv)
    except Interrupted as stopped:
        common.log("%s: interrupted by %s; the builds and suites it started were ended" % (PROG, stopped))
        return 128 + stopped.number
    except Stop as stop:
        common.log("%s: %s" % (PROG, stop))
        return stop.status


if __name__ == "__main__":
    sys.exit(entry(sys.argv[1:]))
