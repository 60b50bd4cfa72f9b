"""Verdicts on TagBench times: is a build faster or slower than the baseline,
by how much, and how sure is that.

Within one run the comparison is paired: in each round the build's min time
is divided by the baseline's min time of the same round, so that a round the
machine ran slow as a whole cancels out. The verdict rests on the median of
those ratios and the exact distribution-free 95 % interval for a median (the
order statistics that a binomial distribution picks). TagBench prints whole
milliseconds, so every time is only known to within +-0.5 ms: the interval's
lower end is taken from the ratios with the build's time 0.5 ms shorter and
the baseline's 0.5 ms longer, its upper end the other way round.

Across two runs there is no pairing: the ratio of the two medians gets a
bootstrap interval over the two independent samples of processes, widened for
the whole milliseconds in the same way.

Does not cover: the choice of rounds or when to stop measuring (the runner
does that with open_verdicts), contention detection (processes come marked).
"""
import functools
import math
import statistics

import numpy
from scipy import stats as scipy_stats

CONFIDENCE = 0.95
# A verdict is decided when its interval excludes 1 or lies within 1 +- TIE,
# widened by the share of one whole millisecond in the baseline's time (the
# interval can never be narrower than that).
TIE = 0.01
HALF_TICK_MS = 0.5
# Rounds before the budget loop may stop, and the seconds of rounds it may
# take by default: with three builds of about 5 s per process a round takes
# 15 s, so the budget allows 14 rounds, and the builds and the data come on
# top within 5 minutes. Six rounds are the fewest for which an exact 95 %
# interval of a median exists; eight leave room for a process or two kept out.
MIN_ROUNDS = 8
DEFAULT_BUDGET_S = 210
BOOTSTRAP_RESAMPLES = 4000
# An interrupted build keeps the verdict of the rounds it finished (a partial report).
TIMED = ("ok", "count mismatch", "interrupted")
FAILED = ("count mismatch", "run failed", "build failed", "skipped", "interrupted")


@functools.lru_cache(maxsize=None)
def median_rank(n):
    """k such that the k-th smallest and k-th largest of n values bound a
    95 % interval for their median; 0 when n is too small for one."""
    k = int(scipy_stats.binom.ppf((1 - CONFIDENCE) / 2, n, 0.5))
    if k > 0 and scipy_stats.binom.cdf(k, n, 0.5) <= (1 - CONFIDENCE) / 2:
        k += 1
    return k


def ratio(top, bottom):
    if bottom > 0:
        return top / bottom
    return 1.0 if top == bottom else math.inf


def percent_text(fraction):
    return "%.1f" % (100 * fraction)


def bound_text(fraction):
    return percent_text(fraction) if math.isfinite(fraction) else "∞"


def describe(verdict, point, ci, decided, tie=TIE):
    if verdict == "faster":
        return "%s %% faster (95 %% CI %s–%s %%)" % (bound_text(1 - point), bound_text(1 - ci[1]),
                                                    bound_text(1 - ci[0]))
    if verdict == "slower":
        return "%s %% slower (95 %% CI %s–%s %%)" % (bound_text(point - 1), bound_text(ci[0] - 1),
                                                    bound_text(ci[1] - 1))
    within = "within ±%.1f %%: " % (100 * tie) if decided else ""
    return "no difference (%sratio %.3f, 95 %% CI %.3f–%.3f)" % (within, point, ci[0], ci[1])


def judge(point, low, high, rounds_used, tie=TIE):
    """The verdict dict for a point ratio and its interval (whose upper end
    is infinite when a time of 0 ms is divided by)."""
    if low > 1:
        verdict, decided = "slower", True
    elif high < 1:
        verdict, decided = "faster", True
    else:
        verdict, decided = "no difference", 1 - tie <= low and high <= 1 + tie
    return {"ratio": point, "ci": [low, high], "verdict": verdict, "decided": decided, "rounds_used": rounds_used,
            "text": describe(verdict, point, [low, high], decided, tie)}


def too_few(point, used):
    return {"ratio": point, "ci": None, "verdict": "no difference", "decided": False, "rounds_used": used,
            "text": "undecided: %d rounds, a 95 %% interval needs %d" % (used, min_paired_rounds())}


def paired_verdict(pairs, seed=0):
    """pairs = [(build_min_ms, baseline_min_ms)], one per round. The seed is
    accepted for symmetry with unpaired_verdict; the interval is exact."""
    n = len(pairs)
    if n == 0:
        return too_few(None, 0)
    point = statistics.median(ratio(b, a) for b, a in pairs)
    k = median_rank(n)
    if k == 0:
        return too_few(point, n)
    lows = sorted(ratio(max(b - HALF_TICK_MS, 0), a + HALF_TICK_MS) for b, a in pairs)
    highs = sorted(ratio(b + HALF_TICK_MS, max(a - HALF_TICK_MS, 0)) for b, a in pairs)
    tick = 2 * HALF_TICK_MS / max(statistics.median(a for _, a in pairs), 2 * HALF_TICK_MS)
    return judge(point, lows[k - 1], highs[n - k], n, TIE + tick)


def min_paired_rounds():
    n = 1
    while median_rank(n) == 0:
        n += 1
    return n


def unpaired_verdict(old_ms, new_ms, seed=0):
    """NEW's median min time over OLD's, from two independent samples."""
    old, new = numpy.asarray(old_ms, dtype=float), numpy.asarray(new_ms, dtype=float)
    point = ratio(float(numpy.median(new)), float(numpy.median(old))) if len(old) and len(new) else None
    if min(len(old), len(new)) < 2:
        return {"ratio": point, "ci": None, "verdict": "no difference", "decided": False,
                "text": "undecided: %d and %d processes, an interval needs 2 in each run" % (len(old), len(new))}

    def ratio_of_medians(top, bottom, axis):
        return numpy.median(top, axis=axis) / numpy.median(bottom, axis=axis)

    def interval(top, bottom):
        with numpy.errstate(divide="ignore", invalid="ignore"):
            result = scipy_stats.bootstrap((top, bottom), ratio_of_medians, n_resamples=BOOTSTRAP_RESAMPLES,
                                           confidence_level=CONFIDENCE, method="percentile", vectorized=True,
                                           random_state=numpy.random.default_rng(seed))
        return result.confidence_interval

    low = interval(numpy.maximum(new - HALF_TICK_MS, 0), old + HALF_TICK_MS).low
    high = interval(new + HALF_TICK_MS, numpy.maximum(old - HALF_TICK_MS, 0)).high
    # 0 / 0 in a resample (times of 0 ms): the widest end.
    low = 0.0 if math.isnan(low) else float(low)
    high = math.inf if math.isnan(high) else float(high)
    verdict = judge(point, low, high, None)
    del verdict["rounds_used"]
    return verdict


# ---- builds of one run ----------------------------------------------------

def clean_processes(build):
    return [p for p in build.get("processes") or [] if not p.get("contended")]


def round_pairs(build, baseline):
    """([(build_ms, baseline_ms)] of the rounds in which both ran and neither
    was contended, the same of the rounds in which one of them was)."""
    theirs = {p["round"]: p for p in baseline.get("processes") or []}
    used, contended = [], []
    for p in build.get("processes") or []:
        other = theirs.get(p["round"])
        if other is None:
            continue
        pair = (p["min_ms"], other["min_ms"])
        (contended if p.get("contended") or other.get("contended") else used).append(pair)
    return used, contended


def judged_pairs(build, reference):
    """paired_verdict of build against reference on the rounds without a
    contended process. When too few such rounds are left for an interval,
    the machine was busy throughout: every round is used (the pairing still
    cancels a load that slows both alike) and the text says so."""
    used, contended = round_pairs(build, reference)
    result = paired_verdict(used)
    if result["ci"] is None and contended:
        everything = paired_verdict(used + contended)
        if everything["ci"] is not None:
            everything["text"] += " (on all %d rounds: only %d without a contended process)" % (
                everything["rounds_used"], len(used))
            return everything
        result["text"] += " (%d rounds with a contended process kept out)" % len(contended)
    return result


def gbps(data_bytes, median_min_ms):
    return data_bytes / median_min_ms / 1e6 if median_min_ms else None


def summarize(build, data_bytes=None):
    """Medians over the processes kept for verdicts (all of them when every
    one was contended) and the contended count."""
    processes = build.get("processes") or []
    kept = clean_processes(build) or processes
    build["contended"] = sum(1 for p in processes if p.get("contended"))
    if kept:
        build["median_min_ms"] = statistics.median(p["min_ms"] for p in kept)
        build["median_avg_ms"] = statistics.median(p["avg_ms"] for p in kept)
        if data_bytes is not None:
            build["gbps"] = gbps(data_bytes, build["median_min_ms"])


def is_timed(build):
    return build.get("status") in TIMED and bool(build.get("processes"))


def apply_verdicts(builds, baseline_name, data_bytes=None):
    """Fills every timed build with its verdict against the baseline; returns
    the A/A pairs (the same compiler and flags built more than once)."""
    for build in builds:
        summarize(build, data_bytes)
    baseline = next((b for b in builds if b["name"] == baseline_name), None)
    for build in builds:
        if not is_timed(build):
            continue
        if build is baseline:
            build.update(ratio=1.0, ci=None, verdict="baseline", decided=True, rounds_used=len(
                clean_processes(build)), within_noise=None, verdict_text="baseline")
        elif baseline is None or not is_timed(baseline):
            build.update(ratio=None, ci=None, verdict=None, decided=False, rounds_used=0, within_noise=None,
                         verdict_text="no verdict: the baseline %s has no times" % baseline_name)
        else:
            result = judged_pairs(build, baseline)
            build.update(ratio=result["ratio"], ci=result["ci"], verdict=result["verdict"],
                         decided=result["decided"], rounds_used=result["rounds_used"],
                         within_noise=result["verdict"] == "no difference", verdict_text=result["text"])
    return same_build_pairs(builds)


def same_build_pairs(builds):
    """Each later build of a compiler and flag set against its first build."""
    first, pairs = {}, []
    for build in builds:
        if not is_timed(build):
            continue
        key = (build.get("compiler_path") or build.get("compiler"), build.get("flags"))
        if key not in first:
            first[key] = build
            continue
        a = first[key]
        result = judged_pairs(build, a)
        medians = [a["median_min_ms"], build["median_min_ms"]]
        apart = 100 * abs(medians[0] - medians[1]) / min(medians) if min(medians) else None
        pairs.append({"builds": [a["name"], build["name"]], "median_min_ms": medians, "apart_percent": apart,
                      "ratio": result["ratio"], "ci": result["ci"], "verdict": result["verdict"],
                      "decided": result["decided"], "rounds_used": result["rounds_used"],
                      "verdict_text": result["text"], "within_noise": result["verdict"] == "no difference"})
    return pairs


def open_verdicts(builds, baseline_name):
    """Names of the builds whose verdict against the baseline is not decided
    yet (builds that failed, and the baseline itself, have none to wait for)."""
    baseline = next((b for b in builds if b["name"] == baseline_name), None)
    if baseline is None or not baseline.get("processes"):
        return []
    names = []
    for build in builds:
        if build is baseline or build.get("status") in FAILED or not build.get("processes"):
            continue
        if not judged_pairs(build, baseline)["decided"]:
            names.append(build["name"])
    return names


def untrusted(pairs):
    """Whether an A/A pair's interval excludes 1: the run's noise is then
    larger than its intervals."""
    return any(p.get("ci") and (p["ci"][0] > 1 or p["ci"][1] < 1) for p in pairs)
