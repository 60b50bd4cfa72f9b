"""The cost of a build under Cachegrind (compilers.py --cost): its
TagBench run under valgrind --tool=cachegrind on the cost data and on a
small file whose counts are the process's start-up, the out file's events
and summary parsed, the counts per count of the data (refused when its
data reads fall short of the bytes counted), the estimated cycles of one
model, the A/A spread and the ranks by cost, the CPU features Cachegrind's
CPU offers, and the pairs where the cost order and the timed ranks
disagree. Cachegrind counts the work of both threads together, not
elapsed time, and repeats it closely whatever the machine's load. Does not
build, time or write the report (build, executor, markdown)."""
import concurrent.futures
import os
import platform
import re
import shutil
import subprocess
import tempfile

from benchkit import children, executor
from benchkit.common import Stop, log
from benchkit.facts import RUNS_PER_PROCESS
from benchkit.records import BuildStatus, Cost, Rank

VALGRIND = "valgrind"
CACHEGRIND = ["--tool=cachegrind", "--cache-sim=yes", "--branch-sim=yes"]
MISSING = "--cost needs valgrind (its Cachegrind) on PATH: apt-get install valgrind (Debian's package valgrind)"

# The model of the estimated cycles: the one place its constants are (doc/contest.md states them).
MODEL = {"instruction": 1, "l1_miss_ll_hit": 10, "ll_miss": 100, "misprediction": 15}
MODEL_TEXT = ("1 cycle per instruction, 10 per L1 miss that hits the last level, 100 per last-level miss, 15 per "
              "mispredicted branch")
# The cost data when neither --data nor --size is given (a default build takes about 3 s on it under
# Cachegrind, the slowest counter of counters/ about a minute), and the start-up's small file.
DEFAULT_SIZE = 4 << 20
STARTUP_SIZE = 4 << 10
# Two builds are equal when their estimated cycles differ by at most this many times the wider of their
# A/A spreads (each build runs twice: a counter whose threads wait by spinning, as simd's do, varies
# more than one that does not), and never by less than LEAST_TOLERANCE (twice Cachegrind's 0.05 %).
SPREAD_FACTOR = 3
LEAST_TOLERANCE = 0.001
# Cachegrind runs a program about 50 times slower than it runs natively: the hang allowance grows so.
SLOWDOWN = 100
JOBS = 4
# A figure below one per this many bytes of data per count is not compared (compare.py): it is noise.
NEGLIGIBLE_PER_KIB = 1024
# A count reads every byte of its range, and no read Cachegrind's CPU runs takes more than 32 bytes (AVX2; it
# has no AVX-512): a build whose data reads per count come to fewer than one per 32 bytes of the data did not
# count them all, such as a counter that gives kept results under Valgrind. The shipped counters read once per
# 0.04 (find) to 13 (simd) bytes, the default once per 1.5 (g++ and clang++, 1 MiB); a counter that counts once
# and keeps its results for the 39 counts after, once per 40 times its own figure.
BYTES_PER_READ = 32
# The Cachegrind events of each figure, summed.
FIGURES = {"instructions": ("Ir",), "reads": ("Dr",), "writes": ("Dw",), "l1_misses": ("I1mr", "D1mr", "D1mw"),
           "ll_misses": ("ILmr", "DLmr", "DLmw"), "mispredictions": ("Bcm", "Bim")}
WINDOWS = "cost not measured: a Windows build"
# The features the probe asks for; valgrind 3.19 offers none of AVX-512.
FEATURES = ["sse2", "sse4.2", "popcnt", "avx", "avx2", "bmi2", "avx512f", "avx512bw", "avx512vbmi", "avx512vbmi2"]
KNOWN_LIMIT = "valgrind's CPU offers x86-64 up to AVX2 with BMI2, no AVX-512"


class CostError(ValueError):
    """A run Cachegrind could not measure, or an out file that holds no summary."""


# ---- the out file and the model ---------------------------------------------------------

def parse_out(text):
    """(the summary's count of each event, the "desc:" lines) of a
    Cachegrind out file; CostError when it has no events or summary line or
    they do not match."""
    events, summary, desc = None, None, []
    for line in text.splitlines():
        if line.startswith("events:"):
            events = line.split()[1:]
        elif line.startswith("summary:"):
            summary = line.split()[1:]
        elif line.startswith("desc:"):
            desc.append(" ".join(line.split()[1:]))
    if events is None or summary is None:
        raise CostError("the Cachegrind out file has no %s line" % ("events:" if events is None else "summary:"))
    if len(events) != len(summary) or not all(value.isdigit() for value in summary):
        raise CostError("the Cachegrind out file's summary: line does not match its events: line")
    return dict(zip(events, map(int, summary))), desc


def figures(events):
    """The figures of FIGURES from a summary's events; CostError naming an
    event it lacks (a run without --cache-sim or --branch-sim)."""
    missing = [name for names in FIGURES.values() for name in names if name not in events]
    if missing:
        raise CostError("the Cachegrind out file has no %s events" % ", ".join(missing))
    return {figure: sum(events[name] for name in names) for figure, names in FIGURES.items()}


def estimated_cycles(counts):
    """MODEL's cycles of a dict of figures (an L1 miss that also misses the
    last level costs the last level's price, not both)."""
    return (MODEL["instruction"] * counts["instructions"]
            + MODEL["l1_miss_ll_hit"] * (counts["l1_misses"] - counts["ll_misses"])
            + MODEL["ll_miss"] * counts["ll_misses"] + MODEL["misprediction"] * counts["mispredictions"])


def per_count(full, startup, runs=RUNS_PER_PROCESS):
    """The Cost of one count of the data: (the run on the data minus the run
    on the start-up file) over the runs, each of the figures and the
    estimated cycles."""
    # A figure the counts hardly touch (the default counter's writes) can come out a little below 0: noise.
    counts = {figure: max(0.0, (full[figure] - startup[figure]) / runs) for figure in FIGURES}
    return Cost(estimated_cycles=estimated_cycles(counts), **counts)


def reads_short(reads, data_bytes):
    """Why a count of data_bytes with this many data reads cannot have read
    them all (fewer than one per BYTES_PER_READ bytes), or None."""
    if reads * BYTES_PER_READ >= data_bytes:
        return None
    return ("its counts read less than the data: %.0f data reads per count of %d bytes, fewer than one per %d "
            "bytes" % (reads, data_bytes, BYTES_PER_READ))


def negligible(value, data_bytes):
    """Whether a figure per count is too small to compare (below one per
    KiB of data: within the subtraction's noise)."""
    return value * NEGLIGIBLE_PER_KIB < data_bytes


def apart(a, b):
    """How far apart two positive figures are, relative to the smaller."""
    low = min(a, b)
    return abs(a - b) / low if low > 0 else (0.0 if a == b else float("inf"))


def tolerance_of(spread):
    return max(SPREAD_FACTOR * (spread or 0.0), LEAST_TOLERANCE)


def pair_tolerance(a, b):
    """How far apart two costs may be and still be equal: the wider of
    their spreads makes it."""
    return tolerance_of(max(a.spread or 0.0, b.spread or 0.0))


def rank_costs(builds):
    """Each build with a cost gets its rank by estimated cycles: from 1 +
    the builds cheaper beyond their pair's tolerance to the count minus the
    dearer ones; returns them cheapest first (ties in run order)."""
    costed = [b for b in builds if b.cost is not None]
    for b in costed:
        mine = b.cost.estimated_cycles
        others = [o for o in costed if o is not b and apart(mine, o.cost.estimated_cycles)
                  > pair_tolerance(b.cost, o.cost)]
        cheaper = sum(1 for o in others if o.cost.estimated_cycles < mine)
        dearer = sum(1 for o in others if o.cost.estimated_cycles > mine)
        b.cost_rank = Rank(1 + cheaper, len(costed) - dearer)
    return cost_order(builds)


def cost_order(builds):
    """The builds with a cost by rank, then the rest in run order."""
    index = {id(b): i for i, b in enumerate(builds)}
    return sorted(builds, key=lambda b: (0, b.cost_rank.best, b.cost_rank.worst, index[id(b)]) if b.cost_rank
                  else (1, 0, 0, index[id(b)]))


def disagreements(builds, pairs):
    """[cheaper, faster]: the pairs decided apart by both the cost ranks and
    the timed pairs, the other way round."""
    by_name = {b.name: b for b in builds}
    found = []
    for pair in pairs:
        if not pair.decided or pair.kind is None or pair.kind.value != "faster":
            continue
        faster, slower = (by_name.get(name) for name in pair.names)
        if faster and slower and faster.cost_rank and slower.cost_rank \
                and slower.cost_rank.worst < faster.cost_rank.best:
            found.append([slower.name, faster.name])
    return found


# ---- running Cachegrind ---------------------------------------------------------------------

def find_valgrind():
    """valgrind's path; Stop(2) with how to get it when it is missing."""
    path = shutil.which(VALGRIND)
    if path is None:
        raise Stop(2, MISSING)
    return path


def version(valgrind):
    try:
        return children.run([valgrind, "--version"], timeout=60)[1].strip() or None
    except (OSError, subprocess.TimeoutExpired):
        return None


def timeout_s(data_bytes):
    return executor.START_ALLOWANCE_S + RUNS_PER_PROCESS * data_bytes * SLOWDOWN / executor.SLOWEST_BYTES_PER_S


def valgrind_reason(log_text, status, output):
    """Why Cachegrind gave no summary, in one line: what valgrind said
    (an instruction its CPU does not have first), else what the program
    said, else its exit."""
    lines = [re.sub(r"^==\d+== ?", "", line).strip() for line in log_text.splitlines()]
    lines = [line for line in lines if line]
    for words in ("unhandled instruction", "valgrind:", "Fatal error", "Process terminating"):
        said = next((line for line in lines if words in line), None)
        if said:
            if words == "unhandled instruction":
                return "Cachegrind's CPU cannot run an instruction of it (%s)" % said
            return said
    said = [line.strip() for line in output.splitlines() if line.strip()]
    return "%s: %s" % (children.exit_text(status), executor.shown(said[0], 120) if said else "no output")


def run_cachegrind(valgrind, exe, folder, data_bytes, scratch):
    """(the figures' totals, the simulated caches, the program's output) of
    one run of exe in folder (which holds data.bin); CostError(reason)."""
    handle, out_file = tempfile.mkstemp(prefix="cachegrind.", suffix=".out", dir=scratch)
    os.close(handle)
    log_file = out_file[:-len(".out")] + ".log"
    command = [valgrind] + CACHEGRIND + ["--cachegrind-out-file=" + out_file, "--log-file=" + log_file, exe]
    try:
        try:
            status, output = children.run(command, timeout=timeout_s(data_bytes), cwd=folder,
                                          stderr=subprocess.STDOUT)
        except subprocess.TimeoutExpired:
            raise CostError("no report under Cachegrind after %d s: ended" % timeout_s(data_bytes))
        except OSError as error:
            raise CostError("cannot run %s: %s" % (valgrind, error.strerror or error))
        log_text = read_text(log_file)
        if status != 0:
            raise CostError(valgrind_reason(log_text, status, output))
        events, caches = parse_out(read_text(out_file))
        return figures(events), caches, output
    finally:
        for path in (out_file, log_file):
            try:
                os.remove(path)
            except OSError:
                pass


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


# ---- the CPU Cachegrind offers ---------------------------------------------------------------

PROBE = "#include <cstdio>\nint main() {\n  __builtin_cpu_init();\n%s  return 0;\n}\n"


def probe_features(valgrind, compiler, scratch):
    """(the features of FEATURES Cachegrind's CPU offers, those this CPU has
    and it does not), from a small program built with compiler and run
    natively and under valgrind; (None, None) where it cannot be built or
    run (not x86-64)."""
    if platform.machine() not in ("x86_64", "AMD64"):
        return None, None
    source, exe = os.path.join(scratch, "cpu-probe.cpp"), os.path.join(scratch, "cpu-probe")
    with open(source, "w") as f:
        f.write(PROBE % "".join('  std::printf("%%s %%d\\n", "%s", __builtin_cpu_supports("%s") ? 1 : 0);\n'
                                % (name, name) for name in FEATURES))
    try:
        if children.run([compiler, "-O1", "-o", exe, source], timeout=120, stderr=subprocess.DEVNULL)[0] != 0:
            return None, None
        native = offered(children.run([exe], timeout=60)[1])
        status, output = children.run([valgrind, "--tool=none", "--log-file=/dev/null", exe], timeout=120)
    except (OSError, subprocess.TimeoutExpired):
        return None, None
    if status != 0 or native is None:
        return None, None
    under = offered(output)
    if under is None:
        return None, None
    return under, [name for name in native if name not in under]


def offered(output):
    """The features the probe printed as present; None when its lines are not all there."""
    found = dict(line.split() for line in output.splitlines() if len(line.split()) == 2)
    if set(found) != set(FEATURES):
        return None
    return [name for name in FEATURES if found[name] == "1"]


# ---- measuring a run's builds ------------------------------------------------------------------

def measurable(build):
    return build.status is BuildStatus.BUILT and not build.runner_cmd and "Windows" not in build.target


def measure(builds, setting, valgrind, data_folder, startup_folder, reference, cost_only):
    """Measures every built native build twice on the data of data_folder
    (its A/A pair) and once on the start-up file of startup_folder; fills
    each build's cost or cost_reason, the setting's widest spread, its
    tolerance and the caches, and ranks the builds by cost. cost_only: the run
    times nothing, so each measured run's report stands for the build's
    counts, and a build Cachegrind cannot run is not timed (the machine's,
    not the build's)."""
    for b in builds:
        if b.status is BuildStatus.BUILT and not measurable(b):
            b.cost_reason = WINDOWS
    targets = [b for b in builds if measurable(b)]
    jobs = [(b, which) for which in ("data", "again", "startup") for b in targets]
    results = {}
    scratch = tempfile.mkdtemp(prefix="tagbench-cost.")
    try:
        def job(item):
            b, which = item
            folder, size = (startup_folder, setting.startup_bytes) if which == "startup" else (data_folder,
                                                                                               setting.data_bytes)
            try:
                results[(b.name, which)] = run_cachegrind(valgrind, b.exe, folder, size, scratch)
            except CostError as error:
                results[(b.name, which)] = error
        if targets:
            log("measuring the cost of %d builds under Cachegrind (%d runs, %d at a time)"
                % (len(targets), len(jobs), JOBS))
        with concurrent.futures.ThreadPoolExecutor(max_workers=JOBS) as pool:
            for future in [pool.submit(job, item) for item in jobs]:
                future.result()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for b in targets:
        settle_build(b, results, reference, cost_only, setting)
    widest = max((b for b in targets if b.cost is not None), key=lambda b: b.cost.spread, default=None)
    if widest is not None:
        setting.spread, setting.spread_build = widest.cost.spread, widest.name
    setting.tolerance = tolerance_of(setting.spread)
    rank_costs(builds)


def settle_build(b, results, reference, cost_only, setting):
    """The build's cost from its two runs, or why it has none."""
    data_run, again, startup_run = (results[(b.name, which)] for which in ("data", "again", "startup"))
    failed = next((r for r in (data_run, again, startup_run) if isinstance(r, CostError)), None)
    if failed is not None:
        b.cost_reason = "could not be measured: %s" % failed
        log("%s: cost %s" % (b.name, b.cost_reason))
        if cost_only:
            b.fail(BuildStatus.NOT_TIMED, b.cost_reason)
        return
    try:
        report = executor.parse_report(data_run[2], "\n")
    except executor.ReportError as error:
        b.cost_reason = "could not be measured: malformed TagBench report under Cachegrind: %s" % error
        if cost_only:
            b.fail(BuildStatus.RUN_FAILED, b.cost_reason)
        return
    mismatches = executor.count_mismatches(report.counts, reference)
    if cost_only:
        b.banner, b.compiler_text, b.counts = report.banner, report.compiler, report.counts
        if b.counter and b.counter.author is None:
            b.counter.author, b.counter.version = report.author, report.version
    for mismatch in mismatches:
        if mismatch not in b.mismatches:
            b.mismatches.append(mismatch)
    if mismatches:
        b.cost_reason = "not measured: its counts differ from the data's"
        return
    first, second = (per_count(run[0], startup_run[0]) for run in (data_run, again))
    short = reads_short(min(first.reads, second.reads), setting.data_bytes - setting.startup_bytes)
    if short:
        b.cost_reason = "not measured: %s" % short
        log("%s: cost %s" % (b.name, b.cost_reason))
        if cost_only:
            b.fail(BuildStatus.RUN_FAILED, b.cost_reason)
        return
    b.cost = Cost(**{figure: (getattr(first, figure) + getattr(second, figure)) / 2 for figure in FIGURES},
                  estimated_cycles=(first.estimated_cycles + second.estimated_cycles) / 2,
                  spread=apart(first.estimated_cycles, second.estimated_cycles))
    setting.caches = setting.caches or data_run[1]
