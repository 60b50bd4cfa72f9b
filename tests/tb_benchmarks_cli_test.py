#!/usr/bin/env python3
"""Tests of the throughput suite's command line: --help shows the suite's
own --data and --sizes before Google Benchmark's options, a wrong option is
one line naming it and a pointer to --help (status 2), a data set that
cannot be made is one line and status 1, Google Benchmark's
flags still work, and the console shows ns/record in nanoseconds (the JSON
keeps its number of nanoseconds). The suite is TB_BENCHMARKS when set, else
one Debug build of it. Skipped without cmake or Google Benchmark, and where
the suite is not built (x86-64 Linux only)."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import kit_support

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TRY_HELP = "try 'tb_benchmarks --help'"
# The console's SI prefixes of a number of seconds.
PREFIXES = {"": 1, "m": 1e-3, "u": 1e-6, "n": 1e-9, "p": 1e-12, "f": 1e-15}


def build_suite(work):
    build = os.path.join(work, "build")
    configured = subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Debug",
                                 "-DTAGBENCH_TESTS=OFF", "-DTAGBENCH_TOOLS=OFF", "-DTAGBENCH_BENCH=ON"],
                                capture_output=True, text=True, timeout=300)
    if "Google Benchmark is missing" in " ".join(configured.stderr.split()):
        raise unittest.SkipTest("needs Google Benchmark (libbenchmark-dev)")
    assert configured.returncode == 0, configured.stdout + configured.stderr
    built = subprocess.run(["cmake", "--build", build, "--target", "tb_benchmarks", "--parallel", "3"],
                           capture_output=True, text=True, timeout=900)
    assert built.returncode == 0, built.stdout + built.stderr
    return os.path.join(build, "bench", "tb_benchmarks")


@kit_support.skip_without_suite_build
class TbBenchmarksCommandLineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tagbench-suite-cli-")
        try:
            cls.suite = os.environ.get("TB_BENCHMARKS") or build_suite(cls.work)
        except BaseException:
            shutil.rmtree(cls.work)
            raise

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def run_suite(self, *arguments):
        return subprocess.run([self.suite, *arguments], capture_output=True, text=True, timeout=300,
                              cwd=self.work)

    def test_help_shows_the_suites_own_options_then_google_benchmarks(self):
        for word in ("--help", "-h"):
            result = self.run_suite(word)
            self.assertEqual(result.returncode, 0, result.stderr)
            out = result.stdout
            self.assertRegex(out, r"(?m)^  --data=FOLDER .*\(default: bench-data\)$")
            self.assertRegex(out, r"(?m)^  --sizes=BYTES,\.\.\. ")
            self.assertLess(out.index("--sizes="), out.index("--benchmark_filter"))

    def test_a_wrong_option_is_one_line_and_a_pointer_to_help(self):
        cases = [
            (["--bogus"], "tb_benchmarks: unknown option '--bogus'"),
            (["--sizes=4096", "--benchmark_nonsense=1"], "tb_benchmarks: unknown option '--benchmark_nonsense=1'"),
            (["--sizes=4K"], "tb_benchmarks: --sizes needs sizes in bytes, not '4K'"),
            (["--sizes=4096,"], "tb_benchmarks: --sizes needs sizes in bytes"),
            (["--sizes=3"], "tb_benchmarks: --sizes: 3 is too small: the shortest file of records is 5 bytes"),
            (["--sizes=0"], "tb_benchmarks: --sizes: 0 is not from 1 to 4294967295"),
            (["--data", "somewhere"], "tb_benchmarks: --data takes its value after '=', as --data=FOLDER"),
            (["--data="], "tb_benchmarks: --data needs a folder"),
        ]
        for arguments, line in cases:
            with self.subTest(arguments=arguments):
                result = self.run_suite(*arguments)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stderr, line + "\n" + TRY_HELP + "\n")
                self.assertEqual(result.stdout, "")
        self.assertEqual(os.listdir(self.work), [] if "TB_BENCHMARKS" in os.environ else ["build"])

    def test_a_data_set_that_cannot_be_made_is_status_1_and_one_line(self):
        not_a_folder = os.path.join(self.work, "file")
        with open(not_a_folder, "w"):
            pass
        result = self.run_suite("--data=" + not_a_folder, "--sizes=4096", "--benchmark_filter=^memchr/uniform/")
        os.remove(not_a_folder)
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr.splitlines()[-1], r"^tb_benchmarks: .*%s" % re.escape(not_a_folder))

    def test_google_benchmark_flags_still_work(self):
        result = self.run_suite("--sizes=4096", "--benchmark_list_tests=true", "--benchmark_filter=^memchr/")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.split(), ["memchr/uniform/4096/real_time", "memchr/html/4096/real_time"])

    def test_console_shows_ns_per_record_in_nanoseconds(self):
        out_json = os.path.join(self.work, "out.json")
        result = self.run_suite("--data=" + os.path.join(self.work, "data"), "--sizes=4096",
                                "--benchmark_filter=^(memchr|ScanRange)/uniform/", "--benchmark_min_time=0.01",
                                "--benchmark_out=" + out_json, "--benchmark_out_format=json")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(out_json) as f:
            saved = {entry["name"]: entry["ns/record"] for entry in json.load(f)["benchmarks"]}
        self.assertEqual(len(saved), 2)
        for name, nanoseconds in saved.items():
            with self.subTest(name=name):
                shown = re.search(r"(?m)^%s .* ns/record=([0-9.]+)([munpf]?)s " % re.escape(name), result.stdout)
                self.assertIsNotNone(shown, result.stdout)
                seconds = float(shown.group(1)) * PREFIXES[shown.group(2)]
                self.assertAlmostEqual(seconds * 1e9 / nanoseconds, 1, places=3)


if __name__ == "__main__":
    unittest.main()
