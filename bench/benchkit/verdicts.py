"""Verdicts over the builds of one run: each timed build against the
baseline on the rounds both ran (contended rounds kept out while enough are
left), the A/A pairs (the same counter, compiler and flags built twice),
the verdicts still open, and the ranks: every pair of builds compared on
the same rounds, each interval widened for the number of pairs. The statistics themselves are in stats; which
rounds run is the scheduler's."""
import os

from benchkit import stats
from benchkit.records import BuildStatus, Pair, Verdict


def round_pairs(build, baseline):
    """([(build_ms, baseline_ms)] of the rounds in which both ran and neither
    was contended, the same of the rounds in which one of them was)."""
    theirs = {p.round: p for p in baseline.processes}
    used, contended = [], []
    for p in build.processes:
        other = theirs.get(p.round)
        if other is None:
            continue
        (contended if p.contended or other.contended else used).append((p.min_ms, other.min_ms))
    return used, contended


def judged_pairs(build, reference, confidence=stats.CONFIDENCE):
    """paired_verdict of build against reference on the rounds without a
    contended process. When too few such rounds are left for an interval,
    the machine was busy throughout: every round is used (the pairing still
    cancels a load that slows both alike) and the text says so."""
    used, contended = round_pairs(build, reference)
    result = stats.paired_verdict(used, confidence=confidence)
    if result.ci is None and contended:
        everything = stats.paired_verdict(used + contended, confidence=confidence)
        if everything.ci is not None:
            everything.text += " (on all %d rounds: only %d without a contended process)" % (
                everything.rounds_used, len(used))
            return everything
        result.text += " (%d rounds with a contended process kept out)" % len(contended)
    return result


def apply_verdicts(builds, baseline_name):
    """Gives every timed build its verdict against the baseline; returns the
    A/A pairs."""
    baseline = next((b for b in builds if b.name == baseline_name), None)
    for build in builds:
        if not build.timed():
            build.verdict = None
        elif build is baseline:
            build.verdict = Verdict(1.0, None, "baseline", True, "baseline", len(build.kept_processes()))
        elif baseline is None or not baseline.timed():
            build.verdict = Verdict(None, None, None, False, "no verdict: the baseline %s has no times"
                                    % baseline_name, 0)
        else:
            build.verdict = judged_pairs(build, baseline)
            if baseline.current_status is BuildStatus.COUNT_MISMATCH:
                build.verdict.text = "not valid, the baseline's counts differ (%s)" % build.verdict.text
    return same_build_pairs(builds)


def same_key(build):
    """What makes two builds the same: counter, compiler program (g++ and
    g++-12 are often one file under two names), flags."""
    counter = build.counter.sha256 or build.counter.file if build.counter else None
    program = os.path.realpath(build.compiler_path) if build.compiler_path else build.compiler
    return counter, program, build.flags


def same_build_pairs(builds):
    """Each later build of a counter, compiler and flag set against its
    first build."""
    first, pairs = {}, []
    for build in builds:
        if not build.timed():
            continue
        key = same_key(build)
        if key not in first:
            first[key] = build
            continue
        a = first[key]
        medians = [a.median_min_ms(), build.median_min_ms()]
        apart = 100 * abs(medians[0] - medians[1]) / min(medians) if min(medians) else None
        pairs.append(Pair([a.name, build.name], medians, apart, judged_pairs(build, a)))
    return pairs


def open_verdicts(builds, baseline_name):
    """Names of the builds whose verdict against the baseline is not decided
    yet (builds that failed or count wrong, and the baseline itself, have
    none to wait for)."""
    baseline = next((b for b in builds if b.name == baseline_name), None)
    if baseline is None or not baseline.processes:
        return []
    return [b.name for b in builds if b is not baseline and b.processes and b.current_status is BuildStatus.OK
            and not judged_pairs(b, baseline).decided]


def untrusted(pairs):
    """Whether an A/A pair's interval excludes 1: the run's noise is then
    larger than its intervals."""
    return any(p.verdict.excludes_one() for p in pairs)


def ranked(builds):
    """The builds that get a rank: timed, with counts that are right."""
    return [b for b in builds if b.timed() and b.current_status is not BuildStatus.COUNT_MISMATCH]


def rank_confidence(count):
    """Each pair's confidence among count ranked builds (Bonferroni)."""
    return stats.bonferroni(count * (count - 1) // 2)


def rounds_for_ranks(count):
    """The fewest rounds in which a pair of count builds can be decided."""
    return stats.min_paired_rounds(rank_confidence(count)) if count > 1 else 0


def tie_groups(timed, undecided):
    """The builds split into groups joined by undecided pairs, directly or
    through a chain of them: {name: the group's names}."""
    group = {b.name: {b.name} for b in timed}
    for a, b in undecided:
        if group[a] is not group[b]:
            joined = group[a] | group[b]
            for name in joined:
                group[name] = joined
    return group


def apply_ranks(builds):
    """Ranks the timed builds whose counts are right. Every pair is
    compared on the rounds both ran, its interval widened so that all pairs
    together hold at 95 % (Bonferroni); a pair is decided when the interval
    excludes 1. Builds the run cannot tell apart, directly or through a
    chain of undecided pairs, are tied and share a rank: 1 plus the number
    of builds decided faster than every one of them. So an A/A pair, which
    the run cannot tell apart, shares its rank even when a neighbour is
    decided against one of the two and not the other."""
    timed = ranked(builds)
    confidence = rank_confidence(len(timed))
    faster = set()  # (a, b): a decided faster than b
    undecided = []
    for b in builds:
        b.rank, b.tied_with = None, []
    for index, a in enumerate(timed):
        for b in timed[index + 1:]:
            verdict = judged_pairs(a, b, confidence)
            if verdict.ci and verdict.ci[1] < 1:
                faster.add((a.name, b.name))
            elif verdict.ci and verdict.ci[0] > 1:
                faster.add((b.name, a.name))
            else:
                undecided.append((a.name, b.name))
    groups = tie_groups(timed, undecided)
    for b in timed:
        members = groups[b.name]
        ahead = [o.name for o in timed if o.name not in members and all((o.name, m) in faster for m in members)]
        b.rank = 1 + len(ahead)
        b.tied_with = [o.name for o in timed if o.name in members and o is not b]
