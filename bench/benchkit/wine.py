"""Wine for the Windows builds: one prefix per run in the temporary folder,
booted while the builds compile, with a persistent wineserver; and the sweep
of the prefixes that ended runs left behind. Does not run TagBench (the
executor runs it with the prefix's environment)."""
import glob
import os
import shutil
import subprocess
import tempfile
import time

from benchkit import children
from benchkit.common import log

PREFIX_GLOB = "tagbench-wine-*"
OWNER_FILE = "owner.pid"
WINESERVER_TIMEOUT = 20


def wineserver():
    return shutil.which("wineserver") or "/usr/lib/wine/wineserver"


def end_wine(prefix):
    """Ends every Wine process of a prefix (wineserver -k), within a bound."""
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
    try:
        subprocess.run([wineserver(), "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=WINESERVER_TIMEOUT)
    except subprocess.TimeoutExpired:
        log("wineserver -k did not end the Wine processes of %s within %d s" % (prefix, WINESERVER_TIMEOUT))
    except OSError:
        pass


def alive(pid):
    """Whether a process runs (a zombie, ended but not yet reaped, does not)."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def sweep_stale_prefixes():
    """Removes the Wine prefixes of runs that ended without removing theirs
    (SIGKILL, a crash): each holds the pid of the run that made it."""
    for folder in glob.glob(os.path.join(tempfile.gettempdir(), PREFIX_GLOB)):
        try:
            with open(os.path.join(folder, OWNER_FILE)) as owner:
                pid = int(owner.read().strip() or 0)
        except (OSError, ValueError):
            # A prefix being made has its pid file within moments.
            if time.time() - os.path.getmtime(folder) < 3600:
                continue
            pid = 0
        if pid and alive(pid):
            continue
        log("removing the Wine prefix of an ended run: %s" % folder)
        end_wine(os.path.join(folder, "wine"))
        shutil.rmtree(folder, ignore_errors=True)


class WinePrefix:
    """One Wine prefix in a temporary folder for the whole run, booted in the
    background while the builds compile, with a persistent wineserver so that
    no server start or shutdown falls into another build's process."""

    def __init__(self, runner):
        self.folder = tempfile.mkdtemp(prefix=PREFIX_GLOB[:-1])
        with open(os.path.join(self.folder, OWNER_FILE), "w") as owner:
            owner.write("%d\n" % os.getpid())
        self.env = dict(os.environ, WINEPREFIX=os.path.join(self.folder, "wine"), WINEDEBUG="-all")
        self.boot = children.start(runner + ["wineboot", "-i"], env=self.env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)

    def ready(self):
        """Waits for the boot; returns why the prefix did not boot, or None.
        Where it did not, the runs under Wine fail and show what Wine says."""
        log("waiting for wineboot to make the Wine prefix")
        fault = None
        try:
            self.boot.wait(timeout=600)
        except subprocess.TimeoutExpired:
            fault = "wineboot did not finish in 600 s"
            log(fault)
            children.end_group(self.boot)
        children.finished(self.boot)
        children.check_stop()
        if fault is None and self.boot.returncode != 0:
            fault = "wineboot ended with %s" % children.exit_text(self.boot.returncode)
        elif fault is None and not os.path.isdir(os.path.join(self.env["WINEPREFIX"], "drive_c")):
            fault = "wineboot made no drive_c in %s" % self.env["WINEPREFIX"]
        children.run([wineserver(), "-w"], env=self.env, timeout=120)
        children.run([wineserver(), "-p"], env=self.env, timeout=120)
        return fault

    def close(self):
        if self.boot.poll() is None:
            children.end_group(self.boot)
        children.finished(self.boot)
        end_wine(self.env["WINEPREFIX"])
        shutil.rmtree(self.folder, ignore_errors=True)


