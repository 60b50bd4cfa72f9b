#!/usr/bin/env python3
"""Tests of the bench verdicts (bench/benchkit/stats.py, verdicts.py): the
contest's real round loop on a simulated machine (verdict_simulation: every
cell's false decisions at whatever round the loop stopped, and the power
the manual quotes), the gambler's wealth under no difference, and the rules
on small hand-made samples: the paired interval, the baseline, contended
processes, A/A pairs, open verdicts, ranks. compare.py's unpaired verdict
is simulated here too. Skipped where SciPy is missing."""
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
    import numpy

    import verdict_simulation
    from benchkit import scheduler, stats, verdicts
    from benchkit.records import Build, BuildStatus, Process, VerdictKind


def process(round_number, min_ms, contended=False):
    return Process(round_number, min_ms, min_ms + 3, min_ms + 20, contended=contended)


def build(name, mins, contended_rounds=(), status="ok", compiler="g++", flags="-O3", path=None):
    return Build(name, compiler, compiler_path=path or "/usr/bin/" + compiler, flags=flags, status=BuildStatus(status),
                 processes=[process(r, m, r in contended_rounds) for r, m in enumerate(mins)])


@unittest.skipUnless(HAVE_SCIPY, "SciPy is missing (Debian: python3-scipy)")
class LoopSimulationTest(unittest.TestCase):
    """The round loop as the contest runs it, stopping where its data make
    it stop. The full figures (up to 2,000 runs a cell) are in
    doc/contest.md; here a seeded sample of each cell, its bound widened by
    its own Monte Carlo error. Cells of short processes run hundreds of rounds a run (the
    budget's worth) and get fewer runs."""
    RUNS = {(2, 5): 300, (2, 0.3): 40, (5, 5): 100, (5, 0.3): 10, (16, 5): 10, (16, 0.3): 3}

    def test_no_cell_makes_false_decisions_in_more_than_5_percent_of_runs(self):
        for cell in verdict_simulation.false_decision_cells():
            runs = self.RUNS[cell.builds, cell.process_s]
            with self.subTest(cell.label()):
                false, _, _ = verdict_simulation.run_cell(cell, runs, first_seed=7919 * cell.builds)
                self.assertLessEqual(false, 0.05 + verdict_simulation.monte_carlo_error(0.05, runs))

    def test_no_model_that_breaks_the_plain_ones_assumptions_makes_more_false_decisions(self):
        # Uneven contention, skewed noise, rounds that depend, drift, heavy
        # tails: the same 5 %, on fewer runs (the short processes' cells run
        # a thousand rounds a run).
        for cell in verdict_simulation.hard_cells():
            runs = 8 if cell.process_s < 1 else 40
            with self.subTest(cell.hard_label()):
                false, _, _ = verdict_simulation.run_cell(cell, runs, first_seed=104729)
                self.assertLessEqual(false, 0.05 + verdict_simulation.monte_carlo_error(0.05, runs))

    def test_ten_percent_is_decided_within_ten_minutes(self):
        # 2 builds at 5 % noise and 5 builds at 1 %: at least 90 % of the
        # verdicts the right way (doc/contest.md has every cell).
        for builds, sigma in ((2, 0.05), (5, 0.01)):
            cell = verdict_simulation.Cell(builds, 5, sigma, None, verdict_simulation.power_factors(0.10, builds), 600)
            with self.subTest(builds=builds, sigma=sigma):
                _, power, _ = verdict_simulation.run_cell(cell, 100, first_seed=11)
                self.assertGreaterEqual(power, 0.90)


@unittest.skipUnless(HAVE_SCIPY, "SciPy is missing (Debian: python3-scipy)")
class WealthTest(unittest.TestCase):
    def test_at_the_median_the_wealth_reaches_20_in_at_most_5_percent_of_sequences_whatever_their_shape(self):
        # Ville's inequality, looked at after every round of 200, on log
        # ratios whose median is the claim's bound: symmetric (normal, with
        # a slow process now and then on either side), skewed (a log-normal
        # less its median: its mean is 0.65 above it, which bets on the
        # ratios' size would find), and on the bound in a fifth of rounds.
        rng = numpy.random.default_rng(5)
        shapes = {"symmetric": lambda: rng.normal(0, 0.02, 200) + numpy.where(
                      rng.random(200) < 0.03, rng.uniform(0.1, 0.5, 200), 0) * rng.choice([-1, 1], 200),
                  "skewed": lambda: rng.lognormal(0, 1, 200) - 1,
                  "ties": lambda: numpy.where(rng.random(200) < 0.2, 0.0, rng.normal(0, 0.02, 200))}
        for name, draw in shapes.items():
            with self.subTest(name):
                reached = sum(stats.claim_holds(draw(), 0.05) for _ in range(2000))
                self.assertLessEqual(reached / 2000, 0.05)

    def test_a_difference_grows_the_wealth_and_the_stake_never_reaches_the_whole(self):
        d = numpy.full(20, 0.1)
        wealth = stats.log_wealth(d)
        self.assertTrue(all(numpy.diff(wealth) > 0))
        # One round against the claim costs at most the largest stake.
        lost = wealth[-1] - stats.log_wealth(numpy.concatenate([d, [-1.0]]))[-1]
        self.assertAlmostEqual(lost, -math.log(1 - stats.MAX_BET))


@unittest.skipUnless(HAVE_SCIPY, "SciPy is missing (Debian: python3-scipy)")
class DependenceTest(unittest.TestCase):
    def test_rounds_that_stay_slow_together_are_found_and_independent_ones_rarely(self):
        rng = numpy.random.default_rng(8)

        def ar(rho, n=60):
            values = numpy.zeros(n)
            for i in range(1, n):
                values[i] = rho * values[i - 1] + rng.normal()
            return values
        found = {rho: sum(stats.serial_correlation(ar(rho))[1] < stats.DEPENDENCE_LEVEL for _ in range(1000)) / 1000
                 for rho in (0.0, 0.5)}
        self.assertLessEqual(found[0.0], stats.DEPENDENCE_LEVEL + 0.015)
        self.assertGreaterEqual(found[0.5], 0.9)
        # Heavy tails do not make independent rounds look dependent.
        tails = sum(stats.serial_correlation(rng.standard_cauchy(60))[1] < stats.DEPENDENCE_LEVEL
                    for _ in range(1000)) / 1000
        self.assertLessEqual(tails, stats.DEPENDENCE_LEVEL + 0.015)

    def test_a_decision_on_dependent_rounds_is_refused_unless_it_holds_on_what_they_are_worth(self):
        # Every round 0.8-1.6 % slower, in spells of four (a slow state that
        # lasts): lag-1 correlation about 0.55, so the rounds are worth a
        # third of their number. 16 such rounds decide only as if they were
        # independent; 24 decide on what they are worth.
        for rounds, decided in ((16, False), (24, True)):
            with self.subTest(rounds=rounds):
                times = [1012.0 * (1.004 if (i // 4) % 2 else 0.996) for i in range(rounds)]
                result = stats.paired_verdict([(t, 1000.0) for t in times], level=0.05, tick_ms=1e-6)
                self.assertEqual(result.decided, decided, result.text)
                self.assertEqual("not independent" in result.text, not decided, result.text)
                if decided:
                    self.assertEqual(result.kind, VerdictKind.SLOWER)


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
    def test_rounds_all_one_way_bound_the_interval_widened_by_half_a_millisecond(self):
        # Every round lies between 93.5/100.5 and 96.5/99.5 once both times
        # are moved by 0.5 ms against the verdict: every claim beyond those
        # wins each bet, and none within them can.
        pairs = [(95, 100), (94, 100), (96, 100), (95, 100), (95, 100), (95, 100)] * 2
        result = stats.paired_verdict(pairs)
        self.assertEqual(result.kind, VerdictKind.FASTER)
        self.assertAlmostEqual(result.ratio, 0.95)
        self.assertAlmostEqual(result.ci[0], 93.5 / 100.5, places=6)
        self.assertAlmostEqual(result.ci[1], 96.5 / 99.5, places=6)
        self.assertEqual(result.text, "5.0 % faster (95 % simultaneous CI 3.0–7.0 %)")
        self.assertEqual((result.decided, result.rounds_used), (True, 12))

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
            # Stakes of 1/2, 3/4, 5/6, 7/8 and then 9/10 grow the wealth to 33
            # in six rounds, 62 in seven: the one pair's 5 % (2.5 % a side)
            # asks for 40.
            ("six rounds all one way are too few", [(150, 100)] * 6, "no difference", False),
            ("seven are enough", [(150, 100)] * 7, "slower", True),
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
        self.assertEqual(slower.text, "10.0 % slower (95 % simultaneous CI 9.0–11.1 %)")  # 109.5/100.5, 110.5/99.5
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

    def test_contended_rounds_never_decide_and_a_pair_without_enough_others_says_why(self):
        # A machine busy throughout: 20 % slower on every round decides
        # nothing. 6 uncontended rounds of 83 are too few at the pair's
        # level, and the 77 contended ones, all 28 % faster, do not help.
        every = set(range(len(self.ROUNDS)))
        base = build("base", self.ROUNDS, contended_rounds=every)
        slower = build("slower", [round(t * 1.2) for t in self.ROUNDS], contended_rounds=every, flags="-O1")
        verdicts.apply_verdicts([base, slower], "base")
        self.assertEqual((slower.verdict.decided, slower.verdict.rounds_used, slower.verdict.ci), (False, 0, None))
        self.assertIn("open: 10 of 10 rounds had a contended process (a decision needs 7 without one)",
                      slower.verdict.text)
        times = [100 + (r % 7) for r in range(83)]
        base = build("base", times, contended_rounds=set(range(6, 83)))
        faster = build("faster", [round(t * 0.72) for t in times], flags="-O1")
        verdicts.apply_verdicts([base, faster], "base")
        self.assertEqual((faster.verdict.decided, faster.verdict.rounds_used), (False, 6))
        self.assertIn("open: 77 of 83 rounds had a contended process", faster.verdict.text)
        # Enough uncontended rounds decide on those alone.
        base = build("base", times, contended_rounds=set(range(20, 83)))
        verdicts.apply_verdicts([base, faster], "base")
        self.assertEqual((faster.verdict.kind, faster.verdict.rounds_used), (VerdictKind.FASTER, 20))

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
    times 100 ms, each round 30 % slower or faster as a whole, each process
    with 1.5 % of its own, timed in nanoseconds, the first build the
    baseline; returns {name: (best, worst)}."""
    timed = [build(name, [], flags=name) for name in shifts]
    for number in range(rounds):
        machine = rng.uniform(0.7, 1.3)
        for b in timed:
            ns = round(1e8 * shifts[b.name] * machine * rng.lognormvariate(0, 0.015))
            b.processes.append(timed_process(number, ns))
    verdicts.apply_ranks(timed, baseline_name=timed[0].name)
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
        # From the fewest rounds that can rank every pair on, the far builds
        # are ranked apart in most runs: a decision on few rounds whose ranks
        # look serially correlated by chance waits for more rounds. By 30
        # rounds, in all but a few of a thousand.
        for rounds in (verdicts.rounds_for_verdicts(len(self.FIELD)) - 1, needed, 30):
            with self.subTest(rounds=rounds):
                rng = random.Random(rounds)
                runs = [simulate_ranks(rng, self.FIELD, rounds) for _ in range(self.RUNS)]
                overlaps = [max(r["default"][0], r["default #2"][0]) <= min(r["default"][1], r["default #2"][1])
                            for r in runs]
                self.assertGreaterEqual(sum(overlaps) / self.RUNS, 0.95)
                if rounds >= needed:
                    apart = sum((r["simd"], r["bitmask"]) == ((1, 1), (2, 2)) for r in runs) / self.RUNS
                    self.assertGreaterEqual(apart, 0.99 if rounds >= 30 else 0.6)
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
            for rounds in (max(scheduler.MIN_ROUNDS, verdicts.rounds_for_verdicts(count)), 24):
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

    def test_rounds_wholly_within_the_margin_are_equal(self):
        # 12 rounds within 1 % either side of the baseline, in nanoseconds.
        pairs = [(100 + (1 if r % 2 else -1) * 0.5 * (r % 3), 100) for r in range(12)]
        cases = [(0.02, VerdictKind.EQUAL, True), (0.002, VerdictKind.NO_DIFFERENCE, False)]
        for margin, kind, decided in cases:
            with self.subTest(margin=margin):
                result = stats.paired_verdict(pairs, tick_ms=1e-6, equal_within=margin)
                self.assertEqual((result.kind, result.decided), (kind, decided))
                self.assertLessEqual(result.ci[0], 1)
                self.assertGreaterEqual(result.ci[1], 1)


@unittest.skipUnless(HAVE_SCIPY, "SciPy is missing (Debian: python3-scipy)")
class RoundsEstimateTest(unittest.TestCase):
    """The range of more rounds an open pair is said to need, against the
    rounds the same machine then takes: log ratios with a normal noise of
    2 % and, in 8 % of rounds, a slow process in one build or the other
    (10-30 %), in nanoseconds. A pair not decided after k rounds gets its
    estimate; rounds are then drawn on until the decision it leans to is
    made (or CAP rounds pass: never)."""
    SIGMA, SLOW_SHARE, LEVEL, CAP = 0.02, 0.08, 0.05, 3000
    STOPS = (8, 12, 20)

    def draw(self, rng, difference, n):
        values = math.log(1 + difference) + rng.normal(0, self.SIGMA, n)
        slow = numpy.where(rng.random(n) < self.SLOW_SHARE, rng.uniform(0.1, 0.3, n) * rng.choice([-1, 1], n), 0)
        return values + slow

    @staticmethod
    def rounds_of(values):
        return stats.PairedRounds.of([(1000 * math.exp(v), 1000.0) for v in values], tick_ms=1e-6)

    def rounds_until(self, rounds, decision, side):
        """The rounds of rounds up to the one at which decision holds, or
        infinity."""
        bound = math.log(1 + stats.TIE + rounds.tick)
        claims = {"slower": [rounds.lows], "faster": [-rounds.highs],
                  "within": [rounds.lows + bound, bound - rounds.highs]}[decision]
        firsts = [stats.first_holding(c, side) for c in claims]
        return math.inf if None in firsts else max(firsts) + 1

    def outcomes(self, difference, cases, seed):
        """(estimate, the more rounds the decision it leans to took) of each
        case that was still open, None for its estimate where none was
        given."""
        rng = numpy.random.default_rng(seed)
        found = []
        for k in self.STOPS:
            for _ in range(cases):
                values = self.draw(rng, difference, k + self.CAP)
                head = self.rounds_of(values[:k])
                if any(head.decisions(self.LEVEL, stats.TIE + head.tick)):
                    continue
                estimate = head.rounds_to_decide(self.LEVEL, most=verdicts.MOST_ROUNDS_TOLD + 1)
                if estimate is None or not math.isfinite(estimate.most):
                    found.append((None, None))
                    continue
                taken = self.rounds_until(self.rounds_of(values), estimate.decision, self.LEVEL / 2) - k
                found.append((estimate, taken))
        return found

    def test_the_range_holds_the_rounds_taken_in_80_percent_of_cases(self):
        # A/A pairs lean to within the margin, 1 % ones lie on its bound,
        # 3 % and 10 % ones are apart. Estimates are given only where the
        # rounds so far allow (an A/A pair gets one in a few % of open
        # cases: more cases). All together hold 80 %, each difference 80 %
        # less its Monte Carlo error; a single number (the range's middle)
        # would hold almost never.
        everything = []
        for difference, cases, seed in ((0.0, 500, 1), (0.01, 200, 2), (0.03, 100, 3), (0.10, 300, 4)):
            with self.subTest(difference=difference):
                found = self.outcomes(difference, cases, seed)
                given = [(e, taken) for e, taken in found if e is not None]
                everything += given
                held = sum(e.fewest <= taken <= e.most for e, taken in given)
                middle = sum(round(math.sqrt(e.fewest * e.most)) == taken for e, taken in given)
                words = "%d of %d estimates held, %d open cases without one" % (held, len(given),
                                                                             len(found) - len(given))
                self.assertGreaterEqual(len(given), 10, words)
                self.assertGreaterEqual(held / len(given), 0.8 - verdict_simulation.monte_carlo_error(0.8, len(given)),
                                        words)
                self.assertLess(middle / len(given), 0.2, words)
        held = sum(e.fewest <= taken <= e.most for e, taken in everything)
        self.assertGreaterEqual(held / len(everything), 0.8, "%d of %d" % (held, len(everything)))

    def test_the_leaning_decides_what_is_estimated(self):
        # In nanoseconds, not decided yet: rounds 3 % slower but for two
        # slow rounds the other way; rounds within 0.3 % of each other; rounds split evenly; the
        # within rounds timed to whole milliseconds of 10 ms, too coarse
        # for "no difference" to be decided.
        apart = [(900.0 if r in (1, 4) else 1030.0 + r, 1000.0) for r in range(10)]
        alike = [(1000.0 + (3 if r % 2 else -3), 1000.0) for r in range(6)]
        split = [(1000.0 + (10 if r % 2 else -10), 1000.0) for r in range(12)]
        cases = [("apart", apart, 1e-6, "slower"), ("alike", alike, 1e-6, "within"), ("split", split, 1e-6, None),
                 ("too coarse", [(10.0, 10.0)] * 6 + [(11.0, 10.0), (10.0, 11.0)], 1.0, None)]
        for name, pairs, tick, decision in cases:
            with self.subTest(name):
                estimate = stats.PairedRounds.of(pairs, tick).rounds_to_decide(0.05)
                self.assertEqual(estimate and estimate.decision, decision)
                if estimate:
                    self.assertLessEqual(1, estimate.fewest)
                    self.assertLessEqual(estimate.fewest, estimate.most)

    def test_the_words_give_the_range_or_say_why_there_is_none(self):
        cases = [([12, 30], 20, "12–30 more rounds (4–10 min)"), ([2, 9], 20, "2–9 more rounds (40 s–3 min)"),
                 ([1, 1], None, "1 more round"), (None, 20, "no estimate: the rounds lean to no decision yet"),
                 ([40, None], 20, "no estimate: it may take more than 1000 more rounds or never come"),
                 ([1200, None], 20, "no estimate: more than 1000 more rounds"),
                 (12, 20, "about 12 more rounds (4 min)")]  # the single number of older results
        for rounds, round_s, words in cases:
            with self.subTest(rounds=rounds):
                self.assertEqual(verdicts.rounds_needed_text(rounds, round_s), words)


if __name__ == "__main__":
    unittest.main()
