"""Two compilers runs compared (two machines, two dates, before and after a
change): for every build present in both by its full name (counter,
compiler, flags; a run from before counters is the default counter's), NEW's median min time over
OLD's with a 95 % interval and a verdict; builds in one run only, or not ok
in one (a build that counted wrong has no verdict), are listed with why.
Where both runs measured costs (--cost), each build's estimated cycles
and figures per count, NEW's over OLD's, beside the wider of the
build's A/A spreads in the two runs (the tolerance they make, as within a
run): a cost needs no interval.
Writes table.md, results.json and compare.png.

Does not cover: Google Benchmark JSON of the throughput suite (Google
Benchmark's own compare tool does that, see doc/throughput.md), pairing of
processes across runs (there is none: the runs are independent samples).
"""
import argparse
import dataclasses
import datetime
import os
import statistics
import sys
from typing import Dict, Optional

from benchkit import common, cost, folder, markdown, plots, results_json, stats
from benchkit.common import ROOT, Interrupted, Stop
from benchkit.records import Build, BuildStatus, Run, Verdict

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


def all_contended(build):
    """Whether the build is judged on contended processes: every one was."""
    return bool(build.processes) and all(p.contended for p in build.processes)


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
class Row:
    """One build name of either run: the build in each (None where it is
    missing), why it was not compared, or NEW's verdict against OLD."""
    name: str
    old: Optional[Build]
    new: Optional[Build]
    status: str  # "compared", or why not
    verdict: Optional[Verdict] = None

    @property
    def compared(self):
        return self.verdict is not None

    def processes(self, build):
        return len(times(build)) if build else 0


def compare_builds(old, new):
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
        else:
            verdict = stats.unpaired_verdict(times(a), times(b), old_tick_ms=a.tick_ms(), new_tick_ms=b.tick_ms())
            rows.append(Row(name, a, b, "compared", verdict))
    return rows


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
    """The row as compare's results.json holds it."""
    entry = {"name": row.name, "old_status": row.old and row.old.status.value,
             "new_status": row.new and row.new.status.value, "old_processes": row.processes(row.old),
             "new_processes": row.processes(row.new), "old_median_min_ms": median(row.old),
             "new_median_min_ms": median(row.new), "status": row.status}
    if row.compared:
        v = row.verdict
        entry.update(ratio=v.ratio, ci=v.ci, verdict=v.kind.value if v.kind else None, decided=v.decided,
                     verdict_text=v.text)
    return entry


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

def table_lines(old, new, rows, different):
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
    unjudged = [label for label, side in (("OLD", old), ("NEW", new)) if not has_contention_data(side)]
    kept = "each run's processes that were not contended, or all of a build's when every one was"
    if unjudged:
        kept += " (%s has no contention data: all its processes)" % " and ".join(unjudged)
    lines += ["", "Ratio: NEW's median min time over OLD's, over " + kept + ", "
              "with a 95 % bootstrap interval (the two runs are independent samples; for a run timed in "
              "TagBench's whole milliseconds, not TagTime's nanoseconds, the interval is widened by their 0.5 "
              "ms). \"faster\" or \"slower\" when the interval excludes 1. A difference in the machines' load "
              "between the runs shows as a difference.", ""]
    contended = contended_builds(rows)
    if contended:
        lines += ["Every process of these builds was contended in the runs named, so they are judged on all of "
                  "them (as in a run's own verdicts): %s." % ", ".join(contended), ""]
    if different:
        lines += ["**The two runs used different data (%s); compared all the same (--different-data): the ratios "
                  "mix the data with the builds.**" % data_difference(old, new), ""]
    lines += ["| build | OLD min ms | NEW min ms | ratio (95 % CI) | verdict | processes OLD / NEW | status |",
              "|---|---:|---:|---:|---|---:|---|"]
    for row in rows:
        cells = [row.name, time_cell(median(row.old)), time_cell(median(row.new)), ratio_cell(row.verdict),
                 row.verdict.text if row.compared else "",
                 "%d / %d" % (row.processes(row.old), row.processes(row.new)), status_text(row)]
        lines.append("| " + " | ".join(cell(c) for c in cells) + " |")
    return lines


def contended_builds(rows):
    """The compared builds judged on contended processes, each with the runs
    in which they were: "simd g++ -O3 (OLD and NEW)"."""
    found = []
    for row in (row for row in rows if row.compared):
        labels = [label for label, build in (("OLD", row.old), ("NEW", row.new)) if all_contended(build)]
        if labels:
            found.append("%s (%s)" % (row.name, " and ".join(labels)))
    return found


def time_cell(ms):
    return "%g" % ms if ms is not None else ""


def ratio_cell(verdict):
    if verdict is None or verdict.ratio is None:
        return ""
    text = markdown.number(verdict.ratio)
    return text + (" (%s–%s)" % tuple(markdown.number(v) for v in verdict.ci) if verdict.ci else "")


def status_text(row):
    """The row's status; for a build of one run only, whether it counted
    wrong there (a build of both runs says so in its status)."""
    if row.old is not None and row.new is not None:
        return row.status
    wrong = (row.old or row.new).status is BuildStatus.COUNT_MISMATCH
    return row.status + ("; counts differ" if wrong else "")


def plot_writer(old, new, rows, different):
    def write(path):
        plot_rows = []
        for row in rows:
            if not row.compared:
                plot_rows.append({"label": row.name, "kind": "untimed", "note": row.status})
                continue
            old_median = median(row.old)
            points = [t / old_median for t in times(row.new)] if old_median else []
            plot_rows.append({"label": "%s (%d / %d processes)" % (row.name, row.processes(row.old),
                                                                   row.processes(row.new)),
                              "kind": "build", "ratio": row.verdict.ratio, "ci": row.verdict.ci, "rounds": points,
                              "note": plots.short_verdict(row.verdict.text)})
        a, b = describe_run(old), describe_run(new)
        title = "NEW against OLD: median min time ratio, 95 %% CI%s\nOLD %s, %s\nNEW %s, %s" % (
            " (different data)" if different else "", a["date"], a["cpu"], b["date"], b["cpu"])
        plots.forest(path, plot_rows, title, "NEW's min time / OLD's median min time (below 1: NEW is faster)",
                     "no build was timed in both runs", points_label="one NEW process against OLD's median")
    return write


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
    rows = compare_builds(old, new)
    cost_rows = compare_costs(old, new)
    if not any(row.compared for row in rows) and not cost_rows:
        raise Stop(2, "no build was timed in both runs with its counts right, nor had its cost measured in both")
    out = os.path.abspath(args.out) if args.out else default_out()
    common.check_report_folder(out, args.out is not None)
    document = {"old": describe_run(old), "new": describe_run(new), "different_data": different,
                "builds": [row_entry(row) for row in rows], "costs": [cost_row_entry(row) for row in cost_rows]}
    text = "\n".join(table_lines(old, new, rows, different) + cost_table_lines(old, new, cost_rows)) + "\n"
    out = folder.write_files(out, {"table.md": folder.text_writer(text),
                                   "results.json": folder.text_writer(results_json.json_text(document)),
                                   "compare.png": plot_writer(old, new, rows, different)}, args.out is None)
    compared = [row for row in rows if row.compared]
    for row in compared:
        print("%s: %s" % (row.name, row.verdict.text), file=sys.stderr)
    for row in cost_rows:
        print("%s: cost %s" % (row.name, row.text), file=sys.stderr)
    costs = " and the costs of %d" % len(cost_rows) if cost_rows else ""
    print("compared %d builds%s; report in %s" % (len(compared), costs, out), file=sys.stderr)
    return 0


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
