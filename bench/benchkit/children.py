"""The child processes of a run: each starts in its own session (its own
process group) and is ended as a group when the run is stopped by a
signal (with SIGKILL, or with SIGTERM for a child that ends what it started
itself, such as check_counter.py); after that no new child starts. Also how
a child's end is said in words, and what the kernel's count of
out-of-memory kills says of a SIGKILL that the run did not send. Nothing
here knows what the children are."""
import os
import signal
import subprocess
import threading

from benchkit.common import Interrupted

_running = {}  # child: the signal that ends its group when the run stops
_lock = threading.RLock()
_stop_signal = []
_stopped = threading.Event()


def start(command, stop_with=signal.SIGKILL, **options):
    """Popen in a new session (its own process group, which stop() ends as a
    whole with stop_with); refused once the run is being stopped."""
    with _lock:
        check_stop()
        child = subprocess.Popen(command, start_new_session=True, **options)
        _running[child] = stop_with
    if _stop_signal:  # the signal came between the check and the add
        end_group(child, stop_with)
    return child


def finished(child):
    with _lock:
        _running.pop(child, None)


def end_group(child, number=signal.SIGKILL):
    try:
        os.killpg(child.pid, number)
    except (ProcessLookupError, PermissionError):
        pass


def run(command, timeout=None, stop_with=signal.SIGKILL, **options):
    """Like subprocess.run with capture: (status, output text). On a timeout
    the whole process group is ended and subprocess.TimeoutExpired raised."""
    options.setdefault("stdout", subprocess.PIPE)
    options.setdefault("stdin", subprocess.DEVNULL)
    child = start(command, stop_with=stop_with, text=True, errors="replace", **options)
    try:
        output, _ = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        end_group(child)
        child.communicate()
        raise
    finally:
        finished(child)
        if child.returncode is None:
            end_group(child)
            child.wait()
    check_stop()
    return child.returncode, output or ""


def stop(number):
    """From a signal handler: no new child starts, every running group ends."""
    with _lock:
        _stop_signal.append(number)
        _stopped.set()
        for child, number in list(_running.items()):
            end_group(child, number)


def pause(seconds):
    """Waits, but Interrupted as soon as the run is being stopped."""
    _stopped.wait(seconds)
    check_stop()


def check_stop():
    if _stop_signal:
        raise Interrupted(_stop_signal[0])


def stopping():
    """The signal that is stopping the run, or None."""
    return _stop_signal[0] if _stop_signal else None


def exit_text(status):
    if status < 0:
        try:
            return "killed by %s" % signal.Signals(-status).name
        except ValueError:
            return "killed by signal %d" % -status
    return "exit status %d" % status


def oom_kills():
    """The kernel's count of processes its out-of-memory killer ended since
    boot (/proc/vmstat, which counts a cgroup's limit too), or None where it
    cannot be read."""
    try:
        with open("/proc/vmstat") as vmstat:
            return next(int(line.split()[1]) for line in vmstat if line.startswith("oom_kill "))
    except (OSError, StopIteration, ValueError, IndexError):
        return None


def unsent_kill(sender, before, after, where=""):
    """A SIGKILL that sender (the run) did not send, in words, from
    oom_kills() before and after the child ran: only a hint, since other
    processes may be killed meanwhile and the count may be missing."""
    killed = "killed by SIGKILL%s, not by %s" % (" in " + where if where else "", sender)
    if before is None or after is None:
        return killed + ": most likely the kernel ended it for memory"
    if after > before:
        return killed + ": the kernel's out-of-memory killer ended %d process%s meanwhile" % (
            after - before, "es" * (after - before != 1))
    return killed + " nor by the kernel's out-of-memory killer: a user-space one (such as systemd-oomd) or " \
                    "another process sent it"
