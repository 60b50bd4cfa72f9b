"""The typed records of a compilers run: a build's status, one TagTime
process (TagBench's report and each run's nanoseconds), a verdict, an A/A
pair, a rank, a counter, a build's cost under Cachegrind and the run's
setting of it, a build and the run. They hold
what was measured and judged; they do not measure, judge or write (the
executor, scheduler, verdicts and writers do; results_json turns them into
JSON and back)."""
import dataclasses
import enum
import statistics
from typing import List, Optional


class BuildStatus(enum.Enum):
    PLANNED = "planned"  # to be built
    BUILT = "built"  # built, being timed
    OK = "ok"
    COUNT_MISMATCH = "count mismatch"
    INTERRUPTED = "interrupted"
    RUN_FAILED = "run failed"
    BUILD_FAILED = "build failed"
    REFUSED = "refused"  # its counter failed the check
    # The machine's faults, not the build's: its counter could not be
    # checked, it could not be built (a full disk), a process of it was
    # killed by the kernel (for memory, most likely).
    NOT_CHECKED = "not checked"
    NOT_BUILT = "not built"
    NOT_TIMED = "not timed"
    SKIPPED = "skipped"

    @property
    def timed(self):
        """Its processes' times may be judged (an interrupted build keeps
        the rounds it finished)."""
        return self in (BuildStatus.BUILT, BuildStatus.OK, BuildStatus.COUNT_MISMATCH, BuildStatus.INTERRUPTED)

    @property
    def failed(self):
        """The run ends with status 1 for it."""
        return self in (BuildStatus.BUILD_FAILED, BuildStatus.RUN_FAILED, BuildStatus.COUNT_MISMATCH,
                        BuildStatus.REFUSED)

    @property
    def by_machine(self):
        """The run ends with its own status for it (see cli.STATUSES) unless
        a build failed."""
        return self in (BuildStatus.NOT_CHECKED, BuildStatus.NOT_BUILT, BuildStatus.NOT_TIMED)

    @property
    def skipped(self):
        return self is BuildStatus.SKIPPED

    @classmethod
    def of(cls, text):
        """The status a results file names; None for a word no version wrote."""
        try:
            return cls(text)
        except ValueError:
            return None


# Table order of the statuses.
STATUS_ORDER = [BuildStatus.OK, BuildStatus.COUNT_MISMATCH, BuildStatus.INTERRUPTED, BuildStatus.RUN_FAILED,
                BuildStatus.BUILD_FAILED, BuildStatus.REFUSED, BuildStatus.NOT_TIMED, BuildStatus.NOT_BUILT,
                BuildStatus.NOT_CHECKED, BuildStatus.SKIPPED, BuildStatus.BUILT, BuildStatus.PLANNED]


# The resolution of a time: TagBench's whole milliseconds (every result
# recorded before TagTime), TagTime's nanoseconds.
MILLISECOND_TICK_MS = 1.0
NANOSECOND_TICK_MS = 1e-6


@dataclasses.dataclass
class Process:
    """One timed process: its report's times, each run's nanoseconds (None
    in results recorded before TagTime) and its resource use."""
    round: int
    min_ms: float
    avg_ms: float
    max_ms: float = None
    last_ms: float = None
    wall_s: float = None
    cpu_s: float = None
    nivcsw: int = None
    contended: Optional[bool] = False  # None: not judged (too short, or not recorded)
    run_ns: Optional[List[int]] = None

    @property
    def min_time_ms(self):
        """The fastest run in ms, as exact as it was recorded."""
        return min(self.run_ns) / 1e6 if self.run_ns else self.min_ms

    @property
    def average_time_ms(self):
        """The mean run in ms, as exact as it was recorded."""
        return sum(self.run_ns) / len(self.run_ns) / 1e6 if self.run_ns else self.avg_ms

    @property
    def tick_ms(self):
        return NANOSECOND_TICK_MS if self.run_ns else MILLISECOND_TICK_MS


class VerdictKind(enum.Enum):
    """What a verdict says of a build against another; its value is the
    word results files hold."""
    FASTER = "faster"
    SLOWER = "slower"
    NO_DIFFERENCE = "no difference"  # decided only when the interval is within the noise margin
    EQUAL = "equal"  # the interval lies within --equal-within
    BASELINE = "baseline"  # the build the others are judged against

    @property
    def judged(self):
        """A verdict against another build (not the baseline's own)."""
        return self is not VerdictKind.BASELINE

    @classmethod
    def of(cls, text):
        """The kind a results file names; None for none or a word no
        version wrote."""
        try:
            return cls(text)
        except ValueError:
            return None


@dataclasses.dataclass
class Verdict:
    """A ratio of min times with its interval and what it says."""
    ratio: Optional[float]
    ci: Optional[List[float]]
    kind: Optional[VerdictKind]  # None: no verdict
    decided: bool
    text: str
    rounds_used: Optional[int] = None

    @property
    def within_noise(self):
        """Whether it finds no difference beyond the noise; None for the
        baseline and for no verdict."""
        if self.kind is None or not self.kind.judged:
            return None
        return self.kind in (VerdictKind.NO_DIFFERENCE, VerdictKind.EQUAL)

    def excludes_one(self):
        return bool(self.ci) and (self.ci[0] > 1 or self.ci[1] < 1)


@dataclasses.dataclass
class Pair:
    """Two builds of the same counter, compiler and flags (an A/A pair): the
    later against the first."""
    builds: List[str]
    median_min_ms: List[float]
    apart_percent: Optional[float]
    verdict: Verdict


@dataclasses.dataclass
class RankedPair:
    """What a pair of ranked builds came to: the faster first when one is
    decided faster, else in run order; for an open pair, the range of more
    rounds like those run that would make the decision it leans to:
    [fewest, most], most None where the decision may take more than the
    contest tells or never come (None: it leans to no decision)."""
    names: List[str]
    kind: Optional[VerdictKind]
    decided: bool
    rounds_needed: Optional[List[Optional[int]]] = None


@dataclasses.dataclass
class Rank:
    """Where a build ranks, as sure as the run is: from 1 + the builds
    decided faster to the number of ranked builds - those decided slower."""
    best: int
    worst: int

    @property
    def text(self):
        return "%d–%d" % (self.best, self.worst)


@dataclasses.dataclass
class Counter:
    """The counter a build counts with: its file, checksum and banner."""
    file: str
    sha256: Optional[str] = None
    author: Optional[str] = None
    version: Optional[str] = None


@dataclasses.dataclass
class Cost:
    """A build's work under Cachegrind per count of the data (both threads
    summed): instructions, data reads and writes, L1 and last-level misses,
    mispredicted branches, and the estimated cycles of cost.MODEL, the mean
    of its two runs; spread, how far apart the two runs' estimated cycles
    were (relative)."""
    instructions: float
    reads: float
    writes: float
    l1_misses: float
    ll_misses: float
    mispredictions: float
    estimated_cycles: float
    spread: Optional[float] = None


@dataclasses.dataclass
class CostSetting:
    """How a run's costs were measured: the data and the small file whose
    counts are subtracted as start-up, the model, the widest A/A spread
    measured (every build runs twice) and its build, the tolerance it makes
    (two builds are equal within their own pair's), the caches Cachegrind
    simulated, the CPU features it offered, and the pairs whose cost order
    the timed ranks contradict (the cheaper first)."""
    data: str
    data_bytes: int
    records: Optional[int] = None
    startup_bytes: Optional[int] = None
    model: Optional[dict] = None
    spread: Optional[float] = None
    spread_build: Optional[str] = None
    tolerance: Optional[float] = None
    caches: List[str] = dataclasses.field(default_factory=list)
    features: Optional[List[str]] = None
    features_missing: Optional[List[str]] = None
    valgrind: Optional[str] = None
    disagreements: List[List[str]] = dataclasses.field(default_factory=list)
    data_note: Optional[str] = None  # why the cost data are not the run's


@dataclasses.dataclass
class Mismatch:
    tag: str
    counted: int
    expected: int


@dataclasses.dataclass(eq=False)
class Build:
    """One build: what it is, how it went, its processes and its verdict."""
    name: str
    compiler: str
    compiler_path: Optional[str] = None
    flags: str = ""
    target: str = ""
    runner: str = "native"
    status: BuildStatus = BuildStatus.PLANNED
    reason: Optional[str] = None
    compiler_version: Optional[str] = None
    effective_flags: Optional[str] = None
    runner_cmd: List[str] = dataclasses.field(default_factory=list)
    toolchain: Optional[str] = None
    objdump: Optional[str] = "objdump"
    dir: Optional[str] = None
    log: Optional[str] = None
    exe: Optional[str] = None  # TagBench, run once to check its report
    timer_exe: Optional[str] = None  # TagTime, whose processes are timed
    banner: Optional[str] = None
    compiler_text: Optional[str] = None
    counts: Optional[List[int]] = None
    mismatches: List[Mismatch] = dataclasses.field(default_factory=list)
    branchless: Optional[bool] = None
    branchless_detail: Optional[str] = None
    branchless_checked: bool = True  # False: the check does not apply to its counter
    binary_bytes: Optional[int] = None
    processes: List[Process] = dataclasses.field(default_factory=list)
    verdict: Optional[Verdict] = None
    counter: Optional[Counter] = None
    rank: Optional[Rank] = None
    cost: Optional[Cost] = None
    cost_reason: Optional[str] = None  # why it has no cost
    cost_rank: Optional[Rank] = None

    @property
    def current_status(self):
        """The status as it stands: a build being timed is ok or has a count
        mismatch."""
        if self.status is BuildStatus.BUILT:
            return BuildStatus.COUNT_MISMATCH if self.mismatches else BuildStatus.OK
        return self.status

    def timed(self):
        """Whether it has times to judge."""
        return self.current_status.timed and bool(self.processes)

    def kept_processes(self):
        """The processes the verdicts use: those not contended (all of them
        when every one was)."""
        return [p for p in self.processes if not p.contended] or list(self.processes)

    def contended_count(self):
        return sum(1 for p in self.processes if p.contended)

    def unjudged_count(self):
        return sum(1 for p in self.processes if p.contended is None)

    def median_min_ms(self):
        kept = self.kept_processes()
        return statistics.median(p.min_time_ms for p in kept) if kept else None

    def tick_ms(self):
        """The coarsest resolution of its times."""
        return max((p.tick_ms for p in self.processes), default=NANOSECOND_TICK_MS)

    def median_avg_ms(self):
        kept = self.kept_processes()
        return statistics.median(p.avg_ms for p in kept) if kept else None

    def record(self, process, report, mismatches):
        """Adds one process and what its report said (an executor.Report)."""
        self.processes.append(process)
        self.banner, self.compiler_text, self.counts = report.banner, report.compiler, report.counts
        if self.counter and self.counter.author is None:
            self.counter.author, self.counter.version = report.author, report.version
        for mismatch in mismatches:
            if mismatch not in self.mismatches:
                self.mismatches.append(mismatch)

    def fail(self, status, reason):
        self.status, self.reason = status, reason


@dataclasses.dataclass
class Run:
    """A whole run: its setting, its rounds and its builds."""
    date: str
    cpu: str
    data: str
    data_bytes: int
    builds: List[Build]
    time: Optional[str] = None
    command_line: Optional[List[str]] = None
    commit: Optional[str] = None
    data_origin: Optional[dict] = None
    reference_counts: Optional[List[int]] = None
    baseline: Optional[str] = None
    budget_s: Optional[float] = None
    min_rounds: Optional[int] = None
    rounds_time_s: Optional[float] = None  # the seconds the rounds took
    round_orders: List[List[str]] = dataclasses.field(default_factory=list)
    order_seed: Optional[int] = None
    load_before: Optional[float] = None
    load_after: Optional[float] = None
    interrupted: bool = False
    equal_within: Optional[float] = None  # --equal-within, a fraction
    notes: List[str] = dataclasses.field(default_factory=list)
    same_build_pairs: List[Pair] = dataclasses.field(default_factory=list)
    open_verdicts: List[str] = dataclasses.field(default_factory=list)  # undecided when the rounds ended
    untrusted: bool = False  # an A/A pair is decided apart
    pairs: List[RankedPair] = dataclasses.field(default_factory=list)  # every pair of ranked builds
    round_s: Optional[float] = None  # the median seconds of a round
    cost_setting: Optional[CostSetting] = None  # --cost
    schema: Optional[int] = None  # the version it was read from

    @property
    def rounds(self):
        return len(self.round_orders)

    def contended_processes(self):
        return sum(b.contended_count() for b in self.builds)

    def unjudged_processes(self):
        return sum(b.unjudged_count() for b in self.builds)

    def build_named(self, name):
        return next((b for b in self.builds if b.name == name), None)
