#!/usr/bin/env python3
"""The Wine session of a prefix: its wineserver and every Windows process
that it serves (the programs, the service manager and services, the desktop
process explorer.exe). A session begins with the prefix's first program and
normally ends within seconds of its last one.

  wine_session.py run COMMAND...
  wine_session.py end PREFIX...
  wine_session.py list PREFIX

"run" runs COMMAND (a Windows program through scripts/wine-run.sh) as a test: in a
session of its own, which it waits for before it returns. A session that an
earlier command left behind ends first. If the session outlasts the program
by more than LIMIT seconds, what stayed is printed (processes, threads, what
each waits in), the session is ended, and the run fails. So the session
never outlives the test: it holds the test's output open, and where the test
has a display of its own (xvfb-run), the display then outlives every Windows
program that uses it. Exits with the program's status, or 1 when its session
stayed. "end" waits for each prefix's session to end, and ends each that
stays LIMIT seconds, saying what stayed; exits 1 if any did. "list" prints
the process ids of the prefix's session, if one runs.

Imported by the tests that manage sessions themselves."""
import os
import shutil
import signal
import subprocess
import sys
import time

LIMIT = 30  # seconds a session may take to end after its program


def prefix():
    return os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine-kestrova"))


def read_proc(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode(errors="replace")
    except OSError:
        return ""


def _task_files(pid, name):
    """/proc/PID/NAME, then the same file of each thread: once the first thread
    of a process has ended (a zombie that the others outlive) only theirs
    can be read."""
    yield "/proc/%s/%s" % (pid, name)
    try:
        for tid in os.listdir("/proc/%s/task" % pid):
            yield "/proc/%s/task/%s/%s" % (pid, tid, name)
    except OSError:
        pass


def _environ_has(pid, entry):
    return entry in _first_readable(pid, "environ").split("\0")


def _first_readable(pid, name):
    """The first non-empty one of the files _task_files names, as text."""
    for path in _task_files(pid, name):
        text = read_proc(path)
        if text:
            return text
    return ""


def _is_wine_process(pid):
    """A Wine loader (a Windows program) or a wineserver, by its executable."""
    for path in _task_files(pid, "exe"):
        try:
            return os.path.basename(os.readlink(path)).startswith("wine")
        except OSError:
            continue
    return False


def server_pid(of_prefix=None):
    """The process id of the prefix's wineserver, or None when no session
    runs there: the wineserver that the prefix's first program started keeps
    the WINEPREFIX of that program's environment."""
    wanted = "WINEPREFIX=" + (of_prefix or prefix())
    for pid in os.listdir("/proc"):
        if pid.isdigit() and read_proc("/proc/%s/comm" % pid).startswith("wineserver") and \
                _environ_has(pid, wanted):
            return int(pid)
    return None


def session_pids(of_prefix=None):
    """Every process of the prefix's session: each Windows program passes
    WINEPREFIX on to the programs it starts."""
    wanted = "WINEPREFIX=" + (of_prefix or prefix())
    return sorted(int(pid) for pid in os.listdir("/proc")
                  if pid.isdigit() and _is_wine_process(pid) and _environ_has(pid, wanted))


def describe(pids, title):
    """What each process is doing: its command line and, per thread, the
    kernel's state and the function it waits in; with gdb at hand, the Unix
    side of each Windows program's threads too."""
    lines = [title + " (state, wait channel per thread):"]
    for pid in pids:
        cmdline = _first_readable(pid, "cmdline").replace("\0", " ").strip()
        lines.append("  %d %s" % (pid, cmdline[:160]))
        try:
            tids = sorted(int(t) for t in os.listdir("/proc/%d/task" % pid))
        except OSError:
            continue
        live = None  # a thread that gdb can attach to
        for tid in tids:
            task = "/proc/%d/task/%d/" % (pid, tid)
            stat = read_proc(task + "stat").rsplit(")", 1)
            state = stat[1].split()[0] if len(stat) == 2 and stat[1].split() else "?"
            if state != "Z" and live is None:
                live = tid
            lines.append("    %d %-16s %s %s" % (tid, read_proc(task + "comm").strip(), state,
                                                  read_proc(task + "wchan").strip() or "-"))
        if ".exe" in cmdline and live is not None and shutil.which("gdb"):
            try:
                bt = subprocess.run(["gdb", "-p", str(live), "-batch", "-nx", "-ex", "thread apply all bt 12"],
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                    timeout=60).stdout.decode(errors="replace")
            except subprocess.TimeoutExpired:
                bt = "gdb took longer than 60 s"
            lines += ["      " + line for line in bt.splitlines() if line.startswith(("Thread", "#", "gdb took"))]
    print("\n".join(lines), flush=True)


def _wait_gone(pid, limit):
    """Whether process pid has ended within limit seconds."""
    deadline = time.monotonic() + limit
    while os.path.exists("/proc/%d" % pid):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def wait_end(limit, of_prefix=None):
    """Waits up to limit seconds for the prefix's session to end; returns
    whether it did (or none ran)."""
    server = server_pid(of_prefix)
    return server is None or _wait_gone(server, limit)


def end(reason, of_prefix=None):
    """Ends the prefix's session at once, saying first what stayed in it."""
    of_prefix = of_prefix or prefix()
    pids = session_pids(of_prefix)
    if not pids:
        return
    describe(pids, reason)
    server = server_pid(of_prefix)
    subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=of_prefix), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
    if server is not None and not _wait_gone(server, 10):
        os.kill(server, signal.SIGKILL)
    # What the wineserver could not reach (a process it no longer counts).
    for pid in session_pids(of_prefix):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def run(command):
    """Runs command in a session of its own; see the module's text."""
    if not wait_end(LIMIT):
        end("an earlier Wine session of %s still runs; ending it" % prefix())
    status = subprocess.call(command)
    began = time.monotonic()
    if wait_end(LIMIT):
        return status
    end("the Wine session stayed %.0f s after its program ended with status %d; ending it"
        % (time.monotonic() - began, status))
    return status or 1


def end_all(prefixes):
    """Waits for the sessions of the prefixes to end, ending each that stays;
    returns how many stayed."""
    stayed = 0
    for p in prefixes:
        if not wait_end(LIMIT, p):
            end("a Wine session of %s stayed after the tests; ending it" % p, p)
            stayed += 1
    return stayed


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "run":
        sys.exit(run(sys.argv[2:]))
    if len(sys.argv) == 3 and sys.argv[1] == "list":
        print(" ".join(str(pid) for pid in session_pids(sys.argv[2])))
        sys.exit(0)
    if len(sys.argv) >= 3 and sys.argv[1] == "end":
        sys.exit(1 if end_all(sys.argv[2:]) else 0)
    sys.exit("usage: wine_session.py run COMMAND... | end PREFIX... | list PREFIX")
