"""Verdicts over the builds of one run: each timed build against the
baseline on the rounds both ran (contended rounds kept out while enough are
left), the A/A pairs (the same counter, compiler and flags built twice),
and the verdicts still open. The statistics themselves are in stats; which
rounds run is the scheduler's."""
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


def judged_pairs(build, reference):
    """paired_verdict of build against reference on the rounds without a
    contended process. When too few such rounds are left for an interval,
    the machine was busy throughout: every round is used (the pairing still
    cancels a load that slows both alike) and the text says so."""
    used, contended = round_pairs(build, reference)
    result = stats.paired_verdict(used)
    if result.ci is None and contended:
        everything = stats.paired_verdict(used + contended)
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
    return same_build_pairs(builds)


def same_key(build):
    """What makes two builds the same: counter, compiler program, flags."""
    counter = build.counter.sha256 or build.counter.file if build.counter else None
    return counter, build.compiler_path or build.compiler, build.flags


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
