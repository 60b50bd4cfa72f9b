"""Two compilers runs compared (two machines, two dates, before and after a
change): for every build present in both by its full name (counter,
compiler, flags; a run from before counters is the default counter's), its
ratio of ratios with a 95 % interval and a verdict: in each run its min
time over the baseline's round by round, NEW's median of those over OLD's,
so that what slows a whole run alike (its machine, its load) cancels out.
The baseline's own NEW over OLD tells how far the runs differ as a whole;
its twin ("... #2") is judged like any build, the calibration. Runs that
share no baseline give no verdict, and say why. Builds in one run only, or
not ok in one (a build that counted wrong has no verdict), are listed with
why. Where both runs measured costs (--cost), each build's estimated cycles
and figures per count, NEW's over OLD's, beside the wider of the build's
A/A spreads in the two runs (the tolerance they make, as within a run): a
cost needs no interval. Writes table.md, results.json and compare.png.

Does not cover: Google Benchmark JSON of the throughput suite (Google
Benchmark's own compare tool does that, see doc/throughput.md), pairing of
rounds across runs (there is none: the runs are independent samples), a
difference of the machines that slows some builds more than others (the
twin's verdict shows how far the ratios are to be trusted).
"""
import argparse
import dataclasses
import datetime
import os
import statistics
import sys
from typing import Dict, List, Optional, Tuple

from benchkit import common, cost, folder, markdown, plots, results_json, stats, verdicts
from benchkit.common import ROOT, Interrupted, Stop
from benchkit.records import Build, BuildStatus, Run, Verdict, VerdictKind

FILES = ("table.md", "results.json", "compare.png")


STATUSES = """\
exit status: 0 the report is written; 1 the report could not be written; 2 a
usage error or an input that cannot be read or compared (nothing is
written); 130, 143, 129 stopped by SIGINT, SIGTERM, SIGHUP."""


def make_parser():
    parser = common.Parser(prog="compare.py", description=__doc__.split("\n\n")[0], epilog=STATUSES,
                           formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("old", metavar="OLD", help="a compilers run: its folder or its results.json")
    parser.add_argument("new", metavar="NEW", help="the run compared with OLD")
    parser.add_argument("--out", metavar="DIR",
                        help="report folder (default bench/results/compare-<date>-<time>/, never an existing one)")
    parser.add_argument("--different-data", action="store_true",
                        help="compare runs on different data (size or counts) all the same")
    return parser


def parse_args(argv):
    return make_parser().parse_args(argv)


# ---- reading a run -----------------------------------------------------------------

@dataclasses.dataclass
class Side:
    """One of the two runs: the file it was read from, the run, and its
    builds by name."""
    source: str
    run: Run
    builds: Dict[str, Build]


def load_run(path):
    """The Side of a run's folder or results.json; Stop(2) for a path that
    cannot be read or does not hold a compilers results file. The reader of
    results_json learns the format from the file's schema version."""
    source = os.path.join(path, "results.json") if os.path.isdir(path) else path
    if os.path.exists(source) and not os.path.isfile(source):
        # A FIFO or a device would block the open or never end.
        raise Stop(2, "%s is not a compilers results file (not a regular file)" % source)
    try:
        run = results_json.read(source)
    except OSError as error:
        raise Stop(2, "cannot read %s: %s" % (source, error.strerror or error))
    except results_json.SchemaError as error:
        hint = (" (compare it with /usr/share/benchmark/compare.py, see doc/throughput.md)"
                if str(error) == "Google Benchmark JSON" else "")
        raise Stop(2, "%s is not a compilers results file (%s)%s" % (source, error, hint))
    builds = {}
    for b in run.builds:
        if b.name in builds:
            raise Stop(2, "%s has two builds named '%s': its builds cannot be told apart" % (source, b.name))
        builds[b.name] = b
    return Side(source, run, builds)


def times(build):
    """The min times of the build's processes that were not contended, or of
    all of them when every one was, as in the run's own verdicts (in
    nanoseconds where TagTime timed them)."""
    return [p.min_time_ms for p in build.kept_processes()]


def comparable(build):
    """Present, ok (timed, its counts right) and with processes."""
    return build is not None and build.status is BuildStatus.OK and bool(build.processes)


def median(build):
    return statistics.median(times(build)) if comparable(build) else None


def describe_run(side):
    run = side.run
    return {"source": common.shown_path(os.path.abspath(side.source)), "schema": run.schema, "date": run.date,
            "time": run.time, "cpu": run.cpu, "data": run.data, "data_bytes": run.data_bytes, "commit": run.commit}


def data_differs(old, new):
    a, b = old.run, new.run
    return a.data_bytes != b.data_bytes or a.reference_counts != b.reference_counts


def data_difference(old, new):
    """What differs between the two runs' data, in words."""
    a, b = old.run, new.run
    if a.data_bytes != b.data_bytes:
        return "%s and %s bytes" % (format(a.data_bytes, ","), format(b.data_bytes, ","))
    return "the same size, %s bytes, with other counts" % format(a.data_bytes, ",")


def has_contention_data(side):
    """Whether the run judged its processes' contention (the oldest files
    hold only times)."""
    return any(p.contended is not None for b in side.run.builds for p in b.processes)


# ---- comparing ----------------------------------------------------------------------

@dataclasses.dataclass
class Baseline:
    """The build both runs judged the others against, or why they share
    none (a build's ratio across runs is judged relative to it)."""
    name: Optional[str]
    old: Optional[Build] = None
    new: Optional[Build] = None
    why_none: Optional[str] = None

    @property
    def shared(self):
        return self.why_none is None

    def time_ratio(self):
        """NEW's median min time over OLD's: how far the runs differ as a
        whole."""
        return stats.ratio(median(self.new), median(self.old))

    def twin_name(self, old, new):
        """The second build of the baseline's counter, compiler and flags,
        when both runs have it; None otherwise."""
        name = self.name + " #2"
        return name if all(comparable(side.builds.get(name)) for side in (old, new)) else None


def shared_baseline(old, new):
    """The Baseline of the two runs: the one both name, comparable in both."""
    names = old.run.baseline, new.run.baseline
    missing = [label for label, name in zip(("OLD", "NEW"), names) if not name]
    if missing:
        return Baseline(None, why_none="%s no baseline" % ("OLD and NEW record" if len(missing) == 2 else
                                                            missing[0] + " records"))
    if names[0] != names[1]:
        return Baseline(None, why_none="OLD's baseline is %s, NEW's is %s" % names)
    name = names[0]
    builds = old.builds.get(name), new.builds.get(name)
    unusable = ["%s in %s" % (why_not(build) if build else "missing", label)
                for label, build in zip(("OLD", "NEW"), builds) if not comparable(build)]
    if unusable:
        return Baseline(name, *builds, why_none="the baseline %s cannot be used: %s" % (name, "; ".join(unusable)))
    return Baseline(name, *builds)


def rounds_with(build, baseline):
    """The (build_ms, baseline_ms) of the rounds the build is judged on
    against the baseline, those without a contended process (as in a run's
    own verdicts), and whether every round it shares with it had one."""
    used, contended = verdicts.round_pairs(build, baseline)
    return used, bool(contended) and not used


@dataclasses.dataclass
class Row:
    """One build name of either run: the build in each (None where it is
    missing), why it was not compared, or its verdict across the runs
    relative to the baseline (the baseline's own says "baseline"), with the
    rounds of each run it rests on."""
    name: str
    old: Optional[Build]
    new: Optional[Build]
    status: str  # "compared", "baseline", or why not
    verdict: Optional[Verdict] = None
    old_rounds: List[Tuple[float, float]] = dataclasses.field(default_factory=list)
    new_rounds: List[Tuple[float, float]] = dataclasses.field(default_factory=list)
    contended_in: List[str] = dataclasses.field(default_factory=list)  # the runs it is judged on contended rounds

    @property
    def compared(self):
        return self.verdict is not None

    @property
    def judged(self):
        """Compared, and not the baseline itself."""
        return self.compared and self.verdict.kind is not VerdictKind.BASELINE

    def processes(self, build):
        return len(times(build)) if build else 0

    def baseline_ratio(self, label):
        """The median of the build's round ratios to the baseline in OLD or
        NEW; None without rounds."""
        rounds = self.old_rounds if label == "OLD" else self.new_rounds
        return statistics.median(stats.ratio(a, b) for a, b in rounds) if rounds else None


def compare_builds(old, new, baseline):
    """A Row per build name: NEW's first, then those only in OLD."""
    names = list(new.builds) + [name for name in old.builds if name not in new.builds]
    rows = []
    for name in names:
        a, b = old.builds.get(name), new.builds.get(name)
        if a is None or b is None:
            rows.append(Row(name, a, b, "only in %s" % ("NEW" if a is None else "OLD")))
        elif not (comparable(a) and comparable(b)):
            why = "; ".join("%s in %s" % (why_not(build), label)
                            for label, build in (("OLD", a), ("NEW", b)) if not comparable(build))
            rows.append(Row(name, a, b, why))
        elif not baseline.shared:
            rows.append(Row(name, a, b, "no verdict: no baseline shared by the runs"))
        elif name == baseline.name:
            rows.append(Row(name, a, b, "baseline", Verdict(1.0, None, VerdictKind.BASELINE, True, "baseline")))
        else:
            rows.append(judged_row(name, a, b, baseline))
    return rows


def judged_row(name, a, b, baseline):
    """The Row of a build comparable in both runs, against the baseline."""
    old_rounds, old_contended = rounds_with(a, baseline.old)
    new_rounds, new_contended = rounds_with(b, baseline.new)
    verdict = stats.ratio_of_ratios_verdict(old_rounds, new_rounds,
                                            old_tick_ms=verdicts.pair_tick(a, baseline.old),
                                            new_tick_ms=verdicts.pair_tick(b, baseline.new))
    contended_in = [label for label, used in (("OLD", old_contended), ("NEW", new_contended)) if used]
    return Row(name, a, b, "compared", verdict, old_rounds, new_rounds, contended_in)


def why_not(build):
    """Why a build of the run has no verdict."""
    if build.status is BuildStatus.COUNT_MISMATCH:
        return "counts differ"
    if build.status is BuildStatus.NOT_TIMED:
        return "not timed"
    if not build.status.timed:
        return "not timed (%s)" % build.status.value
    if build.status is not BuildStatus.OK:
        return "not ok (%s)" % build.status.value
    return "no processes"


def row_entry(row):
    """The row as compare's results.json holds it: ratio, ci and verdict are
    those across the runs relative to the baseline; time_ratio is NEW's
    median min time over OLD's."""
    old_median, new_median = median(row.old), median(row.new)
    entry = {"name": row.name, "old_status": row.old and row.old.status.value,
             "new_status": row.new and row.new.status.value, "old_processes": row.processes(row.old),
             "new_processes": row.processes(row.new), "old_median_min_ms": old_median,
             "new_median_min_ms": new_median, "status": row.status,
             "time_ratio": stats.ratio(new_median, old_median) if old_median is not None and new_median is not None
             else None}
    if row.compared:
        v = row.verdict
        entry.update(ratio=v.ratio, ci=v.ci, verdict=v.kind.value if v.kind else None, decided=v.decided,
                     verdict_text=v.text)
    if row.judged:
        entry.update(old_rounds=len(row.old_rounds), new_rounds=len(row.new_rounds),
                     old_baseline_ratio=row.baseline_ratio("OLD"), new_baseline_ratio=row.baseline_ratio("NEW"),
                     contended_rounds_in=row.contended_in)
    return entry


def baseline_entry(baseline, old, new):
    """The baseline as compare's results.json holds it."""
    return {"name": baseline.name, "shared": baseline.shared, "why_none": baseline.why_none,
            "time_ratio": baseline.time_ratio() if baseline.shared else None,
            "twin": baseline.twin_name(old, new) if baseline.shared else None}


@dataclasses.dataclass
class CostRow:
    """One build that both runs measured the cost of: NEW's figures over
    OLD's, and what the ratio of estimated cycles says within tolerance."""
    name: str
    old: Build
    new: Build
    tolerance: float

    data_bytes: int = 0

    def ratio(self, figure="estimated_cycles"):
        """NEW's figure over OLD's; None where either is negligible."""
        low, high = getattr(self.old.cost, figure), getattr(self.new.cost, figure)
        if not low or cost.negligible(low, self.data_bytes) or cost.negligible(high, self.data_bytes):
            return None
        return high / low

    @property
    def text(self):
        ratio = self.ratio()
        if ratio is None:
            return "negligible: below one cycle per KiB of data"
        if cost.apart(ratio, 1.0) <= self.tolerance:
            return "the same (within ±%s)" % markdown.percent_text(self.tolerance)
        return "%.1f %% %s" % (abs(ratio - 1) * 100, "cheaper" if ratio < 1 else "dearer")


def compare_costs(old, new):
    """A CostRow per build that has a cost in both runs, in NEW's order;
    its tolerance is the one of its two A/A spreads (cost.pair_tolerance)."""
    settings = [side.run.cost_setting for side in (old, new)]
    if not all(settings):
        return []
    data_bytes = min(s.data_bytes for s in settings)
    return [CostRow(name, old.builds[name], b, cost.pair_tolerance(old.builds[name].cost, b.cost), data_bytes)
            for name, b in new.builds.items()
            if b.cost is not None and name in old.builds and old.builds[name].cost is not None]


def cost_data_differs(old, new):
    a, b = old.run.cost_setting, new.run.cost_setting
    return bool(a and b) and (a.data_bytes != b.data_bytes or a.records != b.records)


def cost_row_entry(row):
    entry = {"name": row.name, "tolerance": row.tolerance, "verdict_text": row.text}
    for figure in results_json.COST_KEYS:
        entry["old_" + figure] = getattr(row.old.cost, figure)
        entry["new_" + figure] = getattr(row.new.cost, figure)
        entry["ratio_" + figure] = row.ratio(figure)
    return entry


def cost_table_lines(old, new, rows):
    """The cost section of the table: empty when either run has no cost."""
    if not rows:
        return []
    cell = markdown.cell
    lines = ["", "## Cost under Cachegrind", "",
             "NEW's estimated cycles and figures per count over OLD's (Cachegrind's counts repeat closely, so a "
             "cost difference needs no interval): the same where the ratio of estimated cycles is within the "
             "build's tolerance of 1, %d times the wider of its A/A spreads in the two runs and at least %s, "
             "as within a run." % (cost.SPREAD_FACTOR, markdown.percent_text(cost.LEAST_TOLERANCE)), ""]
    if cost_data_differs(old, new):
        lines += ["**The two runs measured their costs on different data: the ratios mix the data with the "
                  "builds.**", ""]
    figures = [("estimated_cycles", "est. cycles")] + list(markdown.COST_FIGURES)
    lines += ["| build | OLD est. cycles per count | NEW est. cycles per count | "
              + " | ".join("%s ratio" % words for _, words in figures) + " | cost |",
              "|---|---:|---:|" + "---:|" * len(figures) + "---|"]
    lines[-2:-2] = ["A ratio is \"negligible\" where either figure is below one per KiB of data: within the "
                    "noise of the start-up's subtraction.", ""]
    for row in rows:
        ratios = [row.ratio(figure) for figure, _ in figures]
        cells = [row.name, format(round(row.old.cost.estimated_cycles), ","),
                 format(round(row.new.cost.estimated_cycles), ",")]
        cells += ["%.4f" % r if r is not None else "negligible" for r in ratios] + [row.text]
        lines.append("| " + " | ".join(cell(c) for c in cells) + " |")
    return lines


# ---- the report -----------------------------------------------------------------------

def table_lines(old, new, rows, different, baseline):
    cell = markdown.cell
    lines = ["# Two compilers runs compared", ""]
    for label, side in (("OLD", old), ("NEW", new)):
        info = describe_run(side)
        lines.append("- %s: %s (%s, %s; data %s, %s bytes)" % (
            label, cell(info["source"]), cell(info["date"]), cell(info["cpu"]), cell(info["data"]),
            format(info["data_bytes"], ",")))
    if not any(row.processes(row.old) or row.processes(row.new) for row in rows):
        return lines + ["", "Neither run timed its builds (compilers.py --cost alone): only their costs are "
                            "compared."]
    lines += [""] + baseline_lines(old, new, baseline) + [""]
    unjudged = [label for label, side in (("OLD", old), ("NEW", new)) if not has_contention_data(side)]
    kept = "the rounds in which neither process was contended"
    if unjudged:
        kept += " (%s no contention data: all its rounds)" % ("OLD and NEW have" if len(unjudged) == 2 else
                                                              unjudged[0] + " has")
    lines += ["Ratio: in each run, a build's min time over the baseline's in every round both ran, over " + kept
              + "; across the runs, NEW's median of these round ratios over OLD's, with a 95 % bootstrap interval "
              "(the two runs' rounds are independent samples; for a run timed in TagBench's whole milliseconds, "
              "not TagTime's nanoseconds, each round ratio is widened by their 0.5 ms). \"faster\" or \"slower\" "
              "when the interval excludes 1: the build changed relative to the baseline. What slows a whole run "
              "alike, its machine or its load, cancels out; what slows some builds more than others does not.", ""]
    contended = contended_builds(rows)
    if contended:
        lines += ["Every round of these builds with the baseline had a contended process in the runs named, so "
                  "they have no verdict (a run's own verdicts use no such round): %s." % ", ".join(contended), ""]
    if different:
        lines += ["**The two runs used different data (%s); compared all the same (--different-data): the ratios "
                  "mix the data with the builds.**" % data_difference(old, new), ""]
    lines += ["| build | OLD min ms | NEW min ms | OLD / baseline | NEW / baseline | ratio of ratios (95 % CI) "
              "| verdict | processes OLD / NEW | status |",
              "|---|---:|---:|---:|---:|---:|---|---:|---|"]
    for row in rows:
        judged = row.judged
        cells = [row.name, time_cell(median(row.old)), time_cell(median(row.new)),
                 number_cell(row.baseline_ratio("OLD")), number_cell(row.baseline_ratio("NEW")),
                 ratio_cell(row.verdict) if judged else "", row.verdict.text if row.compared else "",
                 "%d / %d" % (row.processes(row.old), row.processes(row.new)), status_text(row, baseline, old, new)]
        lines.append("| " + " | ".join(cell(c) for c in cells) + " |")
    return lines


def baseline_lines(old, new, baseline):
    """What the table says of the baseline: how far the runs differ as a
    whole, and its twin; or, without a shared one, that nothing is judged."""
    if not baseline.shared:
        return ["**No verdicts: the runs share no baseline (%s).** A build's ratio across runs is judged relative "
                "to a baseline timed in the same rounds of each run; without one, a difference of the machines or "
                "of their loads would pass for a difference of the builds." % baseline.why_none]
    text = ("Baseline: %s. Its median min time in NEW over OLD's is %s (%s and %s ms): how far the two runs differ "
            "as a whole (machine, load, date); not a verdict. Every build is judged relative to it."
            % (baseline.name, markdown.number(baseline.time_ratio()), time_cell(median(baseline.old)),
               time_cell(median(baseline.new))))
    twin = baseline.twin_name(old, new)
    if twin:
        text += (" Its twin %s, the same counter, compiler and flags built again, should show no difference: "
                 "its verdict shows what the ratio of ratios is worth between these runs." % twin)
    untrusted = [label for label, side in (("OLD", old), ("NEW", new)) if side.run.untrusted]
    if untrusted:
        text += (" %s was untrusted by its own A/A pair (decided apart within the run: its noise is larger than "
                 "its intervals), and so are the verdicts here." % " and ".join(untrusted))
    return [text]


def contended_builds(rows):
    """The compared builds judged on contended rounds, each with the runs in
    which they were: "simd g++ -O3 (OLD and NEW)"."""
    return ["%s (%s)" % (row.name, " and ".join(row.contended_in)) for row in rows if row.contended_in]


def time_cell(ms):
    return "%g" % ms if ms is not None else ""


def number_cell(value):
    return markdown.number(value) if value is not None else ""


def ratio_cell(verdict):
    if verdict is None or verdict.ratio is None:
        return ""
    text = markdown.number(verdict.ratio)
    return text + (" (%s–%s)" % tuple(markdown.number(v) for v in verdict.ci) if verdict.ci else "")


def status_text(row, baseline, old, new):
    """The row's status; for a build of one run only, whether it counted
    wrong there (a build of both runs says so in its status); the
    baseline's twin named as such."""
    if row.old is not None and row.new is not None:
        twin = row.judged and row.name == baseline.twin_name(old, new)
        return row.status + ("; the baseline's twin" if twin else "")
    wrong = (row.old or row.new).status is BuildStatus.COUNT_MISMATCH
    return row.status + ("; counts differ" if wrong else "")


def plot_writer(old, new, rows, different, baseline):
    def write(path):
        plot_rows = [plot_row(row, baseline) for row in rows]
        a, b = describe_run(old), describe_run(new)
        title = "NEW against OLD, each build relative to its run's baseline: ratio of median round ratios, " \
                "95 %% CI%s\nOLD %s, %s\nNEW %s, %s" % (" (different data)" if different else "", a["date"],
                                                        a["cpu"], b["date"], b["cpu"])
        empty = "no build was compared" if baseline.shared else "no verdicts: the runs share no baseline"
        plots.forest(path, plot_rows, title, "NEW's ratio to its baseline / OLD's median ratio (below 1: NEW is "
                     "faster relative to the baseline)", empty,
                     points_label="one NEW round's ratio against OLD's median")
    return write


def plot_row(row, baseline):
    """compare.png's row of a build: its points are NEW's round ratios over
    OLD's median one."""
    counts = "%d / %d processes" % (row.processes(row.old), row.processes(row.new))
    if not row.compared:
        return {"label": row.name, "kind": "untimed", "note": row.status}
    if not row.judged:
        return {"label": "%s (%s)" % (row.name, counts), "kind": "baseline", "ratio": 1.0,
                "note": "baseline (min time NEW / OLD %s)" % markdown.number(baseline.time_ratio())}
    old_ratio = row.baseline_ratio("OLD")
    points = [stats.ratio(x, y) / old_ratio for x, y in row.new_rounds] if old_ratio else []
    return {"label": "%s (%s)" % (row.name, counts), "kind": "build", "ratio": row.verdict.ratio,
            "ci": row.verdict.ci, "rounds": points, "note": plots.short_verdict(row.verdict.text)}


def default_out():
    """The default folder's name; the report claims it or the next free one
    (folder.claim)."""
    now = datetime.datetime.now()
    return os.path.join(ROOT, "bench", "results", "compare-%s" % now.strftime("%Y-%m-%d-%H%M%S"))


def main(argv):
    args = parse_args(argv)
    old, new = load_run(args.old), load_run(args.new)
    different = data_differs(old, new)
    if different and not args.different_data:
        raise Stop(2, "OLD and NEW ran on different data (%s); --different-data compares them all the same"
                   % data_difference(old, new))
    if not set(old.builds) & set(new.builds):
        raise Stop(2, "OLD and NEW have no build in common (builds are matched by their full name: counter, "
                      "compiler and flags)")
    baseline = shared_baseline(old, new)
    rows = compare_builds(old, new, baseline)
    cost_rows = compare_costs(old, new)
    if not any(comparable(row.old) and comparable(row.new) for row in rows) and not cost_rows:
        raise Stop(2, "no build was timed in both runs with its counts right, nor had its cost measured in both")
    out = os.path.abspath(args.out) if args.out else default_out()
    common.check_report_folder(out, args.out is not None)
    document = {"old": describe_run(old), "new": describe_run(new), "different_data": different,
                "baseline": baseline_entry(baseline, old, new),
                "builds": [row_entry(row) for row in rows], "costs": [cost_row_entry(row) for row in cost_rows]}
    text = "\n".join(table_lines(old, new, rows, different, baseline) + cost_table_lines(old, new, cost_rows)) + "\n"
    out = folder.write_files(out, {"table.md": folder.text_writer(text),
                                   "results.json": folder.text_writer(results_json.json_text(document)),
                                   "compare.png": plot_writer(old, new, rows, different, baseline)}, args.out is None)
    for line in summary_lines(rows, cost_rows, baseline, out):
        print(line, file=sys.stderr)
    return 0


def summary_lines(rows, cost_rows, baseline, out):
    """What compare.py prints when the report is written."""
    timed = any(row.processes(row.old) and row.processes(row.new) for row in rows)
    lines = []
    if timed and baseline.shared:
        lines.append("baseline %s: NEW's median min time over OLD's %s (the runs' difference as a whole)"
                     % (baseline.name, markdown.number(baseline.time_ratio())))
    elif timed:
        lines.append("no verdicts: the runs share no baseline (%s)" % baseline.why_none)
    judged = [row for row in rows if row.judged]
    lines += ["%s: %s" % (row.name, row.verdict.text) for row in judged]
    lines += ["%s: cost %s" % (row.name, row.text) for row in cost_rows]
    costs = " and the costs of %d" % len(cost_rows) if cost_rows else ""
    against = " against the baseline" if judged else ""
    builds = "1 build" if len(judged) == 1 else "%d builds" % len(judged)
    return lines + ["compared %s%s%s; report in %s" % (builds, against, costs, out)]


_signals = []


def on_signal(number, frame):
    """The first signal stops the script; later ones (while it removes what
    it had written) change nothing, its status included."""
    if _signals:
        return
    _signals.append(number)
    raise Interrupted(number)


def entry(argv):
    """main() with the exit statuses: 0 written, 1 the report could not be
    written, 2 bad input (nothing written), 130/143/129 on a signal."""
    return common.entry("compare.py", main, argv, on_signal, "interrupted ({signal})")
