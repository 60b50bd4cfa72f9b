#!/usr/bin/env python3
"""Tests of the rounds (bench/benchkit/scheduler.py) with a fake executor and
a fake clock, so that no compiler and no TagBench is needed: the budget
ending with verdicts open, a minimum of rounds longer than the budget (and
the manual's table of the minimum, which minimum_rounds_table.py prints), a
baseline that fails, a fixed number of rounds, no build to time, and a stop
between rounds. Skipped where SciPy is
missing (the verdicts that end the budget need it)."""
import importlib.util
import os
import sys
import unittest
from unittest import mock

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
HAVE_SCIPY = importlib.util.find_spec("scipy") is not None
if HAVE_SCIPY:
    from benchkit import executor, scheduler
    from benchkit.common import Interrupted
    from benchkit.facts import TAGS
    from benchkit.records import Build, BuildStatus, Process
    import minimum_rounds_table

SECONDS_PER_PROCESS = 5


class FakeExecutor:
    """Gives each build's min time from times(build name, round) and moves
    the clock on by SECONDS_PER_PROCESS per process (and checked_s more in
    the first round, as a build's one TagBench run there does); a build
    named in failing fails from the round given there on."""

    def __init__(self, times, failing=None, checked_s=0):
        self.times, self.failing, self.now, self.calls = times, failing or {}, 0.0, []
        self.checked_s = checked_s

    def clock(self):
        return self.now

    def run(self, build, round_index):
        self.calls.append((build.name, round_index))
        self.now += SECONDS_PER_PROCESS + (self.checked_s if round_index == 0 else 0)
        if round_index >= self.failing.get(build.name, float("inf")):
            return executor.Failed("exit status 1: File open error", "File open error\n")
        ms = self.times(build.name, round_index)
        report = executor.Report("Autor: Lomix, verze 6,  kompilator: Fake", "Lomix", "6", "Fake", ms, ms, ms, ms,
                                 [1] * len(TAGS))
        return executor.Measured(Process(round_index, ms, ms, ms, ms, SECONDS_PER_PROCESS, 3.0, 0), report, [])


def builds(*names):
    return [Build(name, "g++", flags=name, status=BuildStatus.BUILT) for name in names]


def never_stopped():
    pass


@unittest.skipUnless(HAVE_SCIPY, "SciPy is missing (Debian: python3-scipy)")
class SchedulerTest(unittest.TestCase):
    def run_rounds(self, timed, plan, fake, check_stop=never_stopped):
        scheduler.run_rounds(timed, plan, fake.run, clock=fake.clock, check_stop=check_stop)
        return [len(order) for order in plan.orders]

    def test_the_budget_ends_with_the_verdicts_still_open_named(self):
        # "noisy" lies 3 % either side of the baseline, round by round: never decided.
        fake = FakeExecutor(lambda name, r: (97 if r % 2 else 103) if name == "noisy" else 100)
        timed = builds("base", "noisy", "same")
        plan = scheduler.Plan("base", seed=1, budget_s=200)
        self.run_rounds(timed, plan, fake)
        # A round takes 15 s: the 13th would end past 200 s.
        self.assertEqual(len(plan.orders), 13)
        self.assertEqual(plan.open, ["noisy"])
        self.assertLessEqual(fake.now, 200)

    def test_times_of_0_and_1_ms_do_not_end_the_budget(self):
        # Within ±101 % is no verdict: the rounds go on to the budget's end.
        fake = FakeExecutor(lambda name, r: 0 if name == "coarse" else 1)
        plan = scheduler.Plan("base", seed=1, budget_s=150)
        self.run_rounds(builds("base", "coarse"), plan, fake)
        self.assertEqual((len(plan.orders), plan.open), (15, ["coarse"]))

    def test_equal_within_a_margin_ends_the_rounds_once_every_pair_is_decided_or_equal(self):
        # "noisy" lies 3 % either side of the baseline: equal within 5 %, not within 2 %;
        # "slow" is decided against both.
        def times(name, r):
            return {"base": 100, "slow": 150}.get(name, 97 if r % 2 else 103)
        # A round takes 15 s: 20 rounds fill the budget.
        for margin, ends_early, still_open in ((0.05, True, []), (0.02, False, ["noisy"])):
            with self.subTest(margin=margin):
                plan = scheduler.Plan("base", seed=1, budget_s=300, equal_within=margin)
                self.run_rounds(builds("base", "noisy", "slow"), plan, FakeExecutor(times))
                self.assertEqual((len(plan.orders) < 20, plan.open), (ends_early, still_open))

    def test_the_rounds_stop_once_every_verdict_has_held_for_rounds_in_a_row(self):
        # 50 % slower every round: decided at the seventh (the fewest for one
        # pair), then held for HOLD_ROUNDS more before the rounds stop.
        fake = FakeExecutor(lambda name, r: 150 if name == "slow" else 100)
        plan = scheduler.Plan("base", seed=1, budget_s=3600, min_rounds=1)
        with mock.patch.object(scheduler, "log") as logged:
            self.run_rounds(builds("base", "slow"), plan, fake)
        self.assertEqual(len(plan.orders), 7 + scheduler.HOLD_ROUNDS)
        lines = [call.args[0] for call in logged.call_args_list]
        self.assertIn("every verdict is decided after %d rounds, and held for the last %d"
                      % (7 + scheduler.HOLD_ROUNDS, scheduler.HOLD_ROUNDS + 1), lines)
        self.assertIn("round 8, every verdict decided, held for 1 of %d rounds" % (scheduler.HOLD_ROUNDS + 1),
                      [line.split(" (")[0] for line in lines])

    def test_a_minimum_longer_than_the_budget_is_said_and_run_all_the_same(self):
        # Five builds at 5 s a process: 25 s a round, and a minimum of 10 rounds takes 250 s; the
        # first round's TagBench runs make it 50 s, which later rounds do not take.
        names = ("base", "b", "c", "d", "e")
        # With 600 s the rounds go on until the verdicts, decided at round 9,
        # have held for four rounds.
        for budget, past, rounds in ((210, True, 10), (249, True, 10), (250, False, 10), (600, False, 12)):
            with self.subTest(budget=budget):
                fake = FakeExecutor(lambda name, r: 100 if name == "base" else 150, checked_s=5)
                plan = scheduler.Plan("base", seed=1, budget_s=budget, min_rounds=10)
                with mock.patch.object(scheduler, "log") as logged:
                    self.run_rounds(builds(*names), plan, fake)
                lines = [call.args[0] for call in logged.call_args_list]
                notice = ("the minimum of 10 rounds takes about 4 min 10 s at 25 s a round, past the budget of %s: "
                          "the rounds run to that minimum" % scheduler.minutes(budget))
                progress = [line for line in lines if line.startswith("round ")]
                self.assertEqual((len(plan.orders), plan.spent_s), (rounds, 275 + 25 * (rounds - 10)))
                self.assertEqual(lines.count(notice), 1 if past else 0)
                self.assertEqual(sum("the minimum runs past the budget" in line for line in progress),
                                 rounds - 1 if past else 0)
                if past:  # said once the first round is over, before the second starts
                    self.assertLess(lines.index(notice), lines.index(progress[1]))

    def test_the_manuals_table_of_the_minimum_is_the_one_the_rounds_run(self):
        with open(os.path.join(ROOT, "doc", "contest.md"), encoding="utf-8") as manual:
            text = manual.read()
        expected = minimum_rounds_table.lines()
        start = text.index(expected[0] + "\n")
        shown = text[start:].split("\n\n", 1)[0].splitlines()
        self.assertEqual(shown, expected, "doc/contest.md's table of the minimum is not what "
                                          "tests/minimum_rounds_table.py prints: paste its output there")

    def test_a_fixed_number_of_rounds_says_nothing_of_the_budget(self):
        plan = scheduler.Plan("base", seed=1, rounds=10, budget_s=1)
        with mock.patch.object(scheduler, "log") as logged:
            self.run_rounds(builds("base", "other"), plan, FakeExecutor(lambda name, r: 100))
        self.assertFalse([call for call in logged.call_args_list if "budget" in call.args[0]])

    def test_decided_verdicts_end_the_rounds_after_the_minimum(self):
        fake = FakeExecutor(lambda name, r: 100 if name == "base" else 150)
        plan = scheduler.Plan("base", seed=1, budget_s=3600)
        self.run_rounds(builds("base", "slow"), plan, fake)
        self.assertEqual((len(plan.orders), plan.open), (scheduler.MIN_ROUNDS, []))

    def test_a_failing_baseline_leaves_the_rounds_and_ends_them_after_the_minimum(self):
        fake = FakeExecutor(lambda name, r: 100 if name == "base" else (97 if r % 2 else 103), failing={"base": 3})
        timed = builds("base", "noisy")
        plan = scheduler.Plan("base", seed=1, budget_s=3600)
        lengths = self.run_rounds(timed, plan, fake)
        self.assertEqual(lengths, [2] * 4 + [1] * (scheduler.MIN_ROUNDS - 4))
        self.assertEqual((timed[0].status, timed[0].reason), (BuildStatus.RUN_FAILED, "exit status 1: File open error"))
        self.assertEqual(len(timed[0].processes), 3)
        self.assertEqual(len(timed[1].processes), scheduler.MIN_ROUNDS)

    def test_a_fixed_number_of_rounds_in_seeded_shuffled_orders(self):
        orders = []
        for _ in range(2):
            fake = FakeExecutor(lambda name, r: 100 if name == "base" else (97 if r % 2 else 103))
            plan = scheduler.Plan("base", seed=7, rounds=20, budget_s=1)
            self.assertEqual(self.run_rounds(builds("base", "noisy", "third"), plan, fake), [3] * 20)
            orders.append(plan.orders)
        self.assertEqual(orders[0], orders[1])
        self.assertGreater(len({tuple(order) for order in orders[0]}), 1, "every round ran in the same order")
        # Each build ran once per round, in the order recorded for it.
        self.assertEqual([name for name, _ in fake.calls], [name for order in orders[1] for name in order])

    def test_no_build_to_time_runs_no_round(self):
        fake = FakeExecutor(lambda name, r: 100)
        timed = builds("base", "other")
        for b in timed:
            b.fail(BuildStatus.BUILD_FAILED, "error: x")
        plan = scheduler.Plan("base", seed=1, rounds=3)
        self.assertEqual(self.run_rounds(timed, plan, fake), [])
        self.assertEqual(fake.calls, [])

    def test_a_stop_between_rounds_keeps_the_finished_rounds(self):
        fake = FakeExecutor(lambda name, r: 100)
        timed = builds("base", "other")

        def stop_after_two_rounds():
            if len(fake.calls) == 4:
                raise Interrupted(2)

        plan = scheduler.Plan("base", seed=1, rounds=5)
        with self.assertRaises(Interrupted):
            self.run_rounds(timed, plan, fake, check_stop=stop_after_two_rounds)
        self.assertEqual(len(plan.orders), 2)
        self.assertEqual([len(b.processes) for b in timed], [2, 2])

    def test_a_stop_within_a_round_leaves_that_round_out(self):
        fake = FakeExecutor(lambda name, r: 100)
        timed = builds("base", "other", "third")
        measured = fake.run

        def stopped_in_round_three(build, round_index):
            if round_index == 2 and len(fake.calls) == 7:  # the second process of the third round
                raise Interrupted(2)
            return measured(build, round_index)

        plan = scheduler.Plan("base", seed=1, rounds=5)
        with self.assertRaises(Interrupted):
            scheduler.run_rounds(timed, plan, stopped_in_round_three, clock=fake.clock, check_stop=never_stopped)
        self.assertEqual((len(plan.orders), plan.dropped), (2, 1))
        self.assertEqual([sorted(p.round for p in b.processes) for b in timed], [[0, 1]] * 3)


if __name__ == "__main__":
    unittest.main()
