"""A counter's fuzz target (tb_counter_fuzz_check_N of tests/CMakeLists.txt,
fuzz/FuzzCounter.cpp: the counter file against the plain reference) run by
libFuzzer for a time budget, and what it found said in one line. Not here:
building the target (only clang builds with libFuzzer have it) and the
check's verdicts (check.py)."""
import glob
import os
import shutil
import subprocess
import tempfile

from benchkit import children

FAULT_PREFIX = "fault: "
SMALL_AND_MIDDLE = 64 * 1024  # the longest input: the target copies records up to 4 MiB
INPUT_TIMEOUT_S = 10  # one input longer than this is a hang
GRACE_S = 60  # beyond the budget: start-up, the last input and the report


def run_fuzz_target(program, work, seconds, max_len=SMALL_AND_MIDDLE, seed=None, environment=None):
    """Runs program for about seconds (libFuzzer's -max_total_time) on
    inputs of up to max_len bytes, from a fresh corpus folder in work (made
    if missing), where libFuzzer also leaves the input that failed; seed,
    when given, is libFuzzer's -seed (a positive number), for a run that
    can be repeated. Returns (ok, fault): (True, "") when the budget ran out
    with nothing found (the corpus folder is then removed), else False and
    one line, ending with the path of the input that failed where libFuzzer
    kept one: the target's own fault
    line without "fault: " (a count that differs, naming the case), else
    the sanitizer's or libFuzzer's summary (a read outside the range, a
    crash, a hang of one input), else how the target ended. Raises
    subprocess.TimeoutExpired when it does not end within GRACE_S of its
    budget (the machine's doing, not the counter's)."""
    os.makedirs(work, exist_ok=True)
    corpus = tempfile.mkdtemp(prefix="corpus-", dir=work)
    command = [program, "-max_total_time=%d" % seconds, "-max_len=%d" % max_len,
               "-timeout=%d" % INPUT_TIMEOUT_S, "-rss_limit_mb=2048",
               "-artifact_prefix=" + os.path.join(corpus, ""), corpus]
    if seed is not None:
        command.insert(1, "-seed=%d" % seed)
    status, output = children.run(command, timeout=seconds + GRACE_S, stderr=subprocess.STDOUT,
                                  env=environment)
    if status == 0:
        shutil.rmtree(corpus, ignore_errors=True)
        return True, ""
    kept = sorted(glob.glob(os.path.join(corpus, "*-*")))
    return False, found(output, status) + (" (its input: %s)" % kept[0] if kept else "")


def found(output, status):
    """The one line that says what a failed run found (run_fuzz_target)."""
    lines = output.splitlines()
    for line in lines:
        if line.startswith(FAULT_PREFIX):
            return line[len(FAULT_PREFIX):]
    for line in lines:
        if line.startswith("SUMMARY: "):
            return line[len("SUMMARY: "):]
    last = next((line for line in reversed(lines) if line.strip()), "no output")
    return "the fuzz target ended with status %d: %s" % (status, last.strip())
