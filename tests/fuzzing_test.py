#!/usr/bin/env python3
"""Tests of bench/benchkit/fuzzing.py with real fuzz targets built by clang
(tb_counter_fuzz_check_N): a count fault found within a short budget and
said by the target's own line, a read past the range by AddressSanitizer's
summary with the input left in the work folder, and the default counter
run out its budget with nothing found. Skipped where cmake or clang with
libFuzzer is missing. Not here: the counter suite (check_counter_test.py)."""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from benchkit import fuzzing  # noqa: E402

FAULTY = os.path.join(ROOT, "tests", "faulty_counters")
COUNTERS = [os.path.join(FAULTY, "closing_counted.cpp"), os.path.join(FAULTY, "reads_past.cpp"),
            os.path.join(ROOT, "src", "uLomixV6.cpp")]


@unittest.skipUnless(shutil.which("cmake") and shutil.which("clang++"), "needs cmake and clang++")
class FuzzTargetTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="fuzzing-test-")
        build = os.path.join(cls.folder, "build")
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Unix Makefiles", "-DCMAKE_CXX_COMPILER=clang++",
                        "-DCMAKE_BUILD_TYPE=Release", "-DTAGBENCH_CHECKED_COUNTERS=" + ";".join(COUNTERS),
                        "-DTAGBENCH_TOOLS=OFF", "-DTAGBENCH_BENCH=OFF", "-DTAGBENCH_FUZZ=OFF",
                        "-DTAGBENCH_SCRIPT_TESTS=OFF", "-DTAGBENCH_WERROR=OFF"],
                       check=True, capture_output=True)
        targets = ["tb_counter_fuzz_check_%d" % index for index in range(len(COUNTERS))]
        built = subprocess.run(["cmake", "--build", build, "--target"] + targets + ["-j", "5"],
                               capture_output=True, text=True)
        cls.programs = [os.path.join(build, "tests", target) for target in targets]
        if not all(os.path.exists(program) for program in cls.programs):
            shutil.rmtree(cls.folder, ignore_errors=True)
            raise unittest.SkipTest("no fuzz target built (clang without libFuzzer?): " + built.stdout[-500:])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_a_count_fault_is_found_and_named_by_the_targets_line(self):
        ok, fault = fuzzing.run_fuzz_target(self.programs[0], os.path.join(self.folder, "closing"), 60, seed=1)
        self.assertFalse(ok)
        match = re.match(r"^fuzzed (records|bytes) \(.*\)(, shift \d+)?: <\w+> counted (\d+), reference (\d+) \(its input: \S+/crash-\w+\)$", fault)
        self.assertIsNotNone(match, fault)
        self.assertGreater(int(match.group(3)), int(match.group(4)), fault)

    def test_a_read_past_the_range_is_named_by_the_sanitizer_and_its_input_kept(self):
        work = os.path.join(self.folder, "past")
        ok, fault = fuzzing.run_fuzz_target(self.programs[1], work, 60, seed=1)
        self.assertFalse(ok)
        self.assertRegex(fault, r"^AddressSanitizer: heap-buffer-overflow .* in CountTags\(")
        kept = glob.glob(os.path.join(work, "corpus-*", "crash-*"))
        self.assertEqual(len(kept), 1)
        self.assertTrue(fault.endswith(" (its input: %s)" % kept[0]), fault)

    def test_the_default_counter_runs_out_its_budget_with_nothing_found(self):
        work = os.path.join(self.folder, "default")
        for _ in range(2):
            self.assertEqual(fuzzing.run_fuzz_target(self.programs[2], work, 3), (True, ""))
        self.assertEqual(glob.glob(os.path.join(work, "corpus-*")), [])  # a fresh corpus a run, removed after it


if __name__ == "__main__":
    unittest.main()
