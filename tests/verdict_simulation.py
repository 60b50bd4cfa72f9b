#!/usr/bin/env python3
"""The contest's round loop on a simulated machine: the real scheduler
(benchkit.scheduler.run_rounds, its budget and its stopping rule) with a
fake clock and a fake executor, and the real judgement of the run
(benchkit.verdicts.judge_run), over cells of builds, process lengths, noise
and --equal-within. Each process's min time is the build's true time times
a factor of its round that all builds share, a log-normal noise of its own
(sigma 1 % or 5 %), and, for 3 % of processes, a slowdown of 10-50 % that no
one flags. Per run it tells whether any decision of the run was false (an
A/A pair decided, a pair ordered the wrong way round, a pair called equal or
within the noise that is not, an identical build's interval excluding 1)
and which verdicts against the baseline were decided the right way.

Beside that plain model, the hard ones that break its assumptions (model):
contention flagged unevenly on two identical builds (5 % and 40 % of their
processes, or 0 % and 60 %, each slowed 2-50 %); one build with 15 % unflagged
slowdowns of 10-50 % and the median round ratio (or the builds' median
times) exactly 1; a slow or fast state of each build that lasts over rounds
(an AR(1) factor, rho 0.5); a drift of the whole machine by 20 % over ten
minutes; heavy tails (Student's t with 2 degrees of freedom on the log).

Imported by stats_test (a small seeded sample of every cell), and run as a
script for the full figures: `python3 tests/verdict_simulation.py --runs
2000 --jobs 8` prints the false-decision and power tables in Markdown.
Does not cover the executor's contention rule or TagTime itself."""
import argparse
import dataclasses
import functools
import math
import multiprocessing
import os
import random
import sys
from typing import Optional, Tuple

import numpy

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "bench"))
from benchkit import executor, scheduler, stats, verdicts  # noqa: E402
from benchkit.facts import TAGS  # noqa: E402
from benchkit.records import Build, BuildStatus, Process, Run, VerdictKind  # noqa: E402

OUTLIER_SHARE = 0.03
OUTLIER_SLOWDOWN = (0.10, 0.50)
ROUND_SPREAD = 0.10  # sigma of the log of a round's shared factor
# True times of the false-decision cells, cycled over the builds: builds
# alike, and small differences either way, where a false order is likeliest.
MIXED_FACTORS = (1.0, 1.0, 1.01, 0.99, 1.03, 0.97, 1.0, 1.10)
# The hard models: (share of processes flagged contended) per build, in turn.
UNEVEN = {"uneven 5/40 %": (0.05, 0.40), "uneven 0/60 %": (0.0, 0.60)}
CONTENDED_SLOWDOWN = (0.02, 0.50)
SKEWED_SHARE = 0.15
AR_RHO = 0.5
DRIFT = 0.20  # over DRIFT_S
DRIFT_S = 600.0
HEAVY_DF = 2
MODELS = ("plain",) + tuple(UNEVEN) + ("skewed, median ratio 1", "skewed, median times equal", "AR(1) 0.5",
                                      "drift 20 %", "heavy tails")
REPORT = executor.Report("Autor: Sim, verze 1,  kompilator: Sim", "Sim", "1", "Sim", 0, 0, 0, 0, [1] * len(TAGS))


@dataclasses.dataclass(frozen=True)
class Cell:
    builds: int
    process_s: float
    sigma: float
    equal_within: Optional[float] = None
    factors: Tuple[float, ...] = MIXED_FACTORS
    budget_s: float = scheduler.DEFAULT_BUDGET_S
    model: str = "plain"

    def factor(self, index):
        return self.factors[index % len(self.factors)]

    def label(self):
        margin = "%g %%" % (100 * self.equal_within) if self.equal_within else "off"
        return "| %d | %g s | %g %% | %s |" % (self.builds, self.process_s, 100 * self.sigma, margin)

    def hard_label(self):
        return "| %s | %d | %g s | %g %% | %s |" % (self.model, self.builds, self.process_s, 100 * self.sigma,
                                                   scheduler.minutes(self.budget_s))


@functools.lru_cache(maxsize=None)
def skewed_shift(sigma, median_times):
    """The log factor that puts the skewed build's median back: of the round
    ratio (its noise, a slowdown in SKEWED_SHARE of processes, less the
    other build's noise), or of its own times (median_times). A fixed
    sample, so that every run of a cell has the same truth."""
    rng = numpy.random.default_rng(12345)
    size = 400000

    def slowed(share):
        return numpy.where(rng.random(size) < share, numpy.log1p(rng.uniform(*OUTLIER_SLOWDOWN, size)), 0.0)
    own = rng.normal(0, sigma, size) + slowed(SKEWED_SHARE) + slowed(OUTLIER_SHARE)
    other = 0.0 if median_times else rng.normal(0, sigma, size) + slowed(OUTLIER_SHARE)
    return -float(numpy.median(own - other))


def power_factors(difference, builds):
    """The baseline, then builds difference slower and faster in turn."""
    return tuple([1.0] + [(1 + difference) ** (1 if i % 2 else -1) for i in range(1, builds)])


class Machine:
    """The fake executor and its clock: each process takes the cell's
    seconds; min times as the module's docstring says, in nanoseconds."""

    def __init__(self, cell, rng):
        self.cell, self.rng, self.now, self.round_factors = cell, rng, 0.0, {}
        self.states = {}  # each build's AR(1) state
        self.shift = skewed_shift(cell.sigma, "times" in cell.model) if cell.model.startswith("skewed") else 0.0

    def clock(self):
        return self.now

    def run(self, build, round_index):
        cell, rng = self.cell, self.rng
        self.now += cell.process_s
        shared = self.round_factors.setdefault(round_index, rng.lognormvariate(0, ROUND_SPREAD))
        ms = 20.0 * cell.process_s * build.true_factor * shared * math.exp(self.noise(build))
        if rng.random() < OUTLIER_SHARE:
            ms *= 1 + rng.uniform(*OUTLIER_SLOWDOWN)
        if cell.model == "drift 20 %":
            ms *= 1 + DRIFT * self.now / DRIFT_S
        judged = cell.process_s >= executor.SHORTEST_JUDGED_S
        contended = False if judged else None
        if cell.model in UNEVEN and rng.random() < UNEVEN[cell.model][build.index % 2]:
            ms *= 1 + rng.uniform(*CONTENDED_SLOWDOWN)
            contended = True if judged else None
        process = Process(round_index, ms, ms * 1.02, ms * 1.1, ms, wall_s=cell.process_s, cpu_s=2 * cell.process_s,
                          nivcsw=0, contended=contended, run_ns=[round(ms * 1e6)])
        return executor.Measured(process, REPORT, [])

    def noise(self, build):
        """The log of a process's own noise under the cell's model."""
        cell, rng = self.cell, self.rng
        if cell.model == "heavy tails":
            return cell.sigma * rng.gauss(0, 1) / math.sqrt(rng.gammavariate(HEAVY_DF / 2, 2 / HEAVY_DF))
        own = rng.gauss(0, cell.sigma)
        if cell.model.startswith("skewed") and build.index == 1:
            own += self.shift + (math.log1p(rng.uniform(*OUTLIER_SLOWDOWN)) if rng.random() < SKEWED_SHARE else 0)
        if cell.model == "AR(1) 0.5":
            state = self.states.get(build.name, rng.gauss(0, cell.sigma))
            state = AR_RHO * state + math.sqrt(1 - AR_RHO ** 2) * rng.gauss(0, cell.sigma)
            self.states[build.name] = state
            own += state
        return own


def never_stopped():
    pass


def quiet(*_):
    pass


scheduler.log = quiet  # the loop's progress lines, thousands of runs over


def simulate(cell, seed):
    """One run of the loop and its judgement: (any false decision, the
    number of non-baseline builds whose verdict was decided the right way,
    the rounds run)."""
    rng = random.Random(seed)
    builds = []
    for index in range(cell.builds):
        factor = cell.factor(index)
        b = Build("b%d" % index, "g++", compiler_path="/usr/bin/g++", flags="-O%g" % factor,
                  status=BuildStatus.BUILT)
        b.true_factor, b.index = factor, index
        builds.append(b)
    plan = scheduler.Plan("b0", seed, budget_s=cell.budget_s, equal_within=cell.equal_within)
    machine = Machine(cell, rng)
    scheduler.run_rounds(builds, plan, machine.run, clock=machine.clock, check_stop=never_stopped)
    for b in builds:
        b.status = b.current_status
    run = Run(date="", cpu="", data="", data_bytes=1, builds=builds, baseline="b0", equal_within=cell.equal_within)
    verdicts.judge_run(run)
    return false_decision(run, cell), right_verdicts(run), len(plan.orders)


def true_ratio(run, first, second):
    return run.build_named(first).true_factor / run.build_named(second).true_factor


def false_decision(run, cell):
    """Whether any decision of the judged run is false."""
    margin = cell.equal_within or stats.TIE
    for state in run.pairs:
        if not state.decided:
            continue
        truth = true_ratio(run, *state.names)
        if state.kind is VerdictKind.FASTER and truth >= 1:
            return True
        if state.kind in (VerdictKind.EQUAL, VerdictKind.NO_DIFFERENCE) and abs(truth - 1) > margin:
            return True
    for b in run.builds:
        v = b.verdict
        if v is None or v.kind is VerdictKind.BASELINE:
            continue
        truth = b.true_factor
        if v.excludes_one() and (truth == 1 or (v.ci[0] > 1) != (truth > 1)):
            return True
        if v.decided and v.kind in (VerdictKind.EQUAL, VerdictKind.NO_DIFFERENCE) and abs(truth - 1) > margin:
            return True
    return run.untrusted and all(b.true_factor == 1 for b in run.builds)


def right_verdicts(run):
    right = 0
    for b in run.builds:
        v = b.verdict
        if v and v.decided and ((v.kind is VerdictKind.SLOWER and b.true_factor > 1)
                                or (v.kind is VerdictKind.FASTER and b.true_factor < 1)):
            right += 1
    return right


def run_cell(cell, runs, first_seed=0):
    """(false-decision share, share of differing verdicts decided the right
    way, median rounds) over runs seeded first_seed, first_seed + 1, ..."""
    return shares(cell, [simulate(cell, first_seed + run) for run in range(runs)])


def shares(cell, results):
    """run_cell's figures of a list of simulate's results."""
    runs = len(results)
    differing = sum(1 for i in range(1, cell.builds) if cell.factor(i) != 1) * runs
    rounds = sorted(r for _, _, r in results)
    return (sum(f for f, _, _ in results) / runs, sum(r for _, r, _ in results) / differing if differing else None,
            rounds[len(rounds) // 2])


def false_decision_cells(process_lengths=(0.3, 5), sigmas=(0.01, 0.05)):
    return [Cell(builds, seconds, sigma, margin) for builds in (2, 5, 16) for seconds in process_lengths
            for sigma in sigmas for margin in (None, 0.02)]


def hard_cells():
    """Identical builds under the models that break the plain one's
    assumptions (drift and heavy tails on the mixed builds too)."""
    cells = []
    for model in MODELS[1:]:
        factors = MIXED_FACTORS if model in ("drift 20 %", "heavy tails") else (1.0,)
        seconds = 0.3 if model.startswith("skewed") else 5
        for builds in (2, 5):
            cells.append(Cell(builds, seconds, 0.05 if model.startswith("skewed") else 0.02, None, factors, 600, model))
    return cells


def power_cells():
    return [Cell(builds, 5, sigma, None, power_factors(difference, builds), budget)
            for budget in (scheduler.DEFAULT_BUDGET_S, 600) for builds in (2, 5, 16) for sigma in (0.01, 0.05)
            for difference in (0.01, 0.03, 0.10)]


CHUNK = 100  # runs of one job of the full run


def chunk_job(job):
    cell, first, count = job
    return cell, [simulate(cell, first + run) for run in range(count)]


def monte_carlo_error(share, runs):
    """Two standard errors of a share over runs."""
    return 2 * math.sqrt(max(share, 0.05) * (1 - max(share, 0.05)) / runs)


def runs_for(cell, runs):
    """The runs a cell gets out of --runs: cells whose runs are long (short
    processes fill the budget with hundreds of rounds, many builds judge
    many pairs each round) get a share, which the tables state."""
    if cell.model != "plain":
        share = 4 if cell.process_s < 1 else 2
    elif cell.factors is not MIXED_FACTORS:
        share = 4
    elif cell.process_s < 1 and cell.builds > 2:
        share = 4 if cell.builds == 5 else 10
    else:
        share = 2 if cell.builds == 16 else 1
    return max(1, runs // share)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=2000)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    args = parser.parse_args(argv)
    cells = false_decision_cells() + hard_cells() + power_cells()
    jobs = [(cell, 1000003 * index + first, min(CHUNK, runs_for(cell, args.runs) - first))
            for index, cell in enumerate(cells) for first in range(0, runs_for(cell, args.runs), CHUNK)]
    runs_of = {cell: [] for cell in cells}
    with multiprocessing.Pool(args.jobs) as pool:
        for cell, results in pool.imap_unordered(chunk_job, jobs):
            runs_of[cell] += results
    figures = {cell: shares(cell, runs_of[cell]) for cell in cells}
    print("False decisions (any false decision in a run), with each cell's runs and two standard errors at "
          "5 %:\n")
    print("| builds | process | sigma | --equal-within | runs | false decisions | median rounds |\n"
          "|---:|---:|---:|---|---:|---:|---:|")
    for cell in false_decision_cells():
        false, _, rounds = figures[cell]
        runs = len(runs_of[cell])
        print("%s %d | %.1f %% (±%.1f) | %d |" % (cell.label(), runs, 100 * false,
                                                 100 * monte_carlo_error(0.05, runs), rounds))
    print("\nThe models that break the plain one's assumptions (identical builds but where named), each cell's "
          "runs and budget:\n")
    print("| model | builds | process | sigma | budget | runs | false decisions | median rounds |\n"
          "|---|---:|---:|---:|---|---:|---:|---:|")
    for cell in hard_cells():
        false, _, rounds = figures[cell]
        print("%s %d | %.1f %% | %d |" % (cell.hard_label(), len(runs_of[cell]), 100 * false, rounds))
    print("\nPower: verdicts against the baseline decided the right way, 5 s processes, %d runs a cell:\n"
          % runs_for(power_cells()[0], args.runs))
    print("The rounds' time is the longest median over the row's cells: the minimum of rounds runs whatever "
          "the budget.\n")
    print("| budget | builds | sigma | rounds' time | 1 % | 3 % | 10 % |\n|---|---:|---:|---:|---:|---:|---:|")
    for budget in (scheduler.DEFAULT_BUDGET_S, 600):
        for builds in (2, 5, 16):
            for sigma in (0.01, 0.05):
                row = [figures[Cell(builds, 5, sigma, None, power_factors(d, builds), budget)]
                       for d in (0.01, 0.03, 0.10)]
                ran = max(rounds for _, _, rounds in row) * builds * 5
                print("| %s | %d | %g %% | %s | %s |" % (
                    scheduler.minutes(budget), builds, 100 * sigma, scheduler.minutes(ran),
                    " | ".join("%.0f %%" % (100 * share) for _, share, _ in row)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
