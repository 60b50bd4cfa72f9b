#!/usr/bin/env python3
"""Builds TagBench with several C++ compilers and flag sets, runs the builds
in rounds on the same data and judges each against a baseline build: the
command line of the benchkit package (bench/benchkit/cli.py). Run it with
--help for the options and exit statuses."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from benchkit import cli  # noqa: E402

if __name__ == "__main__":
    sys.exit(cli.entry(sys.argv[1:]))
