"""What the tests of the bench kit (bench/benchkit, bench/compilers.py)
share: the project's folders, the kit on the import path, a TagBench
report and TagTime's line for it, the TagData to run, and the skips where
SciPy is missing or the throughput suite is not built. Not a test itself: CTest runs tests/*_test.py only."""
import importlib.util
import os
import platform
import shutil
import sys
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPT = os.path.join(ROOT, "bench", "compilers.py")
sys.path.insert(0, os.path.join(ROOT, "bench"))

# The report's tags as the program prints them, written out here so that a
# test can hold the kit's facts against them.
TAGS = ["<body>", "<head>", "<html>", "<p>", "<table>", "<li>", "<ul>", "<div>", "<img>", "<td>",
        "<tr>", "<h1>", "<h2>", "<h3>", "<h4>", "<a>", "<em>", "<strong>", "<code>", "<pre>"]
GOOD = (["Autor: Lomix, verze 6,  kompilator: GCC 12.2.0", "Last time = [21]",
         "Min time = [20], Average time = [23], Max time = [85]"]
        + ["%s = %d" % (tag, 1000 + i) for i, tag in enumerate(TAGS)])

# TagTime's line for GOOD: its last, min and max runs within the rounding of
# GOOD's 21, 20 and 85 ms.
RUN_NS = [85000000] + [23000000] * 37 + [20400000, 21300000]
RUN_LINE = "Run times ns = [%s]" % ", ".join(map(str, RUN_NS))


class TwoCounterFiles:
    """A mix-in for a TestCase: a good and a bad counter file in a folder of
    the test's own, and check_counter.py's lines for them (good, refused)."""

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)
        self.good, self.bad = (os.path.join(self.folder, name) for name in ("good.cpp", "bad.cpp"))
        for path in (self.good, self.bad):
            with open(path, "w") as f:
                f.write("// a counter\n")
        self.lines = ("%s: ok (Autor Me, Myself, verze 2.1)\n%s: refused: seed case 3: <p> counted 2, reference 1\n"
                      % (self.good, self.bad))


def gone_soon(pid, seconds=10):
    """Whether process pid is gone within seconds: one that its group's
    SIGKILL has reached may be ended by the kernel a moment after the
    process that waited for its group returns."""
    from benchkit import wine

    deadline = time.monotonic() + seconds
    while wine.alive(pid) and time.monotonic() < deadline:
        time.sleep(0.01)
    return not wine.alive(pid)


def skip_without_scipy(module_name):
    """Skips the test module module_name where the kit cannot be imported
    for want of SciPy: status 77 when it runs as a script, a skipped
    module under unittest."""
    if importlib.util.find_spec("scipy") is not None:
        return
    print("skipped: the bench package needs SciPy (Debian: python3-scipy; run with /usr/bin/python3)")
    if module_name == "__main__":
        sys.exit(77)
    raise unittest.SkipTest("the bench package needs SciPy")


# The throughput suite is built on x86-64 Linux only.
skip_without_suite_build = unittest.skipUnless(
    shutil.which("cmake") and platform.system() == "Linux" and platform.machine() == "x86_64",
    "needs cmake on x86-64 Linux, where the suite is built")


def report(lines, end="\n"):
    return "".join(line + end for line in lines)


def find_tagdata():
    for path in (os.environ.get("TAGDATA"), os.path.join(ROOT, "build", "release", "TagData"),
                 os.path.join(ROOT, "build", "test", "TagData")):
        if path and os.access(path, os.X_OK):
            return os.path.abspath(path)
    return None


def can_build():
    return bool(find_tagdata() and importlib.util.find_spec("matplotlib") and importlib.util.find_spec("scipy")
                and shutil.which("cmake") and shutil.which("g++"))


def write_program(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)
    return path
