"""table.md of a compilers run: the title, the sentences on how the run
was made and what its verdicts mean, the A/A pairs, the open verdicts, the
notes, and one row per build; with --cost, the cost section (how it was
measured, the model, the A/A spread, where the cost order and the timed
ranks disagree, one row per build by cost), alone when nothing was timed. Also the cells that compare.py's table uses.
Writes only what the run holds: it does not judge (verdicts.judge_run did)
and does not write files (folder)."""
import re
import statistics

from benchkit import cost, executor, stats, verdicts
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


def baseline_of(builds):
    return next((b for b in builds if b.verdict and b.verdict.kind is VerdictKind.BASELINE), None)


def verdict_processes(b, builds):
    """b's processes of the rounds its verdict rests on (those it shares
    with the baseline without a contended process); its kept processes
    when it is the baseline, has no verdict or no such round."""
    baseline, v = baseline_of(builds), b.verdict
    if baseline is None or b is baseline or v is None or v.kind is None:
        return b.kept_processes()
    theirs = {p.round: p for p in baseline.processes}
    clean = [p for p in b.processes if p.round in theirs and not p.contended and not theirs[p.round].contended]
    return clean or b.kept_processes()


def median_min_ms(b, builds):
    processes = verdict_processes(b, builds)
    return statistics.median(p.min_time_ms for p in processes) if processes else None


def table_order(builds):
    """The ranked builds by their ratio against the baseline (by median min
    time when there is none), the other timed builds by status and median
    min time, then the rest by status."""
    def key(b):
        if b.rank is not None:
            ratio = b.verdict.ratio if b.verdict and b.verdict.ratio is not None else None
            return (0, 0 if ratio is not None else 1, ratio if ratio is not None else b.median_min_ms() or 0)
        if b.timed():
            return (1, STATUS_ORDER.index(b.status), b.median_min_ms() or 0)
        return (2, STATUS_ORDER.index(b.status), 0)
    return sorted(builds, key=key)


# ---- table.md ---------------------------------------------------------------------

def title(run):
    return "Compilers side by side, %s, %s%s" % (run.cpu, run.date, PARTIAL if run.interrupted else "")


def rank_lines(run):
    ranked = [b for b in run.builds if b.rank is not None]
    if len(ranked) < 2:
        return []
    return ["Rank: from 1 plus the number of builds decided faster to %d minus the number decided slower: the "
            "places the build can hold given the pairs that are decided. Each of the %d pairs of ranked builds "
            "is judged on the rounds both ran, or decided through the baseline where the two builds' verdict "
            "intervals do not overlap. Ranks overlap where pairs are open. Two builds whose ranks "
            "overlap may still be decided apart, and a pair not decided apart is not thereby equal: the pairs "
            "below say which is which. The table is sorted by the ratio against the baseline." % (
                len(ranked), len(ranked) * (len(ranked) - 1) // 2), ""] + ranked_pair_lines(run)


def ranked_pair_lines(run):
    """The pairs of ranked builds: decided apart, equal, and open (with the
    rounds that would decide each at its leaning)."""
    apart = ["%s faster than %s" % tuple(cell(n) for n in p.names) for p in run.pairs
             if p.decided and p.kind is VerdictKind.FASTER]
    alike = ["%s and %s" % tuple(cell(n) for n in p.names) for p in run.pairs
             if p.decided and p.kind in (VerdictKind.EQUAL, VerdictKind.NO_DIFFERENCE)]
    still = ["%s / %s (%s)" % (cell(p.names[0]), cell(p.names[1]), verdicts.rounds_needed_text(p.rounds_needed,
                                                                                               run.round_s))
             for p in run.pairs if not p.decided]
    lines = []
    for words, items in (("Pairs decided apart", apart),
                         ("Pairs decided %s" % ("equal" if run.equal_within else "within the noise (±1 % and one "
                                                                            "tick's share of the time)"), alike),
                         ("Pairs still open, with the rounds like these that would decide each at its leaning",
                          still)):
        if items:
            lines += ["%s (%d of %d): %s." % (words, len(items), len(run.pairs), "; ".join(items)), ""]
    return lines


def in_nanoseconds(run):
    """Whether every process of the run has TagTime's run times."""
    return all(p.run_ns for b in run.builds for p in b.processes)


def intro_lines(run):
    seed = run.order_seed
    if in_nanoseconds(run):
        program, widened = ("TagTime process (%d counts, timed in nanoseconds; each build's TagBench ran once to "
                            "check its report)" % RUNS_PER_PROCESS, "")
    else:
        program, widened = ("TagBench process (%d counts)" % RUNS_PER_PROCESS,
                            ", widened by the 0.5 ms of TagBench's whole milliseconds")
    lines = ["Data: %s (%s bytes). %s rounds; in each round every build ran one %s, in an order shuffled per "
             "round%s. Min and avg are the medians of each process's min and average time over the rounds the "
             "build's verdict rests on, in ms, with their range. The ratio is the median over those rounds of "
             "the build's min time divided by the baseline's (**%s**) in the same round, with its interval "
             "(anytime-valid%s; where the interval, which holds at every round, no longer holds the median, its "
             "nearer end): the run's verdicts, ranks and pairs hold together at 95 %%, at whatever round the "
             "rounds stopped (simultaneous intervals: each at its pair's share of the 5 %%). The tests bet on "
             "the sign of each round's ratio, so they hold for the median whatever the shape of the noise, "
             "as long as the rounds are independent: a pair whose rounds stay slow or fast together (lag-1 "
             "correlation of their ranks) is not decided. \"faster\" or \"slower\" when the interval "
             "excludes 1."
             % (cell(run.data), format(run.data_bytes, ","), run.rounds, program,
                " (seed %s)" % seed if seed is not None else "", cell(run.baseline), widened), ""]
    if run.equal_within:
        lines += ["A pair whose whole interval lies within 1/(1 + %g %%) and 1 + %g %% is equal (--equal-within)."
                  % (100 * run.equal_within, 100 * run.equal_within), ""]
    if run.budget_s is not None:
        lines += [budget_sentence(run), ""]
    lines += ["Contended processes (they shared the processors with other work; a pair is judged only on its "
              "rounds without one, and stays open while those are too few): %s. "
              "Load average (1 min) %s before the runs, %s after."
              % (contended_count_text(run), number(run.load_before, "%.2f"), number(run.load_after, "%.2f")), ""]
    return lines


def budget_sentence(run):
    """How the rounds were added, or that the minimum took longer than the
    budget, and how long."""
    budget = "%s s" % format(run.budget_s, "g")
    took = run.rounds_time_s
    if took is not None and run.min_rounds and took > run.budget_s and run.rounds <= run.min_rounds:
        return "The minimum of %d rounds went past the budget of %s: the %d rounds took %d s, and no round was " \
               "added." % (run.min_rounds, budget, run.rounds, round(took))
    return "Rounds were added after the first %s until every verdict was decided or the budget of %s ended." % (
        run.min_rounds, budget)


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
        lines += ["**An A/A pair is decided apart: this run's noise is larger than its intervals allow for, its "
                  "verdicts are not to be trusted.**", ""]
    return lines


def open_lines(run):
    if run.open_verdicts:
        needed = verdicts.rounds_needed_of_open(run.builds, run.baseline, run.equal_within, run.pairs)
        return ["Verdicts still open when the rounds ended: %s." % ", ".join(
            "%s (%s)" % (cell(n), verdicts.rounds_needed_text(needed.get(n), run.round_s))
            for n in run.open_verdicts), ""]
    judged = [b for b in run.builds if b.verdict and b.verdict.kind and b.verdict.kind.judged]
    wrong = [b.name for b in run.builds if b.timed() and b.current_status is BuildStatus.COUNT_MISMATCH]
    baseline = run.build_named(run.baseline)
    if baseline is not None and baseline.current_status is BuildStatus.COUNT_MISMATCH:
        return []  # the note on the baseline says why there is no verdict
    if wrong:
        return ["Every verdict of a build that counts right is decided; %s counted wrong: no verdict, no ratio, "
                "no rank." % ", ".join(cell(n) for n in wrong), ""]
    if judged:
        return ["Every verdict is decided: its interval excludes 1 or lies within ±1 %% "
                "(plus one millisecond's share of the baseline's time)%s." % unjudged_words(run), ""]
    return []


def unjudged_words(run):
    """What the decisions rest on when processes were too short to judge."""
    total, unjudged = sum(len(b.processes) for b in run.builds), run.unjudged_processes()
    if not unjudged:
        return ""
    return (", on rounds of which %d of %d processes were too short to tell whether they were contended "
            "(shorter than %g s): every round was used as it came" % (unjudged, total, executor.SHORTEST_JUDGED_S))


HEADER = ["| rank | build | counter | compiler | flags | target | runner | min ms | avg ms | GB/s | ratio (95 % simultaneous CI) "
          "| verdict | contended | branchless | binary | status |",
          "|---|---|---|---|---|---|---|---:|---:|---:|---:|---|---:|---|---:|---|"]


def counter_cell(b):
    c = b.counter
    if c is None:
        return ""
    return c.file + (" (Autor %s, verze %s)" % (c.author, c.version) if c.author is not None else "")


def build_row(b, data_bytes, builds):
    processes = verdict_processes(b, builds)
    rate = stats.gbps(data_bytes, median_min_ms(b, builds))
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
    lines += HEADER + [build_row(b, run.data_bytes, run.builds) for b in table_order(run.builds)]
    return lines


# ---- the cost section --------------------------------------------------------------

def cost_only(run):
    return run.cost_setting is not None and not run.round_orders


def percent_text(fraction):
    return "%.3g %%" % (100 * fraction)


def cost_intro_lines(run):
    s = run.cost_setting
    records = ", %s records" % format(s.records, ",") if s.records else ""
    lines = ["Cost: each native build's TagBench ran under Cachegrind (%s, `%s`) on %s (%s bytes%s), and once on "
             "a file of %s bytes of records; the second run's counts (the start-up, the load, the report, its "
             "own small counts) are subtracted from the first's, and the rest is divided by the %d counts: each "
             "figure is the work of one count of the data, summed over both threads (work, not elapsed time, "
             "whatever the machine's load), also per byte and per record of the data. Estimated cycles: %s."
             % (s.valgrind or "valgrind", " ".join(cost.CACHEGRIND), cell(s.data), format(s.data_bytes, ","),
                records, format(s.startup_bytes or 0, ","), RUNS_PER_PROCESS, cost.MODEL_TEXT), ""]
    if s.data_note:
        lines += ["%s." % s.data_note, ""]
    if s.caches:
        lines += ["Caches Cachegrind simulated: %s." % "; ".join(cell(c) for c in s.caches), ""]
    if s.spread is not None:
        lines += ["Repeatability: every build ran twice on the data (its A/A pair; its figures are the mean of "
                  "the two) and the spread is how far apart its two estimated cycles were: at most %s (%s). Two "
                  "builds are equal where their estimated cycles are at most %d times the wider of their two "
                  "spreads apart, and never less than %s (the widest tolerance of this run: %s). Rank by cost: "
                  "from 1 plus the number of builds cheaper beyond that to the number of measured builds minus "
                  "those dearer beyond it." % (percent_text(s.spread), cell(s.spread_build), cost.SPREAD_FACTOR,
                                               percent_text(cost.LEAST_TOLERANCE), percent_text(s.tolerance)),
                  ""]
    if s.features is not None:
        missing = ("; this CPU has %s, which it does not offer: a counter that chooses its code by the CPU (as "
                   "simd does) is measured on another path than it is timed on" % ", ".join(s.features_missing)
                   if s.features_missing else "")
        lines += ["Cachegrind's CPU offered %s (of %s)%s." % (", ".join(s.features) or "none",
                                                               ", ".join(cost.FEATURES), missing), ""]
    else:
        lines += ["Cachegrind's CPU: %s (not probed)." % cost.KNOWN_LIMIT, ""]
    return lines


def disagreement_lines(run):
    s = run.cost_setting
    if cost_only(run) or not run.pairs:
        return []
    if not s.disagreements:
        return ["The cost order and the timed ranks do not disagree on any pair that both decided.", ""]
    return ["The cost order and the timed ranks disagree (%d pairs): %s." % (
        len(s.disagreements), "; ".join("%s is cheaper, %s was timed faster" % (cell(a), cell(b))
                                        for a, b in s.disagreements)), ""]


COST_FIGURES = [("instructions", "instructions"), ("reads", "data reads"), ("writes", "data writes"),
                ("l1_misses", "L1 misses"), ("ll_misses", "LL misses"), ("mispredictions", "mispredicted")]
COST_HEADER = ["| cost rank | build | counter | compiler | flags | est. cycles per count | est. cycles per byte / "
               "record | " + " | ".join("%s per byte / record" % words for _, words in COST_FIGURES)
               + " | A/A spread | cost |",
               "|---|---|---|---|---|---:|---:|" + "---:|" * len(COST_FIGURES) + "---:|---|"]


def figure_text(value):
    return "%.4g" % value


def cost_row(b, setting, with_status):
    c = b.cost
    rate = []
    if c is not None:
        byte, record = setting.data_bytes, setting.records
        for figure in ["estimated_cycles"] + [f for f, _ in COST_FIGURES]:
            value = getattr(c, figure)
            rate.append(figure_text(value / byte) + (" / " + figure_text(value / record) if record else ""))
    else:
        rate = [""] * (1 + len(COST_FIGURES))
    said = b.cost_reason or ("measured" if c is not None else "")
    if with_status:
        said = status_cell(b) + ("; " + b.cost_reason if b.cost_reason and b.cost_reason != b.reason else "")
    cells = [b.cost_rank.text if b.cost_rank else "", b.name, counter_cell(b), b.compiler_text or "",
             "`%s`" % b.flags if b.flags else "", format(round(c.estimated_cycles), ",") if c else ""] + rate
    spread_text = percent_text(c.spread) if c is not None and c.spread is not None else ""
    return "| " + " | ".join(cell(x) for x in cells + [spread_text, said]) + " |"


def cost_lines(run):
    lines = cost_intro_lines(run) + disagreement_lines(run)
    return lines + COST_HEADER + [cost_row(b, run.cost_setting, cost_only(run))
                                  for b in cost.cost_order(run.builds)]


def cost_table_lines(run):
    """table.md of a run that measured the cost alone."""
    lines = ["# Cost of each build under Cachegrind, %s, %s%s" % (run.cpu, run.date,
                                                                  PARTIAL if run.interrupted else ""), ""]
    lines += ["Nothing was timed (--cost without --budget or --processes). Load average (1 min) %s when the "
              "measuring began, %s after." % (number(run.load_before, "%.2f"), number(run.load_after, "%.2f")), ""]
    for note in run.notes or []:
        lines += ["**%s**" % note, ""]
    return lines + cost_lines(run)


def text(run):
    if cost_only(run):
        return "\n".join(cost_table_lines(run)) + "\n"
    lines = table_lines(run)
    if run.cost_setting is not None:
        lines += ["", "## Cost under Cachegrind", ""] + cost_lines(run)
    return "\n".join(lines) + "\n"
