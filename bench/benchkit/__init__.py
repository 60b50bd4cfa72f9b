"""The bench scripts' package: compilers side by side and the comparison of two runs."""
