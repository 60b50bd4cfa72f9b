#!/usr/bin/env python3
"""Builds TagBench with several counters, C++ compilers and flag sets, runs
the builds in rounds on the same data, judges each against a baseline build
and ranks them: the command line of the benchkit package (bench/benchkit/cli.py). Run it with
--help for the options and exit statuses."""
import importlib.util
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

if __name__ == "__main__":
    missing = [name for name in ("scipy", "matplotlib") if importlib.util.find_spec(name) is None]
    if missing:
        sys.exit("compilers.py: %s missing for %s (Debian: python3-scipy python3-matplotlib; /usr/bin/python3 "
                 "has them there)" % (" and ".join(missing), sys.executable))
    from benchkit import cli

    sys.exit(cli.entry(sys.argv[1:]))
