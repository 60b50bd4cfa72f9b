"""table.md of a compilers run: the title, the sentences on how the run
was made and what its verdicts mean, the A/A pairs, the open verdicts, the
notes, and one row per build. Also the cells that compare.py's table uses.
Writes only what the run holds: it does not judge (verdicts.judge_run did)
and does not write files (folder)."""
import re
import statistics

from benchkit import executor, stats
from benchkit.common import shown_path
from benchkit.facts import RUNS_PER_PROCESS
from benchkit.records import STATUS_ORDER, BuildStatus, VerdictKind

PARTIAL = " (partial: the run was interrupted)"


# ---- cells ------------------------------------------------------------------------

def cell(text):
    """A Markdown table cell: pipes escaped, line ends folded."""
    return re.sub(r"\s*[\r\n]+\s*", " ", str(text)).replace("|", "\\|")


def number(value, form="%.3f"):
    return stats.number_text(value, form)


def ratio_cell(b):
    v = b.verdict
    if v is None:
        return ""
    if v.kind is VerdictKind.BASELINE:
        return "1 (baseline)"
    if v.ratio is None:
        return ""
    return number(v.ratio) + (" (%s–%s)" % (number(v.ci[0]), number(v.ci[1])) if v.ci else "")


def spread(values):
    return "%g (%g–%g)" % (statistics.median(values), min(values), max(values)) if values else ""


def status_cell(b):
    status = b.status.value + (": %s" % b.reason if b.reason else "")
    if b.mismatches:
        status += ": " + ", ".join("%s %d, expected %d" % (m.tag, m.counted, m.expected) for m in b.mismatches[:3])
        if len(b.mismatches) > 3:
            status += " and %d more tags" % (len(b.mismatches) - 3)
    if b.log and b.status is not BuildStatus.OK:
        status += " (log: %s)" % shown_path(b.log)
    return status


def branchless_cell(b):
    if not b.binary_bytes or not b.branchless_checked:
        return ""
    return {True: "yes", False: "no"}.get(b.branchless, "unknown")


def verdict_cell(b):
    if b.current_status is BuildStatus.COUNT_MISMATCH:
        return "no verdict: the counts differ"
    return b.verdict.text if b.verdict else ""


def contended_cell(b):
    total, unjudged = len(b.processes), b.unjudged_count()
    if unjudged == total:
        return "not judged" if total else ""
    return "%d of %d" % (b.contended_count(), total) + (" (%d not judged)" % unjudged if unjudged else "")


def rank_cell(b):
    return b.rank.text if b.rank else ""


def table_order(builds):
    """The ranked builds by median min time, the other timed builds by
    status and median min time, then the rest by status."""
    def key(b):
        if b.rank is not None:
            return (0, 0, b.median_min_ms())
        if b.timed():
            return (1, STATUS_ORDER.index(b.status), b.median_min_ms())
        return (2, STATUS_ORDER.index(b.status), 0)
    return sorted(builds, key=key)


# ---- table.md ---------------------------------------------------------------------

def title(run):
    return "Compilers side by side, %s, %s%s" % (run.cpu, run.date, PARTIAL if run.interrupted else "")


def rank_lines(run):
    ranked = [b for b in run.builds if b.rank is not None]
    if len(ranked) < 2:
        return []
    return ["Rank: from 1 plus the number of builds decided faster to %d minus the number decided slower. "
            "Each of the %d pairs of ranked builds is tested on the rounds both ran (the exact sign test of the "
            "paired ratios of min times), and the pairs are decided by Holm's step-down, so that all decisions "
            "hold together at 95 %%. Two builds whose ranks overlap are not told apart by the run, which does "
            "not make them equal; the table is sorted by median min time." % (
                len(ranked), len(ranked) * (len(ranked) - 1) // 2), ""]


def in_nanoseconds(run):
    """Whether every process of the run has TagTime's run times."""
    return all(p.run_ns for b in run.builds for p in b.processes)


def intro_lines(run):
    seed = run.order_seed
    if in_nanoseconds(run):
        program, widened = ("TagTime process (%d counts, timed in nanoseconds; each build's TagBench ran once to "
                            "check its report)" % RUNS_PER_PROCESS, "exact for a median")
    else:
        program, widened = ("TagBench process (%d counts)" % RUNS_PER_PROCESS,
                            "exact for a median, widened by the 0.5 ms of TagBench's whole milliseconds")
    lines = ["Data: %s (%s bytes). %s rounds; in each round every build ran one %s, in an order shuffled per "
             "round%s. Min and avg are the medians of each process's min and average time over the build's "
             "processes that were not contended, in ms, with their range. The ratio is the median over rounds "
             "of the build's min time divided by the baseline's (**%s**) in the same round, with its 95 %% "
             "interval (%s); \"faster\" or \"slower\" when the interval excludes 1."
             % (cell(run.data), format(run.data_bytes, ","), run.rounds, program,
                " (seed %s)" % seed if seed is not None else "", cell(run.baseline), widened), ""]
    if run.equal_within:
        lines += ["A pair whose whole interval lies within ±%g %% of 1 is equal (--equal-within)."
                  % (100 * run.equal_within), ""]
    if run.budget_s is not None:
        lines += ["Rounds were added after the first %s until every verdict was decided or the budget of %s s "
                  "ended." % (run.min_rounds, format(run.budget_s, "g")), ""]
    lines += ["Contended processes (they shared the processors with other work and are kept out of the "
              "verdicts, unless too few rounds are left without them for an interval; such a verdict says "
              "so): %s. Load average (1 min) %s before the runs, %s after."
              % (contended_count_text(run), number(run.load_before, "%.2f"), number(run.load_after, "%.2f")), ""]
    return lines


def contended_count_text(run):
    """"2 of 36", or which processes were too short to judge."""
    total, unjudged = sum(len(b.processes) for b in run.builds), run.unjudged_processes()
    if total and unjudged == total:
        return "not judged (every process took less than %g s, too short to judge)" % executor.SHORTEST_JUDGED_S
    text = "%d of %d" % (run.contended_processes(), total)
    if unjudged:
        text += " (%d not judged: shorter than %g s)" % (unjudged, executor.SHORTEST_JUDGED_S)
    return text


def pair_lines(run):
    lines = []
    for pair in run.same_build_pairs:
        kind = pair.verdict.kind.value if pair.verdict.kind else "no verdict"
        lines += ["Same counter, compiler and flags built twice: %s against %s: %s." % (
            cell(pair.builds[1]), cell(pair.builds[0]), pair.verdict.text or kind), ""]
    if run.untrusted:
        lines += ["**An A/A pair's interval excludes 1: this run's noise is larger than its intervals, its "
                  "verdicts are not to be trusted.**", ""]
    return lines


def open_lines(run):
    if run.open_verdicts:
        return ["Verdicts still open when the rounds ended: %s." % ", ".join(cell(n) for n in run.open_verdicts),
                ""]
    judged = [b for b in run.builds if b.verdict and b.verdict.kind and b.verdict.kind.judged]
    wrong = [b.name for b in run.builds if b.timed() and b.current_status is BuildStatus.COUNT_MISMATCH]
    baseline = run.build_named(run.baseline)
    if baseline is not None and baseline.current_status is BuildStatus.COUNT_MISMATCH:
        return []  # the note on the baseline says why there is no verdict
    if wrong:
        return ["Every verdict of a build that counts right is decided; %s counted wrong: no verdict, no ratio, "
                "no rank." % ", ".join(cell(n) for n in wrong), ""]
    if judged:
        return ["Every verdict is decided: its interval excludes 1 or lies within ±1 % "
                "(plus one millisecond's share of the baseline's time).", ""]
    return []


HEADER = ["| rank | build | counter | compiler | flags | target | runner | min ms | avg ms | GB/s | ratio (95 % CI) "
          "| verdict | contended | branchless | binary | status |",
          "|---|---|---|---|---|---|---|---:|---:|---:|---:|---|---:|---|---:|---|"]


def counter_cell(b):
    c = b.counter
    if c is None:
        return ""
    return c.file + (" (Autor %s, verze %s)" % (c.author, c.version) if c.author is not None else "")


def build_row(b, data_bytes):
    processes = b.kept_processes()
    rate = stats.gbps(data_bytes, b.median_min_ms())
    cells = [rank_cell(b), b.name, counter_cell(b), b.compiler_text or "", "`%s`" % b.flags if b.flags else "",
             b.target or "", b.runner or "",
             spread([p.min_time_ms for p in processes]), spread([p.avg_ms for p in processes]),
             number(rate, "%.2f") if rate else "", ratio_cell(b), verdict_cell(b), contended_cell(b),
             branchless_cell(b), "%s KiB" % format(round(b.binary_bytes / 1024), ",") if b.binary_bytes else "",
             status_cell(b)]
    return "| " + " | ".join(cell(c) for c in cells) + " |"


def table_lines(run):
    lines = ["# " + title(run), ""] + intro_lines(run) + rank_lines(run)
    lines += pair_lines(run) + open_lines(run)
    for note in run.notes or []:
        lines += ["**%s**" % note, ""]
    lines += HEADER + [build_row(b, run.data_bytes) for b in table_order(run.builds)]
    return lines


def text(run):
    return "\n".join(table_lines(run)) + "\n"
