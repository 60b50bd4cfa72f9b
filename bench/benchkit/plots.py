"""Forest plots: one row per build with its ratio to a reference (the
baseline build, or the older run) and the 95 % interval, 1.0 marked.

Rows are dicts made by the caller:
  label   the row's unique name
  kind    "baseline", "build", "pair" (A/A) or "untimed" (failed, skipped,
          counts wrong, in one run only: the status is written)
  ratio, ci   the point and [low, high] (None or non-finite: not drawn)
  rounds      single measurements behind the point (small dots: the rounds
              used for the verdict, or one run's processes)
  contended   ratios of rounds with a contended process (crosses)
              (too few were left without them)
  note        short text at the right margin (the verdict) or, for untimed
              rows, the status written across the row
compilers_writer draws a compilers run's rows; for a run that measured the
cost alone (--cost), a bar per build of its estimated cycles per byte
under Cachegrind instead. Does not cover: tables or
JSON (markdown, results_json), the statistics (stats, verdicts).
"""
import math

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.lines import Line2D  # noqa: E402

from benchkit import stats, verdicts  # noqa: E402
from benchkit.common import size_label  # noqa: E402
from benchkit.records import BuildStatus  # noqa: E402

STYLE = {"build": {"marker": "o", "color": "C0", "markerfacecolor": "C0"},
         "baseline": {"marker": "D", "color": "black", "markerfacecolor": "black"},
         "pair": {"marker": "s", "color": "C2", "markerfacecolor": "C2"}}
# The verdicts never use a round with a contended process.
CROSSES_LABEL = "round with a contended process (not used)"
LEGEND = {"build": "build: median ratio, 95 % simultaneous CI", "baseline": "baseline (1.0)",
          "pair": "A/A pair (same counter, compiler and flags): ratio, 95 % simultaneous CI"}


def plain(text):
    """text shown as it is: matplotlib reads $...$ as mathematics."""
    return str(text).replace("$", r"\$")


def finite(value):
    return value is not None and math.isfinite(value)


def points(row):
    return [v for v in row.get("rounds", []) + row.get("contended", []) if finite(v)]


def drawable(row):
    """A row with a point, or at least single measurements, to draw."""
    return row["kind"] != "untimed" and (finite(row.get("ratio")) or bool(points(row)))


def x_range(rows):
    values = [1.0]
    for row in rows:
        if not drawable(row):
            continue
        values += [v for v in [row.get("ratio")] + (row.get("ci") or []) if finite(v)] + points(row)
    low, high = min(values), max(values)
    pad = max(0.01, (high - low) * 0.08)
    return low - pad, high + pad


def draw_row(axis, index, row):
    style = STYLE[row["kind"]]
    jitter = [((i * 0.618) % 1 - 0.5) * 0.3 for i in range(len(row.get("rounds", [])))]
    axis.plot(row.get("rounds", []), [index + j for j in jitter], ".", color="gray", alpha=0.45, markersize=4)
    crosses = row.get("contended", [])
    axis.plot(crosses, [index] * len(crosses), "x", color="C1", markersize=6)
    ci = row.get("ci")
    if ci and finite(ci[0]) and finite(ci[1]):
        axis.plot(ci, [index, index], "-", color=style["color"], linewidth=2.2)
    if finite(row.get("ratio")):
        axis.plot([row["ratio"]], [index], linestyle="none", markersize=7, markeredgecolor=style["color"], **style)


def forest(path, rows, title, xlabel, empty_text="no build was timed", points_label="ratio in one round"):
    """Writes the plot as PNG to path (any name: the format is given)."""
    if not any(drawable(row) for row in rows):
        listed = [plain("%s: %s" % (row["label"], row.get("note", ""))) for row in rows]
        figure = plt.figure(figsize=(8, 2.5 + 0.2 * len(listed)))
        figure.text(0.5, 0.95, plain(title), ha="center", va="top", fontsize=9)
        figure.text(0.5, 0.6, empty_text, ha="center", va="center", fontsize=14)
        figure.text(0.5, 0.45, "\n".join(listed), ha="center", va="top", fontsize=8, color="dimgray")
        figure.savefig(path, dpi=110, format="png")
        plt.close(figure)
        return
    figure, axis = plt.subplots(figsize=(11, 1.6 + 0.45 * len(rows)))
    low, high = x_range(rows)
    axis.set_xlim(low, high)
    axis.axvline(1.0, color="black", linewidth=1, alpha=0.6)
    for index, row in enumerate(rows):
        if drawable(row):
            draw_row(axis, index, row)
        else:
            axis.text((low + high) / 2, index, plain(row.get("note", "")), ha="center", va="center", fontsize=8,
                      style="italic", color="dimgray",
                      bbox={"facecolor": "white", "edgecolor": "none", "pad": 1})
        if drawable(row) and row.get("note"):
            axis.annotate(plain(row["note"]), (1.01, index), xycoords=("axes fraction", "data"), va="center",
                          fontsize=8)
    axis.set_yticks(range(len(rows)))
    axis.set_yticklabels([plain(row["label"]) for row in rows], fontsize=8)
    axis.set_ylim(len(rows) - 0.5, -0.5)
    axis.set_xlabel(xlabel)
    axis.grid(True, axis="x", alpha=0.3)
    axis.set_title(plain(title), fontsize=10)
    kinds = {row["kind"] for row in rows}
    handles = [Line2D([], [], linestyle="-" if kind != "baseline" else "none", **STYLE[kind], label=LEGEND[kind])
               for kind in ("baseline", "build", "pair") if kind in kinds]
    if any(row.get("rounds") for row in rows):
        handles.append(Line2D([], [], linestyle="none", marker=".", color="gray", label=points_label))
    if any(row.get("contended") for row in rows):
        handles.append(Line2D([], [], linestyle="none", marker="x", color="C1", label=CROSSES_LABEL))
    # Below the figure (savefig's tight box takes it in): no point is covered.
    figure.legend(handles=handles, loc="upper center", bbox_to_anchor=(0.5, 0), ncol=2, fontsize=8)
    figure.tight_layout()
    figure.savefig(path, dpi=110, format="png", bbox_inches="tight")
    plt.close(figure)


# ---- compilers.png ----------------------------------------------------------------

PARTIAL = " (partial: the run was interrupted)"


def short_verdict(text):
    """A verdict's text without its numbers and reasons, for the plot's
    margin (a long note there would squeeze the plot)."""
    text = text or ""
    if text.startswith(("undecided", "too coarse")):
        return text.split(":")[0]
    return text.split(" (")[0]


def ratios(pairs):
    return [stats.ratio(x, y) for x, y in pairs]


def compilers_rows(run, ordered):
    """The rows of a run's builds in table order, then its A/A pairs."""
    baseline = run.build_named(run.baseline)
    by_name = {b.name: b for b in run.builds}
    rows = []
    for b in ordered:
        if not verdicts.counts_right(b):
            note = b.status.value + (": " + b.reason if b.reason else "")
            if b.current_status is BuildStatus.COUNT_MISMATCH:
                note = "count mismatch: no verdict"
            rows.append({"label": b.name, "kind": "untimed", "note": note})
            continue
        comparable = baseline and b is not baseline and verdicts.counts_right(baseline)
        used, contended = verdicts.round_pairs(b, baseline) if comparable else ([], [])
        v = b.verdict
        rank = "rank %s: " % b.rank.text if b.rank is not None else ""
        rows.append({"label": "%s%s (%d rounds)" % (rank, b.name, (v.rounds_used if v else 0) or 0),
                     "kind": "baseline" if b is baseline else "build",
                     "ratio": v.ratio if v else None, "ci": v.ci if v else None, "rounds": ratios(used),
                     "contended": ratios(contended),
                     "note": short_verdict(v and v.text)})
    for pair in run.same_build_pairs:
        first, second = by_name[pair.builds[0]], by_name[pair.builds[1]]
        used, contended = verdicts.round_pairs(second, first)
        rows.append({"label": "A/A: %s / %s" % (pair.builds[1], pair.builds[0]), "kind": "pair",
                     "ratio": pair.verdict.ratio, "ci": pair.verdict.ci, "rounds": ratios(used),
                     "contended": ratios(contended),
                     "note": pair.verdict.kind.value if pair.verdict.ci else "undecided"})
    return rows


def cost_bars(path, run):
    """The builds by cost, cheapest at the top: estimated cycles per byte,
    the rank beside each; the builds without a cost listed by why."""
    from benchkit import cost  # the model's words

    data_bytes = run.cost_setting.data_bytes
    ordered = cost.cost_order(run.builds)
    figure, axis = plt.subplots(figsize=(11, 1.8 + 0.45 * len(ordered)))
    for index, b in enumerate(ordered):
        if b.cost is None:
            axis.text(0, index, plain("  %s" % (b.cost_reason or b.status.value)), va="center", fontsize=8,
                      style="italic", color="dimgray")
            continue
        per_byte = b.cost.estimated_cycles / data_bytes
        axis.barh(index, per_byte, color="C0", height=0.6)
        axis.annotate("%.3g (rank %s)" % (per_byte, b.cost_rank.text), (per_byte, index), xytext=(4, 0),
                      textcoords="offset points", va="center", fontsize=8)
    axis.set_yticks(range(len(ordered)))
    axis.set_yticklabels([plain(b.name) for b in ordered], fontsize=8)
    axis.set_ylim(len(ordered) - 0.5, -0.5)
    axis.margins(x=0.15)
    axis.set_xlabel("estimated cycles per byte of one count under Cachegrind\n(%s)" % cost.MODEL_TEXT, fontsize=8)
    axis.grid(True, axis="x", alpha=0.3)
    axis.set_title(plain("Cost of each build under Cachegrind%s\n%s, %s, %s" % (
        PARTIAL if run.interrupted else "", size_label(data_bytes), run.cpu, run.date)), fontsize=10)
    figure.tight_layout()
    figure.savefig(path, dpi=110, format="png", bbox_inches="tight")
    plt.close(figure)


def compilers_writer(run, ordered):
    if run.cost_setting is not None and not run.round_orders:
        return lambda path: cost_bars(path, run)
    if any(b.timed() for b in run.builds):
        empty = "the baseline %s was not timed: no ratios" % run.baseline
    else:
        empty = "no build was timed"

    def write(path):
        forest(path, compilers_rows(run, ordered),
               "TagBench builds against the baseline %s%s\nratio of min times, round by round: median "
               "and 95 %% CI\n%s, %s, %s" % (run.baseline, PARTIAL if run.interrupted else "",
                                             size_label(run.data_bytes), run.cpu, run.date),
               "min time / baseline's min time in the same round (below 1: faster)", empty)
    return write
