#!/usr/bin/env python3
"""Tests of bench/report.py on a small Google Benchmark JSON written here:
which entry stands for a benchmark (the median of repetitions, not the
mean), the table's cells, the ratios at 64 MiB, each contender against the
two-thread streaming read, the fixed costs, and a failed benchmark refused
before anything is written. Needs matplotlib."""
import importlib.util
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

if importlib.util.find_spec("matplotlib") is None:
    # Status 77: CTest's SKIP_RETURN_CODE for this test.
    print("skipped: report.py needs matplotlib (Debian: python3-matplotlib; run with /usr/bin/python3)")
    if __name__ == "__main__":
        sys.exit(77)
    raise unittest.SkipTest("report.py needs matplotlib")

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPT = os.path.join(ROOT, "bench", "report.py")
MIB64 = 64 << 20


def entry(name, gbps, ns_per_record=1.0, **extra):
    return dict({"name": name, "run_name": name, "run_type": "iteration", "repetitions": 1,
                 "bytes_per_second": gbps * 1e9, "ns/record": ns_per_record, "real_time": 1.0,
                 "time_unit": "ns"}, **extra)


def repeated(name, median_gbps, mean_gbps, ns_per_record):
    """Three repetitions and their aggregates, as --benchmark_repetitions=3 writes them."""
    rows = [entry(name, gbps, repetitions=3) for gbps in (median_gbps - 1, median_gbps, mean_gbps * 3)]
    for aggregate, gbps in (("mean", mean_gbps), ("median", median_gbps), ("stddev", 0.1)):
        rows.append(entry(name + "_" + aggregate, gbps, ns_per_record, run_name=name, run_type="aggregate",
                          aggregate_name=aggregate, repetitions=3))
    return rows


BENCHMARKS = (repeated("ScanRange/uniform/%d/real_time" % MIB64, 4.0, 9.0, 0.5)
              + [entry("ScanRange/uniform/4096/real_time", 1.0, 2.0),
                 entry("Hyperscan/uniform/%d/real_time" % MIB64, 2.0, 1.25),
                 entry("limit: record chain/uniform/%d/real_time" % MIB64, 8.0, 0.25),
                 entry("CountTags/uniform/%d/real_time" % MIB64, 3.0, 0.75),
                 entry("limit: streaming read, 2 threads/uniform/%d/real_time" % MIB64, 12.0),
                 entry("limit: streaming read, 2 threads/uniform/4096/real_time", 2.0),
                 entry("fixed cost: CountTags(0)", 0, real_time=12.34)])


class ReportTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)
        self.out = os.path.join(self.folder, "out")

    def report(self, benchmarks):
        source = os.path.join(self.folder, "results.json")
        with open(source, "w") as f:
            json.dump({"context": {"date": "2026-12-16T20:00:00+00:00"}, "benchmarks": benchmarks}, f)
        return subprocess.run([sys.executable, SCRIPT, source, self.out], capture_output=True, text=True,
                              timeout=300)

    def test_table_cells_ratios_and_fixed_costs(self):
        result = self.report(BENCHMARKS)
        self.assertEqual(result.returncode, 0, result.stderr)
        (folder,) = os.listdir(self.out)
        self.assertTrue(folder.startswith("2026-12-16-"), folder)
        self.assertEqual(sorted(os.listdir(os.path.join(self.out, folder))),
                         ["results.json", "table.md", "throughput.png"])
        with open(os.path.join(self.out, folder, "table.md")) as f:
            table = f.read()
        self.assertIn("Medians of 3 repetitions", table)
        self.assertIn("| contender | 4 KiB | 64 MiB |", table)
        # The median aggregate (4.00), not the mean (9.00) or a single repetition.
        self.assertIn("| ScanRange | 1.00 (2.00) | 4.00 (0.50) |", table)
        self.assertIn("| Hyperscan |  | 2.00 (1.25) |", table)
        for row in ("| ScanRange / Hyperscan | 2.00 |", "| ScanRange / record chain | 0.50 |",
                    "| CountTags / ScanRange | 0.75 |", "| CountTags(0) | 12.3 ns |"):
            self.assertIn(row, table)
        # Reference lines come after the contenders.
        self.assertLess(table.index("| ScanRange |"), table.index("| limit: record chain |"))

    def test_each_contender_against_the_streaming_read_at_its_largest_size(self):
        result = self.report(BENCHMARKS)
        self.assertEqual(result.returncode, 0, result.stderr)
        (folder,) = os.listdir(self.out)
        with open(os.path.join(self.out, folder, "table.md")) as f:
            table = f.read()
        section = table[table.index("## Against the streaming read on two threads, at 64 MiB"):]
        section = section[:section.index("## Fixed cost")]
        # 4.00, 3.00 and 2.00 GB/s over 12.00 GB/s at 64 MiB, not 4 KiB's 2.00.
        for row in ("| contender | uniform |", "| ScanRange | 0.33 |", "| CountTags | 0.25 |",
                    "| Hyperscan | 0.17 |"):
            self.assertIn(row, section)
        self.assertNotIn("| limit:", section)

    def test_no_streaming_read_no_comparison_with_it(self):
        result = self.report([b for b in BENCHMARKS if "streaming read" not in b["name"]])
        self.assertEqual(result.returncode, 0, result.stderr)
        (folder,) = os.listdir(self.out)
        with open(os.path.join(self.out, folder, "table.md")) as f:
            self.assertNotIn("Against the streaming read", f.read())

    def test_a_ratio_without_both_sides_is_left_out(self):
        result = self.report([b for b in BENCHMARKS if not b["name"].startswith("Hyperscan")])
        self.assertEqual(result.returncode, 0, result.stderr)
        (folder,) = os.listdir(self.out)
        with open(os.path.join(self.out, folder, "table.md")) as f:
            table = f.read()
        self.assertNotIn("ScanRange / Hyperscan", table)
        self.assertIn("| ScanRange / record chain | 0.50 |", table)

    def test_a_failed_benchmark_is_refused_and_nothing_written(self):
        failed = entry("Hyperscan/uniform/4096/real_time", 0, error_occurred=True, error_message="counts differ")
        result = self.report(BENCHMARKS + [failed])
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("Hyperscan/uniform/4096/real_time", result.stderr)
        self.assertFalse(os.path.exists(self.out))


if __name__ == "__main__":
    unittest.main()
