#!/usr/bin/env python3
"""Checks counter files (C++ files on the interface of src/Counter.h) before
they are timed, and prints one line per file: ok, refused with the first
fault, or does not build. What it builds and runs: benchkit/check.py.

usage: check_counter.py [--work DIR] [--compilers NAME...] [--flags=FLAGS...] [--seed N] [--jobs N] [--] FILE...

Run it with --help for the options and exit statuses.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from benchkit import check, common  # noqa: E402

# None beyond Python's own: it runs under any Python 3.
NEEDS = ()

if __name__ == "__main__":
    common.need_modules(check.PROG, NEEDS)
    sys.exit(check.entry(sys.argv[1:]))
