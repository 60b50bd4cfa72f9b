"""Two compilers runs compared (two machines, two dates, before and after a
change): for every build present in both by its full name (counter,
compiler, flags; a run from before counters is the default counter's), NEW's median min time over
OLD's with a 95 % interval and a verdict; builds in one run only are listed.
Writes table.md, results.json and compare.png.

Does not cover: Google Benchmark JSON of the throughput suite (Google
Benchmark's own compare tool does that, see doc/throughput.md), pairing of
processes across runs (there is none: the runs are independent samples).
"""
import argparse
import datetime
import os
import signal
import statistics
import sys

from benchkit import common, folder, markdown, plots, results_json, stats
from benchkit.common import ROOT, Interrupted, Stop
from benchkit.records import BuildStatus

FILES = ("table.md", "results.json", "compare.png")


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise Stop(2, message)


def parse_args(argv):
    parser = Parser(prog="compare.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("old", metavar="OLD", help="a compilers run: its folder or its results.json")
    parser.add_argument("new", metavar="NEW", help="the run compared with OLD")
    parser.add_argument("--out", metavar="DIR",
                        help="report folder (default bench/results/compare-<date>-<time>/, never an existing one)")
    parser.add_argument("--different-data", action="store_true",
                        help="compare runs on different data (size or counts) all the same")
    return parser.parse_args(argv)


# ---- reading a run -----------------------------------------------------------------

def load_run(path):
    """{"source", "run": the Run, "builds": {name: {"status", "tick_ms",
    "times"}}}, the times being the min times of the processes that were not
    contended (in nanoseconds where TagTime timed them), tick_ms their
    resolution;
    Stop(2) for a path that cannot be read or does not hold a compilers
    results file. The reader of results_json learns the format from the
    file's schema version."""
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
        builds[b.name] = {"status": b.status.value, "tick_ms": b.tick_ms(),
                          "times": [p.min_time_ms for p in b.processes if not p.contended]}
    return {"source": source, "run": run, "builds": builds}


def describe_run(loaded):
    run = loaded["run"]
    return {"source": common.shown_path(os.path.abspath(loaded["source"])), "schema": run.schema, "date": run.date,
            "time": run.time, "cpu": run.cpu, "data": run.data, "data_bytes": run.data_bytes, "commit": run.commit}


def data_differs(old, new):
    a, b = old["run"], new["run"]
    return a.data_bytes != b.data_bytes or a.reference_counts != b.reference_counts


def data_difference(old, new):
    """What differs between the two runs' data, in words."""
    a, b = old["run"], new["run"]
    if a.data_bytes != b.data_bytes:
        return "%s and %s bytes" % (format(a.data_bytes, ","), format(b.data_bytes, ","))
    return "the same size, %s bytes, with other counts" % format(a.data_bytes, ",")


def has_contention_data(loaded):
    """Whether the run judged its processes' contention (the oldest files
    hold only times)."""
    return any(p.contended is not None for b in loaded["run"].builds for p in b.processes)


# ---- comparing ----------------------------------------------------------------------

def timed(entry):
    return entry is not None and BuildStatus(entry["status"]).timed and bool(entry["times"])


def compare_builds(old, new):
    names = list(new["builds"]) + [name for name in old["builds"] if name not in new["builds"]]
    rows = []
    for name in names:
        a, b = old["builds"].get(name), new["builds"].get(name)
        row = {"name": name, "old_status": a and a["status"], "new_status": b and b["status"],
               "old_processes": len(a["times"]) if a else 0, "new_processes": len(b["times"]) if b else 0,
               "old_median_min_ms": median(a), "new_median_min_ms": median(b)}
        if a is None or b is None:
            row["status"] = "only in %s" % ("NEW" if a is None else "OLD")
        elif not (timed(a) and timed(b)):
            row["status"] = "; ".join("%s in %s" % (why_not(entry), side)
                                      for side, entry in (("OLD", a), ("NEW", b)) if not timed(entry))
        else:
            result = stats.unpaired_verdict(a["times"], b["times"], old_tick_ms=tick(a), new_tick_ms=tick(b))
            row.update(status="compared", ratio=result.ratio, ci=result.ci, verdict=result.kind,
                       decided=result.decided, verdict_text=result.text)
        rows.append(row)
    return rows


def tick(entry):
    return entry.get("tick_ms", stats.MILLISECOND_TICK_MS)


def why_not(entry):
    if BuildStatus(entry["status"]).timed:
        return "every process contended"
    return "not timed (%s)" % entry["status"]


def median(entry):
    return statistics.median(entry["times"]) if timed(entry) else None


# ---- the report -----------------------------------------------------------------------

def table_lines(old, new, rows, different):
    cell = markdown.cell
    lines = ["# Two compilers runs compared", ""]
    for label, run in (("OLD", old), ("NEW", new)):
        info = describe_run(run)
        lines.append("- %s: %s (%s, %s; data %s, %s bytes)" % (
            label, cell(info["source"]), cell(info["date"]), cell(info["cpu"]), cell(info["data"]),
            format(info["data_bytes"], ",")))
    unjudged = [label for label, run in (("OLD", old), ("NEW", new)) if not has_contention_data(run)]
    kept = "each run's processes that were not contended"
    if unjudged:
        kept += " (%s has no contention data: all its processes)" % " and ".join(unjudged)
    lines += ["", "Ratio: NEW's median min time over OLD's, over " + kept + ", "
              "with a 95 % bootstrap interval (the two runs are independent samples; for a run timed in "
              "TagBench's whole milliseconds, not TagTime's nanoseconds, the interval is widened by their 0.5 "
              "ms). \"faster\" or \"slower\" when the interval excludes 1. A difference in the machines' load "
              "between the runs shows as a difference.", ""]
    if different:
        lines += ["**The two runs used different data (%s); compared all the same (--different-data): the ratios "
                  "mix the data with the builds.**" % data_difference(old, new), ""]
    lines += ["| build | OLD min ms | NEW min ms | ratio (95 % CI) | verdict | processes OLD / NEW | status |",
              "|---|---:|---:|---:|---|---:|---|"]
    for row in rows:
        ratio = ""
        if row.get("ratio") is not None:
            ratio = markdown.number(row["ratio"]) + (" (%s–%s)" % tuple(markdown.number(v) for v in row["ci"])
                                                   if row.get("ci") else "")
        cells = [row["name"], "%g" % row["old_median_min_ms"] if row["old_median_min_ms"] is not None else "",
                 "%g" % row["new_median_min_ms"] if row["new_median_min_ms"] is not None else "", ratio,
                 row.get("verdict_text", ""), "%d / %d" % (row["old_processes"], row["new_processes"]),
                 status_text(row)]
        lines.append("| " + " | ".join(cell(c) for c in cells) + " |")
    return lines


def status_text(row):
    """The row's status, naming a run in which the build counted wrong."""
    wrong = [side for side, key in (("OLD", "old_status"), ("NEW", "new_status")) if row[key] == "count mismatch"]
    return row["status"] + ("; counts differ in %s" % " and ".join(wrong) if wrong else "")


def plot_writer(old, new, rows, different):
    def write(path):
        plot_rows = []
        for row in rows:
            if row["status"] != "compared":
                plot_rows.append({"label": row["name"], "kind": "untimed", "note": row["status"]})
                continue
            points = [t / row["old_median_min_ms"] for t in new["builds"][row["name"]]["times"]
                      if row["old_median_min_ms"]]
            plot_rows.append({"label": "%s (%d / %d processes)" % (row["name"], row["old_processes"],
                                                                   row["new_processes"]),
                              "kind": "build", "ratio": row["ratio"], "ci": row["ci"], "rounds": points,
                              "note": plots.short_verdict(row["verdict_text"])})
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
    if not set(old["builds"]) & set(new["builds"]):
        raise Stop(2, "OLD and NEW have no build in common (builds are matched by their full name: counter, "
                      "compiler and flags)")
    rows = compare_builds(old, new)
    if not any(row["status"] == "compared" for row in rows):
        raise Stop(2, "no build was timed in both runs with processes that were not contended")
    out = os.path.abspath(args.out) if args.out else default_out()
    common.check_report_folder(out, args.out is not None)
    document = {"old": describe_run(old), "new": describe_run(new), "different_data": different, "builds": rows}
    out = folder.write_files(out, {"table.md": folder.text_writer("\n".join(table_lines(old, new, rows, different))
                                                                  + "\n"),
                                   "results.json": folder.text_writer(results_json.json_text(document)),
                                   "compare.png": plot_writer(old, new, rows, different)}, args.out is None)
    compared = [row for row in rows if row["status"] == "compared"]
    for row in compared:
        print("%s: %s" % (row["name"], row["verdict_text"]), file=sys.stderr)
    print("compared %d builds; report in %s" % (len(compared), out), file=sys.stderr)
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
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, on_signal)
    try:
        return main(argv)
    except Stop as stop:
        print("compare.py: %s" % stop, file=sys.stderr)
        return stop.status
    except Interrupted as stopped:
        print("compare.py: interrupted (%s)" % stopped, file=sys.stderr)
        return 128 + stopped.number
