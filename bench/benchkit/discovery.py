"""Which compilers a run builds with and how their programs run: the known
compiler names on PATH, a --compilers entry resolved to a program, its target
and full version text, the Wine runner of a Windows build, and the plan of
builds (one per counter, compiler and flag set, each with a unique name and
folder), and a second build of one of them, named and placed as a repeat.
Does not build or run anything but the compilers' --version and
-dumpmachine."""
import copy
import dataclasses
import hashlib
import os
import re
import shutil
import subprocess

from benchkit import children, executor
from benchkit.common import ROOT, Stop
from benchkit.counters import labels as counter_labels
from benchkit.records import Build, BuildStatus

KNOWN_NAME = re.compile(r"^(g\+\+|clang\+\+)(-\d+(\.\d+)*)?$|^(i686|x86_64)-w64-mingw32-g\+\+-posix$")
MINGW = {"i686": ("i686-w64-mingw32", "mingw-w64-i686.cmake"),
         "x86-64": ("x86_64-w64-mingw32", "mingw-w64-x86_64.cmake")}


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


# How long a compiler may take to print its version or target.
ASK_TIMEOUT_S = 30
TARGET = re.compile(r"[A-Za-z0-9_.+]+(-[A-Za-z0-9_.+]+){1,4}")


class NotACompiler(Exception):
    """A program that does not answer as a C++ compiler does: why."""


def ask(path, option):
    """What the compiler prints for one option; NotACompiler when it fails,
    hangs (it and whatever it started are ended) or prints nothing."""
    shown_command = "%s %s" % (path, option)
    try:
        status, output = children.run([path, option], timeout=ASK_TIMEOUT_S, stderr=subprocess.STDOUT)
    except subprocess.TimeoutExpired:
        raise NotACompiler("'%s' did not answer in %d s (ended)" % (shown_command, ASK_TIMEOUT_S))
    except OSError as error:
        raise NotACompiler("cannot run it: %s" % (error.strerror or error))
    said = [line.strip() for line in output.splitlines() if line.strip()]
    if status != 0:
        raise NotACompiler(said[0] if said else "'%s': %s" % (shown_command, children.exit_text(status)))
    if not said:
        raise NotACompiler("'%s' printed nothing: not a C++ compiler" % shown_command)
    return "\n".join(said)


def compiler_target(path):
    """(arch, system) from the compiler's -dumpmachine; NotACompiler when it
    is not a target such as x86_64-linux-gnu."""
    machine = ask(path, "-dumpmachine")
    if not TARGET.fullmatch(machine):
        raise NotACompiler("'%s -dumpmachine' printed '%s', not a target such as x86_64-linux-gnu"
                           % (path, executor.shown(machine, 60)))
    arch = machine.split("-")[0]
    arch = {"x86_64": "x86-64", "i686": "i686", "i586": "i686", "i386": "i686"}.get(arch, arch)
    return arch, "Windows" if "mingw" in machine or "windows" in machine else "Linux"


def resolve_compiler(entry):
    """A dict for one --compilers entry; Stop(2) for an unknown or missing
    name or a path with no program."""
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
            raise Stop(2, "--compilers: %s is not installed (not on PATH)" % entry)
    compiler = {"compiler": entry, "path": path, "version": None, "target": "", "runner": "native",
                "runner_cmd": [], "toolchain": None, "skip": None, "fault": None, "objdump": "objdump"}
    try:
        arch, system = compiler_target(path)
        compiler["version"] = ask(path, "--version")
    except NotACompiler as fault:
        # Its builds fail with this reason, unbuilt.
        compiler["fault"] = str(fault)
        return compiler
    compiler["target"] = "%s %s" % (arch, system)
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
    return compiler


def flags_label(flags):
    """Flags as a build name shows them; quoted when spaces would hide a
    difference ("-O2" and "-O2 " are two builds)."""
    if not flags.strip():
        return "(no flags)" if not flags else "'%s'" % flags
    return flags if flags == " ".join(flags.split()) else "'%s'" % flags


def plan_builds(counters, compilers, flag_sets, work):
    """One build per counter, compiler and flag set, in that order, named
    COUNTER COMPILER FLAGS. A counter is named by its file's stem and a
    compiler as given, each by its path when two different files share the
    name; the same counter file, program and flags again is a repeat, "#2"."""
    base_of = {}
    for compiler in compilers:
        base_of.setdefault(os.path.basename(compiler["compiler"]), set()).add(compiler["path"])
    builds, seen = [], {}
    for counter, label in zip(counters, counter_labels(counters)):
        for compiler in compilers:
            base = os.path.basename(compiler["compiler"])
            if len(base_of[base]) > 1:
                base = compiler["compiler"]
            for flags in flag_sets:
                builds.append(planned_build(counter, label, compiler, base, flags, seen, work))
    refuse_shared_names(builds)
    return builds


def refuse_shared_names(builds):
    names = [b.name for b in builds]
    twice = sorted({name for name in names if names.count(name) > 1})
    if twice:
        # A flag set can read like a repeat ("-O3 #2"); one name for two builds would mix them up.
        raise Stop(2, "two builds would share the name %s; give the flag sets so that they differ in more "
                      "than a repeat's \"#N\"" % " and ".join("'%s'" % name for name in twice))


def add_repeat(builds, first, work):
    """Adds a second build of first (planned, not repeated), last, named and
    placed as plan_builds places a repeat ("#2"); Stop(2) when a build has
    that name. Returns it."""
    # Its own lists; the counter is shared, so that the check's author and version reach both.
    fresh = {field.name: copy.copy(getattr(first, field.name)) for field in dataclasses.fields(first)
             if isinstance(getattr(first, field.name), list)}
    name = first.name + " #2"
    repeat = dataclasses.replace(first, name=name, dir=build_folder(work, name, first.counter.file,
                                                                    first.compiler_path, first.flags, 2), **fresh)
    builds.append(repeat)
    refuse_shared_names(builds)
    return repeat


def planned_build(counter, label, compiler, base, flags, seen, work):
    key = (counter.file, compiler["path"], flags)
    seen[key] = seen.get(key, 0) + 1
    name = "%s %s %s" % (label, base, flags_label(flags))
    if seen[key] > 1:
        name += " #%d" % seen[key]
    return Build(name=name, compiler=compiler["compiler"], compiler_path=compiler["path"],
                 compiler_version=compiler.get("version"), flags=flags, target=compiler["target"],
                 runner=compiler["runner"], runner_cmd=compiler.get("runner_cmd") or [],
                 toolchain=compiler.get("toolchain"), objdump=compiler.get("objdump"),
                 dir=build_folder(work, name, counter.file, compiler["path"], flags, seen[key]),
                 status=planned_status(compiler), reason=compiler["skip"] or compiler.get("fault"), counter=counter)


def build_folder(work, name, counter_file, compiler_path, flags, number):
    """The build's folder: its name made safe, and a digest of what it is and
    which repeat (two names that differ only in unsafe characters get two)."""
    digest = hashlib.sha1(("%s\0%s\0%s\0%d" % (counter_file, compiler_path, flags, number)).encode()).hexdigest()
    return os.path.join(work, re.sub(r"[^A-Za-z0-9+._-]+", "_", name).strip("_")[:60] + "-" + digest[:8])


def planned_status(compiler):
    if compiler["skip"]:
        return BuildStatus.SKIPPED
    return BuildStatus.BUILD_FAILED if compiler.get("fault") else BuildStatus.PLANNED
