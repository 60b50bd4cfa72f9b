"""The report of a compilers run: table.md, results.json and compilers.png,
written all or nothing (each to a temporary name, renamed into place when all
are complete; on failure nothing is left, not even a folder made for them).
write_files is the same for any set of report files (compare.py uses it).

Does not cover: the verdicts themselves (stats.py), the plot's drawing
(plots.py), choosing the folder (the callers).
"""
import json
import math
import os
import re
import statistics

from . import plots, stats
from .common import ROOT, Stop, size_label

PARTIAL = " (partial: the run was interrupted)"
STATUS_ORDER = ["ok", "count mismatch", "interrupted", "run failed", "build failed", "skipped"]


# ---- writing ----------------------------------------------------------------------

def write_files(out, writers):
    """writers = {file name: function(path) writing that file}. Raises Stop(1)
    on an OSError; leaves nothing behind whatever goes wrong."""
    made = out
    while made and not os.path.isdir(os.path.dirname(made) or "."):
        made = os.path.dirname(made)
    made = made if not os.path.exists(made) else None
    temporary = {name: os.path.join(out, ".%s.partial-%d" % (name, os.getpid())) for name in writers}
    placed = []
    try:
        os.makedirs(out, exist_ok=True)
        for name, write in writers.items():
            write(temporary[name])
        for name in writers:
            os.replace(temporary[name], os.path.join(out, name))
            placed.append(os.path.join(out, name))
    except BaseException as error:
        for path in placed:
            remove(path)
        for path in temporary.values():
            remove(path)
        if made:
            remove_folders(made, out)
        if isinstance(error, OSError):
            raise Stop(1, "cannot write the report in %s: %s" % (out, error.strerror or error))
        raise


def remove(path):
    try:
        os.remove(path)
    except OSError:
        pass


def remove_folders(top, out):
    """Removes out and its parents up to top, those that are empty."""
    folder = out
    while True:
        try:
            os.rmdir(folder)
        except OSError:
            return
        if os.path.abspath(folder) == os.path.abspath(top):
            return
        folder = os.path.dirname(folder)


def clean(value):
    """value with every number that is not finite replaced by None."""
    if isinstance(value, float) and not math.isfinite(value):
        return None
    if isinstance(value, dict):
        return {key: clean(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [clean(item) for item in value]
    return value


def json_text(document):
    text = json.dumps(clean(document), indent=1, allow_nan=False, ensure_ascii=False)
    # Lists of numbers on one line each.
    return re.sub(r"\[\n\s*((?:[-\d.e+]+,\n\s*)*[-\d.e+]+)\n\s*\]",
                  lambda m: "[" + re.sub(r",\n\s*", ", ", m.group(1)) + "]", text) + "\n"


def text_writer(text):
    def write(path):
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    return write


# ---- cells ------------------------------------------------------------------------

def cell(text):
    """A Markdown table cell: pipes escaped, line ends folded."""
    return re.sub(r"\s*[\r\n]+\s*", " ", str(text)).replace("|", "\\|")


def number(value, form="%.3f"):
    return form % value if value is not None and math.isfinite(value) else "?"


def ratio_cell(b):
    if b.get("verdict") == "baseline":
        return "1 (baseline)"
    if b.get("ratio") is None:
        return ""
    ci = b.get("ci")
    return number(b["ratio"]) + (" (%s–%s)" % (number(ci[0]), number(ci[1])) if ci else "")


def kept(b):
    return [p for p in b.get("processes") or [] if not p.get("contended")] or b.get("processes") or []


def spread(values):
    return "%g (%g–%g)" % (statistics.median(values), min(values), max(values)) if values else ""


def shown_path(path):
    return os.path.relpath(path, ROOT) if path and path.startswith(ROOT + os.sep) else path


def status_cell(b):
    status = b["status"] + (": %s" % b["reason"] if b.get("reason") else "")
    mismatches = b.get("mismatches") or []
    if mismatches:
        status += ": " + ", ".join("%s %d, expected %d" % tuple(m) for m in mismatches[:3])
        if len(mismatches) > 3:
            status += " and %d more tags" % (len(mismatches) - 3)
    if b.get("log") and b["status"] != "ok":
        status += " (log: %s)" % shown_path(b["log"])
    return status


def branchless_cell(b):
    if not b.get("binary_bytes"):
        return ""
    return {True: "yes", False: "no"}.get(b.get("branchless"), "unknown")


def verdict_cell(b):
    if b["status"] == "count mismatch" and b.get("verdict_text"):
        return "not valid, the counts differ (%s)" % b["verdict_text"]
    return b.get("verdict_text") or ""


def contended_cell(b):
    total = len(b.get("processes") or [])
    return "%d of %d" % (b.get("contended") or 0, total) if total else ""


def table_order(builds):
    """Baseline first, then the timed builds by ratio, then the rest by status."""
    def key(b):
        if b.get("verdict") == "baseline":
            return (0, 0, 0)
        if b.get("processes") and b["status"] in stats.TIMED:
            r = b.get("ratio")
            return (1, STATUS_ORDER.index(b["status"]), r if r is not None and math.isfinite(r) else math.inf)
        return (2, STATUS_ORDER.index(b["status"]) if b["status"] in STATUS_ORDER else 9, 0)
    return sorted(builds, key=key)


# ---- table.md ---------------------------------------------------------------------

def title(context):
    return "Compilers side by side, %s, %s%s" % (context["cpu"], context["date"],
                                                 PARTIAL if context.get("interrupted") else "")


def intro_lines(builds, context):
    seed = context.get("order_seed")
    lines = ["Data: %s (%s bytes). %s rounds; in each round every build ran one TagBench process (40 counts), "
             "in an order shuffled per round%s. Min and avg are the medians of each process's min and average "
             "time over the build's processes that were not contended, in ms, with their range. The ratio is "
             "the median over rounds of the build's min time divided by the baseline's (**%s**) in the same "
             "round, with its 95 %% interval (exact for a median, widened by the 0.5 ms of TagBench's whole "
             "milliseconds); \"faster\" or \"slower\" when the interval excludes 1."
             % (cell(context["data"]), format(context["data_bytes"], ","), context.get("processes"),
                " (seed %s)" % seed if seed is not None else "", cell(context.get("baseline"))), ""]
    if context.get("budget_s") is not None:
        lines += ["Rounds were added after the first %s until every verdict was decided or the budget of %s s "
                  "ended." % (context.get("min_rounds"), format(context["budget_s"], "g")), ""]
    total = sum(len(b.get("processes") or []) for b in builds)
    contended = context.get("contended_processes", sum(b.get("contended") or 0 for b in builds))
    lines += ["Contended processes (they shared the processors with other work and are kept out of the "
              "verdicts, unless too few rounds are left without them for an interval; such a verdict says "
              "so): %d of %d. Load average (1 min) %s before the runs, %s after."
              % (contended, total, number(context.get("load_before"), "%.2f"),
                 number(context.get("load_after"), "%.2f")), ""]
    return lines


def pair_lines(pairs):
    lines = []
    for pair in pairs:
        lines += ["Same compiler and flags built twice: %s against %s: %s." % (
            cell(pair["builds"][1]), cell(pair["builds"][0]), pair.get("verdict_text") or pair.get("verdict")), ""]
    if stats.untrusted(pairs):
        lines += ["**An A/A pair's interval excludes 1: this run's noise is larger than its intervals, its "
                  "verdicts are not to be trusted.**", ""]
    return lines


def open_lines(builds, context):
    names = stats.open_verdicts(builds, context.get("baseline"))
    if names:
        return ["Verdicts still open when the rounds ended: %s." % ", ".join(cell(n) for n in names), ""]
    if any(b.get("verdict") in ("faster", "slower", "no difference") for b in builds):
        return ["Every verdict is decided: its interval excludes 1 or lies within ±1 % "
                "(plus one millisecond's share of the baseline's time).", ""]
    return []


def table_lines(builds, context, pairs):
    lines = ["# " + title(context), ""] + intro_lines(builds, context)
    lines += pair_lines(pairs) + open_lines(builds, context)
    for note in context.get("notes") or []:
        lines += ["**%s**" % note, ""]
    lines += ["| build | compiler | flags | target | runner | min ms | avg ms | GB/s | ratio (95 % CI) | verdict "
              "| contended | branchless | binary | status |",
              "|---|---|---|---|---|---:|---:|---:|---:|---|---:|---|---:|---|"]
    for b in table_order(builds):
        processes = kept(b)
        rate = b.get("gbps", stats.gbps(context["data_bytes"], b.get("median_min_ms")))
        cells = [b["name"], b.get("compiler_text") or "", "`%s`" % b["flags"] if b.get("flags") else "",
                 b.get("target") or "", b.get("runner") or "", spread([p["min_ms"] for p in processes]),
                 spread([p["avg_ms"] for p in processes]), number(rate, "%.2f") if rate else "", ratio_cell(b),
                 verdict_cell(b), contended_cell(b), branchless_cell(b),
                 "%s KiB" % format(round(b["binary_bytes"] / 1024), ",") if b.get("binary_bytes") else "",
                 status_cell(b)]
        lines.append("| " + " | ".join(cell(c) for c in cells) + " |")
    return lines


# ---- results.json -----------------------------------------------------------------

BUILD_KEYS = ["name", "compiler", "compiler_path", "compiler_version", "flags", "effective_flags", "target",
              "runner", "banner", "compiler_text", "status", "reason", "log", "min_ms", "avg_ms", "max_ms",
              "last_ms", "counts", "branchless", "branchless_detail", "binary_bytes", "median_min_ms",
              "median_avg_ms", "gbps", "ratio", "ci", "verdict", "verdict_text", "decided", "rounds_used",
              "contended", "within_noise"]
PROCESS_KEYS = ["round", "min_ms", "avg_ms", "max_ms", "last_ms", "wall_s", "cpu_s", "nivcsw", "contended"]
CONTEXT_KEYS = ["date", "time", "cpu", "command_line", "commit", "data", "data_bytes", "data_origin",
                "reference_counts", "processes", "baseline", "budget_s", "min_rounds", "round_orders",
                "order_seed", "load_before", "load_after", "contended_processes", "interrupted", "notes",
                "resolution"]


def json_build(b, data_bytes):
    entry = {key: b.get(key) for key in BUILD_KEYS}
    processes = b.get("processes") or []
    for key in ("min_ms", "avg_ms", "max_ms", "last_ms"):
        if entry[key] is None:
            entry[key] = [p.get(key) for p in processes]
    if entry["gbps"] is None:
        entry["gbps"] = stats.gbps(data_bytes, b.get("median_min_ms"))
    entry["processes"] = [{key: p.get(key) for key in PROCESS_KEYS} for p in processes]
    entry["mismatches"] = [{"tag": tag, "counted": got, "expected": want}
                           for tag, got, want in b.get("mismatches") or []]
    return entry


def document(builds, context, pairs):
    top = {key: context.get(key) for key in CONTEXT_KEYS}
    top["interrupted"] = bool(context.get("interrupted"))
    top["untrusted"] = stats.untrusted(pairs)
    top["open_verdicts"] = stats.open_verdicts(builds, context.get("baseline"))
    top["same_build_pairs"] = pairs
    top["builds"] = [json_build(b, context["data_bytes"]) for b in builds]
    return top


# ---- compilers.png ----------------------------------------------------------------

def plot_rows(builds, pairs, baseline_name):
    baseline = next((b for b in builds if b["name"] == baseline_name), None)
    by_name = {b["name"]: b for b in builds}
    rows = []
    for b in table_order(builds):
        if not stats.is_timed(b):
            note = b.get("verdict_text") or b["status"] + (": " + b["reason"] if b.get("reason") else "")
            rows.append({"label": b["name"], "kind": "untimed", "note": note})
            continue
        used, contended = stats.round_pairs(b, baseline) if baseline and b is not baseline else ([], [])
        kind = "baseline" if b is baseline else ("mismatch" if b["status"] == "count mismatch" else "build")
        rows.append({"label": "%s (%d rounds)" % (b["name"], b.get("rounds_used") or 0), "kind": kind,
                     "ratio": b["ratio"], "ci": b.get("ci"), "rounds": [stats.ratio(x, y) for x, y in used],
                     "contended": [stats.ratio(x, y) for x, y in contended],
                     "note": "count mismatch" if kind == "mismatch" else short_verdict(b)})
    for pair in pairs:
        first, second = by_name[pair["builds"][0]], by_name[pair["builds"][1]]
        used, contended = stats.round_pairs(second, first)
        rows.append({"label": "A/A: %s / %s" % (pair["builds"][1], pair["builds"][0]), "kind": "pair",
                     "ratio": pair["ratio"], "ci": pair["ci"], "rounds": [stats.ratio(x, y) for x, y in used],
                     "contended": [stats.ratio(x, y) for x, y in contended],
                     "note": pair["verdict"] if pair["ci"] else "undecided"})
    return rows


def short_verdict(b):
    """The verdict without its numbers, for the plot's margin."""
    text = b.get("verdict_text") or ""
    return text.split(":")[0] if text.startswith("undecided") else text.split(" (")[0]


def plot_writer(builds, context, pairs):
    baseline = context.get("baseline")
    if any(stats.is_timed(b) for b in builds):
        empty = "the baseline %s was not timed: no ratios" % baseline
    else:
        empty = "no build was timed"

    def write(path):
        plots.forest(path, plot_rows(builds, pairs, baseline),
                     "TagBench builds against the baseline %s%s\nratio of min times, round by round: median "
                     "and 95 %% CI\n%s, %s, %s" % (context.get("baseline"), PARTIAL if context.get("interrupted")
                                                   else "", size_label(context["data_bytes"]), context["cpu"],
                                                   context["date"]),
                     "min time / baseline's min time in the same round (below 1: faster)", empty)
    return write


def write_report(out, builds, context, same_build_pairs):
    """table.md, results.json and compilers.png in out, all or nothing."""
    write_files(out, {"table.md": text_writer("\n".join(table_lines(builds, context, same_build_pairs)) + "\n"),
                      "results.json": text_writer(json_text(document(builds, context, same_build_pairs))),
                      "compilers.png": plot_writer(builds, context, same_build_pairs)})
