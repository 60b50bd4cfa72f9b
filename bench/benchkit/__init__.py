"""The bench scripts' package: building, running and judging TagBench builds
side by side (compilers.py) and comparing runs (compare.py). Imported with
bench/ on sys.path; the entry scripts put it there."""
