#!/usr/bin/env python3
"""Prints doc/contest.md's table of what the baseline's twin costs: for a
number of builds given, the minimum of rounds and its time at 5 s a process,
without and with the twin, from the scheduler's minimum and the verdicts'
fewest rounds. Run it again when either changes and paste its output over
the table (scheduler_test.py fails until the two agree). Does not run any
round."""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "bench"))

from benchkit import scheduler, verdicts  # noqa: E402

BUILDS_GIVEN = (1, 2, 3, 4, 5, 8, 14, 16, 32)
SECONDS_PER_PROCESS = 5
HEADER = ["| builds given | minimum rounds | with the twin | a round with the twin | the minimum at 5 s a process "
          "| with the twin |",
          "|---:|---:|---:|---:|---:|---:|"]


def minimum_rounds(builds):
    return max(scheduler.MIN_ROUNDS, verdicts.rounds_for_verdicts(builds))


def minimum_time(builds):
    """The minimum's time at SECONDS_PER_PROCESS, in bold when it is past
    the default budget."""
    seconds = minimum_rounds(builds) * builds * SECONDS_PER_PROCESS
    text = scheduler.minutes(seconds)
    return "**%s**" % text if seconds > scheduler.DEFAULT_BUDGET_S else text


def longer(builds):
    return "twice as long" if builds == 1 else "+%d %%" % math.floor(100 / builds + 0.5)


def row(builds):
    cells = [builds, minimum_rounds(builds), minimum_rounds(builds + 1), longer(builds), minimum_time(builds),
             minimum_time(builds + 1)]
    return "| " + " | ".join(str(c) for c in cells) + " |"


def lines():
    return HEADER + [row(builds) for builds in BUILDS_GIVEN]


if __name__ == "__main__":
    print("\n".join(lines()))
