"""results.json of a compilers run: one versioned schema, written and read
here. Version 4 (the "schema" field) holds the run's setting, its rounds,
every build with its processes (each with its runs' nanoseconds, run_ns),
verdict, counter and rank ({"best": B, "worst": W}), and the A/A pairs;
with --cost, the run's cost_setting and each build's cost (its figures per
count), cost_reason and cost_rank. Version 3 was the same without the cost
fields, read as a run without --cost.
Version 2 had whole milliseconds only and a rank number with the builds it
was tied with, read as the interval from that number over its ties. Files
without the field are version 1, written before it existed:
their builds hold their processes or, earlier still, only lists of min
times, and are named by compiler and flags only; they are read as builds of
the default counter, named as such (its file's stem first: "uLomixV6 g++
-O3"). Every field the reader takes must be of its JSON type or null (a
table of kinds, checked in one place); one of another type is a SchemaError
naming it. Does not write the table or the plot (markdown, plots) and does
not choose the folder."""
import collections
import json
import math
import numbers
import posixpath
import re

from benchkit import stats
from benchkit.build import NOT_THE_DEFAULT
from benchkit.executor import LONGEST_MS
from benchkit.facts import DEFAULT_COUNTER, RUNS_PER_PROCESS
from benchkit.records import (Build, BuildStatus, Cost, CostSetting, Counter, Mismatch, Process, Rank, Run,
                              Verdict, VerdictKind)

SCHEMA = 4
COST_SCHEMA = 4  # the first version with the cost fields
LEGACY_SCHEMA = 1
DEFAULT_COUNTER_FILE = DEFAULT_COUNTER
DEFAULT_COUNTER_NAME = posixpath.splitext(posixpath.basename(DEFAULT_COUNTER))[0]  # its part of a build name

RUN_KEYS = ["date", "time", "cpu", "command_line", "commit", "data", "data_bytes", "data_origin",
            "reference_counts", "processes", "baseline", "budget_s", "min_rounds", "rounds_time_s", "round_orders",
            "order_seed", "load_before", "load_after", "contended_processes", "interrupted", "notes", "resolution",
            "equal_within"]
COST_KEYS = ["instructions", "reads", "writes", "l1_misses", "ll_misses", "mispredictions", "estimated_cycles"]
COST_SETTING_KEYS = ["data", "data_bytes", "records", "startup_bytes", "model", "spread", "spread_build", "tolerance",
                     "caches", "features", "features_missing", "valgrind", "disagreements", "data_note"]
PROCESS_KEYS = ["round", "min_ms", "avg_ms", "max_ms", "last_ms", "wall_s", "cpu_s", "nivcsw", "contended", "run_ns"]


class SchemaError(ValueError):
    """A file that is not a compilers results file of a known version."""


# ---- writing ------------------------------------------------------------------------

def clean(value):
    """value with every number that is not finite replaced by None."""
    if isinstance(value, float) and not math.isfinite(value):
        return None
    if isinstance(value, dict):
        return {key: clean(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [clean(item) for item in value]
    return value


def json_text(document):
    text = json.dumps(clean(document), indent=1, allow_nan=False, ensure_ascii=False)
    # Lists of numbers on one line each.
    return re.sub(r"\[\n\s*((?:[-\d.e+]+,\n\s*)*[-\d.e+]+)\n\s*\]",
                  lambda m: "[" + re.sub(r",\n\s*", ", ", m.group(1)) + "]", text) + "\n"


def verdict_fields(verdict):
    if verdict is None:
        return {"ratio": None, "ci": None, "verdict": None, "verdict_text": None, "decided": None,
                "rounds_used": None, "within_noise": None}
    kind = verdict.kind.value if verdict.kind else None
    return {"ratio": verdict.ratio, "ci": verdict.ci, "verdict": kind, "verdict_text": verdict.text,
            "decided": verdict.decided, "rounds_used": verdict.rounds_used, "within_noise": verdict.within_noise}


def build_entry(build, data_bytes):
    processes = build.processes
    median_min = build.median_min_ms()
    entry = {"name": build.name, "counter": None, "compiler": build.compiler, "compiler_path": build.compiler_path,
             "compiler_version": build.compiler_version, "flags": build.flags,
             "effective_flags": build.effective_flags, "target": build.target, "runner": build.runner,
             "banner": build.banner, "compiler_text": build.compiler_text, "status": build.status.value,
             "reason": build.reason, "log": build.log}
    if build.counter:
        entry["counter"] = {"file": build.counter.file, "sha256": build.counter.sha256,
                            "author": build.counter.author, "version": build.counter.version}
    for key in ("min_ms", "avg_ms", "max_ms", "last_ms"):
        entry[key] = [getattr(p, key) for p in processes]
    entry.update(counts=build.counts, branchless=build.branchless, branchless_detail=build.branchless_detail,
                 branchless_checked=build.branchless_checked,
                 binary_bytes=build.binary_bytes, median_min_ms=median_min, median_avg_ms=build.median_avg_ms(),
                 gbps=stats.gbps(data_bytes, median_min))
    entry.update(verdict_fields(build.verdict))
    rank = {"best": build.rank.best, "worst": build.rank.worst} if build.rank else None
    entry.update(contended=build.contended_count(), rank=rank)
    entry["processes"] = [{key: getattr(p, key) for key in PROCESS_KEYS} for p in processes]
    entry["mismatches"] = [{"tag": m.tag, "counted": m.counted, "expected": m.expected} for m in build.mismatches]
    entry["cost"] = {key: getattr(build.cost, key) for key in COST_KEYS + ["spread"]} if build.cost else None
    entry["cost_reason"] = build.cost_reason
    entry["cost_rank"] = {"best": build.cost_rank.best, "worst": build.cost_rank.worst} if build.cost_rank else None
    return entry


def pair_entry(pair):
    entry = {"builds": pair.builds, "median_min_ms": pair.median_min_ms, "apart_percent": pair.apart_percent}
    entry.update(verdict_fields(pair.verdict))
    return entry


def document(run):
    """The JSON document of a judged run (verdicts.judge_run)."""
    top = {"schema": SCHEMA}
    for key in RUN_KEYS:
        top[key] = getattr(run, key, None)
    top["processes"] = run.rounds
    top["contended_processes"] = run.contended_processes()
    top["interrupted"] = bool(run.interrupted)
    top["untrusted"] = run.untrusted
    top["open_verdicts"] = run.open_verdicts
    top["same_build_pairs"] = [pair_entry(pair) for pair in run.same_build_pairs]
    top["pairs"] = [{"builds": p.names, "verdict": p.kind.value if p.kind else None, "decided": p.decided,
                     "rounds_needed": p.rounds_needed} for p in run.pairs]
    top["round_s"] = run.round_s
    setting = run.cost_setting
    top["cost_setting"] = {key: getattr(setting, key) for key in COST_SETTING_KEYS} if setting else None
    top["builds"] = [build_entry(b, run.data_bytes) for b in run.builds]
    return top


def writer(run):
    text = json_text(document(run))

    def write(path):
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    return write


# ---- reading ------------------------------------------------------------------------

# A JSON type the reader takes a field as: its words in an error and its test.
Kind = collections.namedtuple("Kind", "text accepts")


def is_real(value):
    return isinstance(value, numbers.Real) and not isinstance(value, bool)


def list_of(kind, plural):
    return Kind("a list of " + plural, lambda value: isinstance(value, list) and all(map(kind.accepts, value)))


TEXT = Kind("a string", lambda value: isinstance(value, str))
WHOLE = Kind("a whole number", lambda value: isinstance(value, int) and not isinstance(value, bool))
NUMBER = Kind("a number", is_real)
FLAG = Kind("true or false", lambda value: isinstance(value, bool))
OBJECT = Kind("an object", lambda value: isinstance(value, dict))
LIST = Kind("a list", lambda value: isinstance(value, list))
BOUND = Kind("a number or null", lambda value: value is None or is_real(value))  # an interval's end, null: infinite

# The fields the reader takes, by their kind; null stands for a missing value
# in any of them.
RUN_FIELDS = {"date": TEXT, "time": TEXT, "cpu": TEXT, "command_line": list_of(TEXT, "strings"), "commit": TEXT,
              "data": TEXT, "data_bytes": WHOLE, "data_origin": OBJECT,
              "reference_counts": list_of(WHOLE, "whole numbers"), "processes": WHOLE, "baseline": TEXT,
              "budget_s": NUMBER, "min_rounds": WHOLE, "rounds_time_s": NUMBER,
              "round_orders": list_of(list_of(TEXT, "strings"), "lists"),
              "order_seed": WHOLE, "load_before": NUMBER, "load_after": NUMBER, "interrupted": FLAG,
              "notes": list_of(TEXT, "strings"), "equal_within": NUMBER, "untrusted": FLAG,
              "open_verdicts": list_of(TEXT, "strings"), "builds": LIST, "cost_setting": OBJECT}
BUILD_FIELDS = {"name": TEXT, "status": TEXT, "compiler": TEXT, "compiler_path": TEXT, "flags": TEXT,
                "target": TEXT, "runner": TEXT, "reason": TEXT, "compiler_version": TEXT, "effective_flags": TEXT,
                "log": TEXT, "banner": TEXT, "compiler_text": TEXT, "counts": list_of(WHOLE, "whole numbers"),
                "branchless": FLAG, "branchless_detail": TEXT, "branchless_checked": FLAG, "binary_bytes": WHOLE,
                "processes": LIST, "min_ms": list_of(NUMBER, "numbers"), "avg_ms": list_of(NUMBER, "numbers"),
                "counter": OBJECT, "tied_with": list_of(TEXT, "strings"), "mismatches": list_of(OBJECT, "objects"),
                "ratio": NUMBER, "ci": list_of(BOUND, "numbers or nulls"), "verdict": TEXT, "decided": FLAG,
                "verdict_text": TEXT, "rounds_used": WHOLE, "cost": OBJECT, "cost_reason": TEXT,
                "cost_rank": OBJECT}
PROCESS_FIELDS = {"round": WHOLE, "min_ms": NUMBER, "avg_ms": NUMBER, "max_ms": NUMBER, "last_ms": NUMBER,
                  "wall_s": NUMBER, "cpu_s": NUMBER, "nivcsw": WHOLE, "contended": FLAG,
                  "run_ns": list_of(WHOLE, "whole numbers")}
COUNTER_FIELDS = {"file": TEXT, "sha256": TEXT, "author": TEXT, "version": TEXT}
COST_FIELDS = dict({key: NUMBER for key in COST_KEYS}, spread=NUMBER)
COST_SETTING_FIELDS = {"data": TEXT, "data_bytes": WHOLE, "records": WHOLE, "startup_bytes": WHOLE, "model": OBJECT,
                       "spread": NUMBER, "spread_build": TEXT, "tolerance": NUMBER,
                       "caches": list_of(TEXT, "strings"), "features": list_of(TEXT, "strings"),
                       "features_missing": list_of(TEXT, "strings"), "valgrind": TEXT,
                       "disagreements": list_of(list_of(TEXT, "strings"), "lists"), "data_note": TEXT}
MISMATCH_FIELDS = {"tag": TEXT, "counted": WHOLE, "expected": WHOLE}


def shown(value):
    """A value of the file as JSON on one line, cut short when long."""
    text = json.dumps(value, ensure_ascii=False)
    return text if len(text) <= 40 else text[:39] + "…"


def check_fields(entry, kinds, owner):
    """SchemaError naming the first field of entry (a JSON object) that is
    not of its kind; owner says whose fields they are ("the run")."""
    for key, kind in kinds.items():
        value = entry.get(key)
        if value is not None and not kind.accepts(value):
            raise SchemaError("the %s field of %s is %s, not %s" % (key, owner, shown(value), kind.text))


def is_number(value):
    return is_real(value) and math.isfinite(value) and value >= 0


def is_time(value):
    """A time TagBench can have printed (compilers.py refuses longer ones)."""
    return is_number(value) and value <= LONGEST_MS


def read_verdict(entry):
    if entry.get("verdict") is None and entry.get("ratio") is None:
        return None
    kind = VerdictKind.of(entry.get("verdict"))
    if kind is None and entry.get("verdict") is not None:
        raise SchemaError("a verdict '%s', which no version wrote" % entry.get("verdict"))
    ci = entry.get("ci")
    ci = [math.inf if value is None else value for value in ci] if isinstance(ci, list) and len(ci) == 2 else None
    return Verdict(entry.get("ratio"), ci, kind, bool(entry.get("decided")), entry.get("verdict_text") or "",
                   entry.get("rounds_used"))


def read_process(p, owner):
    if not isinstance(p, dict):
        raise SchemaError("%s is %s, not an object" % (owner, shown(p)))
    check_fields(p, PROCESS_FIELDS, owner)
    if not is_time(p.get("min_ms")):
        raise SchemaError("%s has the min time %s, not 0 to %d ms" % (owner, shown(p.get("min_ms")), LONGEST_MS))
    if p.get("round") is None or p.get("avg_ms") is None:
        raise SchemaError("%s has no round or no avg_ms" % owner)
    run_ns = p.get("run_ns")
    if run_ns is not None and not (len(run_ns) == RUNS_PER_PROCESS and all(is_time(t / 1e6) for t in run_ns)):
        raise SchemaError("%s has a run_ns that is not %d times of 0 to %d ms" % (owner, RUNS_PER_PROCESS,
                                                                                  LONGEST_MS))
    process = Process(**{key: p.get(key) for key in PROCESS_KEYS if key in p})
    process.contended = p.get("contended")
    return process


def read_processes(entry, owner):
    """The build's processes: its list of them, or in the oldest files its
    lists of times, one process per round."""
    if entry.get("processes") is not None:
        return [read_process(p, "process %d of %s" % (number, owner))
                for number, p in enumerate(entry["processes"], 1)]
    mins, avgs = entry.get("min_ms"), entry.get("avg_ms")
    if mins is None or not all(is_time(t) for t in mins):
        raise SchemaError("%s has no times of 0 to %d ms" % (owner, LONGEST_MS))
    avgs = avgs if avgs is not None and len(avgs) == len(mins) else mins
    return [Process(number, low, average, contended=None) for number, (low, average) in enumerate(zip(mins, avgs))]


def read_counter(entry, version, owner):
    counter = entry.get("counter")
    if version == LEGACY_SCHEMA or counter is None:
        return Counter(DEFAULT_COUNTER_FILE)
    check_fields(counter, COUNTER_FIELDS, "the counter of " + owner)
    if counter.get("file") is None:
        raise SchemaError("the counter of %s has no file" % owner)
    return Counter(counter["file"], counter.get("sha256"), counter.get("author"), counter.get("version"))


def read_rank(entry, version):
    """A Rank; version 2's number and its ties as the interval they cover."""
    rank = entry.get("rank")
    if rank is None or version < 2:
        return None
    if version == 2 and isinstance(rank, int):
        return Rank(rank, rank + len(entry.get("tied_with") or []))
    if isinstance(rank, dict) and all(isinstance(rank.get(k), int) for k in ("best", "worst")):
        return Rank(rank["best"], rank["worst"])
    raise SchemaError("a build whose rank is '%s', not {\"best\": B, \"worst\": W}" % rank)


def branchless_checked(entry):
    """Whether the branchless check applied to the build's counter; files
    written before the field said so only in the detail's words."""
    if "branchless_checked" in entry:
        return bool(entry["branchless_checked"])
    return entry.get("branchless_detail") != NOT_THE_DEFAULT


def read_mismatch(entry, owner):
    check_fields(entry, MISMATCH_FIELDS, "a mismatch of " + owner)
    return Mismatch(entry.get("tag"), entry.get("counted"), entry.get("expected"))


def read_cost(entry, version, owner):
    """The build's Cost, reason and cost rank (None before version 4)."""
    if version < COST_SCHEMA:
        return None, None, None
    figures = entry.get("cost")
    cost = None
    if figures is not None:
        check_fields(figures, COST_FIELDS, "the cost of " + owner)
        if not all(is_real(figures.get(key)) for key in COST_KEYS):
            raise SchemaError("the cost of %s lacks one of %s" % (owner, ", ".join(COST_KEYS)))
        cost = Cost(spread=figures.get("spread"), **{key: figures[key] for key in COST_KEYS})
    rank = entry.get("cost_rank")
    if rank is not None and not all(isinstance(rank.get(k), int) for k in ("best", "worst")):
        raise SchemaError("the cost_rank of %s is %s, not {\"best\": B, \"worst\": W}" % (owner, shown(rank)))
    return cost, entry.get("cost_reason"), Rank(rank["best"], rank["worst"]) if rank else None


def read_cost_setting(document, version):
    setting = document.get("cost_setting")
    if version < COST_SCHEMA or setting is None:
        return None
    check_fields(setting, COST_SETTING_FIELDS, "the run's cost_setting")
    if setting.get("data") is None or not is_number(setting.get("data_bytes")):
        raise SchemaError("the run's cost_setting has no data and data_bytes")
    values = {key: setting.get(key) for key in COST_SETTING_KEYS}
    values["caches"] = values["caches"] or []
    values["disagreements"] = values["disagreements"] or []
    return CostSetting(**values)


def read_build(entry, version):
    if not isinstance(entry, dict):
        raise SchemaError("a build that is %s, not an object" % shown(entry))
    owner = "build %s" % shown(entry.get("name"))
    check_fields(entry, BUILD_FIELDS, owner)
    if entry.get("name") is None or entry.get("status") is None:
        raise SchemaError("a build without name or status")
    status = BuildStatus.of(entry["status"])
    if status is None:
        raise SchemaError("a build with the unknown status '%s'" % entry["status"])
    # Version 1 named a build by its compiler and flags: the default counter's.
    name = entry["name"] if version >= 2 else "%s %s" % (DEFAULT_COUNTER_NAME, entry["name"])
    build = Build(name, entry.get("compiler") or "", compiler_path=entry.get("compiler_path"),
                  flags=entry.get("flags") or "", target=entry.get("target") or "",
                  runner=entry.get("runner") or "native", status=status, reason=entry.get("reason"),
                  compiler_version=entry.get("compiler_version"), effective_flags=entry.get("effective_flags"),
                  log=entry.get("log"), banner=entry.get("banner"), compiler_text=entry.get("compiler_text"),
                  counts=entry.get("counts"), branchless=entry.get("branchless"),
                  branchless_detail=entry.get("branchless_detail"), branchless_checked=branchless_checked(entry),
                  binary_bytes=entry.get("binary_bytes"),
                  processes=read_processes(entry, owner), verdict=read_verdict(entry),
                  counter=read_counter(entry, version, owner), rank=read_rank(entry, version))
    build.mismatches = [read_mismatch(m, owner) for m in entry.get("mismatches") or []]
    build.cost, build.cost_reason, build.cost_rank = read_cost(entry, version, owner)
    return build


def schema_of(document):
    version = document.get("schema", LEGACY_SCHEMA)
    if not isinstance(version, int) or isinstance(version, bool) or version < LEGACY_SCHEMA:
        raise SchemaError("its schema field is '%s', not a version number" % version)
    if version > SCHEMA:
        raise SchemaError("schema version %d, newer than this script reads (%d)" % (version, SCHEMA))
    return version


def read_document(document):
    """A Run from a results document of any version; SchemaError when it is
    not one."""
    if not isinstance(document, dict):
        raise SchemaError("not a JSON object")
    if "benchmarks" in document:
        raise SchemaError("Google Benchmark JSON")
    version = schema_of(document)
    check_fields(document, RUN_FIELDS, "the run")
    entries = document.get("builds")
    if entries is None or not is_number(document.get("data_bytes")):
        raise SchemaError("no builds and data_bytes")
    if (document.get("processes") or 0) < 0:
        raise SchemaError("the processes field of the run is %d, not a number of rounds" % document["processes"])
    run = Run(document.get("date"), document.get("cpu"), document.get("data"), document["data_bytes"],
              [read_build(entry, version) for entry in entries], schema=version)
    for key in ("time", "command_line", "commit", "data_origin", "reference_counts", "baseline", "budget_s",
                "min_rounds", "rounds_time_s", "order_seed", "load_before", "load_after", "notes", "equal_within"):
        if key in document:
            setattr(run, key, document[key])
    run.round_orders = document.get("round_orders") or []
    if version == LEGACY_SCHEMA:
        run.baseline = "%s %s" % (DEFAULT_COUNTER_NAME, run.baseline) if run.baseline else None
        run.round_orders = [["%s %s" % (DEFAULT_COUNTER_NAME, name) for name in order] for order in run.round_orders]
    run.interrupted = bool(document.get("interrupted"))
    run.untrusted = bool(document.get("untrusted"))
    run.open_verdicts = document.get("open_verdicts") or []
    run.cost_setting = read_cost_setting(document, version)
    return run


def read(path):
    """The Run in a results.json file; OSError when it cannot be read,
    SchemaError when it is not a compilers results file."""
    # utf-8-sig: a byte-order mark, as some editors write, is read past.
    with open(path, encoding="utf-8-sig") as f:
        try:
            document = json.load(f)
        except (ValueError, UnicodeDecodeError):
            raise SchemaError("not JSON")
    return read_document(document)
