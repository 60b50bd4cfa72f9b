"""Verdicts over the builds of one run: each timed build whose counts are
right against the baseline on the rounds both ran (contended rounds kept
out while enough are left), the A/A pairs (the same counter, compiler and
flags built twice), the verdicts still open, and the ranks: every pair of
builds tested on the rounds both ran, the tests decided together by Holm's
step-down, each rank an interval. A build whose counts differ has no
verdict and no rank. The statistics themselves are in stats; which rounds
run is the scheduler's."""
import os

from benchkit import stats
from benchkit.records import BuildStatus, Pair, Rank, Verdict, VerdictKind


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


def judged_pairs(build, reference, confidence=stats.CONFIDENCE, equal_within=None):
    """paired_verdict of build against reference on the rounds without a
    contended process. When too few such rounds are left for an interval,
    the machine was busy throughout: every round is used (the pairing still
    cancels a load that slows both alike) and the text says so."""
    used, contended = round_pairs(build, reference)
    tick = pair_tick(build, reference)
    result = stats.paired_verdict(used, confidence=confidence, tick_ms=tick, equal_within=equal_within)
    if result.ci is None and contended:
        everything = stats.paired_verdict(used + contended, confidence=confidence, tick_ms=tick,
                                          equal_within=equal_within)
        if everything.ci is not None:
            everything.text += " (on all %d rounds: only %d without a contended process)" % (
                everything.rounds_used, len(used))
            return everything
        result.text += " (%d rounds with a contended process kept out)" % len(contended)
    return result


def apply_verdicts(builds, baseline_name, equal_within=None):
    """Gives every timed build its verdict against the baseline; returns the
    A/A pairs."""
    baseline = next((b for b in builds if b.name == baseline_name), None)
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
            build.verdict = judged_pairs(build, baseline, equal_within=equal_within)
    return same_build_pairs(builds, equal_within)


def counts_right(build):
    """Timed, and with the counts of the data: its times mean something."""
    return build.timed() and build.current_status is not BuildStatus.COUNT_MISMATCH


def same_key(build):
    """What makes two builds the same: counter, compiler program (g++ and
    g++-12 are often one file under two names), flags."""
    counter = build.counter.sha256 or build.counter.file if build.counter else None
    program = os.path.realpath(build.compiler_path) if build.compiler_path else build.compiler
    return counter, program, build.flags


def same_build_pairs(builds, equal_within=None):
    """Each later build of a counter, compiler and flag set against its
    first build."""
    first, pairs = {}, []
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
        pairs.append(Pair([a.name, build.name], medians, apart, judged_pairs(build, a, equal_within=equal_within)))
    return pairs


def open_verdicts(builds, baseline_name, equal_within=None):
    """Names of the builds whose verdict against the baseline is not decided
    yet (builds that failed or count wrong, and the baseline itself, have
    none to wait for); with equal_within also the pairs of ranked builds
    that are neither decided nor equal ("a / b")."""
    baseline = next((b for b in builds if b.name == baseline_name), None)
    if baseline is None or not baseline.processes:
        return []
    names = [b.name for b in builds if b is not baseline and b.processes and b.current_status is BuildStatus.OK
             and not judged_pairs(b, baseline, equal_within=equal_within).decided]
    return names + (open_pairs(builds, equal_within) if equal_within else [])


def open_pairs(builds, equal_within):
    """The pairs of ranked builds that Holm's step-down does not decide and
    whose interval at the ranks' confidence is not within the margin."""
    timed = [b for b in ranked(builds) if b.current_status is BuildStatus.OK]
    decided = decided_pairs(timed)
    confidence = rank_confidence(len(timed))
    still = []
    for index, a in enumerate(timed):
        for b in timed[index + 1:]:
            if (a.name, b.name) in decided or (b.name, a.name) in decided:
                continue
            verdict = stats.paired_verdict(rank_rounds(a, b), confidence=confidence, tick_ms=pair_tick(a, b),
                                           equal_within=equal_within)
            if verdict.kind is not VerdictKind.EQUAL:
                still.append("%s / %s" % (a.name, b.name))
    return still


def untrusted(pairs):
    """Whether an A/A pair's interval excludes 1: the run's noise is then
    larger than its intervals."""
    return any(p.verdict.excludes_one() for p in pairs)


def ranked(builds):
    """The builds that get a rank: timed, with counts that are right."""
    return [b for b in builds if counts_right(b)]


def rank_confidence(count):
    """The confidence that Holm's first step asks of a pair among count
    ranked builds (that of Bonferroni)."""
    return stats.bonferroni(count * (count - 1) // 2)


def rounds_for_ranks(count):
    """The fewest rounds in which a pair of count builds can be decided."""
    return stats.min_paired_rounds(rank_confidence(count)) if count > 1 else 0


def rank_rounds(a, b):
    """The rounds a pair is tested on: those without a contended process,
    or every round when too few of those are left for an interval (as
    judged_pairs does)."""
    used, contended = round_pairs(a, b)
    if stats.median_rank(len(used)) == 0 and contended:
        return used + contended
    return used


def decided_pairs(timed):
    """{(faster, slower)} of the pairs that Holm's step-down decides: every
    pair tested on the rounds both ran, all decisions holding together at
    95 %."""
    pairs = [(a, b) for index, a in enumerate(timed) for b in timed[index + 1:]]
    tests = [stats.sign_test(rank_rounds(a, b), pair_tick(a, b)) for a, b in pairs]
    decided = set()
    for index in stats.holm([p for p, _ in tests]):
        a, b = pairs[index]
        direction = tests[index][1]
        if direction:
            decided.add((a.name, b.name) if direction < 0 else (b.name, a.name))
    return decided


def judge_run(run):
    """Everything the writers report: each build's verdict against the
    baseline, the A/A pairs and whether they make the run untrusted, the
    verdicts still open, and the ranks."""
    run.same_build_pairs = apply_verdicts(run.builds, run.baseline, run.equal_within)
    run.untrusted = untrusted(run.same_build_pairs)
    run.open_verdicts = open_verdicts(run.builds, run.baseline, run.equal_within)
    apply_ranks(run.builds)


def apply_ranks(builds):
    """Ranks the timed builds whose counts are right: each rank is the
    interval from 1 + the builds decided faster to N - the builds decided
    slower. Nothing is chained: an A/A pair, which no test tells apart,
    overlaps, and a build is never placed with one it is decided against."""
    timed = ranked(builds)
    decided = decided_pairs(timed)
    for b in builds:
        b.rank = None
    for b in timed:
        faster = sum((o.name, b.name) in decided for o in timed)
        slower = sum((b.name, o.name) in decided for o in timed)
        b.rank = Rank(1 + faster, len(timed) - slower)
