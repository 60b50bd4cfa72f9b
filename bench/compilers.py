#!/usr/bin/env python3
"""Builds TagBench with several C++ compilers and flag sets, runs every build
on the same data, checks each build's 20 counts against `TagData check`, and
writes table.md, results.json and compilers.png.

Covers: GCC and Clang for x86-64 Linux (run natively) and MinGW-w64 GCC for
i686 and x86-64 Windows (run under Wine, in one Wine prefix made for the run);
builds configured like the release preset, two at a time, before any timing;
N processes per build in round-robin order; a strict parse of every report;
the branchless check of each build's scan loop.
Does not cover: other compilers or targets (MSVC, ARM, 32-bit Linux);
statistics beyond medians and min-max ranges (builds whose ranges overlap are
called "within noise", nothing finer is claimed); timing below TagBench's
whole milliseconds.

usage: compilers.py [--data FILE | --size SIZE] [--processes N]
                    [--compilers NAME_OR_PATH ...] [--flags FLAGS ...]
                    [--out DIR] [--work DIR] [--tagdata PATH]

Exit status: 0 when every build that was not skipped built, ran and counted
right; 1 when a build or a run failed, counts differ (the report is written
all the same) or no compiler is left to build with; 2 for a usage error or an
unusable --data file (nothing is written).
"""
import argparse
import concurrent.futures
import datetime
import importlib.util
import json
import math
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TAGS = ["<body>", "<head>", "<html>", "<p>", "<table>", "<li>", "<ul>", "<div>", "<img>", "<td>",
        "<tr>", "<h1>", "<h2>", "<h3>", "<h4>", "<a>", "<em>", "<strong>", "<code>", "<pre>"]
DEFAULT_SIZE = 64 << 20  # the run preset's data set: TagData gen's defaults
MAX_SIZE = (4 << 30) - 1  # TagBench refuses files of 4 GiB or more
COARSE_MS = 20
KNOWN_NAME = re.compile(r"^(g\+\+|clang\+\+)(-\d+(\.\d+)*)?$|^(i686|x86_64)-w64-mingw32-g\+\+-posix$")
MINGW = {"i686": ("i686-w64-mingw32", "mingw-w64-i686.cmake"),
         "x86-64": ("x86_64-w64-mingw32", "mingw-w64-x86_64.cmake")}
PROCESS_TIMEOUT = 900

BANNER = re.compile(r"Autor: Lomix, verze 6,  kompilator: (\S.*)")
LAST = re.compile(r"Last time = \[(-?\d+)\]")
TIMES = re.compile(r"Min time = \[(-?\d+)\], Average time = \[(-?\d+)\], Max time = \[(-?\d+)\]")


class Stop(Exception):
    """Ends the script with an exit status and one line on standard error."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


class ReportError(ValueError):
    pass


def log(message):
    print(message, file=sys.stderr, flush=True)


# ---- parsing and rules -------------------------------------------------------

def parse_size(text):
    match = re.fullmatch(r"(\d+)([KMGkmg]?)", text)
    if not match:
        raise Stop(2, "--size needs a number with an optional K, M or G, not '%s'" % text)
    size = int(match.group(1)) << {"": 0, "k": 10, "m": 20, "g": 30}[match.group(2).lower()]
    if size > MAX_SIZE:
        raise Stop(2, "--size %s is too large: TagBench reads files below 4 GiB" % text)
    return size


def size_text(size):
    for unit, shift in (("G", 30), ("M", 20), ("K", 10)):
        if size >= 1 << shift and size % (1 << shift) == 0:
            return "%d%s" % (size >> shift, unit)
    return str(size)


def size_label(size):
    for unit, shift in (("GiB", 30), ("MiB", 20), ("KiB", 10)):
        if size >= 1 << shift and size % (1 << shift) == 0:
            return "%d %s" % (size >> shift, unit)
    return "%d bytes" % size


def parse_report(text, line_end):
    """TagBench's report, every line ending in line_end: returns its fields or
    raises ReportError naming the first line that is not as it should be."""
    if not text.endswith(line_end):
        raise ReportError("the output does not end with a %s line end" % ("CR LF" if line_end == "\r\n" else "LF"))
    lines = text[:-len(line_end)].split(line_end)
    for number, line in enumerate(lines, 1):
        if "\r" in line or "\n" in line:
            raise ReportError("line %d: wrong line end (expected %s): %r"
                              % (number, "CR LF" if line_end == "\r\n" else "LF", line))
    if len(lines) != 3 + len(TAGS):
        raise ReportError("%d lines, a report has %d: %r" % (len(lines), 3 + len(TAGS), lines[:3]))
    patterns = [(BANNER, "the banner"), (LAST, "Last time = [N]"),
                (TIMES, "Min time = [N], Average time = [N], Max time = [N]")]
    patterns += [(re.compile(re.escape(tag) + r" = (-?\d+)"), "%s = N" % tag) for tag in TAGS]
    groups = []
    for number, (line, (pattern, what)) in enumerate(zip(lines, patterns), 1):
        match = pattern.fullmatch(line)
        if not match:
            raise ReportError("line %d: expected %s, found %r" % (number, what, line))
        groups.append(match.groups())
    last = int(groups[1][0])
    low, average, high = (int(value) for value in groups[2])
    if not low <= average <= high or not low <= last <= high:
        raise ReportError("times out of order: last %d, min %d, average %d, max %d" % (last, low, average, high))
    return {"compiler": groups[0][0], "banner": lines[0], "last": last, "min": low, "avg": average,
            "max": high, "counts": [int(g[0]) for g in groups[3:]]}


def parse_counts(text):
    """The 20 "tag = N" lines that TagData check prints."""
    counts = {}
    for line in text.splitlines():
        tag, _, value = line.partition(" = ")
        if tag in TAGS and value.isdigit():
            counts[tag] = int(value)
    if len(counts) != len(TAGS):
        raise Stop(1, "TagData check printed %d of the %d counts" % (len(counts), len(TAGS)))
    return [counts[tag] for tag in TAGS]


def count_mismatches(counts, reference):
    """[(tag, counted, expected)] where counts differ from the reference."""
    return [(tag, got, want) for tag, got, want in zip(TAGS, counts, reference) if got != want]


def overlaps(a, b):
    """Whether the closed ranges a = (low, high) and b share a value."""
    return a[0] <= b[1] and b[0] <= a[1]


def round_two_digits(value):
    if value < 10:
        return max(1, round(value))
    scale = 10 ** (int(math.log10(value)) - 1)
    return int(round(value / scale) * scale)


def resolution_note(data_bytes, median_min_ms):
    """None at 20 ms or more; else a sentence naming the --size for ~100 ms."""
    if median_min_ms >= COARSE_MS:
        return None
    note = ("Whole milliseconds are coarse below %d ms: the fastest median min time is %g ms on %s."
            % (COARSE_MS, median_min_ms, size_label(data_bytes)))
    if data_bytes == 0:
        return note + " The data is empty; any --size of a few hundred MiB gives a measurable time."
    # TagBench prints 0 for anything under half a millisecond: then the size
    # for 100 ms is only known to be larger.
    mib = round_two_digits(data_bytes * 100 / max(median_min_ms, 0.5) / (1 << 20))
    if mib > MAX_SIZE >> 20:
        return note + " Even --size %dM (the largest TagBench reads) takes under 100 ms." % (MAX_SIZE >> 20)
    if median_min_ms < 0.5:
        return note + " About 100 ms needs --size %dM or more." % mib
    return note + " --size %dM gives about 100 ms." % mib


def summarize(builds, data_bytes):
    """Medians, GB/s, the ratio to the fastest ok build and whether each
    build's range of min times overlaps the fastest's; returns the builds in
    table order (fastest first, builds without timings last)."""
    timed = [b for b in builds if b["min_ms"]]
    for b in timed:
        b["median_min_ms"] = statistics.median(b["min_ms"])
        b["median_avg_ms"] = statistics.median(b["avg_ms"])
        b["gbps"] = data_bytes / b["median_min_ms"] / 1e6 if b["median_min_ms"] else None
    ok = sorted((b for b in timed if b["status"] == "ok"), key=lambda b: (b["median_min_ms"], b["median_avg_ms"]))
    fastest = ok[0] if ok else None
    if fastest:
        fastest["fastest"] = True
    for b in timed:
        if fastest is None:
            continue
        b["ratio"] = b["median_min_ms"] / fastest["median_min_ms"] if fastest["median_min_ms"] else None
        b["within_noise"] = overlaps((min(b["min_ms"]), max(b["min_ms"])),
                                     (min(fastest["min_ms"]), max(fastest["min_ms"])))
    order = ["ok", "count mismatch", "run failed", "build failed", "skipped"]
    rest = sorted((b for b in builds if b not in ok), key=lambda b: (order.index(b["status"]),
                                                                     b.get("median_min_ms") or 0))
    return ok + rest


def same_build_pairs(builds):
    """Each build against the first build of the same compiler and flags
    (an A/A pair): how far apart their median min times are and whether their
    ranges of min times overlap."""
    first, pairs = {}, []
    for b in sorted(builds, key=lambda b: b["name"]):
        if b["status"] not in ("ok", "count mismatch"):
            continue
        key = (b["compiler"], b["flags"])
        if key not in first:
            first[key] = b
            continue
        a = first[key]
        pairs.append({"builds": [a["name"], b["name"]],
                      "median_min_ms": [a["median_min_ms"], b["median_min_ms"]],
                      "apart_percent": (100 * abs(a["median_min_ms"] - b["median_min_ms"])
                                        / min(a["median_min_ms"], b["median_min_ms"])
                                        if min(a["median_min_ms"], b["median_min_ms"]) else None),
                      "within_noise": overlaps((min(a["min_ms"]), max(a["min_ms"])),
                                               (min(b["min_ms"]), max(b["min_ms"])))})
    return pairs


def first_error(output):
    """The first line that reports an error, with the indented lines of a
    CMake error message joined to it."""
    lines = output.splitlines()
    for index, line in enumerate(lines):
        if re.search(r"\berror\b", line, re.IGNORECASE):
            text = line.strip()
            if text.startswith("CMake Error"):
                more = []
                for following in lines[index + 1:]:
                    if following.strip() and not following.startswith(" "):
                        break
                    if following.strip():
                        more.append(following.strip())
                    if len(more) == 4:
                        break
                text = " ".join([text] + more)
            return text
    rest = [line.strip() for line in lines if line.strip()]
    return rest[-1] if rest else "no output"


# ---- compilers ----------------------------------------------------------------

def version_key(name):
    family = 2 if "mingw" in name else (1 if name.startswith("clang") else 0)
    return family, [int(part) for part in re.findall(r"\d+", name.split("mingw32")[-1])], name


def compilers_on_path():
    """Every known compiler name on PATH, one name per compiler file (g++ and
    g++-12 are often the same program: the versioned name is kept)."""
    by_file = {}
    for folder in os.environ.get("PATH", "").split(os.pathsep):
        try:
            entries = sorted(os.listdir(folder or "."))
        except OSError:
            continue
        for name in entries:
            path = os.path.join(folder, name)
            if KNOWN_NAME.match(name) and os.access(path, os.X_OK) and shutil.which(name) == path:
                real = os.path.realpath(path)
                if real not in by_file or len(name) > len(by_file[real]):
                    by_file[real] = name
    return sorted(set(by_file.values()), key=version_key)


def can_run_32bit():
    try:
        return subprocess.run(["/lib/ld-linux.so.2", "--version"], capture_output=True, timeout=30).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def wine_runner(arch):
    """(command, label) that runs a Windows program of arch, or (None, reason)."""
    wine = shutil.which("wine")
    if arch == "x86-64":
        wine64 = shutil.which("wine64") or ("/usr/lib/wine/wine64" if os.access("/usr/lib/wine/wine64", os.X_OK)
                                            else None)
        if wine64:
            return [wine64], "wine64"
        return ([wine], "wine") if wine else (None, "wine is not installed (Debian: wine64)")
    if not wine:
        return None, "wine is not installed (Debian: wine, wine32:i386)"
    if not can_run_32bit():
        return None, "this machine cannot run 32-bit x86 programs, so wine cannot run the i686 build"
    if os.path.isdir("/usr/lib/wine") and not os.path.exists("/usr/lib/wine/wine"):
        return None, "wine's 32-bit loader is not installed (Debian: wine32:i386)"
    return [wine], "wine"


def compiler_target(path):
    """(arch, system) from the compiler's -dumpmachine, ("?", "Linux") when it
    does not answer (the build then shows what is wrong with it)."""
    try:
        machine = subprocess.run([path, "-dumpmachine"], capture_output=True, text=True, timeout=60).stdout.strip()
    except (OSError, subprocess.TimeoutExpired):
        machine = ""
    arch = machine.split("-")[0]
    arch = {"x86_64": "x86-64", "i686": "i686", "i586": "i686", "i386": "i686"}.get(arch, arch or "?")
    return arch, "Windows" if "mingw" in machine or "windows" in machine else "Linux"


def resolve_compiler(entry):
    """A dict for one --compilers entry; raises Stop(2) for an unknown name or
    a path with no program."""
    if "/" in entry:
        path = os.path.abspath(entry)
        if not (os.path.isfile(path) and os.access(path, os.X_OK)):
            raise Stop(2, "--compilers: no program at %s" % entry)
    else:
        if not KNOWN_NAME.match(entry):
            raise Stop(2, "--compilers: unknown compiler '%s' (known: g++, g++-N, clang++, clang++-N, "
                          "i686-w64-mingw32-g++-posix, x86_64-w64-mingw32-g++-posix, or a path)" % entry)
        path = shutil.which(entry)
        if path is None:
            return {"compiler": entry, "path": None, "target": "?", "runner": "?", "skip": "not installed"}
    arch, system = compiler_target(path)
    compiler = {"compiler": entry, "path": path, "target": "%s %s" % (arch, system), "runner": "native",
                "runner_cmd": [], "toolchain": None, "skip": None}
    if system == "Windows":
        triple, toolchain = MINGW.get(arch, (None, None))
        if triple is None or os.path.basename(path) != triple + "-g++-posix":
            raise Stop(2, "--compilers: %s: Windows builds use cmake/'s toolchain files, whose compilers are "
                          "i686-w64-mingw32-g++-posix and x86_64-w64-mingw32-g++-posix" % entry)
        compiler["toolchain"] = os.path.join(ROOT, "cmake", toolchain)
        compiler["objdump"] = triple + "-objdump"
        compiler["runner_cmd"], compiler["runner"] = wine_runner(arch)
        if compiler["runner_cmd"] is None:
            compiler["skip"], compiler["runner"] = compiler["runner"], "wine"
    else:
        compiler["objdump"] = "objdump"
    return compiler


def plan_builds(compilers, flag_sets, work):
    builds, names = [], {}
    for compiler in compilers:
        base = os.path.basename(compiler["compiler"])
        for flags in flag_sets:
            name = "%s %s" % (base, flags) if flags.strip() else "%s (no flags)" % base
            names[name] = names.get(name, 0) + 1
            if names[name] > 1:
                name += " #%d" % names[name]
            folder = re.sub(r"[^A-Za-z0-9+._-]+", "_", name).strip("_")
            build = {"name": name, "compiler": compiler["compiler"], "compiler_path": compiler["path"],
                     "flags": flags, "target": compiler["target"], "runner": compiler["runner"],
                     "runner_cmd": compiler.get("runner_cmd"), "toolchain": compiler.get("toolchain"),
                     "objdump": compiler.get("objdump"), "dir": os.path.join(work, folder),
                     "status": "skipped" if compiler["skip"] else "planned", "reason": compiler["skip"],
                     "banner": None, "compiler_text": None, "min_ms": [], "avg_ms": [], "max_ms": [],
                     "last_ms": [], "counts": None, "mismatches": [], "branchless": None,
                     "binary_bytes": None}
            builds.append(build)
    return builds


# ---- building -----------------------------------------------------------------

def run_logged(command, log_path, env):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            errors="replace", env=env)
    with open(log_path, "w") as f:
        f.write(result.stdout)
    return result


def build_one(build):
    """Configures like the release preset (Release, -DNDEBUG, no tests, no
    tools) with the given flags in place of -O3, and builds TagBench only."""
    os.makedirs(build["dir"], exist_ok=True)
    command = ["cmake", "--fresh", "-S", ROOT, "-B", build["dir"], "-G", "Unix Makefiles",
               "-DCMAKE_BUILD_TYPE=Release", "-DTAGBENCH_TESTS=OFF", "-DTAGBENCH_TOOLS=OFF",
               "-DCMAKE_CXX_FLAGS=" + build["flags"], "-DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG"]
    env = dict(os.environ)
    if build["toolchain"]:
        command.append("-DCMAKE_TOOLCHAIN_FILE=" + build["toolchain"])
        # The toolchain file names the compiler; a path given for it goes first on PATH.
        env["PATH"] = os.path.dirname(build["compiler_path"]) + os.pathsep + env.get("PATH", "")
    else:
        command.append("-DCMAKE_CXX_COMPILER=" + build["compiler_path"])
    for step, log_name in ((command, "configure.log"),
                           (["cmake", "--build", build["dir"], "--target", "TagBench", "-j", "1"], "build.log")):
        result = run_logged(step, os.path.join(build["dir"], log_name), env=env)
        if result.returncode != 0:
            build["status"], build["reason"] = "build failed", first_error(result.stdout)
            return
    exe = os.path.join(build["dir"], "TagBench.exe" if "Windows" in build["target"] else "TagBench")
    build["exe"], build["binary_bytes"], build["status"] = exe, os.path.getsize(exe), "built"
    build["branchless"], build["branchless_detail"] = check_branchless(build)


def check_branchless(build):
    objdump = shutil.which(build["objdump"] or "")
    if objdump is None:
        return None, "%s is not installed" % build["objdump"]
    result = subprocess.run([sys.executable, os.path.join(ROOT, "tests", "check_branchless.py"),
                             os.path.join(build["dir"], "libtb_modules.a"), objdump],
                            capture_output=True, text=True, errors="replace")
    return result.returncode == 0, (result.stdout + result.stderr).strip()


def build_all(builds):
    todo = [b for b in builds if b["status"] == "planned"]
    started, lock = [0], threading.Lock()

    def job(build):
        with lock:
            started[0] += 1
            log("building %s (%d/%d)" % (build["name"], started[0], len(todo)))
        build_one(build)
        if build["status"] == "build failed":
            log("build failed: %s: %s" % (build["name"], build["reason"]))

    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        for future in [pool.submit(job, build) for build in todo]:
            future.result()


def ensure_tagdata(path, given):
    if os.access(path, os.X_OK):
        return path
    if given:
        raise Stop(2, "--tagdata: no program at %s" % path)
    log("building TagData (release preset)")
    for command in (["cmake", "--preset", "release"], ["cmake", "--build", "build/release", "--target", "TagData"]):
        result = subprocess.run(command, cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                errors="replace")
        if result.returncode != 0:
            raise Stop(1, "cannot build TagData: %s" % first_error(result.stdout))
    return path


# ---- data and runs ------------------------------------------------------------

def tagdata_check(tagdata, path, source):
    result = subprocess.run([tagdata, "check", path], capture_output=True, text=True, errors="replace")
    if result.returncode != 0:
        message = (result.stderr.strip() or result.stdout.strip() or "TagData check failed").splitlines()[0]
        raise Stop(2, "%s: %s" % (source, message))
    return parse_counts(result.stdout)


def prepare_data(args, tagdata, work):
    """(folder holding data.bin, its size, the counts TagBench must give)."""
    if args.data:
        path = os.path.abspath(args.data)
        reference = tagdata_check(tagdata, path, "--data")
        folder = os.path.dirname(path)
        if os.path.basename(path) != "data.bin":
            # TagBench reads data.bin in its working folder: give it a link by that name.
            folder = os.path.join(work, "data-link")
            os.makedirs(folder, exist_ok=True)
            link = os.path.join(folder, "data.bin")
            if os.path.lexists(link):
                os.remove(link)
            os.symlink(path, link)
        return folder, os.path.getsize(path), reference
    size = parse_size(args.size) if args.size else DEFAULT_SIZE
    folder = os.path.join(work, "data-%s" % size_text(size))
    path = os.path.join(folder, "data.bin")
    if not os.path.exists(path):
        os.makedirs(folder, exist_ok=True)
        log("writing %s (TagData gen --size %s)" % (path, size_text(size)))
        result = subprocess.run([tagdata, "gen", "--size", str(size), "-o", path], capture_output=True, text=True)
        if result.returncode != 0:
            raise Stop(1, "TagData gen: %s" % result.stderr.strip())
    return folder, size, tagdata_check(tagdata, path, path)


class WinePrefix:
    """One Wine prefix in a temporary folder for the whole run, booted in the
    background while the builds compile, with a persistent wineserver so that
    no server start or shutdown falls into another build's process."""

    def __init__(self, runner):
        self.folder = tempfile.mkdtemp(prefix="tagbench-wine-")
        self.env = dict(os.environ, WINEPREFIX=os.path.join(self.folder, "wine"), WINEDEBUG="-all")
        self.server = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
        self.boot = subprocess.Popen(runner + ["wineboot", "-i"], env=self.env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)

    def ready(self):
        try:
            self.boot.wait(timeout=600)
        except subprocess.TimeoutExpired:
            # The runs under Wine then fail and show what Wine says.
            log("wineboot did not finish in 600 s")
            self.boot.kill()
        subprocess.run([self.server, "-w"], env=self.env)
        subprocess.run([self.server, "-p"], env=self.env)

    def close(self):
        if self.boot.poll() is None:
            self.boot.kill()
        subprocess.run([self.server, "-k"], env=self.env, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.folder, ignore_errors=True)


def run_process(build, folder, env, reference):
    """One TagBench process; returns None, or why it failed and its output."""
    # Files, not pipes: Wine's helper processes inherit the output handles and
    # would keep a pipe open after TagBench has ended.
    with tempfile.TemporaryFile() as stdout, tempfile.TemporaryFile() as stderr:
        try:
            status = subprocess.run(build["runner_cmd"] + [build["exe"]], cwd=folder, env=env, stdout=stdout,
                                    stderr=stderr, stdin=subprocess.DEVNULL, timeout=PROCESS_TIMEOUT).returncode
        except subprocess.TimeoutExpired:
            return "no report after %d s" % PROCESS_TIMEOUT, ""
        stdout.seek(0)
        stderr.seek(0)
        output, errors = stdout.read().decode(errors="replace"), stderr.read().decode(errors="replace")
    if status != 0:
        said = [line.strip() for line in (output + errors).splitlines() if line.strip()]
        return "exit status %d: %s" % (status, said[0] if said else "no output"), output + errors
    try:
        report = parse_report(output, "\r\n" if "Windows" in build["target"] else "\n")
    except ReportError as error:
        return "malformed report: %s" % error, output
    build["banner"], build["compiler_text"] = report["banner"], report["compiler"]
    for key in ("min", "avg", "max", "last"):
        build[key + "_ms"].append(report[key])
    build["counts"] = report["counts"]
    for mismatch in count_mismatches(report["counts"], reference):
        if mismatch not in build["mismatches"]:
            build["mismatches"].append(mismatch)
    return None


def run_all(builds, processes, folder, env, reference):
    """N processes per build, round-robin: every build's first process, then
    every build's second, so that slow drift of the machine hits all alike."""
    ready = [b for b in builds if b["status"] == "built"]
    for number in range(1, processes + 1):
        for build in ready:
            if build["status"] != "built":
                continue
            failure = run_process(build, folder, env, reference)
            if failure:
                build["status"], build["reason"] = "run failed", failure[0]
                log("run %d/%d %s: failed: %s; its output:\n%s" % (number, processes, build["name"], failure[0],
                                                                   failure[1].rstrip() or "(none)"))
            else:
                log("run %d/%d %s: min %d ms, average %d ms" % (number, processes, build["name"],
                                                               build["min_ms"][-1], build["avg_ms"][-1]))
    for build in ready:
        if build["status"] == "built":
            build["status"] = "count mismatch" if build["mismatches"] else "ok"


# ---- report ---------------------------------------------------------------------

def cpu_model():
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown CPU"


def default_out():
    slug = re.sub(r"[^a-z0-9]+", "-", cpu_model().lower()).strip("-")
    return os.path.join(ROOT, "bench", "results", "%s-%s" % (datetime.date.today().isoformat(), slug), "compilers")


def check_out(out):
    """Fails unless out, or the folder it would be made in, can be written;
    makes nothing, so that a later usage or data error leaves no folder."""
    existing = out
    while not os.path.lexists(existing):
        existing = os.path.dirname(existing)
    if not os.path.isdir(existing):
        raise Stop(2, "--out %s: %s is not a folder" % (out, existing))
    try:
        with tempfile.TemporaryFile(dir=existing):
            pass
    except OSError as error:
        raise Stop(2, "--out %s: cannot write in %s: %s" % (out, existing, error.strerror or error))


def spread(values):
    return "%g (%g–%g)" % (statistics.median(values), min(values), max(values))


def table_lines(builds, context):
    lines = ["# Compilers side by side, %s, %s" % (context["cpu"], context["date"]), "",
             "Data: %s (%s bytes). %d process(es) per build, round-robin; each process is one TagBench run "
             "(40 counts); min and avg are the medians over processes of each process's min and average time, "
             "in ms, with their range. Ranked by the median min time; \"within noise\" means the build's range "
             "of min times overlaps the fastest build's. Load average (1 min) %.2f before the runs, %.2f after."
             % (context["data"], format(context["data_bytes"], ","), context["processes"],
                context["load_before"], context["load_after"]), ""]
    if context.get("resolution"):
        lines += ["**%s**" % context["resolution"], ""]
    for pair in context.get("pairs", []):
        lines += ["Same compiler and flags built twice: %s and %s, median min times %g and %g ms (%s apart), "
                  "ranges of min times %s: %s." % (
                      pair["builds"][0], pair["builds"][1], pair["median_min_ms"][0], pair["median_min_ms"][1],
                      "%.1f %%" % pair["apart_percent"] if pair["apart_percent"] is not None else "?",
                      "overlap" if pair["within_noise"] else "do not overlap",
                      "within noise" if pair["within_noise"] else "NOT within noise"), ""]
    lines += ["| build | compiler | flags | target | runner | min ms | avg ms | GB/s | ratio | within noise "
              "| branchless | binary | status |", "|---|---|---|---|---|---:|---:|---:|---:|---|---|---:|---|"]
    for b in builds:
        timed = bool(b["min_ms"])
        noise = "fastest" if b.get("fastest") else {True: "yes", False: "no", None: ""}[b.get("within_noise")]
        status = b["status"] + (": %s" % b["reason"] if b.get("reason") else "")
        if b["mismatches"]:
            status += ": " + ", ".join("%s %d, expected %d" % m for m in b["mismatches"][:3])
            if len(b["mismatches"]) > 3:
                status += " and %d more tags" % (len(b["mismatches"]) - 3)
        cells = [b["name"], b["compiler_text"] or "", "`%s`" % b["flags"] if b["flags"] else "", b["target"],
                 b["runner"], spread(b["min_ms"]) if timed else "", spread(b["avg_ms"]) if timed else "",
                 "%.2f" % b["gbps"] if b.get("gbps") else "", "%.2f" % b["ratio"] if b.get("ratio") else "",
                 noise, {True: "yes", False: "no", None: ""}[b["branchless"]],
                 "%s KiB" % format(round(b["binary_bytes"] / 1024), ",") if b["binary_bytes"] else "",
                 status.replace("|", "\\|")]
        lines.append("| " + " | ".join(cells) + " |")
    return lines


def json_build(b):
    keys = ["name", "compiler", "compiler_path", "flags", "target", "runner", "banner", "compiler_text", "status",
            "reason", "min_ms", "avg_ms", "max_ms", "last_ms", "counts", "branchless", "branchless_detail",
            "binary_bytes", "median_min_ms", "median_avg_ms", "gbps", "ratio", "within_noise"]
    entry = {key: b.get(key) for key in keys}
    entry["mismatches"] = [{"tag": tag, "counted": got, "expected": want} for tag, got, want in b["mismatches"]]
    return entry


def write_plot(builds, context, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    timed = [b for b in builds if b["min_ms"]]
    figure, axis = plt.subplots(figsize=(9, 1.4 + 0.55 * max(1, len(timed))))
    for row, b in enumerate(timed):
        for values, offset, colour, label in ((b["min_ms"], -0.14, "C0", "min of a process"),
                                              (b["avg_ms"], 0.14, "C1", "average of a process")):
            axis.plot(values, [row + offset] * len(values), "o", color=colour, alpha=0.6, markersize=5,
                      label=label if row == 0 else None)
            axis.plot([statistics.median(values)], [row + offset], "|", color="black", markersize=14,
                      markeredgewidth=2, label="median" if row == 0 and offset > 0 else None)
    labels = ["%s %s (%s, %s)%s" % (b["compiler_text"], b["flags"], b["target"], b["runner"],
                                     " #" + b["name"].rsplit("#", 1)[1] if "#" in b["name"] else "")
              for b in timed]
    axis.set_yticks(range(len(timed)))
    axis.set_yticklabels(labels, fontsize=8)
    axis.invert_yaxis()
    axis.set_xlabel("ms per count of %s (TagBench's whole milliseconds)" % size_label(context["data_bytes"]))
    axis.grid(True, axis="x", alpha=0.3)
    # Below the figure (savefig's tight box takes it in): no point is covered.
    figure.legend(*axis.get_legend_handles_labels(), loc="upper center", bbox_to_anchor=(0.5, 0), ncol=3, fontsize=8)
    axis.set_title("TagBench per build, fastest first: min and average time of each of %d process(es)\n%s, %s"
                   % (context["processes"], context["cpu"], context["date"]), fontsize=10)
    figure.tight_layout()
    figure.savefig(path, dpi=110, format="png", bbox_inches="tight")
    plt.close(figure)


def write_report(out, builds, context):
    """table.md, results.json and compilers.png, each written to a temporary
    name first and renamed into place only when all three are complete."""
    document = {"date": context["date"], "cpu": context["cpu"], "data": context["data"],
                "data_bytes": context["data_bytes"], "reference_counts": context["reference"],
                "processes": context["processes"], "load_before": context["load_before"],
                "load_after": context["load_after"], "resolution": context.get("resolution"),
                "same_build_pairs": context.get("pairs", []),
                "builds": [json_build(b) for b in builds]}
    final = {name: os.path.join(out, name) for name in ("table.md", "results.json", "compilers.png")}
    temporary = {name: os.path.join(out, ".%s.partial-%d" % (name, os.getpid())) for name in final}
    try:
        os.makedirs(out, exist_ok=True)
        with open(temporary["table.md"], "w") as f:
            f.write("\n".join(table_lines(builds, context)) + "\n")
        with open(temporary["results.json"], "w") as f:
            text = json.dumps(document, indent=1)
            # Lists of numbers on one line each.
            f.write(re.sub(r"\[\n\s*((?:[-\d.e+]+,\n\s*)*[-\d.e+]+)\n\s*\]",
                           lambda m: "[" + re.sub(r",\n\s*", ", ", m.group(1)) + "]", text) + "\n")
        write_plot(builds, context, temporary["compilers.png"])
        for name in final:
            os.replace(temporary[name], final[name])
    except OSError as error:
        raise Stop(1, "cannot write the report in %s: %s" % (out, error))
    finally:
        for path in temporary.values():
            if os.path.exists(path):
                os.remove(path)


# ---- main -------------------------------------------------------------------------

class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise Stop(2, message)


def parse_args(argv):
    parser = Parser(prog="compilers.py", description=__doc__.split("\n\n")[0],
                    formatter_class=argparse.RawDescriptionHelpFormatter)
    data = parser.add_mutually_exclusive_group()
    data.add_argument("--data", metavar="FILE", help="a well-formed record file (TagData check)")
    data.add_argument("--size", help="generate data of this size with TagData gen (default 64M, kept in --work)")
    parser.add_argument("--processes", default="5", metavar="N", help="TagBench processes per build (default 5)")
    parser.add_argument("--compilers", nargs="+", metavar="NAME", help="names on PATH or paths, commas allowed "
                        "(default: every known C++ compiler on PATH); a name given twice is built twice")
    parser.add_argument("--flags", nargs="+", metavar="FLAGS",
                        help="one build per flag set and compiler (default -O3, as the release preset)")
    parser.add_argument("--out", metavar="DIR", help="report folder (default bench/results/<date>-<cpu>/compilers)")
    parser.add_argument("--work", metavar="DIR", default=os.path.join(ROOT, "build", "compilers"),
                        help="build folders and generated data (default build/compilers)")
    parser.add_argument("--tagdata", metavar="PATH",
                        help="TagData program (default build/release/TagData, built when missing)")
    # Flag sets start with "-", which argparse takes for options: they are
    # taken by hand, up to the next option of this script.
    options = {"--data", "--size", "--processes", "--compilers", "--flags", "--out", "--work", "--tagdata",
               "--help", "-h"}
    rest, flag_sets, index = [], None, 0
    while index < len(argv):
        if argv[index] == "--flags":
            flag_sets = flag_sets or []
            index += 1
            start = index
            while index < len(argv) and argv[index].split("=")[0] not in options:
                index += 1
            if index == start:
                raise Stop(2, "--flags needs at least one flag set, such as \"-O2\"")
            flag_sets += argv[start:index]
        else:
            rest.append(argv[index])
            index += 1
    args = parser.parse_args(rest)
    args.flags = flag_sets or ["-O3"]
    if not re.fullmatch(r"\d+", args.processes) or int(args.processes) < 1:
        raise Stop(2, "--processes needs a whole number of 1 or more, not '%s'" % args.processes)
    args.processes = int(args.processes)
    if args.size:
        parse_size(args.size)
    if args.compilers:
        args.compilers = [name for entry in args.compilers for name in entry.split(",") if name]
    return args


def main(argv):
    started = time.monotonic()
    args = parse_args(argv)
    out = os.path.abspath(args.out or default_out())
    check_out(out)
    compilers = [resolve_compiler(name) for name in (args.compilers or compilers_on_path())]
    if not compilers:
        raise Stop(1, "no known C++ compiler on PATH")
    builds = plan_builds(compilers, args.flags, os.path.abspath(args.work))
    for b in builds:
        if b["status"] == "skipped":
            log("skipped %s: %s" % (b["name"], b["reason"]))
    if all(b["status"] == "skipped" for b in builds):
        raise Stop(1, "no compiler left to build with")
    tagdata = ensure_tagdata(os.path.abspath(args.tagdata or os.path.join(ROOT, "build", "release", "TagData")),
                             bool(args.tagdata))
    os.makedirs(os.path.abspath(args.work), exist_ok=True)
    folder, data_bytes, reference = prepare_data(args, tagdata, os.path.abspath(args.work))
    if importlib.util.find_spec("matplotlib") is None:
        raise Stop(2, "matplotlib is missing for %s (Debian: python3-matplotlib; /usr/bin/python3 has it there)"
                   % sys.executable)

    windows = [b for b in builds if b["status"] == "planned" and b["runner_cmd"]]
    prefix = WinePrefix(windows[0]["runner_cmd"]) if windows else None
    try:
        build_all(builds)
        env = dict(os.environ, WINEDEBUG="-all")
        if prefix:
            prefix.ready()
            env = prefix.env
        load_before = round(os.getloadavg()[0], 2)
        run_all(builds, args.processes, folder, env, reference)
        load_after = round(os.getloadavg()[0], 2)
    finally:
        if prefix:
            prefix.close()

    data = os.path.abspath(args.data) if args.data else os.path.join(folder, "data.bin")
    context = {"cpu": cpu_model(), "date": datetime.date.today().isoformat(), "processes": args.processes,
               "data": os.path.relpath(data, ROOT) if data.startswith(ROOT + os.sep) else data,
               "data_bytes": data_bytes, "reference": reference, "load_before": load_before,
               "load_after": load_after}
    builds = summarize(builds, data_bytes)
    context["pairs"] = same_build_pairs(builds)
    if builds[0]["status"] == "ok":
        context["resolution"] = resolution_note(data_bytes, builds[0]["median_min_ms"])
        if context["resolution"]:
            log(context["resolution"])
    write_report(out, builds, context)
    minutes, seconds = divmod(round(time.monotonic() - started), 60)
    log("matrix: %d builds, %d processes in %d min %d s; report in %s"
        % (len(builds), sum(len(b["min_ms"]) for b in builds), minutes, seconds, out))
    failed = [b for b in builds if b["status"] in ("build failed", "run failed", "count mismatch")]
    for b in failed:
        detail = ", ".join("%s %d, expected %d" % m for m in b["mismatches"]) or b["reason"]
        log("%s: %s: %s" % (b["status"], b["name"], detail))
    return 1 if failed else 0


if __name__ == "__main__":
    # A terminated run still ends its Wine prefix and removes temporary files.
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
    try:
        sys.exit(main(sys.argv[1:]))
    except Stop as stop:
        print("compilers.py: %s" % stop, file=sys.stderr)
        sys.exit(stop.status)
