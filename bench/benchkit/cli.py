"""compilers.py's command line and its run from start to end: the options
(each also as --name=value and abbreviated), the baseline and its twin (a
second build of it, the run's own A/A pair), the checks that refuse a run
before anything is written, the lock of the work folder, the signals that
stop a run (the report of what was measured is still written, marked as
interrupted), and the exit statuses. Building is in build, running in
executor and scheduler, judging in verdicts and stats; the report files in
markdown, results_json and plots (written by folder)."""
import argparse
import datetime
import math
import os
import random
import re
import signal
import subprocess
import tempfile
import time

from benchkit import build, children, common, cost, counters, data, discovery, executor, scheduler, verdicts, wine
from benchkit.common import ROOT, Interrupted, Stop, log
from benchkit.facts import DEFAULT_COUNTER, INPUT_NAME
from benchkit.records import BuildStatus, CostSetting, Run

USAGE = """\
compilers.py [-h] [--data FILE | --size SIZE] [--budget DURATION | --processes N]
             [--counters FILE ...] [--compilers NAME ...] [--flags FLAGS ...]
             [--baseline NAME] [--seed N] [--settle] [--out DIR] [--work DIR]
             [--tagdata PATH] [--check] [--equal-within PERCENT] [--cost] [--no-twin]"""

STATUSES = """\
exit status: 0 every build that was not skipped built, ran and counted right
(with --check: every counter passed the check);
1 a counter was refused by the check, a build or a run failed or counts
differ (the report is written all the same), or the report cannot be
written; 2 a usage error, --cost without valgrind, an unusable --data
file or size, a work folder in use by another run (nothing is written);
3 nothing failed, but the machine kept a build from an answer: its counter
could not be checked, it could not be built (a full disk, or its compiler
killed) or timed (killed by the kernel, for memory most likely; with --cost
alone, Cachegrind could not run it), listed as not checked, not built or not timed (the report is
written all the same);
129, 130, 143 stopped by SIGHUP, SIGINT, SIGTERM (a partial report is written
when anything was measured)."""
# The exit status of a run that the machine kept from an answer (STATUSES).
BY_MACHINE = counters.NOT_CHECKED_STATUS

# --settle: the longest wait for the builds' load to fade, and the load that ends it.
SETTLE_S = 150
SETTLED_LOAD = 0.5
WORK_DEFAULT = os.path.join(ROOT, "build", "compilers")
# --equal-within's widest margin, in percent.
WIDEST_MARGIN = 20
OPTIONS = ["--data", "--size", "--budget", "--processes", "--counters", "--check", "--compilers", "--flags", "--baseline", "--seed", "--settle",
           "--out", "--work", "--tagdata", "--equal-within", "--cost", "--no-twin", "--help"]


def make_parser():
    parser = common.Parser(prog="compilers.py", usage=USAGE, epilog=STATUSES,
                    description="Builds TagBench with several counters, compilers and flag sets, runs the builds "
                                "in rounds on the same data, judges each against a baseline build and ranks "
                                "them.",
                    formatter_class=argparse.RawDescriptionHelpFormatter)
    source = parser.add_mutually_exclusive_group()
    source.add_argument("--data", metavar="FILE", help="a well-formed record file (TagData check)")
    source.add_argument("--size", help="generate data of this size with TagData gen (default %s, kept in --work)"
                      % common.size_text(data.DEFAULT_SIZE))
    rounds = parser.add_mutually_exclusive_group()
    rounds.add_argument("--budget", metavar="DURATION",
                        help="time for the rounds: after at least %d rounds (a minimum that takes longer runs "
                             "all the same, and is said), rounds are added until every verdict is decided or this "
                             "ends (90s, 10m, 1h30m, 1h30m15s or plain seconds: 90; default %s)"
                             % (scheduler.MIN_ROUNDS, scheduler.minutes(scheduler.DEFAULT_BUDGET_S)))
    rounds.add_argument("--processes", metavar="N", type=common.count("--processes"),
                        help="a fixed number of rounds instead of a budget")
    parser.add_argument("--counters", nargs="+", metavar="FILE",
                        help="counter files (src/Counter.h), each checked by check_counter.py before it is timed "
                             "(default: the default counter, %s, unchecked); a file given twice is "
                             "built twice" % DEFAULT_COUNTER)
    parser.add_argument("--check", action="store_true", help="check the counters only, time nothing")
    parser.add_argument("--compilers", nargs="+", metavar="NAME", help="names on PATH or paths, commas allowed "
                        "(default: every known C++ compiler on PATH); a name given twice is built twice")
    parser.add_argument("--flags", nargs="+", metavar="FLAGS",
                        help="one build per flag set and compiler (default -O3, as the release preset)")
    parser.add_argument("--baseline", metavar="NAME", help="the build the others are judged against (default the "
                        "first build)")
    parser.add_argument("--equal-within", metavar="PERCENT",
                        help="a pair whose whole 95 %% interval lies within 1/(1 + E) and 1 + E, E this many "
                             "percent (above 0, at most {}), is equal, so that the rounds can end when every pair is decided one way or "
                             "the other (default off)".format(WIDEST_MARGIN))
    parser.add_argument("--cost", action="store_true",
                        help="measure each native build's work under Cachegrind (valgrind): instructions, "
                             "reads, writes, misses, mispredicted branches and estimated cycles per count, on "
                             "--data or --size or else %s; alone, without --budget or --processes, it times "
                             "nothing" % common.size_text(cost.DEFAULT_SIZE))
    parser.add_argument("--no-twin", action="store_true",
                        help="do not time the baseline twice: by default a run that times its builds adds a "
                             "second build of the baseline, its twin (\"NAME #2\"), unless a build already "
                             "repeats it; the A/A pair they make shows whether the run's noise stayed within "
                             "its intervals")
    parser.add_argument("--seed", metavar="N", help="seed of the rounds' shuffled orders (default: a new one)")
    parser.add_argument("--settle", action="store_true",
                        help="after the builds, wait up to %d s for the 1-minute load to fall below %g"
                             % (SETTLE_S, SETTLED_LOAD))
    parser.add_argument("--out", metavar="DIR",
                        help="report folder, new or empty (default bench/results/<date>-<cpu>/compilers-<time>)")
    parser.add_argument("--work", metavar="DIR", default=WORK_DEFAULT,
                        help="build folders and generated data (default build/compilers)")
    parser.add_argument("--tagdata", metavar="PATH",
                        help="TagData program (default build/release/TagData, built when missing)")
    return parser


def option_of(token):
    """The option a token names, exactly, abbreviated or as --name=value;
    None when it names none (a compiler flag). Stop(2) when ambiguous."""
    if not token.startswith("--") or token == "--":
        return None
    name = token.split("=", 1)[0]
    if name in OPTIONS:
        return name
    matches = [option for option in OPTIONS if option.startswith(name)]
    if len(matches) > 1:
        raise Stop(2, "%s is ambiguous: %s" % (name, " or ".join(matches)))
    return matches[0] if matches else None


def split_flags(argv):
    """(the other arguments, the flag sets). Flag sets start with "-", which
    argparse would take for options: they are taken by hand, up to the next
    option of this script."""
    rest, flag_sets, index = [], None, 0
    while index < len(argv):
        token = argv[index]
        index += 1
        if option_of(token) != "--flags":
            rest.append(token)
            continue
        flag_sets = flag_sets if flag_sets is not None else []
        if "=" in token:
            flag_sets.append(token.split("=", 1)[1])
            continue
        start = index
        while index < len(argv) and option_of(argv[index]) is None:
            index += 1
        if index == start:
            raise Stop(2, "--flags needs at least one flag set, such as -O2 (or --flags=-O2)")
        flag_sets += argv[start:index]
    return rest, flag_sets


def parse_duration(text):
    """90s, 10m, 1h, 1h30m, 1h30m15s or plain seconds (90), in seconds. A
    number after another must have its unit: 1h30 is refused, not read as
    1 h 30 s."""
    value = text.strip()
    match = re.fullmatch(r"(?:(\d+)h)?(?:(\d+)m)?(?:(\d+)s)?", value)
    if re.fullmatch(r"\d+", value):
        seconds = int(value)
    elif value and match:
        seconds = sum(int(number or 0) * scale for number, scale in zip(match.groups(), (3600, 60, 1)))
    else:
        raise Stop(2, "--budget needs a duration such as 90s, 10m, 1h, 1h30m or 1h30m15s, or a number of seconds "
                      "such as 90 (every number after the first with its unit), not '%s'" % text)
    if seconds == 0:
        raise Stop(2, "--budget %s: the budget must be longer than 0" % text)
    return seconds


def whole_number(text, option, least):
    if not re.fullmatch(r"\d+", text) or int(text) < least:
        raise Stop(2, "%s needs a whole number of %d or more, not '%s'" % (option, least, text))
    return int(text)


def percent(text):
    """--equal-within's margin as a fraction: above 0, at most 20 % (a wider
    one would call builds that differ by several percent equal)."""
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not 0 < value <= WIDEST_MARGIN:
        raise Stop(2, "--equal-within needs a percentage above 0 and at most %d, such as 2, not '%s'"
                   % (WIDEST_MARGIN, text))
    return value / 100


def parse_args(argv):
    rest, flag_sets = split_flags(argv)
    args = make_parser().parse_args(rest)
    args.flags = flag_sets or ["-O3"]
    args.budget_s = parse_duration(args.budget) if args.budget is not None else scheduler.DEFAULT_BUDGET_S
    args.seed = whole_number(args.seed, "--seed", 0) if args.seed is not None else random.randrange(1 << 31)
    if args.size is not None:
        common.parse_size(args.size)
    args.equal_within = percent(args.equal_within) if args.equal_within is not None else None
    # --cost alone measures the cost only: no rounds, so that it can run on a loaded machine.
    args.cost_only = args.cost and args.budget is None and args.processes is None
    args.cost_size = None
    args.twin = not args.no_twin and not args.cost_only
    if args.cost and args.data is None and args.size is None:
        args.cost_size = common.size_text(cost.DEFAULT_SIZE)
        if args.cost_only:
            args.size = args.cost_size
    if args.compilers is not None:
        args.compilers = [name.strip() for entry in args.compilers for name in entry.split(",") if name.strip()]
        if not args.compilers:
            raise Stop(2, "--compilers needs at least one compiler name or path")
    return args


# ---- folders ------------------------------------------------------------------------

def git_commit():
    try:
        result = subprocess.run(["git", "-C", ROOT, "describe", "--always", "--dirty", "--tags"],
                                capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return None
    return result.stdout.strip() or None


# ---- the run ------------------------------------------------------------------------

def choose_baseline(builds, name):
    """The baseline's name: --baseline (Stop(2) when no build has it) or the
    first build that is not skipped."""
    names = [b.name for b in builds]
    if name is not None:
        # A name without its counter, as before there were counters, when it names one build.
        unprefixed = [n for n in names if n.split(" ", 1)[-1] == name]
        if name not in names and len(unprefixed) == 1:
            return unprefixed[0]
        if name not in names:
            raise Stop(2, "--baseline '%s' is not a build of this run; the builds: %s" % (name, ", ".join(names)))
        return name
    return next((b.name for b in builds if not b.status.skipped), names[0])


def add_twin(builds, baseline, work):
    """The baseline's twin, a second build of it, added last (its A/A pair:
    a run whose pair is decided apart is not to be trusted); None when a
    build already makes that pair or the baseline is not to be built."""
    first = next(b for b in builds if b.name == baseline)
    key = verdicts.same_key(first)
    if first.status is not BuildStatus.PLANNED or any(b is not first and verdicts.same_key(b) == key for b in builds):
        return None
    return discovery.add_repeat(builds, first, work)


def fallback_baseline(builds, baseline, given, notes, twin=None):
    """When the default baseline has no times, the first build that has,
    other than its twin (its A/A pair, not a baseline of its own)."""
    first = next(b for b in builds if b.name == baseline)
    if given or first.status is BuildStatus.BUILT:
        return baseline
    other = next((b.name for b in builds if b.status is BuildStatus.BUILT and b.name != twin), None)
    if other is None:
        return baseline
    notes.append("The first build, %s, has no times (%s): the baseline is %s." % (baseline, first.status.value,
                                                                                    other))
    return other


def prepare(args):
    """Everything that may refuse the run with status 2, in an order that
    writes nothing until all of it has passed."""
    given_out = args.out is not None
    out = os.path.abspath(args.out) if given_out else common.results_folder("compilers")
    common.check_report_folder(out, given_out)
    args.valgrind = cost.find_valgrind() if args.cost else None
    counter_list = counters.resolve(args.counters)
    compilers = [discovery.resolve_compiler(name) for name in (args.compilers or discovery.compilers_on_path())]
    if not compilers:
        raise Stop(1, "no known C++ compiler on PATH")
    work = os.path.abspath(args.work)
    if os.path.lexists(work) and not os.path.isdir(work):
        raise Stop(2, "--work %s is not a folder" % args.work)
    builds = discovery.plan_builds(counter_list, compilers, args.flags, work)
    baseline = choose_baseline(builds, args.baseline)
    twin = add_twin(builds, baseline, work) if args.twin else None
    if not any(b.status is BuildStatus.PLANNED for b in builds):
        reasons = sorted({"%s: %s" % (b.compiler, b.reason) for b in builds if b.reason})
        raise Stop(1, "no compiler left to build with%s" % (" (%s)" % "; ".join(reasons) if reasons else ""))
    for b in builds:
        if b.status.skipped:
            log("skipped %s: %s" % (b.name, b.reason))
        elif b.status is BuildStatus.BUILD_FAILED:
            log("build failed: %s: %s" % (b.name, b.reason))
    return out, work, counter_list, builds, baseline, twin and twin.name


def check_counters(counter_list, builds, work, given_work=True):
    """check_counter.py on every counter, with the compilers and flag sets of
    the builds that are to be made: the builds of a refused one are refused
    with its fault line, those of one that could not be checked are not
    checked, with what kept it from an answer; neither is built."""
    planned = [b for b in builds if b.status is BuildStatus.PLANNED]
    compilers = list(dict.fromkeys(b.compiler for b in planned)) or ["g++"]
    flag_sets = list(dict.fromkeys(b.flags for b in planned)) or ["-O3"]
    verdicts_of = counters.check(counter_list, work, compilers, flag_sets, given_work)
    for path, (ok, detail) in verdicts_of.items():
        if not ok:
            log("%s: %s" % (common.shown_path(path), detail))
    for b in builds:
        ok, detail = verdicts_of[counters.absolute(b.counter)]
        if ok or b.status.skipped:
            continue
        if counters.by_machine(detail):
            checked = counters.NOT_CHECKED + ": "
            b.fail(BuildStatus.NOT_CHECKED, detail[len(checked):] if detail.startswith(checked) else detail)
        else:
            b.fail(BuildStatus.REFUSED, detail[len("refused: "):] if detail.startswith("refused: ") else detail)


def check_status(verdicts_of):
    """--check's exit status: 1 for a counter at fault, else BY_MACHINE for
    one that could not be checked, else 0."""
    said = [detail for ok, detail in verdicts_of.values() if not ok]
    if any(not counters.by_machine(detail) for detail in said):
        return 1
    return BY_MACHINE if said else 0


def check_only(args):
    """--check: the counters' lines of check_counter.py, nothing timed."""
    counter_list = counters.resolve(args.counters)
    work = os.path.abspath(args.work)
    if os.path.lexists(work) and not os.path.isdir(work):
        raise Stop(2, "--work %s is not a folder" % args.work)
    # check_counter.py locks the check folder; nothing else is written here.
    compilers = [discovery.resolve_compiler(name)["compiler"]
                 for name in (args.compilers or discovery.compilers_on_path())]
    verdicts_of = counters.check(counter_list, work, compilers, args.flags or ["-O3"],
                                 args.work != WORK_DEFAULT)
    for path, (ok, detail) in verdicts_of.items():
        print("%s: %s" % (common.shown_path(path), "ok (Autor %s, verze %s)" % detail if ok else detail),
              flush=True)
    return check_status(verdicts_of)


def settle(notes):
    """Waits for the load of the builds to fade before the first round."""
    waited = 0
    while os.getloadavg()[0] >= SETTLED_LOAD and waited < SETTLE_S:
        if waited % 30 == 0:
            log("waiting for the machine to settle after the builds (1-minute load %.2f)" % os.getloadavg()[0])
        children.pause(5)
        waited += 5
    notes.append("After the builds the run waited %d s for the 1-minute load to fall below %g (it was %.2f)."
                 % (waited, SETTLED_LOAD, os.getloadavg()[0]))


def cost_setup(args, tagdata, work, timed):
    """(the CostSetting, the cost data's folder, its counts, the start-up
    file's folder): the run's data when --data or --size is given or the
    run times nothing, else cost.DEFAULT_SIZE generated; timed = (folder,
    bytes, counts, path) of the run's data."""
    folder, data_bytes, reference, path = timed
    if args.cost_size and not args.cost_only:
        folder, data_bytes, reference, _ = data.prepare_data(None, args.cost_size, tagdata, work)
        path = os.path.join(folder, INPUT_NAME)
    startup_folder, startup_bytes, _, _ = data.prepare_data(None, common.size_text(cost.STARTUP_SIZE), tagdata,
                                                            work)
    setting = CostSetting(common.shown_path(path), data_bytes, records=data.record_count(tagdata, path),
                          startup_bytes=startup_bytes, model=dict(cost.MODEL), valgrind=cost.version(args.valgrind))
    if args.cost_size:
        setting.data_note = ("--cost without --data or --size measures on %s, which keeps a build under a minute "
                             "under Cachegrind" % common.size_label(cost.DEFAULT_SIZE))
    return setting, folder, reference, startup_folder


def measure_cost(args, builds, cost_plan):
    setting, folder, reference, startup_folder = cost_plan
    probe_with = next((b.compiler_path for b in builds if cost.measurable(b)), None)
    if probe_with:
        with tempfile.TemporaryDirectory(prefix="tagbench-probe.") as scratch:
            setting.features, setting.features_missing = cost.probe_features(args.valgrind, probe_with, scratch)
    cost.measure(builds, setting, args.valgrind, folder, startup_folder, reference, args.cost_only)


def new_run(argv, args, builds, baseline, data_path, data_bytes, reference, origin):
    now = datetime.datetime.now()
    return Run(date=now.date().isoformat(), time=now.strftime("%H:%M:%S"), cpu=common.cpu_model(),
               data=common.shown_path(data_path), data_bytes=data_bytes, builds=builds,
               command_line=["compilers.py"] + list(argv), commit=git_commit(),
               data_origin=origin, reference_counts=reference, baseline=baseline,
               budget_s=None if args.processes or args.cost_only else args.budget_s,
               min_rounds=None if args.processes or args.cost_only else scheduler.MIN_ROUNDS,
               order_seed=None if args.cost_only else args.seed,
               equal_within=args.equal_within)


def main(argv):
    started = time.monotonic()
    args = parse_args(argv)
    if args.check:
        return check_only(args)
    out, work, counter_list, builds, baseline, twin = prepare(args)
    tagdata = build.ensure_tagdata(os.path.abspath(args.tagdata or os.path.join(ROOT, "build", "release",
                                                                                "TagData")), bool(args.tagdata))
    lock = common.lock_work(work)
    wine.sweep_stale_prefixes()
    folder, data_bytes, reference, origin = data.prepare_data(args.data, args.size, tagdata, work)
    data_path = os.path.abspath(args.data) if args.data else os.path.join(folder, INPUT_NAME)
    run = new_run(argv, args, builds, baseline, data_path, data_bytes, reference, origin)
    cost_plan = cost_setup(args, tagdata, work, (folder, data_bytes, reference, data_path)) if args.cost else None
    if args.cost_only:
        for b in builds:
            if b.status is BuildStatus.PLANNED and (b.runner_cmd or "Windows" in b.target):
                b.fail(BuildStatus.SKIPPED, cost.WINDOWS)
    if args.counters:
        check_counters(counter_list, builds, work, args.work != WORK_DEFAULT)
    if twin:
        log("%s: the baseline's twin, its A/A pair (--no-twin leaves it out)" % twin)
    windows = [b for b in builds if b.status is BuildStatus.PLANNED and b.runner_cmd]
    prefix, plan = None, None
    try:
        try:
            prefix = wine.WinePrefix(windows[0].runner_cmd) if windows else None
            build.build_all(builds)
            env = dict(os.environ, WINEDEBUG="-all")
            if prefix:
                prefix.ready()
                env = prefix.env
            run.baseline = fallback_baseline(builds, baseline, args.baseline is not None, run.notes, twin)
            if cost_plan:
                run.cost_setting = cost_plan[0]
                if args.cost_only:
                    run.load_before = round(os.getloadavg()[0], 2)
                measure_cost(args, builds, cost_plan)
            if not args.cost_only:
                if args.settle:
                    settle(run.notes)
                run.load_before = round(os.getloadavg()[0], 2)
                runner = executor.Executor(folder, env, reference, data_bytes)
                plan = scheduler.Plan(run.baseline, args.seed, rounds=args.processes, budget_s=args.budget_s,
                                      orders=run.round_orders, equal_within=args.equal_within)
                scheduler.run_rounds(builds, plan, runner.run)
        except Interrupted as stopped:
            run.interrupted = stopped.number
            if plan and plan.dropped:
                run.notes.append("The round in progress when the run was stopped is left out (%d processes)."
                                 % plan.dropped)
        finally:
            if prefix:
                prefix.close()
        if plan:
            run.rounds_time_s = round(plan.spent_s, 1)
            if not args.processes and plan.min_rounds:
                run.min_rounds = plan.min_rounds
        run.load_after = round(os.getloadavg()[0], 2)
        return finish(out, args.out is not None, run, started)
    finally:
        lock.close()


def finish_statuses(builds, interrupted):
    for b in builds:
        if interrupted and b.status in (BuildStatus.BUILT, BuildStatus.PLANNED) and not b.processes:
            b.fail(BuildStatus.INTERRUPTED, "the run was stopped")
        b.status = b.current_status


def write_report(out, run, new_folder=False):
    """table.md, results.json and compilers.png in out, all or nothing;
    returns the folder (new_folder: see folder.write_files)."""
    from benchkit import folder, markdown, plots, results_json  # matplotlib is loaded only for a report

    return folder.write_files(out, {"table.md": folder.text_writer(markdown.text(run)),
                                    "results.json": results_json.writer(run),
                                    "compilers.png": plots.compilers_writer(run, markdown.table_order(run.builds))},
                              new_folder)


def rank_notes(run):
    """A sentence when the run had too few rounds to rank its builds."""
    count = len(verdicts.ranked(run.builds))
    needed = verdicts.rounds_for_ranks(count)
    if count > 1 and run.rounds < needed:
        return ["Ranks of %d builds need %d rounds to decide a pair without the baseline (such a pair has a "
                "smaller share of the run's 5 %%); this run has %d, so such a pair is decided only through the "
                "baseline, where the two builds' verdict intervals do not overlap." % (count, needed, run.rounds)]
    return []


def baseline_notes(run):
    """A sentence when the baseline counted wrong: every verdict is against
    the times of a build that is not correct."""
    baseline = run.build_named(run.baseline)
    if baseline is None or baseline.current_status is not BuildStatus.COUNT_MISMATCH:
        return []
    return ["The baseline %s counted wrong: its times are not those of a correct build, so no verdict against it "
            "is valid (give another with --baseline)." % run.baseline]


def judge(run):
    """The verdicts, the A/A pairs, the open verdicts and the ranks, and the
    notes they call for."""
    verdicts.judge_run(run)
    if run.cost_setting:
        run.cost_setting.disagreements = cost.disagreements(run.builds, run.pairs)
    for note in baseline_notes(run) + rank_notes(run):
        log(note)
        run.notes.append(note)


def finish(out, given_out, run, started):
    """The report and the exit status."""
    interrupted = run.interrupted
    run.interrupted = bool(interrupted)
    finish_statuses(run.builds, interrupted)
    measured = sum(len(b.processes) for b in run.builds)
    if run.contended_processes():
        log("%d of %d processes shared the processors with other work (CPU share below %d %% of what two "
            "counting threads could use)" % (run.contended_processes(), measured,
                                              round(100 * executor.CONTENDED_SHARE)))
    run.notes += data.size_notes(run.builds, run.data_bytes)
    for note in run.notes:
        log(note)
    if interrupted and not measured and not any(b.cost for b in run.builds):
        log("interrupted: nothing was measured, no report written")
        return 128 + interrupted
    judge(run)
    out = write_report(out, run, new_folder=not given_out)
    log("%s%d builds, %s in %s; report in %s" % ("interrupted: partial report of " if interrupted else "",
                                                         len(run.builds), "cost only" if run.cost_setting and
                                                         not run.round_orders else "%d rounds" % run.rounds,
                                                         scheduler.minutes(time.monotonic() - started), out))
    failed = [b for b in run.builds if b.status.failed]
    by_machine = [b for b in run.builds if b.status.by_machine]
    for b in failed + by_machine:
        detail = ", ".join("%s %d, expected %d" % (m.tag, m.counted, m.expected) for m in b.mismatches) or b.reason
        log("%s: %s: %s%s" % (b.status.value, b.name, detail, " (log: %s)" % b.log if b.log else ""))
    # A signal that came while the report was written still ends the run so.
    interrupted = interrupted or children.stopping()
    if interrupted:
        return 128 + interrupted
    return 1 if failed else BY_MACHINE if by_machine else 0


def on_signal(number, frame):
    # Recorded before the line is written: a second signal can come while it
    # is, and the first one's status is the run's.
    first = not children.stopping()
    children.stop(number)
    if first:
        log("compilers.py: %s: stopping (the running processes are ended)" % signal.Signals(number).name)

def entry(argv):
    """The script's entry: standard streams that exist, the signals, the
    statuses."""
    return common.entry("compilers.py", main, argv, on_signal,
                        "interrupted before anything was measured; nothing written")
