"""The executor: one timed process of a build, its TagTime (TagBench's
report, then each run's nanoseconds), and once per build its TagBench,
whose report must give TagTime's banner and counts. It starts a process in
the data's folder, ends it when it hangs, takes its wall time and resource
use (CPU time, context switches), judges whether it was contended, tells a
SIGKILL it did not send (the machine's, not the build's), and parses its
report strictly (the times, the banner, the 20 counts against the data's).
Does not choose which build runs when (the scheduler does) and does not
judge times (verdicts)."""
import dataclasses
import os
import re
import signal
import subprocess
import tempfile
import threading
import time
from typing import List, Optional

from benchkit import children
from benchkit.common import log
from benchkit.facts import RUNS_PER_PROCESS, TAGS
from benchkit.records import Mismatch, Process

# A process may take 60 s to start (Wine) and its counts may run at 20 MB/s
# (200 times slower than the default build, and a third of the slowest
# counter of counters/, find, at about 70 MB/s): past that it is taken as
# hung.
START_ALLOWANCE_S = 60
SLOWEST_BYTES_PER_S = 20e6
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

BANNER = re.compile(r"Autor: (.*), verze (.*?),  kompilator: (\S.*)")
LAST = re.compile(r"Last time = \[(\d+)\]")
TIMES = re.compile(r"Min time = \[(\d+)\], Average time = \[(\d+)\], Max time = \[(\d+)\]")
RUN_TIMES = re.compile(r"Run times ns = \[(\d+(?:, \d+)*)\]")
# A whole millisecond is the exact time rounded, a nanosecond time the exact
# time rounded down: the two differ by at most this.
ROUNDING_NS = 500001
# TagBench prints 32-bit counts of milliseconds: a time of a day or more is
# a fault, not a measurement.
LONGEST_MS = 24 * 3600 * 1000


class ReportError(ValueError):
    pass


@dataclasses.dataclass
class Report:
    """What one TagBench report says."""
    banner: str
    author: str
    version: str
    compiler: str
    last: int
    min: int
    avg: int
    max: int
    counts: List[int]
    run_ns: Optional[List[int]] = None  # TagTime's


def parse_report(text, line_end, run_times=False):
    """TagBench's report (run_times: TagTime's, one line more), every line
    ending in line_end: a Report, or ReportError naming the first line that
    is not as it should be."""
    end_name = "CR LF" if line_end == "\r\n" else "LF"
    if not text.endswith(line_end):
        raise ReportError("the output does not end with a %s line end" % end_name)
    lines = text[:-len(line_end)].split(line_end)
    for number, line in enumerate(lines, 1):
        if "\r" in line or "\n" in line:
            raise ReportError("line %d: wrong line end (expected %s): %s" % (number, end_name, shown(line, 80)))
    expected = 3 + len(TAGS) + (1 if run_times else 0)
    if len(lines) != expected:
        raise ReportError("%d lines, a %s report has %d: %s" % (len(lines), "TagTime" if run_times else "TagBench",
                                                                 expected, shown("\n".join(lines[:3]), 160)))
    report = parse_lines(lines[:3 + len(TAGS)])
    if run_times:
        report.run_ns = parse_run_times(lines[-1], report)
    return report


def parse_run_times(line, report):
    """TagTime's last line: the nanoseconds of every run, which must agree
    with the report's last, min and max times."""
    match = RUN_TIMES.fullmatch(line)
    if not match:
        raise ReportError("line %d: expected Run times ns = [N, ...], found %s" % (4 + len(TAGS), shown(line, 80)))
    run_ns = [int(value) for value in match.group(1).split(", ")]
    if len(run_ns) != RUNS_PER_PROCESS:
        raise ReportError("%d run times, a process has %d runs" % (len(run_ns), RUNS_PER_PROCESS))
    for what, ms, ns in (("last", report.last, run_ns[-1]), ("min", report.min, min(run_ns)),
                         ("max", report.max, max(run_ns))):
        if abs(ms * 1000000 - ns) > ROUNDING_NS:
            raise ReportError("the %s time is %d ms, but its run took %d ns" % (what, ms, ns))
    return run_ns


def parse_lines(lines):
    """The banner, the times and the tag lines of a report."""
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
    author, version, compiler = groups[0]
    return Report(lines[0], author, version, compiler, last, low, average, high, [int(g[0]) for g in groups[3:]])


def shown(text, limit, lines=False):
    """Text as a terminal can show it: control and undecodable bytes escaped
    (line ends too unless lines), cut at limit characters."""
    kept = "\n\t" if lines else "\t"
    escaped = "".join(c if c.isprintable() or c in kept else repr(c)[1:-1] for c in text)
    return escaped if len(escaped) <= limit else escaped[:limit] + "... (%d characters)" % len(text)


def count_mismatches(counts, reference):
    """[Mismatch] where counts differ from the reference."""
    return [Mismatch(tag, got, want) for tag, got, want in zip(TAGS, counts, reference) if got != want]


def process_timeout(data_bytes):
    return START_ALLOWANCE_S + RUNS_PER_PROCESS * data_bytes / SLOWEST_BYTES_PER_S


def is_contended(process, threads):
    """The contention rule (see CONTENDED_SHARE): True or False, None for a
    process too short to judge."""
    if process.wall_s < SHORTEST_JUDGED_S:
        return None
    counting_s = min(process.wall_s, RUNS_PER_PROCESS * process.avg_ms / 1000)
    usable_s = process.wall_s + (threads - 1) * counting_s
    return process.cpu_s < CONTENDED_SHARE * usable_s


def counting_threads(data_bytes):
    """The default counter splits buffers of 64 bytes or more over two
    threads; no counter can use more than the machine's cores."""
    return 2 if data_bytes >= 64 and (os.cpu_count() or 1) >= 2 else 1


def threads_seen(process, most):
    """The threads a process counted on, from its CPU time: one CPU second
    per second outside its counts, one per thread during them."""
    counting_s = min(process.wall_s, RUNS_PER_PROCESS * process.avg_ms / 1000)
    if process.wall_s < SHORTEST_JUDGED_S or counting_s <= 0:
        return 1
    return max(1, min(most, round(1 + (process.cpu_s - process.wall_s) / counting_s)))


def judge_contention(process, earlier, most):
    """Marks whether process, just measured, was contended; earlier are the
    build's processes before it, whose marks stay as they were (the rounds a
    decision rested on never change). Counters differ in their threads
    (several of counters/ count on one), so a process is judged by the most
    threads any of the build's processes so far was seen to use, up to
    most."""
    threads = max(threads_seen(p, most) for p in earlier + [process])
    process.contended = is_contended(process, threads)


@dataclasses.dataclass
class Measured:
    """A process that gave a well-formed report."""
    process: Process
    report: Report
    mismatches: List[Mismatch]


@dataclasses.dataclass
class Failed:
    """A process that gave no report: why, and what it wrote; by_machine
    when the machine ended it, not the build (a SIGKILL that the run did not
    send)."""
    reason: str
    output: str
    by_machine: bool = False


class Executor:
    """Runs the processes of every build on one data set: folder holds
    data.bin, env is the environment (the Wine prefix's for Windows builds),
    reference the counts TagBench must give."""

    def __init__(self, folder, env, reference, data_bytes):
        self.folder, self.env, self.reference, self.data_bytes = folder, env, reference, data_bytes
        self.checked = set()  # the builds whose TagBench gave TagTime's report

    def run(self, build, round_index):
        """One timed process of build in round round_index (its TagTime),
        and in its first round its TagBench: Measured or Failed."""
        outcome = self.timed(build, round_index)
        if isinstance(outcome, Measured) and build.name not in self.checked:
            failure = self.check_tagbench(build, round_index, outcome.report)
            if failure:
                return failure
            self.checked.add(build.name)
        return outcome

    def timed(self, build, round_index):
        finished = self.execute(build, build.timer_exe, "TagTime", round_index)
        if isinstance(finished, Failed):
            return finished
        output, wall_s, usage = finished
        try:
            report = parse_report(output, self.line_end(build), run_times=True)
        except ReportError as error:
            return Failed("malformed TagTime report: %s" % error, output)
        process = Process(round_index, report.min, report.avg, report.max, report.last, round(wall_s, 3),
                          round(usage.ru_utime + usage.ru_stime, 3), usage.ru_nivcsw, run_ns=report.run_ns)
        judge_contention(process, build.processes, counting_threads(self.data_bytes))
        return Measured(process, report, count_mismatches(report.counts, self.reference))

    def check_tagbench(self, build, round_index, timed):
        """None when TagBench's report gives the banner and counts of
        TagTime's; else Failed, naming what differs."""
        finished = self.execute(build, build.exe, "TagBench", round_index)
        if isinstance(finished, Failed):
            return Failed("TagBench: %s" % finished.reason, finished.output, finished.by_machine)
        try:
            report = parse_report(finished[0], self.line_end(build))
        except ReportError as error:
            return Failed("malformed TagBench report: %s" % error, finished[0])
        if report.banner != timed.banner:
            return Failed("TagBench's banner differs from TagTime's: %s" % shown(report.banner, 120), finished[0])
        differ = ["%s %d, TagTime %d" % (tag, a, b) for tag, a, b in zip(TAGS, report.counts, timed.counts) if a != b]
        if differ:
            return Failed("TagBench's counts differ from TagTime's: %s" % ", ".join(differ[:3]), finished[0])
        return None

    @staticmethod
    def line_end(build):
        return "\r\n" if "Windows" in build.target else "\n"

    def execute(self, build, exe, program, round_index):
        """Runs exe to its end: (standard output, wall seconds, resource
        use), or Failed when it hung or ended with a status other than 0."""
        timeout = process_timeout(self.data_bytes)
        # Files, not pipes: Wine's helper processes inherit the output handles
        # and would keep a pipe open after the program has ended.
        with tempfile.TemporaryFile() as stdout, tempfile.TemporaryFile() as stderr:
            kills_before, started = children.oom_kills(), time.monotonic()
            child = children.start(build.runner_cmd + [exe], cwd=self.folder, env=self.env, stdout=stdout,
                                   stderr=stderr, stdin=subprocess.DEVNULL)
            timed_out = threading.Event()

            def hung():
                timed_out.set()
                children.end_group(child)

            timers = [threading.Timer(STILL_WAITING_S, log, ["still waiting for %s of %s (round %d) after %d s; it "
                                                             "is ended at %d s" % (program, build.name,
                                                                                   round_index + 1, STILL_WAITING_S,
                                                                                   timeout)]),
                      threading.Timer(timeout, hung)]
            for timer in timers:
                timer.daemon = True
                timer.start()
            try:
                _, wait_status, usage = os.wait4(child.pid, 0)
            finally:
                for timer in timers:
                    timer.cancel()
                children.finished(child)
            wall_s = time.monotonic() - started
            child.returncode = status = os.waitstatus_to_exitcode(wait_status)
            # Whatever it started goes with it.
            children.end_group(child)
            children.check_stop()
            if timed_out.is_set():
                return Failed("no report after %d s: ended" % timeout, "")
            stdout.seek(0)
            stderr.seek(0)
            output, errors = stdout.read().decode(errors="replace"), stderr.read().decode(errors="replace")
        if status == -signal.SIGKILL:
            return Failed(children.unsent_kill("compilers.py", kills_before, children.oom_kills()) + "; free memory",
                          output + errors, by_machine=True)
        if status != 0:
            # What it said on standard error first: that is where errors go.
            said = [line.strip() for line in (errors + "\n" + output).splitlines() if line.strip()]
            return Failed("%s: %s" % (children.exit_text(status), shown(said[0], 120) if said else "no output"),
                          output + errors)
        return output, wall_s, usage
