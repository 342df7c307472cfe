"""A Windows program that crashes under Wine ends at once, with a non-zero
status and the fault in its output, run as ctest runs the Windows tests:
through the emulator script, and under xvfb-run as the container tests are
(where Wine's debugger would otherwise wait on a dialog nobody closes). The
program has had a thread of its own come and go before it crashes, as nearly
every test program has: run by the Wine loader alone, such a program ends with
status 0 after its crash. A program's own exit status comes through
unchanged."""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from svc import Checks, expect  # noqa: E402

# Wine prints this for an access violation, and its debugger repeats it.
FAULT = b"page fault on write access to"
LIMIT = 30  # seconds from the crash's start to the program's end


def group_members(pgid):
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[2]) == pgid:
                pids.append(int(entry))
    return pids


def read_proc(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode(errors="replace")
    except OSError:
        return ""


def describe_group(pgid):
    """What each process of a hanging command is doing: its command line and,
    per thread, the kernel's state and the function it waits in."""
    lines = ["processes of the hanging command (state, wait channel per thread):"]
    for pid in sorted(group_members(pgid)):
        cmdline = read_proc("/proc/%d/cmdline" % pid).replace("\0", " ").strip()
        lines.append("  %d %s" % (pid, cmdline[:160]))
        try:
            tids = sorted(int(t) for t in os.listdir("/proc/%d/task" % pid))
        except OSError:
            continue
        for tid in tids:
            task = "/proc/%d/task/%d/" % (pid, tid)
            stat = read_proc(task + "stat").rsplit(")", 1)
            state = stat[1].split()[0] if len(stat) == 2 and stat[1].split() else "?"
            lines.append("    %d %-16s %s %s" % (tid, read_proc(task + "comm").strip(), state,
                                                  read_proc(task + "wchan").strip() or "-"))
        # The Unix side of a Wine program's threads, where gdb is at hand.
        if ".exe" in cmdline and shutil.which("gdb"):
            try:
                bt = subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx", "-ex", "thread apply all bt 12"],
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                    timeout=60).stdout.decode(errors="replace")
            except subprocess.TimeoutExpired:
                bt = "gdb took longer than 60 s"
            lines += ["      " + l for l in bt.splitlines() if l.startswith(("Thread", "#", "gdb took"))]
    print("\n".join(lines), flush=True)


def end_group(p):
    """Ends a command left hanging: first what it started (the hung program
    and its debugger), so that xvfb-run can stop its server and clean up,
    then whatever remains of its process group. Says first what each of its
    processes was doing."""
    describe_group(p.pid)
    for pid in group_members(p.pid):
        if pid != p.pid:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
    try:
        p.wait(timeout=10)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()


def run(command, limit):
    """Runs a command in a process group of its own; returns (status or None
    when it outlived the limit, output, seconds). The output goes to a file,
    not a pipe: a Wine session that the command started (the wineserver and
    the system programs) keeps the command's output open until the session
    ends, after the command itself."""
    start = time.monotonic()
    with tempfile.TemporaryFile() as output:
        p = subprocess.Popen(command, stdout=output, stderr=subprocess.STDOUT,
                             stdin=subprocess.DEVNULL, start_new_session=True)
        try:
            status = p.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            end_group(p)
            status = None
        elapsed = time.monotonic() - start
        output.seek(0)
        out = output.read()
    sys.stdout.write(out.decode(errors="replace"))
    sys.stdout.flush()
    return status, out, elapsed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", required=True)
    ap.add_argument("--emulator", required=True)
    ap.add_argument("--xvfb-run", required=True)
    ap.add_argument("--label", default="win64")
    a = ap.parse_args()
    checks = Checks("wine_crash." + a.label)

    def crash_ends_at_once(launcher, window):
        # The same program ending normally first: it must run here (and the
        # prefix and its wineserver be up), so the timed run is the crash alone.
        for mode, wanted in (("exit", 0), ("fail", 3)):
            status, out, _ = run(launcher + [a.probe, mode], 120)
            expect(status == wanted, "%s: status %r, not %d" % (mode, status, wanted))
            if window:
                expect(b"window shown" in out, "%s: no window: %r" % (mode, out[:200]))
        status, out, seconds = run(launcher + [a.probe, "crash"], LIMIT)
        print("crash: status %r after %.1f s" % (status, seconds), flush=True)
        expect(status is not None, "still running after %d s" % LIMIT)
        expect(status != 0, "status 0 after the crash")
        expect(seconds < LIMIT, "ended after %.1f s" % seconds)
        expect(FAULT in out, "no fault line in the output")
        expect(b"still alive" not in out, "the program went on after the fault")
        if window:
            expect(b"window shown" in out, "the crash came without a window")

    cases = [
        ("on a display with a window and a COM apartment (xvfb-run, as the container tests)",
         [a.xvfb_run, "-a", a.emulator], True),
        ("through the emulator alone, with a COM apartment (as the GoogleTest programs)", [a.emulator], False),
    ]
    for title, launcher, window in cases:
        checks.case(title, lambda launcher=launcher, window=window: crash_ends_at_once(launcher, window))
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
