"""The scheduler: rounds of one process per timed build, each round in its
own shuffled order (seeded, every order recorded as its round starts), a
fixed number of rounds or, after a minimum, more until every verdict is
decided or the budget ends; a minimum longer than the budget, as the
first round's length shows, is said, and runs all the same. The verdicts hold at whatever round the data
make the rounds stop (verdicts), so stopping at the first round where all
are decided is sound. The executor that runs a process is passed in,
and so are the clock and the stop check, so that the rounds can be run
without TagBench. Does not build, parse or judge (executor, verdicts)."""
import dataclasses
import random
import time
from typing import List, Optional

from benchkit import children, executor, verdicts
from benchkit.common import Interrupted, log
from benchkit.records import BuildStatus

# Rounds before the budget loop may stop, and the seconds of rounds it may
# take by default: with three builds of about 5 s per process a round takes
# 15 s, so the budget allows 14 rounds, and the builds and the data come on
# top within 5 minutes. Seven rounds all one way are the fewest that decide
# the one pair of two builds; twelve give the test for rounds that stay slow
# or fast together some rounds after a decision to see a slow state end (in
# the simulation with 2 builds and a lasting state, false decisions went
# from 6.8 % to 5.2 % of runs).
MIN_ROUNDS = 12
# The rounds stop once every verdict has been decided at the end of this
# many rounds in a row and one more: the test for rounds that stay slow or
# fast together is made again at each, on more rounds (in the simulation
# with 2 builds and a lasting slow state, false decisions went from 5.7 % of
# runs to 4.3 %, with the test at 30 %).
HOLD_ROUNDS = 3
DEFAULT_BUDGET_S = 210
# The open verdicts the last progress line names (the table has them all).
OPEN_SHOWN = 8


@dataclasses.dataclass
class Plan:
    """rounds (a fixed number) or budget_s; the baseline and the seed of the
    orders. orders is the list each round's order is added to as it starts
    (so that it holds the rounds run when the run is stopped); open holds
    the verdicts still open when the rounds ended. min_rounds, unless given,
    is MIN_ROUNDS or the fewest rounds that can decide a verdict; past_budget
    says whether the first round showed it to take longer than the budget,
    spent_s how long the rounds run so far took."""
    baseline: str
    seed: int
    rounds: Optional[int] = None
    budget_s: float = DEFAULT_BUDGET_S
    min_rounds: Optional[int] = None
    orders: List[List[str]] = dataclasses.field(default_factory=list)
    open: List[str] = dataclasses.field(default_factory=list)
    dropped: int = 0  # processes of a round left unfinished by a stop
    equal_within: Optional[float] = None  # the margin of "equal" pairs, a fraction
    held: int = 0  # the rounds in a row at whose end every verdict was decided
    past_budget: bool = False
    spent_s: float = 0.0


def minutes(seconds):
    return "%d min %02d s" % divmod(round(seconds), 60) if seconds >= 60 else "%d s" % round(seconds)


def next_round(builds, plan, spent, last_round_s):
    """What the next round waits for (a progress line), or None when the
    rounds are over."""
    done = len(plan.orders)
    if plan.rounds:
        return "round %d of %d" % (done + 1, plan.rounds) if done < plan.rounds else None
    baseline = next((b for b in builds if b.name == plan.baseline), None)
    if done >= plan.min_rounds - HOLD_ROUNDS and baseline is not None and baseline.processes:
        plan.open = verdicts.open_verdicts(builds, plan.baseline, plan.equal_within)
        plan.held = 0 if plan.open else plan.held + 1
    if done < plan.min_rounds:
        if plan.past_budget:
            return "round %d of at least %d (%s used; the minimum runs past the budget of %s)" % (
                done + 1, plan.min_rounds, minutes(spent), minutes(plan.budget_s))
        return "round %d of at least %d (%s of %s used)" % (done + 1, plan.min_rounds, minutes(spent),
                                                            minutes(plan.budget_s))
    if baseline is None or baseline.status is not BuildStatus.BUILT:
        return None
    if not plan.open and plan.held > HOLD_ROUNDS:
        log("every verdict is decided after %d rounds, and held for the last %d%s" % (
            done, HOLD_ROUNDS + 1, unjudged_text(builds)))
        return None
    if spent + last_round_s > plan.budget_s:
        if plan.open:
            log("the budget of %s ends with verdicts open: %s" % (minutes(plan.budget_s),
                                                                  open_with_rounds(builds, plan, last_round_s)))
        else:
            log("the budget of %s ends with every verdict decided, held for the last %d of %d rounds" % (
                minutes(plan.budget_s), plan.held, HOLD_ROUNDS + 1))
        return None
    if not plan.open:
        return "round %d, every verdict decided, held for %d of %d rounds (%s of %s used)" % (
            done + 1, plan.held, HOLD_ROUNDS + 1, minutes(spent), minutes(plan.budget_s))
    return "round %d, for the open verdicts of %s (%s of %s used)" % (done + 1, ", ".join(plan.open),
                                                                       minutes(spent), minutes(plan.budget_s))


def check_minimum(plan, round_s):
    """After the first round: says so when the minimum of rounds, at
    round_s a round, takes longer than the budget (it runs all the same)."""
    plan.past_budget = not plan.rounds and plan.min_rounds * round_s > plan.budget_s
    if plan.past_budget:
        log("the minimum of %d rounds takes about %s at %s a round, past the budget of %s: the rounds run to "
            "that minimum" % (plan.min_rounds, minutes(plan.min_rounds * round_s), minutes(round_s),
                              minutes(plan.budget_s)))


def timed_length(builds, measured_s):
    """The first round's length without the one TagBench run of each build
    that it holds (the wall time of its timed processes), as later rounds
    will take; measured_s where no process has its wall time."""
    return sum(p.wall_s for b in builds for p in b.processes if p.round == 0 and p.wall_s) or measured_s


def unjudged_text(builds):
    """How many processes were too short to judge contention, when any."""
    total = sum(len(b.processes) for b in builds)
    unjudged = sum(b.unjudged_count() for b in builds)
    if not unjudged:
        return ""
    return " (%d of %d processes too short to tell whether they were contended: every round was used as " \
           "it came)" % (unjudged, total)


def open_with_rounds(builds, plan, round_s):
    """The open verdicts, each with the rounds (and time) that would decide
    it at its leaning."""
    needed = verdicts.rounds_needed_of_open(builds, plan.baseline, plan.equal_within)
    shown = ["%s (%s)" % (name, verdicts.rounds_needed_text(needed.get(name), round_s))
             for name in plan.open[:OPEN_SHOWN]]
    more = len(plan.open) - OPEN_SHOWN
    return ", ".join(shown) + (" and %d more (the table lists them all)" % more if more > 0 else "")


def run_rounds(builds, plan, run_process, clock=time.monotonic, check_stop=children.check_stop):
    """Runs rounds until the plan says they are over. run_process(build,
    round_index) gives an executor.Measured or executor.Failed; a failed
    build leaves the rounds."""
    rng = random.Random(plan.seed)
    started, last_round_s = clock(), 0
    plan.open = []
    if plan.min_rounds is None:
        timed = [b for b in builds if b.status is BuildStatus.BUILT]
        plan.min_rounds = max(MIN_ROUNDS, verdicts.rounds_for_verdicts(len(timed)))
    while True:
        check_stop()
        timed = [b for b in builds if b.status is BuildStatus.BUILT]
        if not timed:
            return
        waiting = next_round(builds, plan, clock() - started, last_round_s)
        if waiting is None:
            return
        order = list(timed)
        rng.shuffle(order)
        plan.orders.append([b.name for b in order])
        log(waiting)
        round_started = clock()
        try:
            for build in order:
                record(build, run_process(build, len(plan.orders) - 1))
        except Interrupted:
            drop_unfinished_round(builds, plan)
            raise
        last_round_s = clock() - round_started
        plan.spent_s = clock() - started
        if len(plan.orders) == 1:
            check_minimum(plan, timed_length(builds, last_round_s))


def drop_unfinished_round(builds, plan):
    """A round that a stop cut short is not a round: its order and the
    processes it measured go (the rounds pair the builds' processes)."""
    unfinished = len(plan.orders) - 1
    plan.orders.pop()
    for build in builds:
        kept = [p for p in build.processes if p.round != unfinished]
        plan.dropped += len(build.processes) - len(kept)
        build.processes = kept


def record(build, outcome):
    if isinstance(outcome, executor.Failed):
        status = BuildStatus.NOT_TIMED if outcome.by_machine else BuildStatus.RUN_FAILED
        build.fail(status, outcome.reason)
        output = executor.shown(outcome.output.rstrip(), 2000, lines=True) or "(none)"
        log("  %s: %s: %s; its output:\n%s" % (build.name, "not timed" if outcome.by_machine else "failed",
                                               outcome.reason, output))
        return
    report, process = outcome.report, outcome.process
    build.record(process, report, outcome.mismatches)
    log("  %s: min %.6g ms, average %.6g ms%s" % (build.name, process.min_time_ms, process.average_time_ms,
                                                ", contended" if process.contended else ""))
