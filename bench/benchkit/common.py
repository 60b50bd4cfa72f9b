"""What the bench scripts (compilers.py, compare.py, check_counter.py,
report.py, check_branchless.py) share: the Python that has the modules a
script needs, the project's root and paths shown from it, one-line errors
and the signal that stopped a run, the argument parser and the entry with
its signals, progress lines, sizes, the CPU and the results folders, and the
lock of a work folder. The shared facts of the C++ code are in facts, the
child processes in children. Nothing here builds, runs or judges TagBench,
and nothing here imports a module beyond Python's own."""
import argparse
import datetime
import fcntl
import importlib.util
import os
import re
import signal
import subprocess
import sys
import tempfile

from benchkit.facts import LARGEST_COUNTABLE as MAX_SIZE
from benchkit.facts import ROOT

RESULTS = os.path.join(ROOT, "bench", "results")


class Stop(Exception):
    """Ends the script with an exit status and one line on standard error."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


class Interrupted(Exception):
    """The run was stopped by a signal; its status is 128 + the signal."""

    def __init__(self, number):
        super().__init__(signal.Signals(number).name)
        self.number = number


# The system's own Python, where Debian's packages put the modules.
SYSTEM_PYTHON = "/usr/bin/python3"
DEBIAN_PACKAGES = {"numpy": "python3-numpy", "matplotlib": "python3-matplotlib"}
# Set for a script run again under another Python, so that it is run again only once.
RERUN = "TAGBENCH_RERUN_FROM"
FIND_MODULES = ("import importlib.util, sys\n"
                "print(' '.join(m for m in sys.argv[1:] if importlib.util.find_spec(m) is None))")


def missing_modules(modules, python=None):
    """Those of modules that python lacks (None: this Python), found without
    importing them; all of them when python cannot be run."""
    if python is None:
        return [name for name in modules if importlib.util.find_spec(name) is None]
    try:
        found = subprocess.run([python, "-c", FIND_MODULES] + list(modules), stdin=subprocess.DEVNULL,
                               capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.SubprocessError):
        return list(modules)
    return found.stdout.split() if found.returncode == 0 else list(modules)


def python_with(modules, current, candidates):
    """The first of candidates that is another program than current (a path)
    and has every one of modules; None when there is none."""
    for python in candidates:
        if os.path.abspath(python) == os.path.abspath(current) or not os.access(python, os.X_OK):
            continue
        if not missing_modules(modules, python):
            return python
    return None


def need_modules(prog, modules):
    """Called by an entry script before it imports modules: returns when this
    Python has them all; else runs the script again in this process, with
    its arguments, under the system's Python when that one has them (once,
    with a note on standard error), or ends it with one line naming what is
    missing and status 2."""
    rerun_from = os.environ.pop(RERUN, None)
    missing = missing_modules(modules)
    if not missing:
        return
    python = None if rerun_from else python_with(modules, sys.executable, [SYSTEM_PYTHON])
    names = " and ".join(missing)
    if python:
        log("%s: note: python3 (%s) lacks %s; running under %s" % (prog, sys.executable, names, python))
        os.environ[RERUN] = sys.executable
        os.execv(python, [python] + sys.argv)
    pythons = [sys.executable]
    if not rerun_from and os.path.abspath(SYSTEM_PYTHON) != os.path.abspath(sys.executable) \
            and os.path.exists(SYSTEM_PYTHON):
        pythons.append(SYSTEM_PYTHON)
    log("%s: %s missing for %s (Debian: %s)" % (prog, names, " and ".join(pythons),
                                                " ".join(DEBIAN_PACKAGES.get(name, name) for name in missing)))
    sys.exit(2)


class Parser(argparse.ArgumentParser):
    """An argument parser whose usage errors are Stop(2): one line "what is
    wrong; try --help", status 2. An unknown option is named before missing
    arguments, which argparse would name first."""

    def error(self, message):
        raise Stop(2, "%s; try --help" % message)

    def parse_args(self, args=None, namespace=None):
        args = sys.argv[1:] if args is None else list(args)
        try:
            namespace, extras = self.parse_known_args(args, namespace)
        except Stop as stop:
            # argparse names missing arguments before unknown options, which
            # are what a user has to mend first.
            unknown = self.unknown_option(args) if "required" in str(stop) else None
            if unknown:
                raise Stop(2, "unknown option %s; try --help" % unknown) from None
            raise
        if extras:
            options = [extra for extra in extras if extra.startswith("-")]
            if options:
                raise Stop(2, "unknown option %s; try --help" % options[0].split("=", 1)[0])
            raise Stop(2, "unexpected argument %s; try --help" % extras[0])
        return namespace

    def options(self):
        """Every option string the parser takes, --help among them."""
        return [name for action in self._actions for name in action.option_strings]

    def unknown_option(self, args):
        """The first of args before "--" that looks like an option of none
        of the parser's, exactly or abbreviated; None when there is none."""
        for token in args:
            if token == "--":
                return None
            name = token.split("=", 1)[0]
            if not name.startswith("-") or name == "-" or re.fullmatch(r"-\d+(\.\d*)?", name):
                continue
            if not any(option == name or (name.startswith("--") and option.startswith(name))
                       for option in self.options()):
                return name
        return None


def count(option):
    """The argparse type of an option that counts something: a whole number
    of 1 or more, else Stop(2) naming option."""
    def whole(text):
        if not re.fullmatch(r"-?\d+", text):
            raise Stop(2, "%s needs a whole number of 1 or more, not '%s'" % (option, text))
        if int(text) < 1:
            raise Stop(2, "%s must be 1 or more" % option)
        return int(text)
    return whole


STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def entry(prog, main, argv, on_signal, interrupted):
    """A script's entry: main(argv) with its standard streams open, on_signal
    for SIGINT, SIGTERM and SIGHUP, and a Stop or Interrupted ending it as
    one line "prog: ..." and its status (128 + the signal's number for
    Interrupted, whose line is interrupted with {signal} as its name); a
    standard output closed by its reader ends it silently with 141, as
    SIGPIPE would."""
    for fd in (0, 1, 2):
        try:
            os.fstat(fd)
        except OSError:
            # A closed stream would be taken by the next file opened.
            os.open(os.devnull, os.O_RDWR)
    for number in STOP_SIGNALS:
        signal.signal(number, on_signal)
    try:
        status = main(argv)
        sys.stdout.flush()
        return status
    except BrokenPipeError:
        # Standard output closed by its reader (| head): the script ends as a
        # program that SIGPIPE ends, with nothing more written.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 128 + signal.SIGPIPE
    except Interrupted as stopped:
        log("%s: %s" % (prog, interrupted.format(signal=stopped)))
        return 128 + stopped.number
    except Stop as stop:
        log("%s: %s" % (prog, stop))
        return stop.status


def log(message):
    """A progress line on standard error; a closed or broken standard error
    does not end the run."""
    try:
        print(message, file=sys.stderr or open(os.devnull, "w"), flush=True)
    except (OSError, ValueError):
        sys.stderr = open(os.devnull, "w")


def shown_path(path):
    """A path inside the project's folder from there, any other as given
    (None too)."""
    return os.path.relpath(path, ROOT) if path and path.startswith(ROOT + os.sep) else path


def parse_size(text, option="--size"):
    match = re.fullmatch(r"(\d+)([KMGkmg]?)", text)
    if not match:
        raise Stop(2, "%s needs a number with an optional K, M or G, not '%s'" % (option, text))
    size = int(match.group(1)) << {"": 0, "k": 10, "m": 20, "g": 30}[match.group(2).lower()]
    if size == 0:
        raise Stop(2, "%s 0: TagBench needs data to count" % option)
    if size > MAX_SIZE:
        raise Stop(2, "%s %s is too large: TagBench reads files below 4 GiB" % (option, text))
    return size


def size_text(size):
    """The size as --size takes it: 256M, 1K, 1000."""
    for unit, shift in (("G", 30), ("M", 20), ("K", 10)):
        if size >= 1 << shift and size % (1 << shift) == 0:
            return "%d%s" % (size >> shift, unit)
    return str(size)


def size_label(size):
    """The size for a reader: 256 MiB, 4 KiB, 1000 bytes."""
    for unit, shift in (("GiB", 30), ("MiB", 20), ("KiB", 10)):
        if size >= 1 << shift and size % (1 << shift) == 0:
            return "%d %s" % (size >> shift, unit)
    return "%d bytes" % size


def cpu_model():
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


def dated_folder(root, date=None):
    """root/<date>-<cpu>: where one machine's results of one day go."""
    slug = re.sub(r"[^a-z0-9]+", "-", cpu_model().lower()).strip("-")
    return os.path.join(root, "%s-%s" % (date or datetime.date.today().isoformat(), slug))


def results_folder(kind, when=None):
    """bench/results/<date>-<cpu>/<kind>-<HHMMSS>: a new folder per run, so
    that a second run of the day does not replace the first."""
    when = when or datetime.datetime.now()
    return os.path.join(dated_folder(RESULTS, when.date().isoformat()), "%s-%s" % (kind, when.strftime("%H%M%S")))


def check_report_folder(out, given):
    """Fails unless out can be made or is an empty folder, in a folder that
    can be written; makes nothing, so that a later refusal leaves no folder.
    A default out (not given) may be taken: the report claims the next free
    name then."""
    if os.path.lexists(out) and given:
        if not os.path.isdir(out):
            raise Stop(2, "--out %s is not a folder" % out)
        if os.listdir(out):
            raise Stop(2, "%s %s already holds files: a folder that already holds a report "
                          "is never written over; choose a new folder" % ("--out" if given else "the report folder", out))
    existing = out
    while not os.path.lexists(existing):
        existing = os.path.dirname(existing)
    if not os.path.isdir(existing):
        raise Stop(2, "--out %s: %s is not a folder" % (out, existing))
    try:
        with tempfile.TemporaryFile(dir=existing):
            pass
    except OSError as error:
        raise Stop(2, "--out %s: cannot write in %s: %s" % (out, existing, error.strerror or error))


def lock_work(work):
    """Makes the work folder and locks it for this run; Stop(2) when it cannot
    be used or another run holds it. The lock ends with the process."""
    try:
        os.makedirs(work, exist_ok=True)
        lock = open(os.path.join(work, ".lock"), "a+")
    except OSError as error:
        raise Stop(2, "--work %s: %s" % (work, error.strerror or error))
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        lock.seek(0)
        holder = lock.read().strip()
        raise Stop(2, "--work %s is in use by another run%s; wait for it or give another --work"
                   % (work, " (pid %s)" % holder if holder else ""))
    lock.truncate(0)
    lock.write("%d\n" % os.getpid())
    lock.flush()
    try:
        with tempfile.TemporaryFile(dir=work):
            pass
    except OSError as error:
        raise Stop(2, "--work %s: cannot write in it: %s" % (work, error.strerror or error))
    return lock
