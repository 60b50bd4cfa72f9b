"""The counters of a run: the files given to --counters (each a C++ file on
the interface of src/Counter.h), their names in build names, their
checksums, and their check by bench/check_counter.py (its suite under the
sanitizers and in release builds with the run's compilers and flags, in the
check folder that check_counter.py uses too) before any build of them is
timed. Does not build or time a counter."""
import hashlib
import os
import signal
import subprocess
import sys

from benchkit import children, facts
from benchkit.common import ROOT, Stop, log, shown_path
from benchkit.records import Counter

SOURCE_SUFFIXES = facts.COUNTER_SUFFIXES
DEFAULT_COUNTER = os.path.join(ROOT, *facts.DEFAULT_COUNTER.split("/"))
CHECK_SCRIPT = os.path.join(ROOT, "bench", "check_counter.py")
CHECK_TIMEOUT_S = 3 * 3600
# check_counter.py's words for a file that the machine kept from an answer
# (killed by the kernel, starved, a full disk), and its exit status when no
# file is at fault but such a one is.
NOT_CHECKED, NOT_BUILT = "could not be checked", "could not be built"
NOT_CHECKED_STATUS = 3
WARNINGS = "; warnings: "


def checked_path(name, option="--counters"):
    """The file's absolute path; Stop(2) for a name that is no C++ source
    file CMake can be given."""
    if not os.path.exists(name):
        raise Stop(2, "%s%s: no such file" % (option + " " if option else "", name))
    if not os.path.isfile(name):
        raise Stop(2, "%s%s: not a file" % (option + " " if option else "", name))
    if not name.endswith(SOURCE_SUFFIXES):
        raise Stop(2, "%s%s: not a C++ source file (%s)" % (option + " " if option else "", name,
                                                           ", ".join(SOURCE_SUFFIXES)))
    if ";" in name:
        raise Stop(2, "%s%s: a path with ';' cannot be handed to CMake, which splits lists there"
                   % (option + " " if option else "", name))
    return os.path.abspath(name)


def sha256(path):
    with open(path, "rb") as source:
        return hashlib.sha256(source.read()).hexdigest()


def resolve(names):
    """A Counter per --counters entry, in order (a file given twice is two
    entries: an A/A pair)."""
    counters = []
    for name in names or [DEFAULT_COUNTER]:
        path = checked_path(name)
        counters.append(Counter(shown_path(path), sha256(path)))
    return counters


def absolute(counter):
    return counter.file if os.path.isabs(counter.file) else os.path.join(ROOT, counter.file)


def labels(counters):
    """The counter's part of each build name: its file's stem, or its path
    when two different files share the stem."""
    stems = {}
    for counter in counters:
        stems.setdefault(os.path.splitext(os.path.basename(counter.file))[0], set()).add(absolute(counter))
    result = []
    for counter in counters:
        stem = os.path.splitext(os.path.basename(counter.file))[0]
        result.append(stem if len(stems[stem]) == 1 else counter.file)
    return result


def by_machine(said):
    """Whether check_counter.py's line for a file (after "FILE: ") puts it
    down to the machine."""
    return said.startswith((NOT_CHECKED + ": ", NOT_BUILT + ": "))


def parse_check(output, paths):
    """{path: (True, (author, version)) or (False, the rest of its line:
    the fault, or what kept it from an answer)} from check_counter.py's
    lines, one per path."""
    verdicts = {}
    for line in output.splitlines():
        for path in paths:
            if not line.startswith(path + ": "):
                continue
            said = line[len(path) + 2:]
            # An ok may go on with the compiler's warnings: "ok (...); warnings: ...".
            said_ok = said.partition(WARNINGS)[0]
            if said_ok.startswith("ok (Autor ") and said_ok.endswith(")") and ", verze " in said_ok:
                author, _, version = said_ok[len("ok (Autor "):-1].rpartition(", verze ")
                verdicts[path] = (True, (author, version))
            else:
                verdicts[path] = (False, said)
    return verdicts


def check_folder(work, given):
    """The check folder of a run's --work: check_counter.py's own default
    (build/check-counter) when --work was not given, so that both reuse the
    same builds; else the --work's check-counter folder, or the --work
    itself when it is a check folder."""
    if not given:
        return os.path.join(ROOT, "build", "check-counter")
    if os.path.exists(os.path.join(work, CHECK_MARKER)):
        return work
    return os.path.join(work, "check-counter")


CHECK_MARKER = ".check-counter"  # as check_counter.py marks its folders


def check(counters, work, compilers, flag_sets, given_work=True):
    """Runs check_counter.py once on every counter file, with the run's
    compilers and flag sets; returns {path: (ok, detail)} as parse_check.
    Stop(1) when the check cannot be made, Stop(NOT_CHECKED_STATUS) when the
    machine kept it from going on."""
    paths = list(dict.fromkeys(absolute(counter) for counter in counters))
    log("checking %d counter%s with check_counter.py (its suite under AddressSanitizer and ThreadSanitizer, and "
        "in release builds with %s)" % (len(paths), "s" * (len(paths) != 1), ", ".join(compilers)))
    command = [sys.executable, CHECK_SCRIPT, "--work", check_folder(work, given_work), "--compilers"]
    command += list(dict.fromkeys(compilers)) + ["--flags=" + flags for flags in dict.fromkeys(flag_sets)]
    command += ["--"] + paths
    try:
        status, output = children.run(command, stderr=subprocess.STDOUT, timeout=CHECK_TIMEOUT_S,
                                      stop_with=signal.SIGTERM)  # it ends its builds and suites itself
    except subprocess.TimeoutExpired:
        # Its suites end a hung call themselves: a check that runs this long
        # was held up by the machine, not by a counter.
        raise Stop(NOT_CHECKED_STATUS, "the counters could not be checked: check_counter.py did not end within %d s"
                   % CHECK_TIMEOUT_S)
    verdicts = parse_check(output, paths)
    if status not in (0, 1, NOT_CHECKED_STATUS) or len(verdicts) != len(paths):
        said = [line for line in output.splitlines() if line.strip()]
        raise Stop(NOT_CHECKED_STATUS if status == NOT_CHECKED_STATUS else 1, "the counters could not be checked: %s"
                   % (said[-1] if said else "exit status %d" % status))
    for counter in counters:
        ok, detail = verdicts[absolute(counter)]
        if ok:
            counter.author, counter.version = detail
    return verdicts
