#!/usr/bin/env python3
"""Tests of the bench verdicts (bench/benchkit/stats.py, verdicts.py): simulated runs with
the noise of a shared machine (whole rounds slowed together, a little noise
of each process, whole milliseconds) through the budget loop with the real
defaults, and the rules on small hand-made samples: the paired interval, the
baseline, contended processes, A/A pairs, open verdicts.
Skipped where SciPy is missing."""
import importlib.util
import math
import os
import random
import shutil
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "bench"))
HAVE_SCIPY = importlib.util.find_spec("scipy") is not None
if HAVE_SCIPY:
    from benchkit import scheduler, stats, verdicts
    from benchkit.records import Build, BuildStatus, Process, VerdictKind

SECONDS_PER_PROCESS = 5  # a process of about 100 ms min time: 40 counts and the rest
BUILDS_IN_THE_CLAIM = 3


def process(round_number, min_ms, contended=False):
    return Process(round_number, min_ms, min_ms + 3, min_ms + 20, contended=contended)


def build(name, mins, contended_rounds=(), status="ok", compiler="g++", flags="-O3", path=None):
    return Build(name, compiler, compiler_path=path or "/usr/bin/" + compiler, flags=flags, status=BuildStatus(status),
                 processes=[process(r, m, r in contended_rounds) for r, m in enumerate(mins)])


def simulate(rng, shift, load=0.0):
    """One run of the budget loop for the baseline and one other build whose
    true time is shift times the baseline's; returns the other's verdict.
    Each round the machine as a whole runs 30 % slower or faster (more with
    load: in a share of the rounds every build is slowed by 60 %); each
    process adds 1.5 % of its own; TagBench rounds to whole milliseconds."""
    baseline, other = build("baseline", []), build("other", [], flags="-O2")
    max_rounds = scheduler.DEFAULT_BUDGET_S // (SECONDS_PER_PROCESS * BUILDS_IN_THE_CLAIM)
    for number in range(max_rounds):
        machine = rng.uniform(0.7, 1.3) * (1.6 if rng.random() < load else 1.0)
        for entry, factor in ((baseline, 1.0), (other, shift)):
            entry.processes.append(process(number, round(100 * factor * machine * rng.lognormvariate(0, 0.015))))
        if number + 1 >= scheduler.MIN_ROUNDS and not verdicts.open_verdicts([baseline, other], "baseline"):
            break
    verdicts.apply_verdicts([baseline, other], "baseline")
    return other.verdict.kind.value


@unittest.skipUnless(HAVE_SCIPY, "SciPy is missing (Debian: python3-scipy)")
class SimulationTest(unittest.TestCase):
    RUNS = 300

    def share(self, expected, shift, load=0.0, seed=1):
        rng = random.Random(seed)
        return sum(simulate(rng, shift, load) == expected for _ in range(self.RUNS)) / self.RUNS

    def test_verdicts_with_the_default_rounds(self):
        cases = [("same builds", 1.0, 0.0, "no difference", 0.95),
                 ("5 % slower", 1.05, 0.0, "slower", 0.90),
                 ("5 % faster", 0.95, 0.0, "faster", 0.90),
                 ("same builds, load slowing every build in a third of the rounds", 1.0, 1 / 3, "no difference",
                  0.95)]
        for name, shift, load, expected, at_least in cases:
            with self.subTest(name):
                self.assertGreaterEqual(self.share(expected, shift, load), at_least)


def machine_times(rng, count):
    """Min times of count processes of one build in one run, each on a
    machine 30 % slower or faster (runs are not paired: each process has
    its own), with the noise and whole milliseconds of simulate."""
    return [round(100 * rng.uniform(0.7, 1.3) * rng.lognormvariate(0, 0.015)) for _ in range(count)]


@unittest.skipUnless(HAVE_SCIPY, "SciPy is missing (Debian: python3-scipy)")
class UnpairedSimulationTest(unittest.TestCase):
    """compare.py's verdict across two runs of the same builds."""
    RUNS = 300

    def false_share(self, count):
        rng = random.Random(count)
        verdicts_given = [stats.unpaired_verdict(machine_times(rng, count), machine_times(rng, count), seed=run).kind
                          for run in range(self.RUNS)]
        return sum(kind in (VerdictKind.FASTER, VerdictKind.SLOWER) for kind in verdicts_given) / self.RUNS

    def test_false_verdicts_stay_at_5_percent_at_every_allowed_number_of_processes(self):
        for count in list(range(stats.MIN_UNPAIRED_PROCESSES, 13)) + [16, 24]:
            with self.subTest(processes=count):
                self.assertLessEqual(self.false_share(count), 0.05)

    def test_fewer_processes_are_undecided(self):
        rng = random.Random(1)
        for count in range(1, stats.MIN_UNPAIRED_PROCESSES):
            with self.subTest(processes=count):
                result = stats.unpaired_verdict(machine_times(rng, count), [round(t * 1.5) for t in
                                                                            machine_times(rng, count)])
                self.assertEqual((result.kind, result.decided, result.ci), (VerdictKind.NO_DIFFERENCE, False, None))
                self.assertIn("undecided: %d and %d processes" % (count, count), result.text)

    def test_below_the_minimum_the_bootstrap_would_not_hold_its_level(self):
        # What the minimum guards against: one process fewer gives too many.
        fewer = stats.MIN_UNPAIRED_PROCESSES - 1
        with mock.patch.object(stats, "MIN_UNPAIRED_PROCESSES", 2):
            self.assertGreater(self.false_share(fewer), 0.05)


@unittest.skipUnless(HAVE_SCIPY, "SciPy is missing (Debian: python3-scipy)")
class PairedVerdictTest(unittest.TestCase):
    def test_interval_is_exact_for_the_median_and_widened_by_half_a_millisecond(self):
        # Six rounds: the 95 % interval runs from the smallest to the largest
        # ratio, each with both times moved by 0.5 ms against the verdict.
        pairs = [(95, 100), (94, 100), (96, 100), (95, 100), (95, 100), (95, 100)]
        result = stats.paired_verdict(pairs)
        self.assertEqual(result.kind, VerdictKind.FASTER)
        self.assertAlmostEqual(result.ratio, 0.95)
        self.assertAlmostEqual(result.ci[0], 93.5 / 100.5)
        self.assertAlmostEqual(result.ci[1], 96.5 / 99.5)
        self.assertEqual(result.text, "5.0 % faster (95 % CI 3.0–7.0 %)")
        self.assertEqual((result.decided, result.rounds_used), (True, 6))

    def test_cases(self):
        cases = [
            # Identical builds that sit between two ticks: 17 against 18 ms in
            # every round is no evidence of a difference.
            ("one tick apart at 17 ms", [(18, 17)] * 10, "no difference", False),
            ("15 % slower", [(115, 100), (118, 101), (113, 99), (116, 100), (115, 102), (117, 100), (114, 100),
                             (116, 99)], "slower", True),
            ("whole rounds slowed together", [(105, 100), (137, 130), (84, 80), (168, 160), (105, 100),
                                              (126, 120), (95, 90), (110, 105)], "slower", True),
            ("equal within 1 % at long times", [(1000, 1000), (1001, 1000), (999, 1000)] * 3, "no difference",
             True),
            ("five rounds are too few for a 95 % interval", [(150, 100)] * 5, "no difference", False),
            ("baseline of 0 ms", [(1, 0)] * 8, "no difference", False),
            ("0 against 1 ms: too coarse", [(0, 1)] * 8, "no difference", False),
            ("one millisecond is 6 % of 18 ms", [(18, 18)] * 10, "no difference", False),
            ("one millisecond is 5 % of 20 ms", [(20, 20)] * 10, "no difference", True),
            ("no rounds", [], "no difference", False),
        ]
        for name, pairs, verdict, decided in cases:
            with self.subTest(name):
                result = stats.paired_verdict(pairs)
                self.assertEqual((result.kind.value, result.decided), (verdict, decided), result)
                self.assertEqual(result.rounds_used, len(pairs))

    def test_percentages_in_words(self):
        slower = stats.paired_verdict([(110, 100)] * 8)
        self.assertEqual(slower.text, "10.0 % slower (95 % CI 9.0–11.1 %)")  # 109.5/100.5, 110.5/99.5
        self.assertIn("no difference", stats.paired_verdict([(100, 100)] * 8).text)
        self.assertTrue(stats.paired_verdict([(1, 1), (0, 1)] * 5).text.startswith(
            "too coarse to decide: one millisecond is 100 % of the baseline's 1 ms"))

    def test_infinity_is_shown_one_way(self):
        texts = [stats.paired_verdict([(1, 0)] * 8).text, stats.paired_verdict([(3, 0)] * 8).text,
                 stats.describe(VerdictKind.SLOWER, 2.0, [1.5, math.inf], True),
                 stats.describe(VerdictKind.NO_DIFFERENCE, 1.0, [0.5, math.inf], False)]
        for text in texts:
            with self.subTest(text=text):
                self.assertIn("∞", text)
                self.assertNotIn("inf", text)
                self.assertNotIn("?", text)


@unittest.skipUnless(HAVE_SCIPY, "SciPy is missing (Debian: python3-scipy)")
class RunVerdictsTest(unittest.TestCase):
    ROUNDS = [100, 130, 90, 120, 100, 110, 95, 105, 125, 100]

    def test_each_build_against_the_named_baseline_not_the_fastest(self):
        builds = [build("slow", [round(t * 1.2) for t in self.ROUNDS]), build("base", self.ROUNDS, flags="-O2"),
                  build("fast", [round(t * 0.8) for t in self.ROUNDS], flags="-O1"),
                  build("failed", [], status="build failed", flags="-Os")]
        verdicts.apply_verdicts(builds, "base")
        slow, base, fast, failed = builds
        self.assertEqual([b.verdict and b.verdict.kind for b in builds], [VerdictKind.SLOWER, VerdictKind.BASELINE, VerdictKind.FASTER, None])
        self.assertAlmostEqual(slow.verdict.ratio, 1.2, places=2)
        self.assertAlmostEqual(stats.gbps(10 ** 8, base.median_min_ms()), 10 ** 8 / 102.5 / 1e6)

    def test_contended_processes_are_counted_and_kept_out(self):
        # The build's contended rounds are 50 % slow: kept in, they would make
        # it "slower"; a contended baseline process drops its round for all.
        mins = list(self.ROUNDS)
        for r in (1, 4, 7):
            mins[r] = round(mins[r] * 1.5)
        other = build("other", mins, contended_rounds={1, 4, 7})
        base = build("base", self.ROUNDS, contended_rounds={9}, flags="-O2")
        verdicts.apply_verdicts([base, other], "base")
        self.assertEqual((other.contended_count(), base.contended_count()), (3, 1))
        self.assertEqual(other.verdict.rounds_used, 6)
        self.assertEqual(other.verdict.kind, VerdictKind.NO_DIFFERENCE)
        self.assertEqual(other.median_min_ms(), 100)

    def test_a_machine_busy_throughout_is_judged_on_every_round_and_says_so(self):
        every = set(range(len(self.ROUNDS)))
        base = build("base", self.ROUNDS, contended_rounds=every)
        slower = build("slower", [round(t * 1.2) for t in self.ROUNDS], contended_rounds=every, flags="-O1")
        verdicts.apply_verdicts([base, slower], "base")
        self.assertEqual((slower.verdict.kind, slower.verdict.rounds_used), (VerdictKind.SLOWER, 10))
        self.assertIn("on all 10 rounds: only 0 without a contended process", slower.verdict.text)
        # Too few rounds even with the contended ones: no interval, and why.
        short = build("short", self.ROUNDS[:4], contended_rounds=every, flags="-O1")
        verdicts.apply_verdicts([base, short], "base")
        self.assertEqual((short.verdict.rounds_used, short.verdict.ci), (0, None))
        self.assertIn("4 rounds with a contended process kept out", short.verdict.text)

    def test_same_compiler_and_flags_make_an_a_a_pair_and_its_noise_is_judged(self):
        builds = [build("g++ -O3", self.ROUNDS), build("g++-11 -O3", self.ROUNDS, compiler="g++-11", path="/opt/a/g++-11"),
                  build("g++ -O3 #2", [t + 1 for t in self.ROUNDS]), build("g++ -O2", self.ROUNDS, flags="-O2")]
        pairs = verdicts.apply_verdicts(builds, "g++ -O3")
        self.assertEqual([p.builds for p in pairs], [["g++ -O3", "g++ -O3 #2"]])
        self.assertEqual((pairs[0].verdict.kind, pairs[0].verdict.within_noise), (VerdictKind.NO_DIFFERENCE, True))
        self.assertFalse(verdicts.untrusted(pairs))
        builds[2] = build("g++ -O3 #2", [round(t * 1.1) for t in self.ROUNDS])
        pairs = verdicts.apply_verdicts(builds, "g++ -O3")
        self.assertEqual(pairs[0].verdict.kind, VerdictKind.SLOWER)
        self.assertTrue(verdicts.untrusted(pairs))

    def test_one_program_under_two_names_is_an_a_a_pair(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        real = os.path.join(folder, "g++-12")
        open(real, "w").close()
        os.symlink("g++-12", os.path.join(folder, "g++"))
        builds = [build("g++ -O3", self.ROUNDS, path=os.path.join(folder, "g++")),
                  build("g++-12 -O3", self.ROUNDS, compiler="g++-12", path=real)]
        pairs = verdicts.apply_verdicts(builds, "g++ -O3")
        self.assertEqual([p.builds for p in pairs], [["g++ -O3", "g++-12 -O3"]])

    def test_open_verdicts_are_the_undecided_builds(self):
        # Identical times are decided (within one millisecond and 1 %); times
        # 3 % either side of the baseline's are not.
        noisy = [round(t * (0.97 if i % 2 else 1.03)) for i, t in enumerate(self.ROUNDS)]
        builds = [build("base", self.ROUNDS), build("same", self.ROUNDS, flags="-O3 -g"),
                  build("noisy", noisy, flags="-O2"),
                  build("slower", [round(t * 1.2) for t in self.ROUNDS], flags="-O1"),
                  build("wrong counts", self.ROUNDS, status="count mismatch", flags="-Os"),
                  build("still running", self.ROUNDS[:4], status="built", flags="-Og")]
        self.assertEqual(verdicts.open_verdicts(builds, "base"), ["noisy", "still running"])


def timed_process(round_number, ns):
    """A TagTime process whose fastest run took ns."""
    return Process(round_number, round(ns / 1e6), round(ns / 1e6) + 3, run_ns=[ns] + [ns + 1000] * 39)


def simulate_ranks(rng, shifts, rounds):
    """One run of fixed rounds of builds whose true times are shifts[name]
    times 100 ms, with the noise of simulate but timed in nanoseconds;
    returns {name: (best, worst)}."""
    timed = [build(name, [], flags=name) for name in shifts]
    for number in range(rounds):
        machine = rng.uniform(0.7, 1.3)
        for b in timed:
            ns = round(1e8 * shifts[b.name] * machine * rng.lognormvariate(0, 0.015))
            b.processes.append(timed_process(number, ns))
    verdicts.apply_ranks(timed)
    return {b.name: (b.rank.best, b.rank.worst) for b in timed}


@unittest.skipUnless(HAVE_SCIPY, "SciPy is missing (Debian: python3-scipy)")
class RankTest(unittest.TestCase):
    # Enough runs that a share's sampling error (0.7 % at 5 %) is small
    # beside the 5 % it is held to.
    RUNS = 1000
    # Two counters far ahead, one compiler 5 % ahead and one 3 % behind, and
    # the default built twice (A/A).
    FIELD = {"default": 1.0, "default #2": 1.0, "clang": 0.95, "simd": 0.5, "older": 1.03, "bitmask": 0.6}

    def test_an_a_a_pair_overlaps_and_far_builds_rank_apart(self):
        needed = verdicts.rounds_for_ranks(len(self.FIELD))
        for rounds in (needed - 1, needed, 20):
            with self.subTest(rounds=rounds):
                rng = random.Random(rounds)
                runs = [simulate_ranks(rng, self.FIELD, rounds) for _ in range(self.RUNS)]
                overlaps = [max(r["default"][0], r["default #2"][0]) <= min(r["default"][1], r["default #2"][1])
                            for r in runs]
                self.assertGreaterEqual(sum(overlaps) / self.RUNS, 0.95)
                if rounds >= needed:
                    self.assertTrue(all((r["simd"], r["bitmask"]) == ((1, 1), (2, 2)) for r in runs))
                    # 5 % apart: never placed wholly the wrong way round.
                    self.assertFalse(any(r["default"][1] < r["clang"][0] for r in runs))
                else:
                    self.assertTrue(all(set(r.values()) == {(1, len(self.FIELD))} for r in runs))

    def test_more_rounds_tell_5_percent_apart(self):
        rng = random.Random(3)
        runs = [simulate_ranks(rng, self.FIELD, 20) for _ in range(self.RUNS)]
        self.assertGreaterEqual(sum(r["clang"][1] < r["default"][0] for r in runs) / self.RUNS, 0.8)

    def test_family_wise_error_of_builds_alike_is_at_most_5_percent(self):
        # Any decided pair among builds alike is a false decision.
        for count in (2, 3, 4, 8, 12, 16):
            alike = {"build %d" % n: 1.0 for n in range(count)}
            for rounds in (max(scheduler.MIN_ROUNDS, verdicts.rounds_for_ranks(count)), 24):
                with self.subTest(builds=count, rounds=rounds):
                    rng = random.Random(100 * count + rounds)
                    wrong = sum(any(rank != (1, count) for rank in simulate_ranks(rng, alike, rounds).values())
                                for _ in range(self.RUNS))
                    self.assertLessEqual(wrong / self.RUNS, 0.05)

    def test_ranks_are_intervals_and_wrong_counts_are_not_ranked(self):
        mins = [100, 130, 90, 120, 100, 110, 95, 105, 125, 100, 115, 98, 104, 112]
        cases = [("a pair apart from a slower build",
                  {"slow": [2 * m for m in mins], "a": mins, "b": [m + 0.001 * (-1) ** r for r, m in enumerate(mins)]},
                  {"slow": (3, 3), "a": (1, 2), "b": (1, 2)}),
                 # y, now 1 % faster than x, now 5 % slower, is told apart
                 # from neither x nor z: no chain ties x with z.
                 ("no chaining through an undecided build",
                  {"x": mins, "y": [m * (0.99 if r % 2 else 1.05) for r, m in enumerate(mins)],
                   "z": [m * 1.04 for m in mins]},
                  {"x": (1, 2), "y": (1, 3), "z": (2, 3)})]
        for name, times, expected in cases:
            with self.subTest(name):
                builds = [build(n, [], flags=n) for n in times]
                for b in builds:
                    b.processes = [timed_process(r, round(m * 1e6)) for r, m in enumerate(times[b.name])]
                builds.append(build("wrong", [m // 2 for m in mins], status="count mismatch", flags="-Os"))
                verdicts.apply_ranks(builds)
                self.assertEqual({b.name: b.rank and (b.rank.best, b.rank.worst) for b in builds},
                                 dict(expected, wrong=None))


@unittest.skipUnless(HAVE_SCIPY, "SciPy is missing (Debian: python3-scipy)")
class DecisionTest(unittest.TestCase):
    def test_holm_steps_down_past_bonferroni_and_stops_at_the_first_kept(self):
        cases = [("each below its step", [0.01, 0.02, 0.03], {0, 1, 2}),  # Bonferroni: only the first
                 ("the second smallest above its step", [0.01, 0.04, 0.03], {0}),
                 ("none at the first step", [0.02, 0.001 + 0.02, 0.5], set()),
                 ("one test", [0.05], {0}),
                 ("no tests", [], set())]
        for name, p_values, rejected in cases:
            with self.subTest(name):
                self.assertEqual(stats.holm(p_values), rejected)

    def test_an_interval_wholly_within_the_margin_is_equal(self):
        cases = [("inside", 0.99, 1.015, 0.02, "equal", True),
                 ("inside, though it excludes 1", 1.002, 1.01, 0.02, "equal", True),
                 ("across the margin", 0.97, 1.01, 0.02, "no difference", False),
                 ("outside and above 1", 1.03, 1.05, 0.02, "slower", True),
                 ("no margin", 0.995, 1.004, None, "no difference", True)]
        for name, low, high, margin, kind, decided in cases:
            with self.subTest(name):
                verdict = stats.judge(1.0, low, high, 10, equal_within=margin)
                self.assertEqual((verdict.kind.value, verdict.decided), (kind, decided))
        self.assertEqual(stats.judge(1.0, 0.99, 1.015, 10, equal_within=0.02).text,
                         "equal within ±2 % (ratio 1.000, 95 % CI 0.990–1.015)")

    def test_sign_test_is_exact_and_ties_within_a_tick_count_against(self):
        cases = [("8 of 8 faster", [(90, 100)] * 8, 1.0, 2 / 256, -1),
                 ("7 of 8 slower", [(110, 100)] * 7 + [(90, 100)], 1.0, 2 * 9 / 256, 1),
                 ("a millisecond apart is within a tick", [(99, 100)] * 8, 1.0, 1.0, 0),
                 ("but not within a nanosecond", [(99, 100)] * 8, 1e-6, 2 / 256, -1),
                 ("no rounds", [], 1e-6, 1.0, 0)]
        for name, pairs, tick, p, direction in cases:
            with self.subTest(name):
                result = stats.sign_test(pairs, tick)
                self.assertAlmostEqual(result[0], p)
                self.assertEqual(result[1], direction)


if __name__ == "__main__":
    unittest.main()
