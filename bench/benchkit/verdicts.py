"""Verdicts over the builds of one run, as one family: every pair of ranked
builds (timed, with counts that are right) is judged on the rounds both ran
without a contended process, and all those judgements together hold at
95 %, at whatever round the rounds stop. The 5 % is shared out before any
round: three quarters to the verdicts against the baseline (what the rounds
wait for), a quarter to the other pairs (all of it to the one pair of two
builds), so that a verdict, a rank, an A/A pair and "equal" all come from
the same intervals. A round with a contended process never decides: its
slowdown falls on one build and not the other, often on one build more
than another, so it says nothing of the builds. A pair with too few rounds
without one stays open and says why. From the pairs: each build's verdict
against the baseline, the A/A pairs (the same counter, compiler and flags
built twice), the verdicts and pairs still open (with the rounds they would
need), and the ranks. A build whose counts differ has no verdict and no
rank. The statistics themselves are in stats; which rounds run is the
scheduler's."""
import math
import os

from benchkit import stats
from benchkit.records import BuildStatus, Pair, Rank, RankedPair, Verdict, VerdictKind

# The share of the family's 5 % that the verdicts against the baseline get.
VERDICTS_SHARE = 0.75
# Beyond this many more rounds an estimate says only that it is more.
MOST_ROUNDS_TOLD = 1000


def round_pairs(build, baseline):
    """([(build_ms, baseline_ms)] of the rounds in which both ran and neither
    was contended, the same of the rounds in which one of them was)."""
    theirs = {p.round: p for p in baseline.processes}
    used, contended = [], []
    for p in build.processes:
        other = theirs.get(p.round)
        if other is None:
            continue
        (contended if p.contended or other.contended else used).append((p.min_time_ms, other.min_time_ms))
    return used, contended


def pair_tick(build, reference):
    """The resolution both builds' times have."""
    return max(build.tick_ms(), reference.tick_ms())


def ranked(builds):
    """The builds that get a rank: timed, with counts that are right."""
    return [b for b in builds if counts_right(b)]


def counts_right(build):
    """Timed, and with the counts of the data: its times mean something."""
    return build.timed() and build.current_status is not BuildStatus.COUNT_MISMATCH


# ---- the family's levels ------------------------------------------------------------

def pair_level(count, against_baseline):
    """The level of a pair among count ranked builds, its share of the
    family's 5 %: against_baseline is whether the pair is a verdict (None
    when the run has no ranked baseline: every pair alike)."""
    alpha = 1 - stats.CONFIDENCE
    pairs = count * (count - 1) // 2
    if pairs <= 1:
        return alpha
    if against_baseline is None:
        return alpha / pairs
    if against_baseline:
        return alpha * VERDICTS_SHARE / (count - 1)
    return alpha * (1 - VERDICTS_SHARE) / (pairs - (count - 1))


class Family:
    """The ranked builds of a run and the level of each of their pairs."""

    def __init__(self, builds, baseline_name):
        self.ranked = ranked(builds)
        named = any(b.name == baseline_name for b in self.ranked)
        self.baseline = baseline_name if named else None

    def level(self, a, b):
        against = None if self.baseline is None else self.baseline in (a.name, b.name)
        return pair_level(len(self.ranked), against)


def smallest_level(count):
    """The smallest level of a pair among count ranked builds."""
    return min(pair_level(count, True), pair_level(count, False))


def rounds_for_ranks(count):
    """The fewest rounds in which every pair of count builds can be decided."""
    return stats.fewest_rounds(smallest_level(count)) if count > 1 else 0


def rounds_for_verdicts(count):
    """The fewest rounds in which a verdict against the baseline among count
    ranked builds can be decided."""
    return stats.fewest_rounds(pair_level(count, True)) if count > 1 else 0


# ---- one pair -----------------------------------------------------------------------

def judged_pairs(build, reference, level, equal_within=None, interval=True):
    """The verdict of build against reference at level (the chance of any
    false claim of it), on the rounds in which neither had a contended
    process, in time order. interval=False leaves out the interval and its
    words (the rounds' loop needs only the decision)."""
    used, contended = round_pairs(build, reference)
    result = stats.rounds_verdict(stats.PairedRounds.of(used, pair_tick(build, reference)), level, equal_within,
                                  interval)
    if not interval or not contended or result.decided:
        return result
    if len(used) < stats.fewest_rounds(level):
        result.text = "open: %d of %d rounds had a contended process (a decision needs %d without one)" % (
            len(contended), len(used) + len(contended), stats.fewest_rounds(level))
    else:
        result.text += " (%d rounds with a contended process kept out)" % len(contended)
    return result


def pair_rounds(build, reference):
    """The PairedRounds a pair's verdict rests on: its uncontended rounds."""
    used, _ = round_pairs(build, reference)
    return stats.PairedRounds.of(used, pair_tick(build, reference))


# ---- the run ------------------------------------------------------------------------

def apply_verdicts(builds, baseline_name, equal_within=None):
    """Gives every timed build its verdict against the baseline; returns the
    A/A pairs."""
    baseline = next((b for b in builds if b.name == baseline_name), None)
    family = Family(builds, baseline_name)
    for build in builds:
        if not counts_right(build):
            build.verdict = None
        elif build is baseline:
            build.verdict = Verdict(1.0, None, VerdictKind.BASELINE, True, "baseline", len(build.kept_processes()))
        elif baseline is None or not baseline.timed():
            build.verdict = Verdict(None, None, None, False, "no verdict: the baseline %s has no times"
                                    % baseline_name, 0)
        elif not counts_right(baseline):
            build.verdict = Verdict(None, None, None, False, "no verdict: the baseline %s counts wrong"
                                    % baseline_name, 0)
        else:
            build.verdict = judged_pairs(build, baseline, family.level(build, baseline), equal_within)
    return same_build_pairs(builds, baseline_name, equal_within)


def same_key(build):
    """What makes two builds the same: counter, compiler program (g++ and
    g++-12 are often one file under two names), flags."""
    counter = build.counter.sha256 or build.counter.file if build.counter else None
    program = os.path.realpath(build.compiler_path) if build.compiler_path else build.compiler
    return counter, program, build.flags


def same_build_pairs(builds, baseline_name=None, equal_within=None):
    """Each later build of a counter, compiler and flag set against its
    first build, at the pair's level in the family."""
    first, pairs = {}, []
    family = Family(builds, baseline_name)
    for build in builds:
        if not counts_right(build):
            continue
        key = same_key(build)
        if key not in first:
            first[key] = build
            continue
        a = first[key]
        medians = [a.median_min_ms(), build.median_min_ms()]
        apart = 100 * abs(medians[0] - medians[1]) / min(medians) if min(medians) else None
        level = family.level(build, a)
        pairs.append(Pair([a.name, build.name], medians, apart, judged_pairs(build, a, level, equal_within)))
    return pairs


def untrusted(pairs, states=()):
    """Whether an A/A pair is decided apart, on its own rounds or through
    the baseline (states: the run's RankedPairs): the run's noise is then
    larger than its intervals allow for."""
    same = [set(p.builds) for p in pairs]
    return any(p.verdict.kind in (VerdictKind.FASTER, VerdictKind.SLOWER) for p in pairs) or any(
        s.decided and s.kind is VerdictKind.FASTER and set(s.names) in same for s in states)


def pair_states(builds, baseline_name, equal_within=None, estimates=True):
    """Every pair of ranked builds, judged at its level (decisions only),
    or through the baseline (through_baseline); estimates: with the rounds
    that would decide each open one."""
    family = Family(builds, baseline_name)
    timed = family.ranked
    bounds = baseline_bounds(family, equal_within)
    states = []
    for index, a in enumerate(timed):
        for b in timed[index + 1:]:
            level = family.level(a, b)
            verdict = judged_pairs(a, b, level, equal_within, interval=False)
            if not verdict.decided and bounds and family.baseline not in (a.name, b.name):
                verdict = through_baseline(bounds[a.name], bounds[b.name], equal_within) or verdict
            state = RankedPair([a.name, b.name], verdict.kind, verdict.decided)
            if verdict.kind is VerdictKind.SLOWER:
                state.names, state.kind = [b.name, a.name], VerdictKind.FASTER
            if estimates and not verdict.decided:
                state.rounds_needed = rounds_range(pair_rounds(a, b).rounds_to_decide(level, equal_within,
                                                                                     MOST_ROUNDS_TOLD + 1))
            states.append(state)
    return states


def baseline_bounds(family, equal_within):
    """{name: (low, high)} of each ranked build's verdict interval against
    the baseline (the baseline's own: 1, 1); None without a baseline."""
    if family.baseline is None:
        return None
    baseline = next(b for b in family.ranked if b.name == family.baseline)
    bounds = {baseline.name: (1.0, 1.0)}
    for b in family.ranked:
        if b is not baseline:
            ci = judged_pairs(b, baseline, family.level(b, baseline), equal_within).ci
            bounds[b.name] = tuple(ci) if ci else (0.0, math.inf)
    return bounds


def through_baseline(a_bounds, b_bounds, equal_within):
    """The decision on a against b that the two verdict intervals against
    the baseline make together (a over b lies between a's low over b's
    high and a's high over b's low, in every round the intervals hold,
    which they all do together at the family's 95 %), or None."""
    low = stats.ratio(a_bounds[0], b_bounds[1])
    high = stats.ratio(a_bounds[1], b_bounds[0])
    margin = equal_within or stats.TIE
    if low > 1:
        return Verdict(None, [low, high], VerdictKind.SLOWER, True, "", None)
    if high < 1:
        return Verdict(None, [low, high], VerdictKind.FASTER, True, "", None)
    if 1 - margin <= low and high <= 1 + margin:
        return Verdict(None, [low, high], VerdictKind.EQUAL if equal_within else VerdictKind.NO_DIFFERENCE, True,
                       "", None)
    return None


def open_verdicts(builds, baseline_name, equal_within=None):
    """Names of the builds whose verdict against the baseline is not decided
    yet (builds that failed or count wrong, and the baseline itself, have
    none to wait for); with equal_within also the pairs of ranked builds
    that are neither decided nor equal ("a / b")."""
    baseline = next((b for b in builds if b.name == baseline_name), None)
    if baseline is None or not baseline.processes:
        return []
    family = Family(builds, baseline_name)
    names = [b.name for b in builds if b is not baseline and b.processes and b.current_status is BuildStatus.OK
             and not judged_pairs(b, baseline, family.level(b, baseline), equal_within, interval=False).decided]
    if not equal_within:
        return names
    return names + [pair_label(s, baseline_name) for s in pair_states(builds, baseline_name, equal_within, False)
                    if not s.decided and baseline_name not in s.names]


def pair_label(state, baseline_name):
    """How open_verdicts names a pair: the other build when the baseline is
    one of it, else "a / b"."""
    if baseline_name in state.names:
        return next(n for n in state.names if n != baseline_name)
    return "%s / %s" % tuple(state.names)


def rounds_needed_of_open(builds, baseline_name, equal_within=None, states=None):
    """{open_verdicts' name: the rounds that would decide it at its leaning}."""
    states = pair_states(builds, baseline_name, equal_within) if states is None else states
    return {pair_label(s, baseline_name): s.rounds_needed for s in states if not s.decided}


def rounds_range(estimate):
    """An estimate of stats' rounds_to_decide as RankedPair keeps it: [fewest,
    most] whole rounds, most None where it is unbounded; None as it is."""
    if estimate is None:
        return None
    return [int(e) if math.isfinite(e) else None for e in (estimate.fewest, estimate.most)]


def rounds_needed_text(rounds, round_s):
    """"12–30 more rounds (4–10 min)", or "no estimate: " and why none can
    be given. rounds: [fewest, most] (most None: unbounded), or the single
    number of older results."""
    if rounds is None:
        return "no estimate: the rounds lean to no decision yet"
    if isinstance(rounds, int):
        return "about " + rounds_needed_text([rounds, rounds], round_s) if rounds <= MOST_ROUNDS_TOLD else \
            "more than %d more rounds" % MOST_ROUNDS_TOLD
    low, high = rounds
    if low is None or low > MOST_ROUNDS_TOLD:
        return "no estimate: more than %d more rounds" % MOST_ROUNDS_TOLD
    if high is None or high > MOST_ROUNDS_TOLD:
        return "no estimate: it may take more than %d more rounds or never come" % MOST_ROUNDS_TOLD
    minutes = " (%s)" % minutes_range_text(low * round_s, high * round_s) if round_s else ""
    return "%s more round%s%s" % (low if low == high else "%d–%d" % (low, high), "" if high == 1 else "s", minutes)


def minutes_range_text(fewest_s, most_s):
    """"4–10 min", "40 s–2 min", "4 min"."""
    low, high = minutes_text(fewest_s), minutes_text(most_s)
    if low == high:
        return low
    if low.split()[1] == high.split()[1]:
        return "%s–%s" % (low.split()[0], high)
    return "%s–%s" % (low, high)


def minutes_text(seconds):
    return "%d min" % math.ceil(seconds / 60) if seconds >= 60 else "%d s" % math.ceil(seconds)


def round_seconds(builds):
    """The median time of a round: the wall time of one process of each
    timed build."""
    per_build = [sorted(p.wall_s for p in b.processes if p.wall_s) for b in builds if counts_right(b)]
    medians = [w[len(w) // 2] for w in per_build if w]
    return sum(medians) if medians else None


def judge_run(run):
    """Everything the writers report: each build's verdict against the
    baseline, the A/A pairs and whether they make the run untrusted, the
    verdicts still open, the pairs, and the ranks."""
    run.same_build_pairs = apply_verdicts(run.builds, run.baseline, run.equal_within)
    run.open_verdicts = open_verdicts(run.builds, run.baseline, run.equal_within)
    run.pairs = pair_states(run.builds, run.baseline, run.equal_within)
    run.untrusted = untrusted(run.same_build_pairs, run.pairs)
    run.round_s = round_seconds(run.builds)
    apply_ranks(run.builds, run.pairs)


def apply_ranks(builds, states=None, baseline_name=None):
    """Ranks the timed builds whose counts are right: each rank is the
    interval from 1 + the builds decided faster to N - the builds decided
    slower. Nothing is chained: an A/A pair, which no test tells apart,
    overlaps, and a build is never placed with one it is decided against."""
    timed = ranked(builds)
    states = pair_states(builds, baseline_name, estimates=False) if states is None else states
    decided = {tuple(s.names) for s in states if s.decided and s.kind is VerdictKind.FASTER}
    for b in builds:
        b.rank = None
    for b in timed:
        faster = sum((o.name, b.name) in decided for o in timed)
        slower = sum((b.name, o.name) in decided for o in timed)
        b.rank = Rank(1 + faster, len(timed) - slower)
