#!/usr/bin/env python3
"""Compares two compilers runs (their folders or results.json files): for
every build in both, its min time relative to its run's baseline, NEW's
against OLD's, with a 95 % interval and a verdict. Writes table.md,
results.json and compare.png.

usage: compare.py OLD NEW [--out DIR] [--different-data]

Exit status: 0 written; 1 the report could not be written (nothing is left);
2 bad input: a file that is not a compilers results file, runs with no build
in common or none ok in both, runs on different data without
--different-data, an --out that
already holds a report (nothing is written); 130, 143 or 129 on SIGINT,
SIGTERM or SIGHUP (nothing is left).
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from benchkit import common  # noqa: E402

NEEDS = ("numpy", "matplotlib")

if __name__ == "__main__":
    common.need_modules("compare.py", NEEDS)
    from benchkit import compare

    sys.exit(compare.entry(sys.argv[1:]))
