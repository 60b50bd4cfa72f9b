"""Running: the data (generated once per size in the work folder, or a
--data file, checked with TagData check), the Wine prefix of a run (and the
sweep of prefixes that dead runs left), one TagBench process with its
resource usage and a strict parse of its report, the contention rule, and
the rounds: every build once per round in a shuffled, recorded order, until
the verdicts are decided or the budget ends. Does not judge the times: the
verdicts come from stats."""
import glob
import hashlib
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import tempfile
import threading
import time

from benchkit import common, stats
from benchkit.common import MAX_SIZE, TAGS, Stop, log, parse_size, size_label, size_text

DEFAULT_SIZE = 256 << 20  # about 100 ms per count on a 2-core x86-64 machine
GEN_DEFAULTS = {"seed": 1, "mix": "uniform", "closing": 0.5, "ends": "crlf"}  # TagData gen's defaults
COUNTS_PER_PROCESS = 40  # TagBench's runs per process
# A process may take 60 s to start (Wine) and its counts may run at 100 MB/s
# (40 times slower than a normal build): past that it is taken as hung.
START_ALLOWANCE_S = 60
SLOWEST_BYTES_PER_S = 100e6
STILL_WAITING_S = 30
# Contention. TagBench counts on two threads, so on two or more cores a
# process that has the processors to itself uses about one CPU second per
# second outside its counts and two during them: its CPU share, CPU time over
# that, is near 1. Nice values do not shield it: under the scheduler's
# autogroups (on by default) every session gets its fair part of the CPUs
# whatever the nice value of its threads, so TagBench's own nice -20 does not
# keep another session's busy process off its cores. Measured on a 2-core
# x86-64 machine at 256 MiB: one busy loop, at nice 0 or -20 alike, took the
# share from 0.53 to 0.32 (the wall time from 7 s to 11-17 s, CPU time
# unchanged), and the other users' builds alone had already taken it from
# near 1 to 0.53; involuntary context switches (about 1,500 per process)
# hardly changed, so they are recorded but do not decide. A process is
# contended when its share is below 0.85. Processes shorter than half a
# second are not judged: start-up and page faults dominate them.
CONTENDED_SHARE = 0.85
SHORTEST_JUDGED_S = 0.5

BANNER = re.compile(r"Autor: Lomix, verze 6,  kompilator: (\S.*)")
LAST = re.compile(r"Last time = \[(\d+)\]")
TIMES = re.compile(r"Min time = \[(\d+)\], Average time = \[(\d+)\], Max time = \[(\d+)\]")
# TagBench prints 32-bit counts of milliseconds: a time of a day or more is
# a fault, not a measurement.
LONGEST_MS = 24 * 3600 * 1000


class ReportError(ValueError):
    pass


def parse_report(text, line_end):
    """TagBench's report, every line ending in line_end: returns its fields or
    raises ReportError naming the first line that is not as it should be."""
    end_name = "CR LF" if line_end == "\r\n" else "LF"
    if not text.endswith(line_end):
        raise ReportError("the output does not end with a %s line end" % end_name)
    lines = text[:-len(line_end)].split(line_end)
    for number, line in enumerate(lines, 1):
        if "\r" in line or "\n" in line:
            raise ReportError("line %d: wrong line end (expected %s): %s" % (number, end_name, shown(line, 80)))
    if len(lines) != 3 + len(TAGS):
        raise ReportError("%d lines, a report has %d: %s"
                          % (len(lines), 3 + len(TAGS), shown("\n".join(lines[:3]), 160)))
    patterns = [(BANNER, "the banner"), (LAST, "Last time = [N]"),
                (TIMES, "Min time = [N], Average time = [N], Max time = [N]")]
    patterns += [(re.compile(re.escape(tag) + r" = (\d+)"), "%s = N" % tag) for tag in TAGS]
    groups = []
    for number, (line, (pattern, what)) in enumerate(zip(lines, patterns), 1):
        match = pattern.fullmatch(line)
        if not match:
            raise ReportError("line %d: expected %s, found %s" % (number, what, shown(line, 80)))
        groups.append(match.groups())
    last = int(groups[1][0])
    low, average, high = (int(value) for value in groups[2])
    if high > LONGEST_MS:
        raise ReportError("max time %d ms is not a measurement" % high)
    if not low <= average <= high or not low <= last <= high:
        raise ReportError("times out of order: last %d, min %d, average %d, max %d" % (last, low, average, high))
    return {"compiler": groups[0][0], "banner": lines[0], "last": last, "min": low, "avg": average,
            "max": high, "counts": [int(g[0]) for g in groups[3:]]}


def shown(text, limit, lines=False):
    """Text as a terminal can show it: control and undecodable bytes escaped
    (line ends too unless lines), cut at limit characters."""
    kept = "\n\t" if lines else "\t"
    escaped = "".join(c if c.isprintable() or c in kept else repr(c)[1:-1] for c in text)
    return escaped if len(escaped) <= limit else escaped[:limit] + "... (%d characters)" % len(text)


def parse_counts(text):
    """The 20 "tag = N" lines that TagData check prints."""
    counts = {}
    for line in text.splitlines():
        tag, _, value = line.partition(" = ")
        if tag in TAGS and value.isdigit():
            counts[tag] = int(value)
    if len(counts) != len(TAGS):
        raise Stop(1, "TagData check printed %d of the %d counts" % (len(counts), len(TAGS)))
    return [counts[tag] for tag in TAGS]


def count_mismatches(counts, reference):
    """[(tag, counted, expected)] where counts differ from the reference."""
    return [(tag, got, want) for tag, got, want in zip(TAGS, counts, reference) if got != want]


def exit_text(status):
    if status < 0:
        try:
            return "killed by %s" % signal.Signals(-status).name
        except ValueError:
            return "killed by signal %d" % -status
    return "exit status %d" % status


# ---- data ---------------------------------------------------------------------

def tagdata_check(tagdata, path, source):
    status, output = common.run([tagdata, "check", path], stderr=subprocess.STDOUT, timeout=3600)
    if status != 0:
        raise Stop(2, "%s: TagData check: %s" % (source, output.strip().splitlines()[0] if output.strip()
                                                  else exit_text(status)))
    return parse_counts(output)


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as data:
        for block in iter(lambda: data.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def prepare_data(data, size, tagdata, work):
    """(folder holding data.bin, its size, the counts TagBench must give, its
    origin). Stop(2) for data TagBench cannot time; nothing is left of a
    generation that failed."""
    if data:
        path = os.path.abspath(data)
        if os.path.isfile(path):
            data_bytes = os.path.getsize(path)
            if data_bytes > MAX_SIZE:
                raise Stop(2, "--data %s: %s bytes; TagBench reads files below 4 GiB" % (data, format(data_bytes, ",")))
            if data_bytes == 0:
                raise Stop(2, "--data %s is empty: TagBench needs data to count" % data)
        reference = tagdata_check(tagdata, path, "--data " + data)
        folder = os.path.dirname(path)
        if os.path.basename(path) != "data.bin":
            # TagBench reads data.bin in its working folder: give it a link by that name.
            folder = os.path.join(work, "data-link")
            os.makedirs(folder, exist_ok=True)
            link = os.path.join(folder, "data.bin")
            if os.path.lexists(link):
                os.remove(link)
            os.symlink(path, link)
        log("checksum of %s" % data)
        return folder, os.path.getsize(path), reference, {"file": os.path.basename(path), "sha256": sha256(path)}
    size = parse_size(size) if size else DEFAULT_SIZE
    folder = os.path.join(work, "data-%s" % size_text(size))
    path = os.path.join(folder, "data.bin")
    if not os.path.exists(path):
        os.makedirs(folder, exist_ok=True)
        log("writing %s (TagData gen --size %s)" % (path, size_text(size)))
        partial = path + ".partial"
        try:
            status, output = common.run([tagdata, "gen", "--size", str(size), "-o", partial],
                                        stderr=subprocess.STDOUT, timeout=3600)
            if status != 0:
                said = [line for line in output.splitlines() if "TagData gen" in line] or output.splitlines()
                raise Stop(2, said[0].strip() if said else "TagData gen: %s" % exit_text(status))
            os.replace(partial, path)
        finally:
            if not os.path.exists(path):
                shutil.rmtree(folder, ignore_errors=True)
    origin = {"generated": dict(GEN_DEFAULTS, size=size)}
    return folder, size, tagdata_check(tagdata, path, path), origin


# ---- Wine -----------------------------------------------------------------------

PREFIX_GLOB = "tagbench-wine-*"
OWNER_FILE = "owner.pid"
WINESERVER_TIMEOUT = 20


def wineserver():
    return shutil.which("wineserver") or "/usr/lib/wine/wineserver"


def end_wine(prefix):
    """Ends every Wine process of a prefix (wineserver -k), within a bound."""
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
    try:
        subprocess.run([wineserver(), "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=WINESERVER_TIMEOUT)
    except subprocess.TimeoutExpired:
        log("wineserver -k did not end the Wine processes of %s within %d s" % (prefix, WINESERVER_TIMEOUT))
    except OSError:
        pass


def alive(pid):
    """Whether a process runs (a zombie, ended but not yet reaped, does not)."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def sweep_stale_prefixes():
    """Removes the Wine prefixes of runs that ended without removing theirs
    (SIGKILL, a crash): each holds the pid of the run that made it."""
    for folder in glob.glob(os.path.join(tempfile.gettempdir(), PREFIX_GLOB)):
        try:
            with open(os.path.join(folder, OWNER_FILE)) as owner:
                pid = int(owner.read().strip() or 0)
        except (OSError, ValueError):
            # A prefix being made has its pid file within moments.
            if time.time() - os.path.getmtime(folder) < 3600:
                continue
            pid = 0
        if pid and alive(pid):
            continue
        log("removing the Wine prefix of an ended run: %s" % folder)
        end_wine(os.path.join(folder, "wine"))
        shutil.rmtree(folder, ignore_errors=True)


class WinePrefix:
    """One Wine prefix in a temporary folder for the whole run, booted in the
    background while the builds compile, with a persistent wineserver so that
    no server start or shutdown falls into another build's process."""

    def __init__(self, runner):
        self.folder = tempfile.mkdtemp(prefix=PREFIX_GLOB[:-1])
        with open(os.path.join(self.folder, OWNER_FILE), "w") as owner:
            owner.write("%d\n" % os.getpid())
        self.env = dict(os.environ, WINEPREFIX=os.path.join(self.folder, "wine"), WINEDEBUG="-all")
        self.boot = common.start(runner + ["wineboot", "-i"], env=self.env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)

    def ready(self):
        log("waiting for wineboot to make the Wine prefix")
        try:
            self.boot.wait(timeout=600)
        except subprocess.TimeoutExpired:
            # The runs under Wine then fail and show what Wine says.
            log("wineboot did not finish in 600 s")
            common.end_group(self.boot)
        common.finished(self.boot)
        common.check_stop()
        common.run([wineserver(), "-w"], env=self.env, timeout=120)
        common.run([wineserver(), "-p"], env=self.env, timeout=120)

    def close(self):
        if self.boot.poll() is None:
            common.end_group(self.boot)
        common.finished(self.boot)
        end_wine(self.env["WINEPREFIX"])
        shutil.rmtree(self.folder, ignore_errors=True)


# ---- one process ------------------------------------------------------------------

def process_timeout(data_bytes):
    return START_ALLOWANCE_S + COUNTS_PER_PROCESS * data_bytes / SLOWEST_BYTES_PER_S


def is_contended(process, threads):
    """The contention rule (see CONTENDED_SHARE)."""
    if process["wall_s"] < SHORTEST_JUDGED_S:
        return False
    counting_s = min(process["wall_s"], COUNTS_PER_PROCESS * process["avg_ms"] / 1000)
    usable_s = process["wall_s"] + (threads - 1) * counting_s
    return process["cpu_s"] < CONTENDED_SHARE * usable_s


def counting_threads(data_bytes):
    """TagBench splits buffers of 64 bytes or more over two threads."""
    return 2 if data_bytes >= 64 and (os.cpu_count() or 1) >= 2 else 1


def run_process(build, round_index, setup):
    """One TagBench process; adds its timings to the build and returns None,
    or returns why it failed and its output."""
    timeout = process_timeout(setup["data_bytes"])
    # Files, not pipes: Wine's helper processes inherit the output handles and
    # would keep a pipe open after TagBench has ended.
    with tempfile.TemporaryFile() as stdout, tempfile.TemporaryFile() as stderr:
        started = time.monotonic()
        child = common.start(build["runner_cmd"] + [build["exe"]], cwd=setup["folder"], env=setup["env"],
                             stdout=stdout, stderr=stderr, stdin=subprocess.DEVNULL)
        timed_out = threading.Event()

        def hung():
            timed_out.set()
            common.end_group(child)

        timers = [threading.Timer(STILL_WAITING_S, log, ["still waiting for TagBench of %s (round %d) after %d s; "
                                                         "it is ended at %d s" % (build["name"], round_index + 1,
                                                                                  STILL_WAITING_S, timeout)]),
                  threading.Timer(timeout, hung)]
        for timer in timers:
            timer.daemon = True
            timer.start()
        try:
            _, wait_status, usage = os.wait4(child.pid, 0)
        finally:
            for timer in timers:
                timer.cancel()
            common.finished(child)
        wall_s = time.monotonic() - started
        child.returncode = status = os.waitstatus_to_exitcode(wait_status)
        # Whatever it started goes with it.
        common.end_group(child)
        common.check_stop()
        if timed_out.is_set():
            return "no report after %d s: ended" % timeout, ""
        stdout.seek(0)
        stderr.seek(0)
        output, errors = stdout.read().decode(errors="replace"), stderr.read().decode(errors="replace")
    if status != 0:
        # What it said on standard error first: that is where errors go.
        said = [line.strip() for line in (errors + "\n" + output).splitlines() if line.strip()]
        return "%s: %s" % (exit_text(status), shown(said[0], 120) if said else "no output"), output + errors
    try:
        report = parse_report(output, "\r\n" if "Windows" in build["target"] else "\n")
    except ReportError as error:
        return "malformed report: %s" % error, output
    build["banner"], build["compiler_text"] = report["banner"], report["compiler"]
    process = {"round": round_index, "min_ms": report["min"], "avg_ms": report["avg"], "max_ms": report["max"],
               "last_ms": report["last"], "wall_s": round(wall_s, 3),
               "cpu_s": round(usage.ru_utime + usage.ru_stime, 3), "nivcsw": usage.ru_nivcsw}
    process["contended"] = is_contended(process, counting_threads(setup["data_bytes"]))
    build["processes"].append(process)
    for key in ("min", "avg", "max", "last"):
        build[key + "_ms"].append(report[key])
    build["counts"] = report["counts"]
    for mismatch in count_mismatches(report["counts"], setup["reference"]):
        if mismatch not in build["mismatches"]:
            build["mismatches"].append(mismatch)
    return None


# ---- rounds ---------------------------------------------------------------------------

def final_status(build):
    if build["status"] == "built":
        return "count mismatch" if build["mismatches"] else "ok"
    return build["status"]


def judged(builds):
    """The builds as the verdicts see them: their statuses as they stand."""
    return [dict(b, status=final_status(b)) for b in builds]


def minutes(seconds):
    return "%d min %02d s" % divmod(round(seconds), 60) if seconds >= 60 else "%d s" % round(seconds)


def run_rounds(builds, setup, plan):
    """Rounds of one process per build, each round in its own shuffled order.
    plan: rounds (a fixed number) or budget_s, baseline, seed, and orders,
    the list that each round's order is added to as it starts (so that it
    holds the rounds run when the run is stopped); the open verdicts at the
    end are in plan["open"]."""
    rng = random.Random(plan["seed"])
    orders, started, last_round_s = plan["orders"], time.monotonic(), 0
    plan["open"] = []
    while True:
        timed = [b for b in builds if b["status"] == "built"]
        if not timed:
            break
        done = len(orders)
        if plan.get("rounds"):
            if done == plan["rounds"]:
                break
            waiting = "round %d of %d" % (done + 1, plan["rounds"])
        else:
            spent = time.monotonic() - started
            if done >= stats.MIN_ROUNDS:
                baseline = next((b for b in builds if b["name"] == plan["baseline"]), None)
                if baseline is None or baseline["status"] != "built":
                    break
                plan["open"] = stats.open_verdicts(judged(builds), plan["baseline"])
                if not plan["open"]:
                    log("every verdict is decided after %d rounds" % done)
                    break
                if spent + last_round_s > plan["budget_s"]:
                    log("the budget of %s ends with verdicts open: %s" % (minutes(plan["budget_s"]),
                                                                          ", ".join(plan["open"])))
                    break
                waiting = "round %d, for the open verdicts of %s (%s of %s used)" % (
                    done + 1, ", ".join(plan["open"]), minutes(spent), minutes(plan["budget_s"]))
            else:
                waiting = "round %d of at least %d (%s of %s used)" % (done + 1, stats.MIN_ROUNDS, minutes(spent),
                                                                        minutes(plan["budget_s"]))
        order = list(timed)
        rng.shuffle(order)
        orders.append([b["name"] for b in order])
        log(waiting)
        round_started = time.monotonic()
        for build in order:
            failure = run_process(build, done, setup)
            if failure:
                build["status"], build["reason"] = "run failed", failure[0]
                log("  %s: failed: %s; its output:\n%s" % (build["name"], failure[0],
                                                           shown(failure[1].rstrip(), 2000, lines=True) or "(none)"))
            else:
                p = build["processes"][-1]
                log("  %s: min %d ms, average %d ms%s" % (build["name"], p["min_ms"], p["avg_ms"],
                                                          ", contended" if p["contended"] else ""))
        last_round_s = time.monotonic() - round_started


def finish_statuses(builds):
    for build in builds:
        build["status"] = final_status(build)


def size_notes(builds, data_bytes):
    """Sentences for the table about the data size: TagBench's whole
    milliseconds and the fixed cost of a count at small sizes."""
    ok = [b for b in builds if b["status"] == "ok" and b["min_ms"]]
    if not ok:
        return []
    fastest = min(statistics.median(b["min_ms"]) for b in ok)
    notes = []
    if fastest < 100:
        note = ("TagBench times in whole milliseconds: the fastest median min time is %g ms on %s, so one "
                "millisecond is %s of it." % (fastest, size_label(data_bytes),
                                              "%.0f %%" % (100 / fastest) if fastest else "all"))
        if fastest >= 10:
            mib = min(MAX_SIZE >> 20, max(1, round(data_bytes * 100 / fastest / (1 << 20))))
            note += " --size %dM gives about 100 ms." % mib
        else:
            # Below 10 ms a fixed cost per count outweighs the data: no size
            # can be scaled from it.
            note += (" Times this short do not scale with the size; the default --size %s takes about 100 ms "
                     "on a 2-core x86-64 machine." % size_text(DEFAULT_SIZE))
        notes.append(note)
    if data_bytes < DEFAULT_SIZE:
        notes.append("Each count has a fixed cost (two threads started; more under Wine) that weighs more on "
                     "small data: on %s, ratios between builds, above all between native and Wine builds, are "
                     "larger than on %s." % (size_label(data_bytes), size_label(DEFAULT_SIZE)))
    return notes
