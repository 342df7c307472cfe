"""Drives the card service under Wine the way an administrator and a page do:
install with "-i", start and stop through the service control manager, talk
HTTP and HTTPS to it on 127.0.0.1, remove it with "-d"."""
import fcntl
import os
import re
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time

SERVICE_NAME = "Security Kestrova Service"
HTTP_PORT = 24010
HTTPS_PORT = 24011
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run.sh")
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import wine_session  # noqa: E402


def prefix():
    return wine_session.prefix()


def use_own_prefix(name):
    """Gives the scenario a Wine prefix of its own, "<prefix>-<name>": Wine ends
    its processes with the job that started the prefix's wineserver, so in a
    prefix shared with other tests the service could vanish mid-scenario. The
    ports stay shared; the service lock keeps the scenarios apart."""
    os.environ["WINEPREFIX"] = prefix().rstrip("/") + "-" + name


def wine(*args, timeout=120, check=False):
    """Runs a Windows program; returns (status, stdout bytes, stderr bytes).
    Output goes through files, not pipes: Wine's service manager and the
    services it starts inherit the handles, and a pipe would stay open
    (and its reader blocked) for as long as they run. Each run is noted in
    the scenario's Wine log."""
    began = time.time()
    note("run: %s" % " ".join(args))
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        try:
            p = subprocess.run([WINE_RUN] + list(args), stdout=out, stderr=err,
                               stdin=subprocess.DEVNULL, timeout=timeout)
        except subprocess.TimeoutExpired:
            note("still running after %d s: %s" % (timeout, args[0]))
            raise
        out.seek(0)
        err.seek(0)
        stdout, stderr = out.read(), err.read()
    note("status %d after %.2f s: %s" % (p.returncode, time.time() - began, args[0]))
    if check and p.returncode != 0:
        raise RuntimeError("%s failed: %s" % (args, stderr.decode(errors="replace")))
    return p.returncode, stdout, stderr


# What the scenario's Wine log records. The first program of a Wine session
# starts the service manager, which passes its error output and its Wine
# debug settings on to every service: the keeper, started first, takes them
# to the log, so the manager's and the service's traces (its debug texts
# among them) land there. Each line carries Wine's tick count (seconds since
# boot, as the harness's own lines) and the process and thread ids.
WINE_LOG_DEBUG = "+timestamp,+pid,+service,+debugstr,err+all,fixme-all"


def wine_log_path():
    """The scenario's Wine log: KV_WINE_LOG (ctest sets one per scenario in
    the build tree), else a file named after the prefix in the current folder."""
    return os.environ.get("KV_WINE_LOG") or os.path.join(
        os.getcwd(), "wine-logs", os.path.basename(prefix().rstrip("/")) + ".log")


def note(text):
    """Adds a harness line to the Wine log, stamped like Wine's own lines
    (seconds since boot) and with the wall clock."""
    line = "%.3f:harness:%s: %s\n" % (time.clock_gettime(time.CLOCK_MONOTONIC_RAW),
                                     time.strftime("%H:%M:%S"), text)
    try:
        with open(wine_log_path(), "a") as f:
            f.write(line)
    except OSError:
        pass


def wine_log_tail(lines=40):
    """The last lines of the scenario's Wine log."""
    try:
        with open(wine_log_path(), "rb") as f:
            f.seek(0, os.SEEK_END)
            f.seek(max(0, f.tell() - 300 * lines))
            text = f.read().decode(errors="replace")
    except OSError:
        return ""
    return "\n".join(text.splitlines()[-lines:])


class SessionWatch:
    """Watches that the scenario runs in one Wine session from its first
    command to its last: the prefix's wineserver keeps its process id and the
    keeper keeps running. Every change is noted with its time."""

    def __init__(self, keeper):
        self.keeper = keeper
        self.server = wine_session.server_pid()
        self.began = time.time()
        self.events = []
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        note("session: wineserver %s, keeper %d" % (self.server, keeper.pid))
        self._thread.start()

    def _event(self, text):
        when = "%s (%.1f s into the scenario)" % (time.strftime("%H:%M:%S"), time.time() - self.began)
        self.events.append("%s: %s" % (when, text))
        note("session: " + text)

    def poll(self):
        with self._lock:
            if self._stop.is_set():
                return
            server = wine_session.server_pid()
            if server != self.server:
                self._event("the Wine session ended or restarted: wineserver %s, then %s"
                            % (self.server, server or "none"))
                self.server = server
            if self.keeper is not None and self.keeper.poll() is not None:
                self._event("the keeper ended with status %d" % self.keeper.returncode)
                self.keeper = None

    def _watch(self):
        while not self._stop.wait(0.1):
            self.poll()

    def close(self):
        """Ends the watch; the harness then ends the session itself."""
        self.poll()
        self._stop.set()
        self._thread.join()


# The watch of the running scenario's session (one scenario per process).
SESSION = None


KEEPER_READY = b"kv-keeper-ready"


def start_keeper():
    """Wine ends the service manager, and every service with it, as soon as
    no ordinary Windows process is left. A command interpreter waiting on
    its input keeps the session (and so the service) alive between the
    separate Wine commands of a scenario; closing its input ends it.

    The keeper is the first program of the scenario's session, and nothing
    else runs until it answers: a command started beside it could start the
    session itself and end before the keeper is counted. An earlier session
    of the prefix (the one that made a new prefix, or one still winding
    down) ends first."""
    if not os.path.exists(os.path.join(prefix(), ".kestrova-no-crash-dialog")):
        # The marker of scripts/wine-prefix.sh: this makes a new prefix and its settings.
        wine("cmd.exe", "/c", "rem")
    # A session ends within seconds of its last program; one that lasts is
    # left over from an interrupted run (the service lock keeps other
    # scenarios out of the prefix until this one ends).
    try:
        subprocess.run(["wineserver", "-w"], timeout=30)
    except subprocess.TimeoutExpired:
        note("an earlier Wine session of the prefix still runs: ending it")
        subprocess.run(["wineserver", "-k"], timeout=30)
        subprocess.run(["wineserver", "-w"], timeout=30)
    # Making a prefix writes over a gigabyte. While the kernel writes that to
    # disk, a file replaced by renaming (as the simulated libraries keep their
    # state) can wait seconds, and the scenario's timed checks would measure
    # the disk: the writes reach the disk before the first check.
    began = time.time()
    written = disk_writes()
    os.sync()
    note("sync: %.2f s (%s)" % (time.time() - began, written))
    log = wine_log_path()
    note("keeper: starting with WINEDEBUG=%s" % WINE_LOG_DEBUG)
    with open(log, "ab") as out:
        keeper = subprocess.Popen([WINE_RUN, "cmd.exe", "/k"], stdin=subprocess.PIPE, stdout=out,
                                  stderr=out, env=dict(os.environ, WINEDEBUG=WINE_LOG_DEBUG))
    # The caret keeps the typed line itself from matching: only the echo does.
    keeper.stdin.write(b"echo kv-keeper^-ready\r\n")
    keeper.stdin.flush()
    deadline = time.time() + 120
    while True:
        with open(log, "rb") as f:
            if KEEPER_READY in f.read():
                return keeper
        if keeper.poll() is not None or time.time() > deadline:
            raise RuntimeError("the keeper did not start (status %r):\n%s" % (keeper.poll(), wine_log_tail()))
        time.sleep(0.1)


def stop_keeper(keeper):
    try:
        keeper.stdin.close()
        keeper.wait(timeout=30)
    except Exception:
        keeper.kill()


def ports_busy():
    """True while a local socket (listening or TIME-WAIT) holds a service port.
    Under Wine the listener cannot bind while one does."""
    out = subprocess.run(["ss", "-Htan"], stdout=subprocess.PIPE, text=True).stdout
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 4 and fields[3].rsplit(":", 1)[-1] in (str(HTTP_PORT), str(HTTPS_PORT)):
            return True
    return False


def wait_ports_free(limit=90):
    deadline = time.time() + limit
    while ports_busy():
        if time.time() > deadline:
            raise RuntimeError("service ports still busy")
        time.sleep(1)


def port_answers(port=HTTP_PORT):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def make_certificate(path):
    key = path + ".key"
    crt = path + ".crt"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", crt, "-days", "3650", "-subj", "/CN=localhost"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(path, "wb") as out:
        for part in (crt, key):
            with open(part, "rb") as f:
                out.write(f.read())
            os.remove(part)


# The service name and its ports are machine-wide: one scenario at a time,
# whichever build tree or Wine prefix it comes from.
LOCK_PATH = "/tmp/kestrova-service-test.lock"


class Service:
    """One installed copy of the service in its own program folder C:\\<folder>.
    Holds the machine-wide service lock from construction until remove()."""

    def __init__(self, exe, folder, extra_files=(), certificate=True):
        global SESSION
        self._lock = open(LOCK_PATH, "a")
        fcntl.flock(self._lock, fcntl.LOCK_EX)
        log = wine_log_path()
        os.makedirs(os.path.dirname(log), exist_ok=True)
        open(log, "w").close()
        print("Wine log: %s" % log, flush=True)
        self._keeper = start_keeper()
        SESSION = SessionWatch(self._keeper)
        self.folder_name = folder
        self.unix_folder = os.path.join(prefix(), "drive_c", folder)
        self.win_folder = "C:\\" + folder
        shutil.rmtree(self.unix_folder, ignore_errors=True)
        os.makedirs(self.unix_folder)
        shutil.copy(exe, os.path.join(self.unix_folder, "Kestrova_Server.exe"))
        for f in extra_files:
            shutil.copy(f, self.unix_folder)
        if certificate:
            make_certificate(os.path.join(self.unix_folder, "ssl_cert.pem"))
        self.exe = self.win_folder + "\\Kestrova_Server.exe"
        self.stop_overruns = []

    def run(self, *args, timeout=120):
        return wine(self.exe, *args, timeout=timeout)

    def install(self):
        return self.run("-i")

    def uninstall(self):
        return self.run("-d")

    def start(self, wait=True, limit=60):
        """Starts through the service control manager; waits for port 24010."""
        if wait:
            wait_ports_free()
        wine("net", "start", SERVICE_NAME, timeout=120)
        deadline = time.time() + limit
        # The HTTPS listener starts 100 ms after the HTTP one and sets up TLS
        # first: wait for both.
        while wait and not (port_answers() and port_answers(HTTPS_PORT)):
            if time.time() > deadline:
                sockets = subprocess.run(["ss", "-Htanp"], stdout=subprocess.PIPE, text=True).stdout
                raise RuntimeError("service did not answer on %d; sockets: %s; %s"
                                   % (HTTP_PORT, sockets, self.query()))
            time.sleep(0.2)

    def stop(self):
        """Stops through the service control manager and waits up to 30 s for
        the state STOPPED; returns seconds taken. Prints how long the stop
        took and each state that `sc query` showed on the way, and keeps in
        stop_overruns each pending checkpoint that was seen for longer than
        the wait hint reported with it."""
        t = time.time()
        rc = wine("net", "stop", SERVICE_NAME, timeout=120)[0]
        net_took = time.time() - t
        seen = []  # [state, checkpoint, wait hint ms, first seen, last seen]
        deadline = time.time() + 30
        while True:
            state, checkpoint, hint = self.status()
            now = time.time() - t
            if seen and seen[-1][:2] == [state, checkpoint]:
                seen[-1][4] = now
            else:
                seen.append([state, checkpoint, hint, now, now])
            if state == "STOPPED" or time.time() >= deadline:
                break
            time.sleep(0.05)
        took = time.time() - t
        self.stop_overruns = ["%s checkpoint %d held %.2f s past a wait hint of %.2f s"
                              % (st, cp, last - first, h / 1000.0)
                              for st, cp, h, first, last in seen
                              if st.endswith("PENDING") and last - first > h / 1000.0]
        text = "stop: %.2f s (net stop: status %d after %.2f s); states: %s" % (
            took, rc, net_took, ", ".join(
                "%s%s at %.2f s" % (st, " (checkpoint %d, wait hint %d ms)" % (cp, h)
                                    if st.endswith("PENDING") else "", first)
                for st, cp, h, first, _ in seen))
        note(text)
        print(text, flush=True)
        for overrun in self.stop_overruns:
            print("stop: " + overrun, flush=True)
        return took

    def query(self):
        return wine("sc", "query", SERVICE_NAME)[1].decode(errors="replace")

    def status(self):
        """(state name, checkpoint, wait hint in ms) as `sc query` shows them;
        the state is what it said instead when it showed none."""
        text = self.query()
        state = re.search(r"STATE\s*:\s*\d+\s+(\w+)", text)
        checkpoint = re.search(r"CHECKPOINT\s*:\s*(0x[0-9a-fA-F]+|\d+)", text)
        hint = re.search(r"WAIT_HINT\s*:\s*(0x[0-9a-fA-F]+|\d+)", text)
        if state is None:
            return "no state (%r)" % text.strip()[:80], 0, 0
        return (state.group(1), int(checkpoint.group(1), 0) if checkpoint else 0,
                int(hint.group(1), 0) if hint else 0)

    def stop_if_active(self):
        """Stops the service unless it is stopped (or not installed): the
        session's end must not be what ends it."""
        state = self.status()[0]
        if state.endswith("PENDING") or state in ("RUNNING", "PAUSED"):
            self.stop()

    def clear_leftovers(self):
        """An interrupted run can leave the auto-start service installed, and
        Wine then starts it with the session: stop and remove it first."""
        self.stop_if_active()
        self.uninstall()

    def remove(self):
        """Stops and removes the service and its folder; safe to call twice."""
        try:
            self.stop_if_active()
            self.uninstall()
        finally:
            shutil.rmtree(self.unix_folder, ignore_errors=True)
            if SESSION is not None:
                SESSION.close()
            if self._keeper is not None:
                stop_keeper(self._keeper)
                self._keeper = None
            if self._lock is not None:
                fcntl.flock(self._lock, fcntl.LOCK_UN)
                self._lock.close()
                self._lock = None


def raw_request(data, port=HTTP_PORT, tls=False, timeout=10.0, idle=None):
    """Sends raw request bytes and reads until the server closes the
    connection. Returns (bytes, closed): closed is False when nothing more
    came for `idle` seconds (the connection was left open). Each request is
    noted in the Wine log with its time."""
    began = time.time()
    line = data.split(b"\r\n", 1)[0].decode("latin1")[:120]
    note("http %d%s: %s" % (port, " tls" if tls else "", line))
    got, closed = b"", False
    try:
        got, closed = _exchange(data, port, tls, timeout, idle)
        return got, closed
    finally:
        note("http %d: %d bytes, %s after %.2f s" % (
            port, len(got), "closed" if closed else "open or failed", time.time() - began))


def _exchange(data, port, tls, timeout, idle):
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    # The client ends the connection with a reset once it has read what it
    # waits for: the service's side then keeps no TIME-WAIT on its port, which
    # would hold the next start of the service for up to a minute.
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    if tls:
        ctx = ssl.create_default_context()
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        sock = ctx.wrap_socket(sock, server_hostname="localhost")
    try:
        sock.sendall(data)
        sock.settimeout(idle if idle is not None else timeout)
        got = b""
        while True:
            try:
                chunk = sock.recv(65536)
            except socket.timeout:
                return got, False
            if not chunk:
                return got, True
            got += chunk
    finally:
        sock.close()


def get(path, port=HTTP_PORT, tls=False, method="GET", body=b"", timeout=30.0, idle=None):
    head = "%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\n" % (method, path)
    if body:
        head += "Content-Length: %d\r\n" % len(body)
    return raw_request(head.encode("latin1") + b"\r\n" + body, port, tls, timeout, idle)


REPLY_HEADER = (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: text/plain\r\n"
                b"Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n")


def split_reply(raw):
    """Checks the fixed framing (header, one chunk, terminating chunk) and
    returns the body bytes; raises AssertionError on any deviation."""
    assert raw.startswith(REPLY_HEADER), "reply header: %r" % raw[:200]
    rest = raw[len(REPLY_HEADER):]
    size_line, _, rest = rest.partition(b"\r\n")
    assert size_line == size_line.upper() and not size_line.startswith(b"0"), size_line
    size = int(size_line, 16)
    body, tail = rest[:size], rest[size:]
    assert tail == b"\r\n0\r\n\r\n", "chunk tail: %r" % tail
    return body


def expect(cond, what):
    """Fails the running case with `what` unless cond holds."""
    if not cond:
        raise AssertionError(what)


def request(path, tls=False, method="GET", body=b"", timeout=30.0):
    """One request that must get the fixed framing and a closed connection;
    returns (body bytes, seconds taken), over HTTPS on its port when tls."""
    t = time.time()
    port = HTTPS_PORT if tls else HTTP_PORT
    raw, closed = get(path, port=port, tls=tls, method=method, body=body, timeout=timeout)
    took = time.time() - t
    expect(closed, "connection left open: %r" % raw[:200])
    return split_reply(raw), took


def data_body(data, ret=0, dev=1):
    """The body of a device route's reply; data is JSON text, put in as it is."""
    return ("{\n\t\"ret\":%d,\n\t\"dev\":%d,\n\t\"data\":%s\n}" % (ret, dev, data)).encode()


def error_body(ret, text="", dev=1):
    """A device route's reply whose data is a text (not escaped)."""
    return data_body("\"%s\"" % text, ret, dev)


def jpeg_info(data):
    """Decodes the whole picture with ImageMagick: (kind, width, height, colour space)."""
    expect(data[:2] == b"\xff\xd8" and data[-2:] == b"\xff\xd9", "not JPEG markers")
    with tempfile.NamedTemporaryFile(suffix=".jpg") as f:
        f.write(data)
        f.flush()
        out = subprocess.run(["identify", "-regard-warnings", "-format", "%m %w %h %[colorspace]", f.name],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    expect(out.returncode == 0, "identify: %s" % out.stderr)
    kind, w, h, space = out.stdout.split()
    return kind, int(w), int(h), space


def put_file(source, target):
    """Puts a copy of source at target (source None: none) as a new file, not
    new bytes in the old one: Wine may still hold a freed library's image
    mapped from that file."""
    if os.path.exists(target):
        os.remove(target)
    if source:
        shutil.copy(source, target)


def disk_writes():
    """How much written data the kernel still has to put on disk."""
    try:
        with open("/proc/meminfo") as f:
            fields = dict(line.split(":", 1) for line in f)
        return "not yet on disk: Dirty %s, Writeback %s" % (fields["Dirty"].strip(), fields["Writeback"].strip())
    except (OSError, KeyError, ValueError):
        return "not yet on disk: unknown"


class Checks:
    """Tiny check runner: groups of checks with a summary line at the end.
    A failing check also prints what the scenario's Wine session went
    through and the last lines of its Wine log."""

    def __init__(self, name):
        self.name = name
        self.passed = 0
        self.failed = 0

    def case(self, title, fn):
        try:
            fn()
        except Exception as e:  # any failure of a case is reported and counted
            self.failed += 1
            print("FAIL %s: %s: %r" % (self.name, title, e), flush=True)
            note("FAIL %s" % title)
            if SESSION is not None:
                SESSION.poll()
                for event in SESSION.events:
                    print("     session: %s" % event, flush=True)
            print("     %s" % disk_writes(), flush=True)
            print("     last lines of the Wine log %s:\n%s" % (wine_log_path(), wine_log_tail()), flush=True)
        else:
            self.passed += 1
            print("ok   %s: %s" % (self.name, title), flush=True)

    def finish(self):
        if SESSION is not None:
            self.case("one Wine session from the first command to the last",
                      lambda: expect(not SESSION.events, "; ".join(SESSION.events)))
        print("%s: %d passed, %d failed" % (self.name, self.passed, self.failed), flush=True)
        return 0 if self.failed == 0 and self.passed > 0 else 1
