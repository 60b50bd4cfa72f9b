#!/usr/bin/env python3
"""Tests of bench/benchkit/build.py: the line that says why a build
failed, what the machine did when that failed it (a full disk, a compiler
killed: not built, not build failed), the branchless check's answers when the
listing cannot be read, a silent build step named with what it is at, and
a --tagdata that is no program. Runs no compiler. Skipped where SciPy is
missing."""
import errno
import os
import shutil
import tempfile
import unittest
from unittest import mock

from kit_support import skip_without_scipy, write_program

skip_without_scipy(__name__)

from benchkit import build  # noqa: E402
from benchkit.records import Build, BuildStatus  # noqa: E402


class BuildOutputTest(unittest.TestCase):
    def test_first_error_line_of_a_failed_build(self):
        rejected_flag = ("-- Check for working CXX compiler: /w/fake-c++ - broken\n"
                         "CMake Error at /usr/share/cmake-3.25/Modules/CMakeTestCXXCompiler.cmake:63 (message):\n"
                         "  The C++ compiler\n\n    \"/w/fake-c++\"\n\n  is not able to compile a simple test "
                         "program.\n\n  It fails with the following output:\n\n    Change Dir: /w/CMakeScratch\n"
                         "    /usr/bin/gmake -f Makefile cmTC_1/fast\n"
                         "    fake-c++: error: unrecognized command-line option '-Obogus'\n"
                         "    gmake[1]: *** [CMakeFiles/cmTC_1.dir/build.make:78] Error 1\n")
        cmake = ("-- The CXX compiler identification is unknown\n"
                 "CMake Error at CMakeLists.txt:2 (project):\n"
                 "  The CMAKE_CXX_COMPILER:\n\n    /opt/cc\n\n  is not a full path to an existing compiler tool.\n\n"
                 "-- Configuring incomplete, errors occurred!\n")
        compile_error = ("[ 10%] Building CXX object x.o\n/src/a.cpp:3:1: error: 'foo' does not name a type\n"
                         "gmake[2]: *** [x.o] Error 1\n")
        for output, expected in ((rejected_flag, "fake-c++: error: unrecognized command-line option '-Obogus'"),
                                 (cmake, "CMake Error at CMakeLists.txt:2 (project): The CMAKE_CXX_COMPILER: "
                                         "/opt/cc is not a full path to an existing compiler tool."),
                                 (compile_error, "/src/a.cpp:3:1: error: 'foo' does not name a type"),
                                 ("linker gave up\n\n", "linker gave up")):
            with self.subTest(expected=expected):
                self.assertEqual(build.first_error(output), expected)

    def test_branchless_is_unknown_when_the_listing_cannot_be_read(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        loop = ("0000000000000000 <ScanRange(unsigned char const*, unsigned int, int*)>:\n"
                "   0:\tmov\n   4:\tjb     10 <x>\n   8:\tjne    0 <ScanRange>\n  10:\tjb     0 <ScanRange>\n")
        cases = [("prints nothing", "", None), ("crashes", "echo Traceback >&2; exit 1", None),
                 ("two jumps in the loop", "cat <<'EOF'\n%sEOF" % loop, False)]
        for name, body, expected in cases:
            with self.subTest(name):
                objdump = write_program(os.path.join(folder, "objdump"), "#!/bin/sh\n%s\n" % body)
                tagbench = os.path.join(folder, "TagBench")
                answer, detail = build.check_branchless(Build("x", "g++", objdump=objdump, exe=tagbench))
                self.assertIs(answer, expected, detail)


class BuildStepTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)

    def test_a_silent_step_says_what_it_waits_for(self):
        go_on = os.path.join(self.folder, "go-on")
        step = ["sh", "-c", "echo '-- Check for working CXX compiler: /w/slow-c++'; "
                            "while [ ! -e %s ]; do sleep 0.05; done" % go_on]
        said = []

        def log(line):
            said.append(line)
            open(go_on, "w").close()
        with mock.patch.object(build, "STILL_BUILDING_S", 0.2), mock.patch.object(build, "log", side_effect=log):
            status, _ = build.run_logged(step, os.path.join(self.folder, "configure.log"), dict(os.environ),
                                         "configuring uLomixV6 slow-c++ -O3")
        self.assertEqual(status, 0)
        self.assertTrue(said)
        self.assertRegex(said[0], r"^still configuring uLomixV6 slow-c\+\+ -O3 after \d+ s \(it is ended at 1800 "
                                  r"s\), at: -- Check for working CXX compiler: /w/slow-c\+\+ \(log: ")

    def test_a_full_disk_or_a_killed_compiler_is_not_built_not_build_failed(self):
        cmake = ("-- Looking for pthread_create in pthread\nCMake Error at /usr/share/cmake-3.25/Modules/"
                 "FindPackageHandleStandardArgs.cmake:230 (message):\n  Could NOT find Threads (missing: "
                 "Threads_FOUND)\n")
        link = ("[ 90%] Linking CXX executable TagBench\n/usr/bin/ld: final link failed: No space left on device\n"
                "collect2: error: ld returned 1 exit status\n")
        killed = ("[ 40%] Building CXX object CMakeFiles/TagBench.dir/src/TagBench.cpp.o\n"
                  "g++: fatal error: Killed signal terminated program cc1plus\ncompilation terminated.\n")
        full = os.statvfs_result((4096, 4096, 1000, 0, 0, 10, 0, 0, 0, 255))
        cases = [("CMake on a full disk", cmake, full, BuildStatus.NOT_BUILT,
                  "no space left on the disk of /w/b (CMake said: CMake Error"),
                 ("the linker on a full disk", link, None, BuildStatus.NOT_BUILT,
                  "no space left on device: /usr/bin/ld: final link failed: No space left on device"),
                 ("a compiler killed", killed, None, BuildStatus.NOT_BUILT, "a compiler process was killed, most "
                  "likely by the kernel for memory: g++: fatal error: Killed signal terminated program cc1plus"),
                 ("CMake with space left", cmake, None, BuildStatus.BUILD_FAILED, build.first_error(cmake))]
        for name, output, usage, status, reason in cases:
            with self.subTest(name):
                with mock.patch.object(build.os, "statvfs", return_value=usage or os.statvfs(self.folder)):
                    found = build.failure(output, "/w/b")
                self.assertEqual(found[0], status)
                self.assertTrue(found[1].startswith(reason), found[1])

    def test_a_build_whose_folder_cannot_be_written_for_a_full_disk_is_not_built(self):
        planned = Build("uLomixV6 g++ -O3", "g++", dir=os.path.join(self.folder, "b"))
        full = OSError(errno.ENOSPC, "No space left on device", planned.dir)
        with mock.patch.object(build, "build_one", side_effect=full), mock.patch.object(build, "log"):
            build.build_all([planned])
        self.assertEqual(planned.status, BuildStatus.NOT_BUILT)
        self.assertIn("No space left on device", planned.reason)
        self.assertFalse(BuildStatus.NOT_BUILT.failed)


if __name__ == "__main__":
    unittest.main()
