"""Verdicts on TagTime's times (and TagBench's, in older results): is a
build faster or slower than the baseline, by how much, and how sure is that.

Within one run the comparison is paired: in each round the build's min time
is divided by the baseline's min time of the same round, so that a round the
machine ran slow as a whole cancels out. The verdict rests on the median of
those ratios and the exact distribution-free 95 % interval for a median (the
order statistics that a binomial distribution picks). TagTime gives each
run's nanoseconds; results recorded before it have TagBench's whole
milliseconds, so that every time is only known to within half a tick
(+-0.5 ms): the interval's lower end is taken from the ratios with the
build's time half a tick shorter and the baseline's half a tick longer, its
upper end the other way round.

Ranks rest on every pair of builds at once: the exact sign test of the
paired ratios (ties within a tick count against a decision), and Holm's
step-down over all pairs, so that all decisions together hold at 95 %.

Across two runs there is no pairing: the ratio of the two medians gets a
bootstrap interval over the two independent samples of processes, widened for
whole milliseconds in the same way.

Pure functions of numbers: they know no build, no process and no run (the
verdicts over a run's builds are in verdicts, the rounds in scheduler).
"""
import functools
import math
import statistics

import numpy
from scipy import stats as scipy_stats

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
# The bootstrap interval of a ratio of medians holds its 95 % only from five
# processes a run on: 1,000 pairs of runs of the same builds, simulated with
# the noise of a shared machine (each process 30 % either way, whole
# milliseconds), got "faster" or "slower" in 32 % of the pairs at two
# processes a run, 10 % at three, 6 % at four and 2-4 % from five to twelve
# (stats_test checks five to 24).
MIN_UNPAIRED_PROCESSES = 5


@functools.lru_cache(maxsize=None)
def median_rank(n, confidence=CONFIDENCE):
    """k such that the k-th smallest and k-th largest of n values bound an
    interval of the given confidence (95 %) for their median; 0 when n is
    too small for one."""
    k = int(scipy_stats.binom.ppf((1 - confidence) / 2, n, 0.5))
    if k > 0 and scipy_stats.binom.cdf(k, n, 0.5) <= (1 - confidence) / 2:
        k += 1
    return k


def bonferroni(comparisons, confidence=CONFIDENCE):
    """The confidence of each of several comparisons that keeps the chance
    of any false one at 1 - confidence."""
    return 1 - (1 - confidence) / max(comparisons, 1)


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


def describe(verdict, point, ci, decided, tie=TIE):
    if verdict is VerdictKind.FASTER:
        return "%s %% faster (95 %% CI %s–%s %%)" % (bound_text(1 - point), bound_text(1 - ci[1]),
                                                    bound_text(1 - ci[0]))
    if verdict is VerdictKind.SLOWER:
        return "%s %% slower (95 %% CI %s–%s %%)" % (bound_text(point - 1), bound_text(ci[0] - 1),
                                                    bound_text(ci[1] - 1))
    within = "within ±%.1f %%: " % (100 * tie) if decided else ""
    return "no difference (%sratio %s, 95 %% CI %s–%s)" % (within, number_text(point), number_text(ci[0]),
                                                          number_text(ci[1]))


def judge(point, low, high, rounds_used, tie=TIE, equal_within=None):
    """The Verdict for a point ratio and its interval (whose upper end is
    infinite when a time of 0 ms is divided by); with equal_within (a
    fraction), an interval wholly within 1 +- it is EQUAL."""
    if equal_within and 1 - equal_within <= low and high <= 1 + equal_within:
        return Verdict(point, [low, high], VerdictKind.EQUAL, True, "equal within ±%s %% (ratio %s, 95 %% CI %s–%s)" % (
            "%g" % (100 * equal_within), number_text(point), number_text(low), number_text(high)), rounds_used)
    if low > 1:
        verdict, decided = VerdictKind.SLOWER, True
    elif high < 1:
        verdict, decided = VerdictKind.FASTER, True
    else:
        verdict, decided = VerdictKind.NO_DIFFERENCE, 1 - tie <= low and high <= 1 + tie
    return Verdict(point, [low, high], verdict, decided, describe(verdict, point, [low, high], decided, tie),
                   rounds_used)


def too_few(point, used, confidence=CONFIDENCE):
    return Verdict(point, None, VerdictKind.NO_DIFFERENCE, False, "undecided: %d rounds, a %s %% interval needs %d"
                   % (used, "%g" % (100 * confidence), min_paired_rounds(confidence)), used)


def widened_ratios(pairs, tick_ms):
    """(lows, highs): each round's ratio with both times moved by half a
    tick towards a smaller and towards a larger ratio."""
    half = tick_ms / 2
    return ([ratio(max(b - half, 0), a + half) for b, a in pairs],
            [ratio(b + half, max(a - half, 0)) for b, a in pairs])


def paired_verdict(pairs, confidence=CONFIDENCE, tick_ms=MILLISECOND_TICK_MS, equal_within=None):
    """pairs = [(build_min_ms, baseline_min_ms)], one per round, timed to
    tick_ms. The interval is exact."""
    n = len(pairs)
    if n == 0:
        return too_few(None, 0, confidence)
    point = statistics.median(ratio(b, a) for b, a in pairs)
    k = median_rank(n, confidence)
    if k == 0:
        return too_few(point, n, confidence)
    lows, highs = (sorted(values) for values in widened_ratios(pairs, tick_ms))
    baseline_ms = statistics.median(a for _, a in pairs)
    tick = tick_ms / max(baseline_ms, tick_ms)
    result = judge(point, lows[k - 1], highs[n - k], n, TIE + tick, equal_within)
    if tick > COARSEST_TICK and result.kind is VerdictKind.NO_DIFFERENCE:
        result.decided = False
        result.text = ("too coarse to decide: one millisecond is %.0f %% of the baseline's %g ms (ratio %s, 95 %% "
                       "CI %s–%s)" % (100 * tick, baseline_ms, number_text(point), number_text(result.ci[0]),
                                      number_text(result.ci[1])))
    return result


def min_paired_rounds(confidence=CONFIDENCE):
    n = 1
    while median_rank(n, confidence) == 0:
        n += 1
    return n


def binomial_tail(n, k):
    """P(X >= k) for X ~ Binomial(n, 1/2), exactly."""
    return sum(math.comb(n, i) for i in range(max(k, 0), n + 1)) / 2 ** n


def sign_test(pairs, tick_ms=MILLISECOND_TICK_MS):
    """The exact two-sided sign test of pairs = [(a_ms, b_ms)], one per
    round, that a and b are equally fast: (p, -1 when a is faster, 1 when
    slower, 0 when neither wins more rounds). A round counts for a side
    only when its ratio is below (above) 1 by more than a tick."""
    lows, highs = widened_ratios(pairs, tick_ms)
    faster = sum(high < 1 for high in highs)
    slower = sum(low > 1 for low in lows)
    p = min(1.0, 2 * binomial_tail(len(pairs), max(faster, slower))) if pairs else 1.0
    return p, -1 if faster > slower else 1 if slower > faster else 0


def holm(p_values, confidence=CONFIDENCE):
    """The indexes of the hypotheses that Holm's step-down rejects, so that
    the chance of any false rejection stays at 1 - confidence."""
    alpha = 1 - confidence
    rejected = set()
    for step, index in enumerate(sorted(range(len(p_values)), key=p_values.__getitem__)):
        if p_values[index] > alpha / (len(p_values) - step):
            break
        rejected.add(index)
    return rejected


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


def gbps(data_bytes, median_min_ms):
    return data_bytes / median_min_ms / 1e6 if median_min_ms else None
