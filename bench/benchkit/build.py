"""Building: each planned build configured like the release preset with its
own flags and only TagBench and TagTime built, two at a time; the log of each step kept
in the build's folder and the compiler's own error line quoted when a step
fails, or what the machine did when that failed it (a full disk, a compiler
killed); the effective compile flags and the branchless check of the scan loop.
Also TagData, built with the release preset when it is missing. Does not run
TagBench."""
import concurrent.futures
import errno
import os
import re
import shutil
import subprocess
import sys
import threading
import time

from benchkit import children, counters
from benchkit.common import ROOT, Interrupted, Stop, log
from benchkit.records import BuildStatus

COMPILER_ERROR = re.compile(r"\b(fatal )?error:", re.IGNORECASE)
BUILD_TIMEOUT = 1800
# A step silent for this long is said to be waiting, with its log's last line.
STILL_BUILDING_S = 60
# Below this much free space a failed step is put down to the full disk:
# CMake's own error then names whatever check could not write its files.
LEAST_FREE_BYTES = 1 << 20
NO_SPACE = "No space left on device"  # strerror(ENOSPC), as the compiler, linker and CMake quote it
# A compiler process that a signal ended, in GCC's and Clang's words: on a
# build, most likely the kernel's out-of-memory killer.
COMPILER_KILLED = re.compile(r"Killed signal terminated program|unable to execute command: Killed")


def first_error(output):
    """The line that says what went wrong: the compiler's or linker's own
    "error:" line when there is one (CMake quotes it, indented, in a failed
    compiler check), else CMake's error with its indented lines, else the
    last line."""
    lines = output.splitlines()
    for line in lines:
        if COMPILER_ERROR.search(line) and not line.lstrip().startswith("CMake Error"):
            return line.strip()
    for index, line in enumerate(lines):
        if re.search(r"\berror\b", line, re.IGNORECASE):
            text, more = line.strip(), []
            if text.startswith("CMake Error"):
                for following in lines[index + 1:]:
                    if following.strip() and not following.startswith(" "):
                        break
                    if following.strip():
                        more.append(following.strip())
                    if len(more) == 4:
                        break
            return " ".join([text] + more)
    rest = [line.strip() for line in lines if line.strip()]
    return rest[-1] if rest else "no output"


def last_line(path):
    try:
        with open(path, errors="replace") as log_file:
            lines = [line.strip() for line in log_file if line.strip()]
    except OSError:
        return ""
    return lines[-1] if lines else ""


def wait_logged(child, what, log_path):
    """The step's exit status; every STILL_BUILDING_S of waiting a line says
    which step waits on what (its log's last line); ended at BUILD_TIMEOUT."""
    started = time.monotonic()
    while True:
        waited = time.monotonic() - started
        try:
            return child.wait(timeout=max(0.0, min(STILL_BUILDING_S, BUILD_TIMEOUT - waited)))
        except subprocess.TimeoutExpired:
            waited = time.monotonic() - started
            if waited >= BUILD_TIMEOUT:
                children.end_group(child)
                return None
            log("still %s after %d s (it is ended at %d s), at: %s (log: %s)"
                % (what, waited, BUILD_TIMEOUT, last_line(log_path) or "no output yet", log_path))


def run_logged(command, log_path, env, what):
    """Runs one step (what: "configuring NAME") with its output in log_path;
    returns (status, output)."""
    with open(log_path, "w") as log_file:
        child = children.start(command, stdout=log_file, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env)
        try:
            status = wait_logged(child, what, log_path)
            if status is None:
                status = child.wait()
                log_file.write("\nended after %d s\n" % BUILD_TIMEOUT)
        finally:
            children.finished(child)
    children.check_stop()
    with open(log_path, errors="replace") as log_file:
        return status, log_file.read()


def machine_fault(output):
    """What the machine did to a step that failed, when its output says it:
    the line that says the disk is full, or that a compiler process was
    killed; else None."""
    lines = [line.strip() for line in output.splitlines()]
    for line in lines:
        if NO_SPACE in line:
            return "no space left on device: " + line
    for line in lines:
        if COMPILER_KILLED.search(line):
            return "a compiler process was killed, most likely by the kernel for memory: " + line
    return None


def failure(output, folder):
    """(status, reason) of a step that failed: not built for what the
    machine did (machine_fault, or a disk with almost no space left), else
    build failed with first_error."""
    said = first_error(output)
    fault = machine_fault(output)
    try:
        usage = os.statvfs(folder)
        full = usage.f_bavail * usage.f_frsize < LEAST_FREE_BYTES
    except OSError:
        full = False
    if full and not fault:
        fault = "no space left on the disk of %s (CMake said: %s)" % (folder, said)
    return (BuildStatus.NOT_BUILT, fault) if fault else (BuildStatus.BUILD_FAILED, said)


def effective_flags(folder):
    """The compile flags of TagBench and its counter, as CMake wrote them."""
    try:
        with open(os.path.join(folder, "CMakeFiles", "TagBench.dir", "flags.make")) as flags:
            for line in flags:
                if line.startswith("CXX_FLAGS = "):
                    return line[len("CXX_FLAGS = "):].strip()
    except OSError:
        pass
    return None


def build_one(build):
    """Configures like the release preset (Release, -DNDEBUG, no tests, no
    tools) with the given flags in place of -O3, and builds TagBench and
    TagTime only."""
    os.makedirs(build.dir, exist_ok=True)
    command = ["cmake", "--fresh", "-S", ROOT, "-B", build.dir, "-G", "Unix Makefiles",
               "-DCMAKE_BUILD_TYPE=Release", "-DTAGBENCH_TESTS=OFF", "-DTAGBENCH_TOOLS=OFF",
               "-DCMAKE_CXX_FLAGS=" + build.flags, "-DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG"]
    if build.counter:
        command.append("-DTAGBENCH_COUNTER=" + counters.absolute(build.counter))
    env = dict(os.environ)
    if build.toolchain:
        command.append("-DCMAKE_TOOLCHAIN_FILE=" + build.toolchain)
        # The toolchain file names the compiler; a path given for it goes first on PATH.
        env["PATH"] = os.path.dirname(build.compiler_path) + os.pathsep + env.get("PATH", "")
    else:
        command.append("-DCMAKE_CXX_COMPILER=" + build.compiler_path)
    for step, log_name, what in ((command, "configure.log", "configuring"),
                                 (["cmake", "--build", build.dir, "--target", "TagBench", "TagTime", "-j", "1"],
                                  "build.log", "building")):
        build.log = os.path.join(build.dir, log_name)
        status, output = run_logged(step, build.log, env, "%s %s" % (what, build.name))
        if status != 0:
            build.fail(*failure(output, build.dir))
            return
        if log_name == "configure.log":
            build.effective_flags = effective_flags(build.dir)
    suffix = ".exe" if "Windows" in build.target else ""
    exe = os.path.join(build.dir, "TagBench" + suffix)
    build.exe, build.binary_bytes, build.status, build.log = exe, os.path.getsize(exe), BuildStatus.BUILT, None
    build.timer_exe = os.path.join(build.dir, "TagTime" + suffix)
    build.branchless_checked = not build.counter or counters.absolute(build.counter) == counters.DEFAULT_COUNTER
    if build.branchless_checked:
        build.branchless, build.branchless_detail = check_branchless(build)
    else:
        build.branchless, build.branchless_detail = None, NOT_THE_DEFAULT


NOT_THE_DEFAULT = "the check reads the default counter's scan loop (ScanRange), which this counter does not have"


def check_branchless(build):
    """(True, False or None for unknown, what the check said) for a build of
    the default counter."""
    objdump = shutil.which(build.objdump or "")
    if objdump is None:
        return None, "%s is not installed" % build.objdump
    status, output = children.run([sys.executable, os.path.join(ROOT, "bench", "check_branchless.py"),
                                 build.exe, objdump],
                                stderr=subprocess.STDOUT, timeout=120)
    said = output.strip()
    if status == 0:
        return True, said
    if "conditional jumps, only the loop test" in said:
        return False, said
    # The listing could not be read (e.g. -flto leaves no machine code in
    # the library): the answer is not known.
    lines = [line for line in said.splitlines() if line.strip()]
    return None, "the check could not read the build: %s" % (lines[-1] if lines else "status %d" % status)


def build_all(builds):
    """Every planned build, two at a time. When the run is stopped, the
    running builds end at once and the queued ones do not start."""
    todo = [b for b in builds if b.status is BuildStatus.PLANNED]
    started, lock = [0], threading.Lock()

    def job(build):
        with lock:
            children.check_stop()
            started[0] += 1
            log("building %s (%d/%d)" % (build.name, started[0], len(todo)))
        try:
            build_one(build)
        except Interrupted:
            build.fail(BuildStatus.INTERRUPTED, "the run was stopped during its build")
            raise
        except OSError as error:
            if error.errno != errno.ENOSPC:
                raise
            build.fail(BuildStatus.NOT_BUILT, "no space left on device: %s" % error)
        if build.status in (BuildStatus.BUILD_FAILED, BuildStatus.NOT_BUILT):
            log("%s: %s: %s (log: %s)" % (build.status.value, build.name, build.reason, build.log))

    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        futures = [pool.submit(job, build) for build in todo]
        try:
            for future in futures:
                future.result()
        finally:
            for future in futures:
                future.cancel()
            for build in todo:
                if build.status is BuildStatus.PLANNED:
                    build.fail(BuildStatus.INTERRUPTED, "not built: the run was stopped")


def ensure_tagdata(path, given):
    if os.path.isfile(path) and os.access(path, os.X_OK):
        return path
    if given:
        raise Stop(2, "--tagdata: no program at %s%s" % (path, " (a folder)" if os.path.isdir(path) else ""))
    log("building TagData (release preset)")
    for command in (["cmake", "--preset", "release"], ["cmake", "--build", "build/release", "--target", "TagData"]):
        status, output = children.run(command, cwd=ROOT, stderr=subprocess.STDOUT, timeout=BUILD_TIMEOUT)
        if status != 0:
            raise Stop(1, "cannot build TagData: %s" % first_error(output))
    return path
