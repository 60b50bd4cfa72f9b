#!/usr/bin/env python3
"""Tests of -DTAGBENCH_COUNTER: a counter file kept outside the tree builds
into TagBench, whose banner names the counter's author and version and
whose counts equal TagData gen's; the configure summary names the file; a
counter that does not compile, lacks one of the four or does not exist
fails with the compiler's, the linker's or the configure step's own line.
One build folder, reconfigured per counter, so that only TagBench is
rebuilt. Needs cmake, a C++ compiler and TagData (TAGDATA)."""
import os
import shutil
import subprocess
import tempfile
import textwrap
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TAGDATA = os.environ.get("TAGDATA", os.path.join(ROOT, "build", "test", "TagData"))

# A plain counter: the key after every "<" that reaches the count.
COUNTER = textwrap.dedent("""\
    #include <array>

    #include "Counter.h"

    const char* const CounterAuthor = "Test Author";
    const char* const CounterVersion = "0.1";

    void InitCounter() {}

    int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
      std::array<int32_t, KeySpace> counts{};
      for (uint32_t at = 0; ReachesCount(at, length); ++at) {
        if (data[at] == '<') ++counts[KeyAt(data + at + 1)];
      }
      for (int i = 0; i < TagListCount; ++i) results[i] = counts[TagKeys[i]];
      return TagListCount;
    }
    """)


@unittest.skipUnless(shutil.which("cmake") and os.path.exists(TAGDATA), "needs cmake and TagData")
class CounterBuildTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tagbench-counter-build-")
        cls.build = os.path.join(cls.work, "build")
        cls.folder = os.path.join(cls.work, "my counters")  # a space in the path
        os.makedirs(cls.folder)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def write(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def configure(self, counter, cwd=None):
        return subprocess.run(["cmake", "-S", ROOT, "-B", self.build, "-DCMAKE_BUILD_TYPE=Release",
                               "-DTAGBENCH_TESTS=OFF", "-DTAGBENCH_TOOLS=OFF", "-DTAGBENCH_COUNTER=" + counter],
                              capture_output=True, text=True, cwd=cwd or self.work, timeout=300)

    def build_tagbench(self, counter, cwd=None):
        configured = self.configure(counter, cwd)
        if configured.returncode != 0:
            return configured
        return subprocess.run(["cmake", "--build", self.build, "--target", "TagBench"],
                              capture_output=True, text=True, timeout=600)

    def test_a_counter_outside_the_tree_counts_and_names_itself(self):
        counter = self.write("plain counter.cpp", COUNTER)
        # Relative to the folder cmake runs in, as a user gives it.
        built = self.build_tagbench(os.path.join("my counters", "plain counter.cpp"), cwd=self.work)
        self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
        with open(os.path.join(self.build, "CMakeCache.txt")) as f:
            cache = f.read()
        self.assertIn("TAGBENCH_COUNTER:FILEPATH=" + counter, cache)
        self.assertIn("counter (TAGBENCH_COUNTER): " + counter, self.configure(counter).stdout)
        run = os.path.join(self.work, "run")
        os.makedirs(run, exist_ok=True)
        generated = subprocess.run([TAGDATA, "gen", "--size", "1M", "--seed", "4", "--mix", "html",
                                    "-o", os.path.join(run, "data.bin")],
                                   capture_output=True, text=True, check=True)
        report = subprocess.run([os.path.join(self.build, "TagBench")], cwd=run, capture_output=True,
                                text=True, timeout=300)
        self.assertEqual(report.returncode, 0, report.stdout)
        lines = report.stdout.splitlines()
        self.assertTrue(lines[0].startswith("Autor: Test Author, verze 0.1,  kompilator: "), lines[0])
        expected = [line for line in generated.stdout.splitlines() if line.startswith("<")]
        self.assertEqual(len(expected), 20)
        self.assertEqual(lines[3:], expected)

    def test_faulty_counter_files_fail_with_their_own_line(self):
        cases = [("no such file", None, "TAGBENCH_COUNTER: no file at"),
                 ("not C++", "int x;\n", "is not a C++ source file"),
                 ("does not compile", COUNTER.replace("++at", "++missing_name"), "missing_name"),
                 ("lacks CounterVersion", COUNTER.replace('const char* const CounterVersion = "0.1";', ""),
                  "CounterVersion")]
        for name, text, line in cases:
            with self.subTest(name):
                suffix = ".txt" if name == "not C++" else ".cpp"
                path = os.path.join(self.folder, name + suffix) if text is None else self.write(name + suffix, text)
                built = self.build_tagbench(path)
                self.assertNotEqual(built.returncode, 0)
                said = built.stdout + built.stderr
                self.assertIn(line, said)
                if text is not None and suffix == ".cpp":
                    self.assertRegex(said, r"error", said)


if __name__ == "__main__":
    unittest.main()
