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
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "service"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
from svc import Checks, expect  # noqa: E402
from wine_session import describe  # noqa: E402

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


def end_group(p):
    """Ends a command left hanging: first what it started (the hung program
    and its debugger), so that xvfb-run can stop its server and clean up,
    then whatever remains of its process group. Says first what each of its
    processes was doing."""
    describe(group_members(p.pid), "processes of the hanging command")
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
