"""Verdicts on TagTime's times (and TagBench's, in older results): is a
build faster or slower than another, by how much, and how sure is that.

Within one run the comparison is paired: in each round the build's min time
is divided by the other build's min time of the same round, so that a round
the machine ran slow as a whole cancels out. The contest adds rounds until
its verdicts are decided, so every decision here must hold at whatever round
the data make it stop: the tests are anytime-valid. For each claim about
the log ratio θ, the median of the rounds' log ratios ("θ > θ0", "θ < θ0"),
a gambler bets, round by round, on the sign of the next round's log ratio
minus θ0, with a stake chosen from the rounds before it only (a predictable
bet). Where the claim is false, at most half of the rounds lie beyond θ0,
whatever the shape of the two builds' noise, so the gambler's wealth is a
nonnegative supermartingale that starts at 1, and by Ville's inequality it
ever reaches 1/level with a chance of at most level, whenever one looks.
The claims whose wealth reached 1/level at some round make a confidence
sequence of θ: an interval that holds at every round at once. The sign
alone counts, so one slow process moves the wealth by one bet, no more.
That needs rounds independent of each other: a decision on rounds that
stay slow or fast together (a lag-1 correlation of their ranks) must hold
on the fewer rounds they are worth, or it is no decision.

TagTime gives each run's nanoseconds; results recorded before it have
TagBench's whole milliseconds, so that every time is only known to within
half a tick (+-0.5 ms): the claims that the build is slower are tested on
the ratios with the build's time half a tick shorter and the other's half a
tick longer, the claims that it is faster the other way round.

The levels of a run's many pairs (one family at 95 %) are the verdicts'
module's; here each test gets its level.

Across two runs there is no pairing: the ratio of the two medians gets a
bootstrap interval over the two independent samples of processes, widened for
whole milliseconds in the same way. As the machine differs between two runs,
compare.py judges a build by the ratio of ratios: NEW's median round ratio
to the run's baseline over OLD's, with the same bootstrap over each run's
rounds.

Pure functions of numbers: they know no build, no process and no run (the
verdicts over a run's builds are in verdicts, the rounds in scheduler).
"""
import dataclasses
import functools
import math
from typing import NamedTuple, Optional

import numpy
from benchkit.records import Verdict, VerdictKind

CONFIDENCE = 0.95
# A verdict is decided when its interval excludes 1 or lies within 1 +- TIE,
# widened by the share of one whole millisecond in the baseline's time (the
# interval can never be narrower than that).
TIE = 0.01
MILLISECOND_TICK_MS = 1.0
# Above this share of the baseline's time one millisecond is too coarse for
# "no difference" to mean anything (at 1 ms it would be "within ±101 %"):
# such a verdict stays open.
COARSEST_TICK = 0.05
BOOTSTRAP_RESAMPLES = 4000
# The intervals of a run's verdicts, ranks and pairs hold together: each is
# at its pair's share of the 5 %.
INTERVAL_WORDS = "95 % simultaneous CI"
# The bootstrap interval of a ratio of medians holds its 95 % only from five
# processes a run on: 1,000 pairs of runs of the same builds, simulated with
# the noise of a shared machine (each process 30 % either way, whole
# milliseconds), got "faster" or "slower" in 32 % of the pairs at two
# processes a run, 10 % at three, 6 % at four and 2-4 % from five to twelve
# (stats_test checks five to 24).
MIN_UNPAIRED_PROCESSES = 5


def ratio(top, bottom):
    if bottom > 0:
        return top / bottom
    return 1.0 if top == bottom else math.inf


def number_text(value, form="%.3f"):
    """A number for a reader; infinity always as "∞", no number as "?"."""
    if value is None or math.isnan(value):
        return "?"
    if math.isinf(value):
        return "∞" if value > 0 else "-∞"
    return form % value


def bound_text(fraction):
    return number_text(100 * fraction, "%.1f")


def describe(verdict, point, ci, decided, tie=TIE, words="95 % CI"):
    if verdict is VerdictKind.FASTER:
        return "%s %% faster (%s %s–%s %%)" % (bound_text(1 - point), words, bound_text(1 - ci[1]),
                                             bound_text(1 - ci[0]))
    if verdict is VerdictKind.SLOWER:
        return "%s %% slower (%s %s–%s %%)" % (bound_text(point - 1), words, bound_text(ci[0] - 1),
                                             bound_text(ci[1] - 1))
    within = "within ±%.1f %%: " % (100 * tie) if decided else ""
    return "no difference (%sratio %s, %s %s–%s)" % (within, number_text(point), words, number_text(ci[0]),
                                                    number_text(ci[1]))


def judge(point, low, high, rounds_used, tie=TIE, equal_within=None):
    """The Verdict for a point ratio and its interval (whose upper end is
    infinite when a time of 0 ms is divided by); with equal_within (a
    fraction), an interval wholly within 1 +- it is EQUAL."""
    if equal_within and 1 / (1 + equal_within) <= low and high <= 1 + equal_within:
        return Verdict(point, [low, high], VerdictKind.EQUAL, True, "equal within ±%s %% (ratio %s, 95 %% CI %s–%s)" % (
            "%g" % (100 * equal_within), number_text(point), number_text(low), number_text(high)), rounds_used)
    if low > 1:
        verdict, decided = VerdictKind.SLOWER, True
    elif high < 1:
        verdict, decided = VerdictKind.FASTER, True
    else:
        verdict, decided = VerdictKind.NO_DIFFERENCE, 1 / (1 + tie) <= low and high <= 1 + tie
    return Verdict(point, [low, high], verdict, decided, describe(verdict, point, [low, high], decided, tie),
                   rounds_used)


def too_few(point, used, level=1 - CONFIDENCE):
    return Verdict(point, None, VerdictKind.NO_DIFFERENCE, False, "undecided: %d rounds, an interval at this "
                   "run's level needs %d" % (used, fewest_rounds(level)), used)


# ---- the anytime-valid tests ------------------------------------------------------

# The largest stake, as a share of the wealth: a round against the claim
# then leaves a tenth of it, never nothing.
MAX_BET = 0.9
# The first stake (before any round), and the weight of that start.
STAKE_PRIOR = 0.5
# A ratio of 0 or infinity (a time of 0 ms) is taken as e^±50.
LOG_RATIO_CAP = 50.0
# The test of a pair's rounds for serial dependence (serial_correlation): its
# level, and the fewest rounds it is made on. A refusal needs the decision
# to fail on the fewer rounds the correlation leaves as well, and only
# leaves a pair open a few rounds longer, while a missed dependence makes
# false decisions: so the level is high. In the simulation with a lasting
# slow state of each of 5 builds, 5 % let 8.5 % of runs make a false
# decision, 20 % 4.5 %, at a cost of 4 points of power; 30 % with the
# scheduler's held rounds keeps 2 builds under 5 % too.
DEPENDENCE_LEVEL = 0.3
DEPENDENCE_FROM = 8


def ratios_of(tops, bottoms):
    """ratio() of each pair of two arrays."""
    with numpy.errstate(divide="ignore", invalid="ignore"):
        quotients = tops / numpy.where(bottoms > 0, bottoms, 1)
    return numpy.where(bottoms > 0, quotients, numpy.where(tops == bottoms, 1.0, math.inf))


def clipped(values, low, high):
    """numpy.clip, without its overhead on the short arrays of rounds."""
    return numpy.minimum(numpy.maximum(values, low), high)


def log_ratios(ratios):
    with numpy.errstate(divide="ignore", invalid="ignore"):
        values = numpy.log(numpy.asarray(ratios, dtype=float))
    values[numpy.isnan(values)] = 0.0
    return clipped(values, -LOG_RATIO_CAP, LOG_RATIO_CAP)


def log_wealth(excess):
    """The log of the wealth after each round of a gambler who bets on the
    sign of excess (each round's log ratio beyond the claim's bound, in the
    direction of the claim): +1 when it is positive, -1 otherwise (a round
    on the bound counts against the claim), staked at the share of the
    rounds before that won less those that lost (from an even start),
    within 0 and MAX_BET. Where the claim is false, at most half of the
    rounds lie beyond the bound whatever the shape of their noise, so the
    wealth is a nonnegative supermartingale."""
    bets = numpy.where(excess > 0, 1.0, -1.0)
    before = numpy.arange(len(bets))
    stakes = clipped((bets.cumsum() - bets + STAKE_PRIOR) / (before + 1), 0.0, MAX_BET)
    return numpy.log1p(stakes * bets).cumsum()


def first_holding(excess, level):
    """The index of the first round at which the wealth of log_wealth
    reached 1/level (the claim holds at that level from then on), or None."""
    if not len(excess):
        return None
    reached = numpy.flatnonzero(log_wealth(excess) >= math.log(1 / level))
    return int(reached[0]) if len(reached) else None


def claim_holds(excess, level):
    return first_holding(excess, level) is not None


def serial_correlation(values):
    """(the lag-1 correlation of the ranks of values in their order, its
    one-sided p-value): rounds that stay slow or fast together make it
    positive; when the rounds are independent it is about N(-1/n, 1/n),
    whatever the shape of their noise. (0, 1) for fewer than
    DEPENDENCE_FROM rounds."""
    n = len(values)
    if n < DEPENDENCE_FROM:
        return 0.0, 1.0
    ordered = numpy.sort(values)
    # Tied values share their mean rank: rounds all alike show no order.
    ranks = (numpy.searchsorted(ordered, values, "left") + numpy.searchsorted(ordered, values, "right")) / 2
    centred = ranks - ranks.mean()
    spread = float(numpy.dot(centred, centred))
    if spread == 0:
        return 0.0, 1.0
    correlation = float(numpy.dot(centred[1:], centred[:-1])) / spread
    return correlation, 0.5 * math.erfc((correlation + 1 / n) * math.sqrt(n / 2))


def dependent_level(level, correlation):
    """The level whose evidence is that of level over rounds worth only
    (1 - r) / (1 + r) of their number, as rounds of lag-1 correlation r
    are (a side's threshold log(2 / level) times (1 + r) / (1 - r))."""
    inflation = (1 + correlation) / max(1 - correlation, 1e-9)
    return 2 * (level / 2) ** inflation


@dataclasses.dataclass
class PairedRounds:
    """The log ratios of a pair's rounds in time order, widened by half a
    tick for the claims of each direction."""
    lows: numpy.ndarray
    highs: numpy.ndarray
    middles: numpy.ndarray
    point: Optional[float]  # the median ratio
    baseline_ms: Optional[float]  # the other build's median min time
    tick: float  # one tick's share of baseline_ms

    @classmethod
    def of(cls, pairs, tick_ms=MILLISECOND_TICK_MS):
        """pairs = [(build_min_ms, other_min_ms)], one per round."""
        times = numpy.asarray(pairs, dtype=float).reshape(-1, 2)
        build, other, half = times[:, 0], times[:, 1], tick_ms / 2
        middle = ratios_of(build, other)
        point = float(numpy.median(middle)) if len(pairs) else None
        baseline_ms = float(numpy.median(other)) if len(pairs) else None
        lows = ratios_of(numpy.maximum(build - half, 0), other + half)
        highs = ratios_of(build + half, numpy.maximum(other - half, 0))
        return cls(log_ratios(lows), log_ratios(highs), log_ratios(middle), point, baseline_ms,
                   tick_ms / max(baseline_ms or 0, tick_ms))

    def __len__(self):
        return len(self.lows)

    def above(self, bound, level):
        """Whether θ > log(bound) holds at level (one side)."""
        return claim_holds(self.lows - math.log(bound), level)

    def below(self, bound, level):
        """Whether θ < log(bound) holds at level (one side)."""
        return claim_holds(math.log(bound) - self.highs, level)

    def interval(self, level):
        """The confidence sequence of the median ratio at level (level/2 a
        side) at this round, as (low, high): 0 or infinity on a side where
        no claim holds, or where the end lies beyond the ratios that a time
        of 0 ms gives."""
        low, high = self.lower_end(level / 2), self.upper_end(level / 2)
        beyond = math.exp(LOG_RATIO_CAP - 1)
        return (0.0 if low < 1 / beyond else low), (math.inf if high > beyond else high)

    def lower_end(self, side):
        if not len(self) or not self.above(math.exp(float(numpy.min(self.lows)) - 1), side):
            return 0.0
        return math.exp(last_holding(lambda t: self.above(math.exp(t), side), float(numpy.min(self.lows)) - 1,
                                     float(numpy.max(self.lows))))

    def upper_end(self, side):
        if not len(self) or not self.below(math.exp(float(numpy.max(self.highs)) + 1), side):
            return math.inf
        return math.exp(-last_holding(lambda t: self.below(math.exp(-t), side), -float(numpy.max(self.highs)) - 1,
                                      -float(numpy.min(self.highs))))

    def decisions(self, level, margin):
        """(slower, faster, within margin) at level: the claims θ > 0, θ < 0
        and 1/(1 + margin) < ratio < 1 + margin (symmetric in the log
        ratio), each side at level/2."""
        side = level / 2
        slower, faster = self.above(1, side), self.below(1, side)
        within = self.above(1 / (1 + margin), side) and self.below(1 + margin, side)
        return slower, faster, within

    def decided_at(self, level, margin):
        """The index of the first round at which any claim of decisions
        held, or None."""
        side = level / 2
        within = [first_holding(self.lows + math.log(1 + margin), side),
                  first_holding(math.log(1 + margin) - self.highs, side)]
        rounds = [first_holding(self.lows, side), first_holding(-self.highs, side),
                  None if None in within else max(within)]
        found = [r for r in rounds if r is not None]
        return min(found) if found else None

    def dependent(self, level, margin):
        """When the rounds decide something at level but show serial
        dependence (serial_correlation's p-value below DEPENDENCE_LEVEL) and
        the decision would not hold on the fewer rounds they are worth
        (dependent_level), that p-value; else None. Tested again at every
        round: a refused pair stays open while more rounds show the
        dependence."""
        # Ratios that differ by less than the times' resolution show no order.
        if self.decided_at(level, margin) is None or numpy.ptp(self.middles) <= 2 * self.tick:
            return None
        correlation, p = serial_correlation(self.middles)
        if p >= DEPENDENCE_LEVEL:
            return None
        if self.decisions(level, margin) == self.decisions(dependent_level(level, correlation), margin):
            return None
        return p

    def rounds_to_decide(self, level, equal_within=None, most=1000):
        """The RoundsEstimate of more rounds like these until the decision
        the pair leans to is made at level (estimate_rounds): slower,
        faster, or within the margin of rounds_verdict; None when the
        rounds lean to no decision."""
        candidates = [self.lows, -self.highs]
        if equal_within or self.tick <= COARSEST_TICK:
            bound = math.log(1 + (equal_within or TIE + self.tick))
            candidates.append(numpy.stack([self.lows + bound, bound - self.highs]))
        return estimate_rounds(candidates, level / 2, most)


class RoundsEstimate(NamedTuple):
    """The decision an open pair leans to, and the range of the rounds that
    would make it: fewest and most are infinite beyond most rounds (or,
    for most, where the decision may never come)."""
    decision: str  # one of DECISIONS
    fewest: float
    most: float


DECISIONS = ("slower", "faster", "within")


# An estimate's range: the rounds its decision takes in ESTIMATE_PATHS
# futures of bets like the ones so far (the same stake, learning), at the
# two ends of a Wilson interval of the share of rounds beyond the bound: the
# ESTIMATE_LOW_QUANTILE of them at the interval's top, the
# ESTIMATE_HIGH_QUANTILE at its bottom. The widths come from the simulation
# of stats_test (RoundsEstimateTest), where the range holds the rounds that
# pairs not yet decided then take in at least 80 % of cases. Rounds left
# open were often unlucky ones, and a dozen rounds often lean the wrong
# way: an A/A pair leaning apart will never be decided so, which costs more
# than a wrong count of rounds, so an apart leaning needs a wider interval.
ESTIMATE_Z = 1.75
ESTIMATE_Z_APART = 2.0
ESTIMATE_LOW_QUANTILE = 0.1
ESTIMATE_HIGH_QUANTILE = 0.7
ESTIMATE_PATHS = 200
ESTIMATE_BLOCK = 50
ESTIMATE_SEED = 20261218


def estimate_rounds(decisions, side, most):
    """The RoundsEstimate of the rounds until the decision the rounds lean
    to is made at side, or None when they lean to none. decisions: each
    decision's claims (in the order of DECISIONS), as the excess of one
    claim (slower, faster) or rows of them (within the margin: all must
    hold). A decision leans by the least share of rounds beyond the bound
    among its claims that do not hold yet; the pair leans to the decision
    with the largest, above a half."""
    if not len(decisions[0]):
        return None
    pending = [[e for e in numpy.atleast_2d(d) if not claim_holds(e, side)] for d in decisions]
    leads = [min(float(numpy.mean(e > 0)) for e in claims) if claims else 0.0 for claims in pending]
    best = max(leads)
    if best <= 0.5 or leads.count(best) > 1:
        return None
    rng = numpy.random.default_rng(ESTIMATE_SEED)
    decision, claims = DECISIONS[leads.index(best)], pending[leads.index(best)]
    z = ESTIMATE_Z if decision == "within" else ESTIMATE_Z_APART
    ends = [wilson_interval(int(numpy.sum(e > 0)), len(e), z) for e in claims]
    soonest = numpy.max([rounds_to_reach(e, side, high, most, rng) for e, (_, high) in zip(claims, ends)], axis=0)
    latest = numpy.max([rounds_to_reach(e, side, low, most, rng) for e, (low, _) in zip(claims, ends)], axis=0)
    return RoundsEstimate(decision, float(numpy.quantile(soonest, ESTIMATE_LOW_QUANTILE, method="lower")),
                          float(numpy.quantile(latest, ESTIMATE_HIGH_QUANTILE, method="higher")))


def wilson_interval(wins, n, z):
    centre = (wins + z * z / 2) / (n + z * z)
    half = z * math.sqrt(wins * (n - wins) / n + z * z / 4) / (n + z * z)
    return centre - half, centre + half


def rounds_to_reach(excess, side, share, most, rng):
    """In each of ESTIMATE_PATHS futures whose rounds win at share, the
    rounds after those of excess until log_wealth reaches 1/side;
    infinity beyond most, and in all of them at a share of at most a half,
    where the wealth does not grow."""
    if share <= 0.5:
        return numpy.full(ESTIMATE_PATHS, math.inf)
    wins, n = int(numpy.sum(excess > 0)), len(excess)
    remaining = math.log(1 / side) - float(log_wealth(excess)[-1])
    lead, wealth = numpy.full(ESTIMATE_PATHS, 2.0 * wins - n), numpy.zeros(ESTIMATE_PATHS)
    found = numpy.full(ESTIMATE_PATHS, math.inf)
    # In blocks, so that futures which all reach it soon end soon.
    for start in range(0, most, ESTIMATE_BLOCK):
        length = min(ESTIMATE_BLOCK, most - start)
        bets = numpy.where(rng.random((ESTIMATE_PATHS, length)) < share, 1.0, -1.0)
        leads = lead[:, None] + bets.cumsum(axis=1) - bets
        stakes = clipped((leads + STAKE_PRIOR) / (numpy.arange(n + start, n + start + length) + 1), 0.0, MAX_BET)
        reached = wealth[:, None] + numpy.log1p(stakes * bets).cumsum(axis=1) >= remaining
        first = numpy.where(reached.any(axis=1), reached.argmax(axis=1) + start + 1.0, math.inf)
        found = numpy.minimum(found, first)
        if numpy.isfinite(found).all():
            break
        lead, wealth = leads[:, -1] + bets[:, -1], wealth + numpy.log1p(stakes * bets).sum(axis=1)
    return found


def last_holding(holds, low, high, steps=24):
    """The largest t in [low, high] at which holds(t) still does, for holds
    true at low and false at high."""
    for _ in range(steps):
        middle = (low + high) / 2
        low, high = (middle, high) if holds(middle) else (low, middle)
    return low


@functools.lru_cache(maxsize=None)
def fewest_rounds(level):
    """The fewest rounds, all one way, that can decide a pair at level."""
    n = 1
    while not claim_holds(numpy.ones(n), level / 2):
        n += 1
    return n


def paired_verdict(pairs, level=1 - CONFIDENCE, tick_ms=MILLISECOND_TICK_MS, equal_within=None):
    """The verdict of pairs = [(build_min_ms, other_min_ms)], one per round
    timed to tick_ms, at level (the chance of any false claim of it, at any
    round the rounds stop)."""
    rounds = PairedRounds.of(pairs, tick_ms)
    return rounds_verdict(rounds, level, equal_within)


def rounds_verdict(rounds, level, equal_within=None, interval=True):
    """The verdict of rounds at level; interval=False gives the decision
    alone (no interval, no words), for the rounds' loop. A decision made on
    rounds that are serially dependent (PairedRounds.dependent) is no
    decision."""
    n = len(rounds)
    margin = equal_within or TIE + rounds.tick
    dependence = rounds.dependent(level, margin) if n else None
    if not interval:
        slower, faster, within = rounds.decisions(level, margin) if n else (False, False, False)
        kind = VerdictKind.SLOWER if slower else VerdictKind.FASTER if faster else \
            VerdictKind.EQUAL if within and equal_within else VerdictKind.NO_DIFFERENCE
        decided = slower or faster or (within and (bool(equal_within) or rounds.tick <= COARSEST_TICK))
        if dependence is not None:
            return Verdict(rounds.point, None, VerdictKind.NO_DIFFERENCE, False, "", n)
        return Verdict(rounds.point, None, kind, decided, "", n)
    if n < fewest_rounds(level):
        return too_few(rounds.point, n, level)
    low, high = rounds.interval(level)
    point = min(max(rounds.point, low), high)
    if dependence is not None:
        return Verdict(point, None, VerdictKind.NO_DIFFERENCE, False, dependent_text(
            rounds, dependence, point), n)
    slower, faster, within = rounds.decisions(level, margin)
    result = verdict_of(point, [low, high], n, slower, faster, within, margin, bool(equal_within))
    if rounds.tick > COARSEST_TICK and result.kind is VerdictKind.NO_DIFFERENCE:
        result.decided = False
        result.text = ("too coarse to decide: one millisecond is %.0f %% of the baseline's %g ms (ratio %s, %s "
                       "%s–%s)" % (100 * rounds.tick, rounds.baseline_ms, number_text(point), INTERVAL_WORDS,
                                   number_text(low), number_text(high)))
    return result


def dependent_text(rounds, p, point):
    return ("open: its %d rounds are not independent (they stay slow or fast together: lag-1 rank correlation, "
            "p = %.2g), so neither a decision nor an interval rests on them (ratio %s)" % (len(rounds), p,
                                                                                       number_text(point)))


def verdict_of(point, ci, n, slower, faster, within, margin, equal_within):
    """The Verdict of the claims that hold."""
    if equal_within and within:
        return Verdict(point, ci, VerdictKind.EQUAL, True, "equal within ±%s %% (ratio %s, %s %s–%s)" % (
            "%g" % (100 * margin), number_text(point), INTERVAL_WORDS, number_text(ci[0]), number_text(ci[1])), n)
    if slower:
        kind, decided = VerdictKind.SLOWER, True
    elif faster:
        kind, decided = VerdictKind.FASTER, True
    else:
        kind, decided = VerdictKind.NO_DIFFERENCE, within and not equal_within
    return Verdict(point, ci, kind, decided, describe(kind, point, ci, decided, margin, INTERVAL_WORDS), n)


def unpaired_verdict(old_ms, new_ms, seed=0, old_tick_ms=MILLISECOND_TICK_MS, new_tick_ms=MILLISECOND_TICK_MS):
    """NEW's median min time over OLD's, from two independent samples, each
    timed to its tick."""
    old, new = numpy.asarray(old_ms, dtype=float), numpy.asarray(new_ms, dtype=float)
    point = ratio(float(numpy.median(new)), float(numpy.median(old))) if len(old) and len(new) else None
    if min(len(old), len(new)) < MIN_UNPAIRED_PROCESSES:
        return Verdict(point, None, VerdictKind.NO_DIFFERENCE, False,
                       "undecided: %d and %d processes, a 95 %% interval needs %d in each run"
                       % (len(old), len(new), MIN_UNPAIRED_PROCESSES))
    rng = numpy.random.default_rng(seed)
    # The same resamples for both ends: each end's widening is the only difference.
    picks_new = rng.integers(0, len(new), (BOOTSTRAP_RESAMPLES, len(new)))
    picks_old = rng.integers(0, len(old), (BOOTSTRAP_RESAMPLES, len(old)))

    def interval_end(top, bottom, percent):
        with numpy.errstate(divide="ignore", invalid="ignore"):
            ratios = numpy.median(top[picks_new], axis=1) / numpy.median(bottom[picks_old], axis=1)
        return float(numpy.percentile(ratios, percent))

    tail = 100 * (1 - CONFIDENCE) / 2
    old_half, new_half = old_tick_ms / 2, new_tick_ms / 2
    low = interval_end(numpy.maximum(new - new_half, 0), old + old_half, tail)
    high = interval_end(new + new_half, numpy.maximum(old - old_half, 0), 100 - tail)
    # 0 / 0 in a resample (times of 0 ms): the widest end.
    low = 0.0 if math.isnan(low) else float(low)
    high = math.inf if math.isnan(high) else float(high)
    return judge(point, low, high, None)


def ratio_of_ratios_verdict(old_pairs, new_pairs, seed=0, old_tick_ms=MILLISECOND_TICK_MS,
                            new_tick_ms=MILLISECOND_TICK_MS):
    """A build against its baseline across two runs: in each run its round
    ratios (pairs = [(build_min_ms, baseline_min_ms)], one per round, timed
    to the run's tick); NEW's median round ratio over OLD's, with a
    bootstrap interval over the two runs' independent samples of rounds.
    What slows a whole run alike (its machine, its load) cancels out in
    each round, as within a run; the runs' rounds are not paired."""
    def round_ratios(pairs, tick_ms):
        """(lows, middles, highs): each round's ratio, and its ends with the
        build's time half a tick shorter and the baseline's half a tick
        longer, or the other way round."""
        times = numpy.asarray(pairs, dtype=float).reshape(-1, 2)
        build, baseline, half = times[:, 0], times[:, 1], tick_ms / 2
        return (ratios_of(numpy.maximum(build - half, 0), baseline + half), ratios_of(build, baseline),
                ratios_of(build + half, numpy.maximum(baseline - half, 0)))

    old_lows, old_middles, old_highs = round_ratios(old_pairs, old_tick_ms)
    new_lows, new_middles, new_highs = round_ratios(new_pairs, new_tick_ms)
    old_n, new_n = len(old_middles), len(new_middles)
    point = ratio(float(numpy.median(new_middles)), float(numpy.median(old_middles))) if old_n and new_n else None
    if min(old_n, new_n) < MIN_UNPAIRED_PROCESSES:
        return Verdict(point, None, VerdictKind.NO_DIFFERENCE, False,
                       "undecided: %d and %d rounds with the baseline, a 95 %% interval needs %d in each run"
                       % (old_n, new_n, MIN_UNPAIRED_PROCESSES))
    rng = numpy.random.default_rng(seed)
    # The same resamples for both ends: each end's widening is the only difference.
    picks_new = rng.integers(0, new_n, (BOOTSTRAP_RESAMPLES, new_n))
    picks_old = rng.integers(0, old_n, (BOOTSTRAP_RESAMPLES, old_n))

    def interval_end(top, bottom, percent):
        with numpy.errstate(divide="ignore", invalid="ignore"):
            ratios = numpy.median(top[picks_new], axis=1) / numpy.median(bottom[picks_old], axis=1)
        return float(numpy.percentile(ratios, percent))

    tail = 100 * (1 - CONFIDENCE) / 2
    low = interval_end(new_lows, old_highs, tail)
    high = interval_end(new_highs, old_lows, 100 - tail)
    # inf / inf in a resample (times of 0 ms): the widest end.
    low = 0.0 if math.isnan(low) else low
    high = math.inf if math.isnan(high) else high
    return judge(point, low, high, None)


def gbps(data_bytes, median_min_ms):
    return data_bytes / median_min_ms / 1e6 if median_min_ms else None
