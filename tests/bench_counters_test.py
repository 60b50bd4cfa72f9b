#!/usr/bin/env python3
"""Tests of -DTAGBENCH_BENCH_COUNTERS: counter files kept outside the tree
(given relative to the folder cmake runs in, with a space in the path) are
listed by the throughput suite at every size and mix beside the counters of
counters/, each under its file's stem; one that counts right is timed, one
that counts wrong is refused by the check before it is timed. Files that are
missing, are no C++ source, or whose names are taken fail the configure
step with their own line. One Debug build of the suite, and one run of it
on 4 KiB filtered to the outside counters. Skipped without cmake or
Google Benchmark, and where the suite is not built (x86-64 Linux only)."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import kit_support

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXAMPLE = os.path.join(ROOT, "counters", "example.cpp")
CLOSING_COUNTED = os.path.join(ROOT, "tests", "faulty_counters", "closing_counted.cpp")
BENCHMARK_MISSING = "Google Benchmark is missing"


def configure(build, counters, cwd):
    return subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Debug", "-DTAGBENCH_TESTS=OFF",
                           "-DTAGBENCH_TOOLS=OFF", "-DTAGBENCH_BENCH=ON",
                           "-DTAGBENCH_BENCH_COUNTERS=" + ";".join(counters)],
                          capture_output=True, text=True, cwd=cwd, timeout=300)


def one_line(text):
    """CMake wraps its messages: the words, one space apart."""
    return " ".join(text.split())


@kit_support.skip_without_suite_build
class BenchCountersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tagbench-bench-counters-")
        cls.folder = os.path.join(cls.work, "outside counters")
        os.makedirs(os.path.join(cls.folder, "again"))
        shutil.copy(EXAMPLE, os.path.join(cls.folder, "mine.cpp"))
        shutil.copy(CLOSING_COUNTED, os.path.join(cls.folder, "wrong.cpp"))
        cls.build = os.path.join(cls.work, "build")
        configured = configure(cls.build, ["outside counters/mine.cpp", "outside counters/wrong.cpp"], cls.work)
        if BENCHMARK_MISSING in one_line(configured.stderr):
            shutil.rmtree(cls.work)
            raise unittest.SkipTest("needs Google Benchmark (libbenchmark-dev)")
        assert configured.returncode == 0, configured.stdout + configured.stderr
        built = subprocess.run(["cmake", "--build", cls.build, "--target", "tb_benchmarks", "--parallel", "2"],
                               capture_output=True, text=True, timeout=600)
        assert built.returncode == 0, built.stdout + built.stderr
        cls.suite = os.path.join(cls.build, "bench", "tb_benchmarks")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def names(self, owner):
        listed = subprocess.run([self.suite, "--benchmark_list_tests"], capture_output=True, text=True,
                                check=True, timeout=60).stdout.splitlines()
        return {name.split("/", 1)[1] for name in listed if name.startswith(owner + "/")}

    def test_listed_at_every_size_and_mix_of_the_default_counter(self):
        sizes = self.names("CountTags")
        self.assertGreaterEqual(len(sizes), 2)
        self.assertEqual(self.names("mine"), sizes)
        self.assertEqual(self.names("wrong"), sizes)
        # and beside those of counters/, not in their place
        self.assertEqual(self.names("example"), sizes)

    def test_timed_when_its_counts_are_right_refused_before_when_not(self):
        out = os.path.join(self.work, "results.json")
        subprocess.run([self.suite, "--data=" + os.path.join(self.work, "bench data"), "--sizes=4096",
                        "--benchmark_filter=^(mine|wrong)/uniform/4096/", "--benchmark_min_time=0.01",
                        "--benchmark_out=" + out, "--benchmark_out_format=json"],
                       capture_output=True, text=True, check=True, timeout=120)
        with open(out) as f:
            results = json.load(f)
        runs = {run["name"].split("/")[0]: run for run in results["benchmarks"]}
        self.assertEqual(sorted(runs), ["mine", "wrong"])
        self.assertNotIn("error_occurred", runs["mine"])
        self.assertGreater(runs["mine"]["bytes_per_second"], 0)
        self.assertTrue(runs["wrong"].get("error_occurred"), runs["wrong"])
        self.assertEqual(runs["wrong"]["error_message"], "counts differ from the data's own")
        self.assertNotIn("bytes_per_second", runs["wrong"])
        # Each named by its own banner, as the counters of counters/ are.
        self.assertEqual(results["context"]["counter mine"], "example, version 1")

    def test_files_it_cannot_time_fail_the_configure_step_with_their_line(self):
        def put(name, source=EXAMPLE):
            path = os.path.join(self.folder, name)
            shutil.copy(source, path)
            return path

        mine = os.path.join(self.folder, "mine.cpp")
        missing = os.path.join(self.folder, "none.cpp")
        text = put("mine.txt")
        again = put(os.path.join("again", "mine.cpp"))
        example = put("example.cpp")
        narrow = put("simd_avx2.cpp")
        default = put("CountTags.cpp")
        spaced = put("my counter.cpp")
        taken = "the suite already times a contender named"
        cases = [
            ("missing", [mine, missing], "TAGBENCH_BENCH_COUNTERS: no file at " + missing),
            ("a folder", [self.folder], "TAGBENCH_BENCH_COUNTERS: no file at " + self.folder),
            ("not C++", [text], "TAGBENCH_BENCH_COUNTERS: %s is not a C++ source file (.cpp, .cc or .cxx)" % text),
            ("one stem twice", [mine, again], "TAGBENCH_BENCH_COUNTERS: %s: %s mine, from %s" % (again, taken, mine)),
            ("a counter of counters/", [example],
             "TAGBENCH_BENCH_COUNTERS: %s: %s example, from %s" % (example, taken, EXAMPLE)),
            ("a narrower simd scan", [narrow], "TAGBENCH_BENCH_COUNTERS: %s: %s simd_avx2" % (narrow, taken)),
            ("the default counter", [default],
             "TAGBENCH_BENCH_COUNTERS: %s: %s CountTags, from the default counter" % (default, taken)),
            ("no C++ name", [spaced], "TAGBENCH_BENCH_COUNTERS: %s: its stem my counter is no C++ name" % spaced),
        ]
        build = os.path.join(self.work, "refused")
        for name, counters, line in cases:
            with self.subTest(name):
                configured = configure(build, counters, self.work)
                self.assertNotEqual(configured.returncode, 0, configured.stdout)
                self.assertIn(line, one_line(configured.stderr))
                self.assertEqual(one_line(configured.stderr).count("CMake Error"), 1, configured.stderr)


if __name__ == "__main__":
    unittest.main()
