#!/usr/bin/env python3
"""Builds TagBench with several counters, C++ compilers and flag sets, runs
the builds in rounds on the same data, judges each against a baseline build
and ranks them: the command line of the benchkit package (bench/benchkit/cli.py). Run it with
--help for the options and exit statuses."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from benchkit import common  # noqa: E402

# numpy for the verdicts, matplotlib for the report's plot.
NEEDS = ("numpy", "matplotlib")

if __name__ == "__main__":
    common.need_modules("compilers.py", NEEDS)
    from benchkit import cli

    sys.exit(cli.entry(sys.argv[1:]))
