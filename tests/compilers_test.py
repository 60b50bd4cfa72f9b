#!/usr/bin/env python3
"""Tests of bench/compilers.py as a whole, run as a script with fake
compilers: bad input refused with one line, report folders never written
over, failed builds and runs and wrong counts listed, a process killed by
a SIGKILL the run did not send listed as not timed (status 3), the
baseline's twin built and timed as its A/A pair, a build that is really
slower judged slower, a second run on a locked work folder, and
signals that stop a run and keep what it measured. The tests of the
modules it is made of are in their own files (cli_test.py, build_test.py,
executor_test.py, ...). TagData comes from $TAGDATA or build/release or
build/test; tests that need it, or matplotlib, or cmake, are skipped where
it is missing."""
import fcntl
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from kit_support import gone_soon, skip_without_scipy, GOOD, RUN_LINE, SCRIPT, TAGS, can_build, find_tagdata, report, write_program

skip_without_scipy(__name__)

from benchkit import scheduler  # noqa: E402

# TagTime's line for a run whose counts were kept from the run before.
KEPT_COUNTS = "Error: Run 3 of 40 counted <p> = 8, expected 7 (the buffer with <p> at offset 10 made <a>)"


class ScriptTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)
        self.out = os.path.join(self.work, "out")
        self.bad = os.path.join(self.work, "bad.bin")
        with open(self.bad, "wb") as f:
            f.write(b"<body>\r\n<bogus>\r\n")

    def command(self, *args, out=None, work=None):
        return [sys.executable, SCRIPT, "--work", work or os.path.join(self.work, "w"), "--out", out or self.out,
                "--tagdata", find_tagdata() or "/nonexistent/TagData"] + list(args)

    def run_script(self, *args, out=None, work=None, timeout=600):
        return subprocess.run(self.command(*args, out=out, work=work), capture_output=True, text=True,
                              timeout=timeout)

    def assert_refused(self, result, status, message):
        self.assertEqual(result.returncode, status, result.stderr)
        self.assertIn(message, result.stderr)
        last = result.stderr.strip().splitlines()[-1]
        self.assertTrue(last.startswith("compilers.py: "), last)
        self.assertFalse(os.path.exists(self.out), "a refused run made its --out folder")

    def fake_compiler(self, name, tagbench):
        """A compiler that builds with g++ at -O0, but links a TagBench and
        a TagTime that are the shell script tagbench (which tells them apart
        by its name)."""
        body = os.path.join(self.work, name + ".tagbench")
        write_program(body, tagbench)
        return write_program(os.path.join(self.work, name),
                             '#!/bin/sh\nout=; prev=\nfor a in "$@"; do [ "$prev" = -o ] && out=$a; prev=$a; done\n'
                             'case "$out" in TagBench|*/TagBench|TagTime|*/TagTime) cp %s "$out"; exit 0;; esac\n'
                             'exec g++ "$@" -O0\n' % body)

    def printing(self, text, status=0, tagtime_text=None, tagtime_status=None):
        """A TagBench that prints text, and a TagTime that prints it with
        RUN_LINE (or tagtime_text), each ending with status (or TagTime with
        tagtime_status)."""
        path = os.path.join(self.work, "report-%d" % len(os.listdir(self.work)))
        with open(path, "w", newline="") as f:
            f.write(text)
        with open(path + ".tagtime", "w", newline="") as f:
            f.write(tagtime_text if tagtime_text is not None else text + (RUN_LINE + "\n" if status == 0 else ""))
        return '#!/bin/sh\ncase "$0" in *TagTime) cat %s.tagtime; exit %d;; *) cat %s;; esac\nexit %d\n' % (
            path, status if tagtime_status is None else tagtime_status, path, status)

    def sleeping(self, seconds):
        """A TagBench whose min time is the time it really took: a sleep."""
        return ("#!/bin/sh\nstart=$(date +%%s%%N); sleep %s; ns=$(( $(date +%%s%%N) - start ))\n"
                "ms=$(( (ns + 500000) / 1000000 ))\n"
                "echo 'Autor: Lomix, verze 6,  kompilator: Fake'; echo \"Last time = [$ms]\"\n"
                "echo \"Min time = [$ms], Average time = [$ms], Max time = [$ms]\"\n"
                "%s check data.bin\n"
                'case "$0" in *TagTime) printf "Run times ns = [$ns"; for i in $(seq 39); do printf ", $ns"; done\n'
                '  echo "]";; esac\n' % (seconds, find_tagdata()))

    @unittest.skipUnless(find_tagdata(), "TagData is not built")
    def test_bad_input_exits_2_with_one_line_and_writes_nothing(self):
        empty = os.path.join(self.work, "empty.bin")
        open(empty, "w").close()
        huge = os.path.join(self.work, "huge.bin")
        with open(huge, "wb") as f:
            f.truncate(4 << 30)
        a_file = self.bad
        gxx = shutil.which("g++") or sys.executable
        cases = [(["--compilers", "clang-16"], "unknown compiler 'clang-16'"),
                 (["--compilers", "g++-999"], "g++-999 is not installed"),
                 (["--compilers", "/nonexistent/g++"], "no program at /nonexistent/g++"),
                 (["--compilers", gxx, "--baseline", "nope"], "--baseline 'nope' is not a build"),
                 (["--compilers", gxx, "--data", empty], "is empty"),
                 (["--compilers", gxx, "--data", huge], "below 4 GiB"),
                 (["--compilers", gxx, "--data", self.bad], "offset 9: unlisted tag name"),
                 (["--compilers", gxx, "--data", os.path.join(self.work, "none.bin")], "No such file"),
                 (["--compilers", gxx, "--data", self.work], "not a regular file"),
                 (["--compilers", gxx, "--size", "3"], "--size 3 is too small")]
        for args, message in cases:
            with self.subTest(args=args):
                result = self.run_script(*args)
                self.assert_refused(result, 2, message)
                said = [line for line in result.stderr.splitlines() if not line.startswith("writing ")]
                self.assertEqual(len(said), 1, result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.work, "w", "data-3")), "a failed generation left a folder")
        for work, message in ((a_file, "is not a folder"), (os.path.join(a_file, "sub"), "--work")):
            with self.subTest(work=work):
                self.assert_refused(self.run_script("--compilers", gxx, "--size", "1K", work=work), 2, message)

    def test_out_folders_are_never_written_over(self):
        taken = os.path.join(self.work, "taken")
        os.makedirs(taken)
        open(os.path.join(taken, "table.md"), "w").close()
        for out, message in ((taken, "already holds files"),
                             (os.path.join(self.bad, "sub"), "--out %s: %s is not a folder"
                              % (os.path.join(self.bad, "sub"), self.bad))):
            with self.subTest(out=out):
                result = self.run_script("--size", "1K", out=out)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(message, result.stderr)
        self.assertEqual(os.listdir(taken), ["table.md"])

    @unittest.skipUnless(can_build(), "needs TagData, matplotlib, SciPy, cmake and g++")
    def test_failed_builds_runs_and_counts_are_listed_and_end_with_status_1(self):
        broken = write_program(os.path.join(self.work, "broken-c++"),
                               "#!/bin/sh\necho 'broken-c++: error: this compiler is broken' >&2\nexit 1\n")
        wrong_counts = report(GOOD[:3] + ["%s = 7" % tag for tag in TAGS])
        fakes = [self.fake_compiler("wrong-counts-c++", self.printing(wrong_counts)),
                 self.fake_compiler("short-report-c++", self.printing(report(GOOD[:-1]))),
                 self.fake_compiler("failing-c++", self.printing("File open error: Cannot open file data.bin\n", 1)),
                 self.fake_compiler("crashing-c++", "#!/bin/sh\nkill -SEGV $$\n"),
                 # Its TagTime finds a run's counts kept from the run before; its TagBench reports.
                 self.fake_compiler("kept-counts-c++", self.printing(report(GOOD), 0, KEPT_COUNTS + "\n", 1)),
                 self.fake_compiler("two-faced-c++", self.printing(wrong_counts,
                                                                   tagtime_text=report(GOOD + [RUN_LINE])))]
        result = self.run_script("--compilers", broken, *fakes, "--size", "1K", "--processes", "2")
        self.assertEqual(result.returncode, 1, result.stderr)
        with open(os.path.join(self.out, "results.json")) as f:
            document = json.load(f)
        builds = {b["name"]: b for b in document["builds"]}
        self.assertEqual({name: b["status"] for name, b in builds.items()},
                         {"uLomixV6 broken-c++ -O3": "build failed", "uLomixV6 wrong-counts-c++ -O3": "count mismatch",
                          "uLomixV6 short-report-c++ -O3": "run failed", "uLomixV6 failing-c++ -O3": "run failed",
                          "uLomixV6 crashing-c++ -O3": "run failed", "uLomixV6 two-faced-c++ -O3": "run failed",
                          "uLomixV6 kept-counts-c++ -O3": "run failed"})
        self.assertEqual(builds["uLomixV6 kept-counts-c++ -O3"]["reason"], "exit status 1: " + KEPT_COUNTS)
        self.assertEqual(builds["uLomixV6 two-faced-c++ -O3"]["reason"],
                         "TagBench's counts differ from TagTime's: <body> 7, TagTime 1000, <head> 7, TagTime 1001, "
                         "<html> 7, TagTime 1002")
        # It fails when asked for its target: never configured.
        self.assertEqual(builds["uLomixV6 broken-c++ -O3"]["reason"], "broken-c++: error: this compiler is broken")
        self.assertIn("build failed: uLomixV6 broken-c++ -O3: broken-c++: error: this compiler is broken",
                      result.stderr)
        self.assertIn("23 lines, a TagTime report has 24", builds["uLomixV6 short-report-c++ -O3"]["reason"])
        self.assertEqual(builds["uLomixV6 failing-c++ -O3"]["reason"],
                         "exit status 1: File open error: Cannot open file data.bin")
        self.assertTrue(builds["uLomixV6 crashing-c++ -O3"]["reason"].startswith("killed by SIGSEGV"))
        wrong = builds["uLomixV6 wrong-counts-c++ -O3"]
        self.assertEqual([p["min_ms"] for p in wrong["processes"]], [20, 20])
        expected = [m for m in zip(TAGS, [7] * 20, document["reference_counts"]) if m[1] != m[2]]
        self.assertTrue(expected)
        self.assertEqual([(m["tag"], m["counted"], m["expected"]) for m in wrong["mismatches"]], expected)
        self.assertIn("count mismatch: uLomixV6 wrong-counts-c++ -O3: %s 7, expected %d" % expected[0][::2], result.stderr)
        self.assertEqual(sorted(os.listdir(self.out)), ["compilers.png", "results.json", "table.md"])

    @unittest.skipUnless(can_build(), "needs TagData, matplotlib, SciPy, cmake and g++")
    def test_a_process_killed_by_a_sigkill_the_run_did_not_send_is_not_timed_and_ends_with_3(self):
        fine = self.fake_compiler("fine-c++", self.sleeping("0.01"))
        killed = self.fake_compiler("killed-c++", "#!/bin/sh\nkill -KILL $$\n")
        result = self.run_script("--compilers", fine, killed, "--size", "1K", "--processes", "2")
        self.assertEqual(result.returncode, 3, result.stderr)
        with open(os.path.join(self.out, "results.json")) as f:
            document = json.load(f)
        builds = {b["name"]: b for b in document["builds"]}
        # The baseline's twin is built and timed last, as a repeat given by hand would be.
        self.assertEqual({name: b["status"] for name, b in builds.items()},
                         {"uLomixV6 fine-c++ -O3": "ok", "uLomixV6 killed-c++ -O3": "not timed",
                          "uLomixV6 fine-c++ -O3 #2": "ok"})
        self.assertEqual([b["name"] for b in document["builds"]][-1], "uLomixV6 fine-c++ -O3 #2")
        self.assertEqual([len(b["processes"]) for b in document["builds"]], [2, 0, 2])
        self.assertEqual([p["builds"] for p in document["same_build_pairs"]],
                         [["uLomixV6 fine-c++ -O3", "uLomixV6 fine-c++ -O3 #2"]])
        self.assertIn("uLomixV6 fine-c++ -O3 #2: the baseline's twin, its A/A pair (--no-twin leaves it out)\n"
                      "building uLomixV6 fine-c++ -O3 (1/3)", result.stderr)
        self.assertIn("building uLomixV6 fine-c++ -O3 #2 (3/3)", result.stderr)
        reason = builds["uLomixV6 killed-c++ -O3"]["reason"]
        self.assertTrue(reason.startswith("killed by SIGKILL, not by compilers.py"), reason)
        self.assertIn("not timed: uLomixV6 killed-c++ -O3: " + reason, result.stderr)
        with open(os.path.join(self.out, "table.md"), encoding="utf-8") as f:
            self.assertIn("| not timed: %s |" % reason, f.read())

    @unittest.skipUnless(can_build(), "needs TagData, matplotlib, SciPy, cmake and g++")
    def test_a_build_that_is_really_slower_is_judged_slower(self):
        fast = self.fake_compiler("fast-c++", self.sleeping("0.02"))
        slow = self.fake_compiler("slow-c++", self.sleeping("0.08"))
        result = self.run_script("--compilers", fast, slow, "--size", "1K", "--budget", "2m", "--seed", "1",
                                 "--no-twin")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(self.out, "results.json")) as f:
            document = json.load(f)
        builds = {b["name"]: b for b in document["builds"]}
        self.assertEqual(document["baseline"], "uLomixV6 fast-c++ -O3")
        self.assertEqual(builds["uLomixV6 fast-c++ -O3"]["verdict"], "baseline")
        self.assertEqual(builds["uLomixV6 slow-c++ -O3"]["verdict"], "slower")
        self.assertGreater(builds["uLomixV6 slow-c++ -O3"]["ci"][0], 1)
        # Decided once the minimum of rounds is in (a round or two more on a
        # busy machine, whose sleeps are uneven): the budget is not used up.
        self.assertIn("every verdict is decided after %d rounds" % document["processes"], result.stderr)
        self.assertGreaterEqual(document["processes"], scheduler.MIN_ROUNDS)
        orders = document["round_orders"]
        self.assertEqual(len(orders), document["processes"])
        self.assertTrue(all(sorted(order) == ["uLomixV6 fast-c++ -O3", "uLomixV6 slow-c++ -O3"] for order in orders))
        self.assertGreater(len({tuple(order) for order in orders}), 1, "every round ran in the same order")
        self.assertEqual(document["order_seed"], 1)
        self.assertEqual(document["data_origin"]["generated"]["size"], 1024)
        self.assertIn("--budget", document["command_line"])
        self.assertIn("g++", builds["uLomixV6 slow-c++ -O3"]["compiler_version"])
        self.assertIn("-O3", builds["uLomixV6 slow-c++ -O3"]["effective_flags"])
        self.assertEqual(len(builds["uLomixV6 slow-c++ -O3"]["processes"]), document["processes"])

    def test_a_second_run_on_a_work_folder_in_use_exits_2(self):
        work = os.path.join(self.work, "w")
        os.makedirs(work)
        with open(os.path.join(work, ".lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            lock.write("12345\n")
            lock.flush()
            result = self.run_script("--compilers", shutil.which("g++") or sys.executable, "--size", "1K")
        self.assert_refused(result, 2, "--work %s is in use by another run (pid 12345)" % work)

    @unittest.skipUnless(can_build(), "needs TagData, matplotlib, SciPy, cmake and g++")
    def test_signals_stop_the_run_end_its_processes_and_keep_what_was_measured(self):
        marks = os.path.join(self.work, "marks")
        os.makedirs(marks)
        # Its TagTime hangs after the first round: it and the child it started write their pids first.
        hanging = ('#!/bin/sh\ncase "$0" in *TagTime)\n'
                   "if [ -e %s/ran ]; then sleep 300 & echo $! > %s/child; echo $$ > %s/hung; wait; fi\n"
                   "touch %s/ran;; esac\n%s" % (marks, marks, marks, marks,
                                                 self.sleeping("0.01")[len("#!/bin/sh\n"):]))
        fast = self.fake_compiler("fast-c++", self.sleeping("0.01"))
        hang = self.fake_compiler("hang-c++", hanging)
        # A compiler that hangs when it compiles, to stop the build phase.
        stuck = write_program(os.path.join(self.work, "stuck-c++"),
                              '#!/bin/sh\ncase "$*" in *-c*) echo $$ > %s/compiling; sleep 300;; esac\n'
                              'exec g++ "$@"\n' % marks)
        cases = [("runs", signal.SIGTERM, [fast, hang], "hung", 143, True),
                 ("builds", signal.SIGINT, [stuck, stuck, stuck], "compiling", 130, False),
                 ("runs", signal.SIGHUP, [fast, hang], "hung", 129, True)]
        for phase, number, compilers, mark, status, reported in cases:
            with self.subTest(phase=phase, signal=number.name):
                for name in os.listdir(marks):
                    os.remove(os.path.join(marks, name))
                out = os.path.join(self.work, "out-%s" % number.name)
                child = subprocess.Popen(self.command("--compilers", *compilers, "--size", "1K", "--processes",
                                                      "3", "--no-twin", out=out), stderr=subprocess.PIPE, text=True)
                deadline = time.monotonic() + 300
                while not os.path.exists(os.path.join(marks, mark)) and time.monotonic() < deadline:
                    self.assertIsNone(child.poll(), child.stderr.read() if child.poll() is not None else "")
                    time.sleep(0.1)
                time.sleep(0.3)
                hung_pids = [int(open(os.path.join(marks, name)).read()) for name in os.listdir(marks)
                             if name in ("hung", "child", "compiling")]
                sent = time.monotonic()
                child.send_signal(number)
                _, errors = child.communicate(timeout=60)
                self.assertLess(time.monotonic() - sent, 15)
                self.assertEqual(child.returncode, status, errors)
                self.assertNotIn("Traceback", errors)
                for pid in hung_pids:
                    self.assertTrue(gone_soon(pid), "process %d still runs" % pid)
                self.assertTrue(hung_pids)
                if phase == "builds":
                    self.assertEqual(errors.count("building uLomixV6 stuck-c++"), 2,
                                     "a queued build started: " + errors)
                if reported:
                    with open(os.path.join(out, "results.json")) as f:
                        document = json.load(f)
                    self.assertTrue(document["interrupted"])
                    self.assertEqual(sum(len(b["processes"]) for b in document["builds"]), 2,
                                     "the first round's measurements are kept")
                    # The round that was stopped is not counted, nor are its processes.
                    self.assertEqual(document["processes"], 1)
                    self.assertEqual(len(document["round_orders"]), 1)
                    self.assertTrue(all(len(b["processes"]) <= 1 for b in document["builds"]))
                else:
                    self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
