"""The check's children run under limits: a suite or a program, its output
to files (or to a pseudo-terminal), its process group ended with SIGKILL
at a wall-clock limit or once it has used its processor time; and a
program run as a user runs it, in a session of its own with a terminal it
was not given (what reaches that terminal is kept), on one CPU, with the
opens of one file in its folder counted. Says nothing of what the output
means (check.py does), and knows nothing of builds."""
import ctypes
import dataclasses
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
from typing import Optional

from benchkit import children

WATCH_INTERVAL_S = 0.25

# The child's first step: takes the terminal as its controlling one, keeps
# to one CPU, puts SIGPIPE back as a shell gives it (Python ignores it),
# then becomes the program, so that its status is the program's own.
TRAMPOLINE = ("import fcntl, os, signal, sys, termios\n"
              "terminal, cpus = int(sys.argv[1]), sys.argv[2]\n"
              "if terminal >= 0:\n"
              "    fcntl.ioctl(terminal, termios.TIOCSCTTY, 0)\n"
              "    os.close(terminal)\n"
              "if cpus:\n"
              "    os.sched_setaffinity(0, [int(cpu) for cpu in cpus.split(',')])\n"
              "signal.signal(signal.SIGPIPE, signal.SIG_DFL)\n"
              "os.execv(sys.argv[3], sys.argv[3:])\n")


@dataclasses.dataclass
class Ended:
    """How a child of the check ended: its status (None when the check ended
    it at a limit: limit says which, "processor" or "wall"), its output, the
    processor and wall seconds it took, and the kernel's out-of-memory kills
    before and after it ran; for a program run as a user, what reached the
    terminal it was not given and how often it opened the watched file."""
    status: Optional[int]
    out: str
    err: str
    cpu_s: float = 0.0
    wall_s: float = 0.0
    oom_kills: tuple = (None, None)
    limit: Optional[str] = None
    terminal: str = ""
    opens: Optional[int] = None

    def killed_unsent(self):
        """Whether a SIGKILL that the check did not send ended it."""
        return self.status == -signal.SIGKILL


@dataclasses.dataclass
class AsUser:
    """How a program is run as a user would run it: with a terminal of its
    own that it was not given (stderr_on_terminal: its standard error is
    that terminal), on one CPU when one_cpu, with the opens of the file
    watched (a name in its folder) counted."""
    stderr_on_terminal: bool = False
    one_cpu: bool = False
    watched: Optional[str] = None


def processor_seconds(pid):
    """The processor time of a running process and its threads (and of its
    children that ended), from /proc; 0 where it cannot be read."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            fields = stat.read().rpartition(")")[2].split()
        return sum(int(field) for field in fields[11:15]) / os.sysconf("SC_CLK_TCK")
    except (OSError, ValueError, IndexError):
        return 0.0


def run_child(command, environment, timeout, cwd=None, cpu_limit=None, as_user=None, stdout=None, cpus=None):
    """Runs the child, its process group ended with SIGKILL at timeout
    seconds of wall time or, given cpu_limit, once it has used that many
    seconds of processor time: Ended. as_user: an AsUser. cpus: the CPUs
    it may run on (its affinity mask), given. stdout: where its
    standard output goes instead (a descriptor or a file object). Files, not
    pipes: Wine's helper processes inherit the output handles and would
    keep a pipe open after the program ended."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, _Terminal(as_user is not None) as terminal, \
            _Opens(cwd, as_user.watched if as_user else None) as opens:
        before, started = children.oom_kills(), time.monotonic()
        target_err = terminal.slave if as_user and as_user.stderr_on_terminal else err
        child = children.start(_as_user_command(command, as_user, terminal, cpus), stdin=subprocess.DEVNULL,
                               stdout=out if stdout is None else stdout, stderr=target_err, env=environment, cwd=cwd,
                               pass_fds=terminal.fds())
        terminal.started()
        limit = []
        done = threading.Event()

        def watch():
            while not done.wait(WATCH_INTERVAL_S):
                if time.monotonic() - started >= timeout:
                    limit.append("wall")
                elif cpu_limit is not None and processor_seconds(child.pid) >= cpu_limit:
                    limit.append("processor")
                else:
                    continue
                children.end_group(child)
                return
        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        try:
            _, wait_status, usage = os.wait4(child.pid, 0)
        finally:
            done.set()
            watcher.join()
            children.finished(child)
        child.returncode = status = os.waitstatus_to_exitcode(wait_status)
        children.check_stop()
        if limit and status == -signal.SIGKILL:
            status = None
        out.seek(0)
        err.seek(0)
        # A Windows program's lines end in CR LF.
        return Ended(status, out.read().decode(errors="replace").replace("\r\n", "\n"),
                     err.read().decode(errors="replace").replace("\r\n", "\n"),
                     usage.ru_utime + usage.ru_stime, time.monotonic() - started, (before, children.oom_kills()),
                     limit[0] if limit and status is None else None, terminal.received(), opens.count())


def _as_user_command(command, as_user, terminal, cpus):
    if as_user is None and cpus is None:
        return command
    if as_user is not None and as_user.one_cpu:
        cpus = {min(os.sched_getaffinity(0))}
    program = shutil.which(command[0]) or command[0]
    return [sys.executable, "-c", TRAMPOLINE, str(terminal.slave), ",".join(map(str, sorted(cpus or ()))),
            program] + command[1:]


class _Terminal:
    """A pseudo-terminal whose master side is read while the child runs
    (a program that fills it would block); none when not wanted."""

    def __init__(self, wanted):
        self.wanted = wanted
        self.master = self.slave = -1
        self.chunks = []
        self.reader = None
        self.done = threading.Event()

    def __enter__(self):
        if self.wanted:
            self.master, self.slave = os.openpty()
        return self

    def fds(self):
        return (self.slave,) if self.wanted else ()

    def started(self):
        if self.wanted:
            self.reader = threading.Thread(target=self._read, daemon=True)
            self.reader.start()

    def _read(self):
        while True:
            ready, _, _ = select.select([self.master], [], [], 0.1)
            if ready:
                try:
                    chunk = os.read(self.master, 65536)
                except OSError:
                    chunk = b""
                if chunk:
                    self.chunks.append(chunk)
                    continue
            if self.done.is_set() and not ready:
                return

    def received(self):
        if not self.wanted:
            return ""
        self.done.set()
        if self.reader:
            self.reader.join()
        return b"".join(self.chunks).decode(errors="replace").replace("\r\n", "\n")

    def __exit__(self, *_):
        for fd in (self.master, self.slave):
            if fd >= 0:
                os.close(fd)
        return False


class _Opens:
    """Counts the opens of one file in a folder while a child runs (inotify,
    Linux only); count() is None where it cannot. Reads and closes are
    watched too: inotify folds an event into an identical one before it
    that was not read yet, and they stand between two opens."""
    IN_ACCESS, IN_CLOSE, IN_OPEN, IN_NONBLOCK, IN_CLOEXEC = 0x01, 0x18, 0x20, 0o4000, 0o2000000

    def __init__(self, folder, name):
        self.folder, self.name, self.fd = folder, name, -1

    def __enter__(self):
        if self.name is None or not sys.platform.startswith("linux"):
            return self
        try:
            libc = ctypes.CDLL(None, use_errno=True)
            self.fd = libc.inotify_init1(self.IN_NONBLOCK | self.IN_CLOEXEC)
            if self.fd >= 0 and libc.inotify_add_watch(self.fd, os.fsencode(self.folder),
                                                            self.IN_OPEN | self.IN_ACCESS | self.IN_CLOSE) < 0:
                os.close(self.fd)
                self.fd = -1
        except (OSError, AttributeError):
            self.fd = -1
        return self

    def count(self):
        if self.fd < 0:
            return None
        found, wanted = 0, os.fsencode(self.name)
        while True:
            try:
                events = os.read(self.fd, 65536)
            except BlockingIOError:
                return found
            at = 0
            while at + 16 <= len(events):
                _, mask, _, length = struct.unpack_from("iIII", events, at)
                name = events[at + 16:at + 16 + length].rstrip(b"\0")
                found += mask & self.IN_OPEN != 0 and name == wanted
                at += 16 + length

    def __exit__(self, *_):
        if self.fd >= 0:
            os.close(self.fd)
        return False


def run_on_terminal(command, environment, timeout, cwd=None):
    """Runs the child with its standard output and standard error on one
    pseudo-terminal, its process group ended with SIGKILL at timeout seconds
    of wall time: Ended, all its output in out."""
    master, slave = os.openpty()
    before, started = children.oom_kills(), time.monotonic()
    try:
        child = children.start(command, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave, env=environment,
                               cwd=cwd)
    finally:
        os.close(slave)
    chunks, at_limit = [], False
    try:
        while True:
            left = started + timeout - time.monotonic()
            if left <= 0:
                at_limit = True
                children.end_group(child)
                break
            ready, _, _ = select.select([master], [], [], min(left, 1.0))
            if not ready:
                continue
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO: every end of the terminal's other side is closed
                break
            if not chunk:
                break
            chunks.append(chunk)
        _, wait_status, usage = os.wait4(child.pid, 0)
    finally:
        os.close(master)
        children.finished(child)
    child.returncode = status = os.waitstatus_to_exitcode(wait_status)
    children.check_stop()
    if at_limit and status == -signal.SIGKILL:
        status = None
    # The terminal ends its lines in CR LF.
    return Ended(status, b"".join(chunks).decode(errors="replace").replace("\r\n", "\n"), "",
                 usage.ru_utime + usage.ru_stime, time.monotonic() - started, (before, children.oom_kills()),
                 "wall" if status is None else None)
