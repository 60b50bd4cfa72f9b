#!/usr/bin/env python3
"""Turns the suite's Google Benchmark JSON into a PNG plot (throughput
against buffer size, log axes, one line per contender, one panel per mix)
and a Markdown table, in OUT_FOLDER/<date>-<cpu>/ beside a copy of the JSON.

usage: report.py RESULTS.json OUT_FOLDER

Does not cover: runs of compilers.py (compare.py compares those), or
comparing two runs of the suite (Google Benchmark's compare tool does).
"""
import json
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from benchkit import common  # noqa: E402
from benchkit.common import Interrupted, Stop, cpu_model, dated_folder, size_label  # noqa: E402

PROG = "report.py"
NEEDS = ("matplotlib",)
STATUSES = """\
exit status: 0 written; 1 a benchmark failed (nothing is written); 2 a
usage error or a results file that cannot be read; 130, 143, 129 stopped by
SIGINT, SIGTERM, SIGHUP."""


def make_parser():
    parser = common.Parser(prog=PROG, description=__doc__.split("\n\n")[0], epilog=STATUSES)
    parser.add_argument("source", metavar="RESULTS.json",
                        help="the suite's Google Benchmark JSON (--benchmark_out, --benchmark_out_format=json)")
    parser.add_argument("out_root", metavar="OUT_FOLDER", help="the folder that gets the <date>-<cpu> folder")
    return parser


def read_results(source):
    try:
        with open(source) as f:
            results = json.load(f)
    except (OSError, ValueError) as error:
        raise Stop(2, "%s: cannot be read: %s" % (source, getattr(error, "strerror", None) or error))
    if not isinstance(results, dict) or not isinstance(results.get("benchmarks"), list) \
            or not isinstance(results.get("context"), dict):
        raise Stop(2, "%s is not Google Benchmark JSON (no context and benchmarks)" % source)
    return results


def medians(results):
    """{(contender, mix, size): entry}, medians when there are repetitions."""
    table = {}
    for entry in results["benchmarks"]:
        if entry.get("error_occurred"):
            continue
        if entry.get("run_type") == "aggregate" and entry.get("aggregate_name") != "median":
            continue
        parts = entry["run_name"].replace("/real_time", "").split("/")
        if len(parts) != 3 or not parts[2].isdigit():
            continue
        table[(parts[0], parts[1], int(parts[2]))] = entry
    return table


def fixed_costs(results):
    costs = {}
    for entry in results["benchmarks"]:
        name = entry["run_name"].replace("/real_time", "")
        if name.startswith("fixed cost") and entry.get("aggregate_name", "median") == "median":
            costs[name] = entry["real_time"] if "real_time" in entry else entry["cpu_time"]
            costs[name] = (costs[name], entry.get("time_unit", "ns"))
    return costs


def tagdata_loops(results):
    """{(loop, mix, size): entry} for TagData's gen and check loops."""
    table = {}
    for entry in results["benchmarks"]:
        if entry.get("error_occurred"):
            continue
        if entry.get("run_type") == "aggregate" and entry.get("aggregate_name") != "median":
            continue
        match = re.match(r"TagData (gen|check): (\w+), (\d+)$", entry["run_name"])
        if match:
            table[(match.group(1), match.group(2), int(match.group(3)))] = entry
    return table


STREAMING_READ = "limit: streaming read, 2 threads"


def against_streaming_read(table, contenders, mixes):
    """Lines of each contender's throughput over the two-thread streaming
    read's, per mix, at the largest size that read was measured at (256 MiB
    in a whole run); none when it was not measured."""
    read_sizes = [s for c, _, s in table if c == STREAMING_READ]
    if not read_sizes:
        return []
    size = max(read_sizes)
    lines = ["", "## Against the streaming read on two threads, at %s" % size_label(size), "",
             "Throughput over that of `%s` on the same data (1.00: as fast as reading it)." % STREAMING_READ,
             "", "| contender | " + " | ".join(mixes) + " |", "|---|" + "---:|" * len(mixes)]
    for contender in contenders:
        if contender.startswith("limit"):
            continue
        cells = []
        for mix in mixes:
            entry, read = table.get((contender, mix, size)), table.get((STREAMING_READ, mix, size))
            cells.append("%.2f" % (entry["bytes_per_second"] / read["bytes_per_second"]) if entry and read else "")
        lines.append("| %s | %s |" % (contender, " | ".join(cells)))
    return lines


def repetitions(results):
    counts = {entry.get("repetitions", 1) for entry in results["benchmarks"]}
    return max(counts) if counts else 1


def main(argv):
    args = make_parser().parse_args(argv)
    source, out_root = args.source, args.out_root
    results = read_results(source)
    cpu = cpu_model()
    date = results["context"]["date"][:10]
    failed = [e["name"] for e in results["benchmarks"] if e.get("error_occurred")]
    if failed:
        raise Stop(1, "benchmarks failed (counts differ from the data's own?): %s" % ", ".join(failed))
    folder = dated_folder(out_root, date)
    os.makedirs(folder, exist_ok=True)
    shutil.copyfile(source, os.path.join(folder, "results.json"))
    table = medians(results)
    contenders = sorted({c for c, _, _ in table}, key=lambda c: (c.startswith("limit"), c))
    mixes = [m for m in ("uniform", "html") if any(m == k[1] for k in table)]
    sizes = sorted({s for _, _, s in table})

    # Loaded only here: the parser and --help need no matplotlib.
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, axes = plt.subplots(1, len(mixes), figsize=(7 * len(mixes), 5), squeeze=False)
    for axis, mix in zip(axes[0], mixes):
        for contender in contenders:
            points = [(s, table[(contender, mix, s)]["bytes_per_second"] / 1e9)
                      for s in sizes if (contender, mix, s) in table]
            if points:
                style = "--" if contender.startswith("limit") else "-"
                axis.plot(*zip(*points), style, marker="o", label=contender)
        axis.set_xscale("log", base=2)
        axis.set_yscale("log")
        axis.set_xticks(sizes)
        axis.set_xticklabels([size_label(s) for s in sizes])
        axis.set_xlabel("buffer size")
        axis.set_ylabel("GB/s (median)")
        axis.set_title("%s mix" % mix)
        axis.grid(True, which="both", alpha=0.3)
    axes[0][0].legend(fontsize=8)
    figure.suptitle("Counting the 20 tags: %s, %s" % (cpu, date))
    figure.tight_layout()
    figure.savefig(os.path.join(folder, "throughput.png"), dpi=110)

    lines = ["# Throughput, %s, %s" % (cpu, date), "",
             "Medians of %s repetitions, GB/s; ns per record in brackets. Data: TagData gen, "
             "seed 1, half closing, CR LF." % repetitions(results), ""]
    for mix in mixes:
        lines += ["## %s mix" % mix, "", "| contender | " + " | ".join(size_label(s) for s in sizes) + " |",
                  "|---|" + "---:|" * len(sizes)]
        for contender in contenders:
            cells = []
            for s in sizes:
                entry = table.get((contender, mix, s))
                cells.append("%.2f (%.2f)" % (entry["bytes_per_second"] / 1e9, entry["ns/record"])
                             if entry else "")
            lines.append("| %s | %s |" % (contender, " | ".join(cells)))
        lines.append("")

    def throughput(contender, mix="uniform", size=64 << 20):
        entry = table.get((contender, mix, size))
        return entry["bytes_per_second"] if entry else None

    ratios = [("ScanRange / Hyperscan", "ScanRange", "Hyperscan"),
              ("ScanRange / record chain", "ScanRange", "limit: record chain"),
              ("CountTags / ScanRange", "CountTags", "ScanRange")]
    lines += ["## Ratios at 64 MiB, uniform mix", "", "| ratio | value |", "|---|---:|"]
    for label, top, bottom in ratios:
        if throughput(top) and throughput(bottom):
            lines.append("| %s | %.2f |" % (label, throughput(top) / throughput(bottom)))
    lines += against_streaming_read(table, contenders, mixes)
    lines += ["", "## Fixed cost of one call", "", "| call | time |", "|---|---:|"]
    for name, (value, unit) in sorted(fixed_costs(results).items()):
        lines.append("| %s | %.1f %s |" % (name[len("fixed cost: "):], value, unit))
    loops = tagdata_loops(results)
    if loops:
        loop_sizes = sorted({s for _, _, s in loops})
        lines += ["", "## TagData gen and check, no files", "",
                  "GB/s (median); gen into a sink that drops the chunks, check over the data set in memory.",
                  "", "| loop | " + " | ".join(size_label(s) for s in loop_sizes) + " |",
                  "|---|" + "---:|" * len(loop_sizes)]
        for loop, mix in sorted({(l, m) for l, m, _ in loops}, key=lambda k: (k[0] != "gen", k[1])):
            cells = ["%.2f" % (loops[(loop, mix, s)]["bytes_per_second"] / 1e9) if (loop, mix, s) in loops
                     else "" for s in loop_sizes]
            lines.append("| %s, %s mix | %s |" % (loop, mix, " | ".join(cells)))
    with open(os.path.join(folder, "table.md"), "w") as f:
        f.write("\n".join(lines) + "\n")
    print("wrote %s" % folder)
    return 0


def on_signal(number, frame):
    raise Interrupted(number)


if __name__ == "__main__":
    common.need_modules(PROG, NEEDS)
    sys.exit(common.entry(PROG, main, sys.argv[1:], on_signal, "interrupted ({signal})"))
