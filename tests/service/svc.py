"""Drives the card service under Wine the way an administrator and a page do:
install with "-i", start and stop through the service control manager, talk
HTTP and HTTPS to it on 127.0.0.1, remove it with "-d"."""
import fcntl
import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import time

SERVICE_NAME = "Security Kestrova Service"
HTTP_PORT = 24010
HTTPS_PORT = 24011
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run.sh")


def prefix():
    return os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine-kestrova"))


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
    (and its reader blocked) for as long as they run."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.run([WINE_RUN] + list(args), stdout=out, stderr=err,
                           stdin=subprocess.DEVNULL, timeout=timeout)
        out.seek(0)
        err.seek(0)
        stdout, stderr = out.read(), err.read()
    if check and p.returncode != 0:
        raise RuntimeError("%s failed: %s" % (args, stderr.decode(errors="replace")))
    return p.returncode, stdout, stderr


def start_keeper():
    """Wine ends the service manager, and every service with it, as soon as
    no ordinary Windows process is left. A command interpreter waiting on
    its input keeps the session (and so the service) alive between the
    separate Wine commands of a scenario; closing its input ends it."""
    # KV_WINE_LOG names a file for what the session's programs print (set
    # WINEDEBUG=+debugstr to see the service's debug texts there).
    log = os.environ.get("KV_WINE_LOG")
    err = open(log, "ab") if log else subprocess.DEVNULL
    return subprocess.Popen([WINE_RUN, "cmd.exe", "/k"], stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=err)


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
        self._lock = open(LOCK_PATH, "a")
        fcntl.flock(self._lock, fcntl.LOCK_EX)
        self._keeper = start_keeper()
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
        """Stops through the service control manager; returns seconds taken."""
        t = time.time()
        wine("net", "stop", SERVICE_NAME, timeout=120)
        deadline = time.time() + 30
        while "STOPPED" not in self.query() and time.time() < deadline:
            time.sleep(0.05)
        return time.time() - t

    def query(self):
        return wine("sc", "query", SERVICE_NAME)[1].decode(errors="replace")

    def clear_leftovers(self):
        """An interrupted run can leave the auto-start service installed, and
        Wine then starts it with the session: stop and remove it first."""
        if "RUNNING" in self.query() or "PENDING" in self.query():
            self.stop()
        self.uninstall()

    def remove(self):
        """Stops and removes the service and its folder; safe to call twice."""
        try:
            if "RUNNING" in self.query():
                self.stop()
            self.uninstall()
        finally:
            shutil.rmtree(self.unix_folder, ignore_errors=True)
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
    came for `idle` seconds (the connection was left open)."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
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


class Checks:
    """Tiny check runner: groups of checks with a summary line at the end."""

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
        else:
            self.passed += 1
            print("ok   %s: %s" % (self.name, title), flush=True)

    def finish(self):
        print("%s: %d passed, %d failed" % (self.name, self.passed, self.failed), flush=True)
        return 0 if self.failed == 0 and self.passed > 0 else 1
