#!/usr/bin/env python3
"""Tests of bench/benchkit/discovery.py: the plan of builds (their names
and folders, a flag set that reads like a repeat), the compilers found on
PATH, and programs given as compilers that are none. Builds nothing.
Skipped where SciPy is missing."""
import os
import shutil
import tempfile
import unittest
from unittest import mock

from kit_support import gone_soon, skip_without_scipy, write_program

skip_without_scipy(__name__)

from benchkit import common, discovery  # noqa: E402
from benchkit.records import BuildStatus, Counter  # noqa: E402


class PlanTest(unittest.TestCase):
    def compiler(self, entry, path):
        return {"compiler": entry, "path": path, "version": "v", "target": "x86-64 Linux", "runner": "native",
                "skip": None}

    def test_names_and_folders_are_distinct_where_the_builds_are(self):
        gxx, other = self.compiler("g++-12", "/usr/bin/g++-12"), self.compiler("/opt/a/g++-12", "/opt/a/g++-12")
        default, simd = Counter("src/uLomixV6.cpp"), Counter("counters/simd.cpp")
        mine = Counter("/home/me/simd.cpp")
        cases = [([default], [gxx, gxx], ["-O3"], ["uLomixV6 g++-12 -O3", "uLomixV6 g++-12 -O3 #2"]),
                 ([default], [gxx], ["-O2", "-O2 ", ""],
                  ["uLomixV6 g++-12 -O2", "uLomixV6 g++-12 '-O2 '", "uLomixV6 g++-12 (no flags)"]),
                 ([default], [gxx, other], ["-O2"], ["uLomixV6 g++-12 -O2", "uLomixV6 /opt/a/g++-12 -O2"]),
                 ([default, simd, default], [gxx], ["-O3"],
                  ["uLomixV6 g++-12 -O3", "simd g++-12 -O3", "uLomixV6 g++-12 -O3 #2"]),
                 ([simd, mine], [gxx], ["-O3"], ["counters/simd.cpp g++-12 -O3", "/home/me/simd.cpp g++-12 -O3"])]
        for counter_files, compilers, flags, names in cases:
            with self.subTest(names=names):
                builds = discovery.plan_builds(counter_files, compilers, flags, "/w")
                self.assertEqual([b.name for b in builds], names)
                self.assertEqual(len({b.dir for b in builds}), len(builds))

    def test_a_flag_set_that_reads_like_a_repeat_is_refused(self):
        gxx = self.compiler("g++", "/usr/bin/g++")
        with self.assertRaises(common.Stop) as refused:
            discovery.plan_builds([Counter("src/uLomixV6.cpp")], [gxx, gxx], ["-O3", "-O3 #2"], "/w")
        self.assertEqual(refused.exception.status, 2)
        self.assertIn("share the name 'uLomixV6 g++ -O3 #2'", str(refused.exception))

    def test_compilers_on_path_count_each_program_once(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        for name in ("g++-12", "clang++-15", "x86_64-w64-mingw32-g++-posix", "g++-9", "gcc", "g++-12.bak",
                     "clang++-x"):
            write_program(os.path.join(folder, name), "#!/bin/sh\n")
        os.symlink("g++-12", os.path.join(folder, "g++"))
        with open(os.path.join(folder, "g++-11"), "w") as f:  # not executable
            f.write("")
        with mock.patch.dict(os.environ, {"PATH": folder}):
            self.assertEqual(discovery.compilers_on_path(),
                             ["g++-9", "g++-12", "clang++-15", "x86_64-w64-mingw32-g++-posix"])


class NoCompilerTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)

    def program(self, name, body):
        return write_program(os.path.join(self.folder, name), "#!/bin/sh\n" + body + "\n")

    def test_programs_that_are_no_compiler_fail_their_builds_with_one_line(self):
        pid_file = os.path.join(self.folder, "pid")
        cases = [("/bin/true", "'/bin/true -dumpmachine' printed nothing: not a C++ compiler"),
                 (self.program("odd-c++", "echo 'garbage %s '"),
                  "-dumpmachine' printed 'garbage %s', not a target such as x86_64-linux-gnu"),
                 (self.program("hang-c++", "sleep 300 & echo $! > %s; wait" % pid_file),
                  "-dumpmachine' did not answer in 1 s (ended)")]
        for path, said in cases:
            with self.subTest(path=path):
                with mock.patch.object(discovery, "ASK_TIMEOUT_S", 1):
                    compiler = discovery.resolve_compiler(path)
                self.assertIn(said, compiler["fault"])
                [planned] = discovery.plan_builds([Counter("src/uLomixV6.cpp")], [compiler], ["-O3"], self.folder)
                self.assertEqual((planned.status, planned.reason), (BuildStatus.BUILD_FAILED, compiler["fault"]))
        with open(pid_file) as f:
            self.assertTrue(gone_soon(int(f.read())), "the hanging compiler's child still runs")


if __name__ == "__main__":
    unittest.main()
