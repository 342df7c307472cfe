"""The installed card service under Wine: command line, service control
manager, listeners, the information route and crash dumps."""
import argparse
import datetime
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import svc  # noqa: E402
from svc import expect  # noqa: E402

USAGE = b"\nUnknown Switch Usage\nFor Install use Runwarden -i\nFor UnInstall use Runwarden -d\n"
NOT_FOUND = b"\nInstalled Pivra Central Service Not Found\n"
INSTALLED = b"\n Service Installed Sucessfully\n"
UNINSTALLED = b"\n Service UnInstalled Sucessfully\n"
STAMP = r"\d{4,}-\d\d-\d\d \d\d:\d\d:\d\d"
INFO_BODY = re.compile(
    ("{\n\t\"ret\":0,\n\t\"data\": \n\t{\n\t\t\"server_version\": \"2.0.20\",\n"
     "\t\t\"start\": \"(%s)\",\n\t\t\"now\": \"(%s)\"\n\t}\n}") % (STAMP, STAMP))
SERVICE_KEY = r"HKLM\System\CurrentControlSet\Services\Security Kestrova Service"


def console(raw):
    """Console text as the program meant it (the C runtime writes CR LF)."""
    return raw.replace(b"\r\n", b"\n")


def check_info(raw, start=None):
    body = svc.split_reply(raw).decode()
    m = INFO_BODY.fullmatch(body)
    expect(m is not None, "info body: %r" % body)
    if start is not None:
        expect(m.group(1) == start, "start changed: %s vs %s" % (m.group(1), start))
    now = datetime.datetime.strptime(m.group(2), "%Y-%m-%d %H:%M:%S")
    expect(abs((now - datetime.datetime.now()).total_seconds()) < 120, "now is not now: %s" % m.group(2))
    return m.group(1)


def registry_values():
    rc, out, _ = svc.wine("reg", "query", SERVICE_KEY)
    values = {}
    for line in out.decode(errors="replace").splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) == 3 and parts[1].startswith("REG_"):
            values[parts[0]] = parts[2]
    return rc, values


def dump_exception_code(data):
    """The exception code in a minidump's exception stream (type 6), or None."""
    streams = int.from_bytes(data[8:12], "little")
    directory = int.from_bytes(data[12:16], "little")
    for i in range(streams):
        entry = directory + 12 * i
        kind = int.from_bytes(data[entry:entry + 4], "little")
        rva = int.from_bytes(data[entry + 8:entry + 12], "little")
        if kind == 6:
            # ThreadId, alignment, then the exception record's code.
            return int.from_bytes(data[rva + 8:rva + 12], "little")
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--probe", required=True)
    ap.add_argument("--exit-probe", required=True)
    ap.add_argument("--crash", required=True)
    ap.add_argument("--label", default="win32")
    a = ap.parse_args()
    svc.use_own_prefix("host")
    checks = svc.Checks("service_host." + a.label)
    service = svc.Service(a.exe, "kestrova-host-" + a.label)
    probe_dir = os.path.join(svc.prefix(), "drive_c", "kestrova-probe-" + a.label)
    shutil.rmtree(probe_dir, ignore_errors=True)
    os.makedirs(probe_dir)
    probe = os.path.join(probe_dir, "server_probe.exe")
    shutil.copy(a.probe, probe)
    state = {}
    try:
        # Leftovers of an interrupted run would make every check below lie.
        service.clear_leftovers()
        svc.wait_ports_free()

        def command_line():
            rc, out, err = service.run("-d")
            expect((rc, console(out)) == (0, NOT_FOUND), ("-d without service", rc, out, err))
            for arg in ("-I", "-i2", "--help", "-D", "i"):
                rc, out, err = service.run(arg)
                expect((rc, console(out)) == (0, USAGE), (arg, rc, out, err))
        checks.case("command line without the service: -d and the usage text", command_line)

        def https_port_without_certificate():
            # No "ssl_cert.pem" beside the probe: port 24011 still accepts.
            err = tempfile.TemporaryFile()
            p = subprocess.Popen([svc.WINE_RUN, probe, "1", "4"], stdout=subprocess.DEVNULL,
                                 stderr=err, stdin=subprocess.DEVNULL)
            try:
                deadline = time.time() + 30
                while not svc.port_answers(svc.HTTPS_PORT):
                    expect(time.time() < deadline and p.poll() is None, "24011 never accepted")
                    time.sleep(0.2)
            finally:
                p.wait(timeout=60)
                err.seek(0)
                text = err.read()
                err.close()
            expect(p.returncode == 0 and b"Error starting" not in text, (p.returncode, text))
        checks.case("24011 accepts connections without a usable certificate",
                    https_port_without_certificate)

        def install_twice():
            rc, out, _ = service.install()
            expect((rc, console(out)) == (0, INSTALLED), ("first -i", rc, out))
            rc, out, _ = service.install()
            expect((rc, out) == (0, b""), ("second -i prints nothing", rc, out))
            rc, out, _ = service.run("-i", "-d")  # only the first argument counts
            expect((rc, out) == (0, b""), ("-i -d", rc, out))
        checks.case("-i installs once, then prints nothing", install_twice)

        def registered_identity():
            rc, v = registry_values()
            expect(rc == 0, "service key missing")
            expect(int(v.get("Type", "0"), 0) == 0x10, v)
            expect(int(v.get("Start", "0"), 0) == 2, v)
            expect(int(v.get("ErrorControl", "0"), 0) == 1, v)
            expect(v.get("ImagePath") == '"%s"' % service.exe, v)
            expect(v.get("DisplayName") == svc.SERVICE_NAME, v)
            expect(v.get("Description") == "Velmar IDCARD httprestful api service", v)
            expect(v.get("ObjectName") == "LocalSystem", v)
        checks.case("service registered with its identity", registered_identity)

        def start():
            service.start()
            expect("RUNNING" in service.query(), service.query())
        checks.case("started through the service control manager", start)

        def info_http():
            raw, closed = svc.get("/Kestrova/info")
            expect(closed, "connection not closed after the reply")
            state["start"] = check_info(raw)
        checks.case("info over HTTP: exact framing and body", info_http)

        def info_https():
            raw, closed = svc.get("/Kestrova/info", port=svc.HTTPS_PORT, tls=True)
            expect(closed, "TLS connection not closed after the reply")
            check_info(raw, state.get("start"))
        checks.case("info over HTTPS with the same start time", info_https)

        def loopback_only():
            # The listening sockets' own addresses: nothing is sent anywhere.
            out = subprocess.run(["ss", "-Hltn"], stdout=subprocess.PIPE, text=True).stdout
            local = sorted(line.split()[3] for line in out.splitlines()
                           if line.split()[3].rsplit(":", 1)[-1] in ("24010", "24011"))
            expect(local == ["127.0.0.1:24010", "127.0.0.1:24011"], local)
        checks.case("both listeners bound to 127.0.0.1 only", loopback_only)

        def info_methods_and_paths():
            for request in (b"POST /Kestrova/info HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc",
                            b" /Kestrova/info HTTP/1.1\r\nHost: x\r\n\r\n",
                            b"GET /KESTROVA/INFO?OP-DEV=9 HTTP/1.1\r\nHost: x\r\n\r\n",
                            b"get /kestrova/info HTTP/1.1\r\nHost: x\r\n\r\n"):
                raw, _ = svc.raw_request(request)
                check_info(raw, state.get("start"))
        checks.case("info for POST, an empty method, upper case and a query", info_methods_and_paths)

        def no_reply_paths():
            for path in ("/Kestrova/info/", "/Kestrova/infox", "/", "/Kestrova/unknown"):
                raw, closed = svc.get(path, idle=2.0)
                expect(raw == b"" and not closed, (path, raw, closed))
        checks.case("other paths get no reply and stay open", no_reply_paths)

        def bind_failure():
            rc, out, err = svc.wine(probe, "0", "2")
            expect(rc == 1, ("exit status", rc))
            expect(err.replace(b"\r\n", b"\n").endswith(b"Error starting server on port 24010\n"), err)
        checks.case("24010 taken: message and exit status 1", bind_failure)

        def concurrent_info():
            import threading
            results = []

            def one():
                raw, _ = svc.get("/Kestrova/info")
                results.append(raw)
            threads = [threading.Thread(target=one) for _ in range(16)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(60)
            expect(len(results) == 16, len(results))
            for raw in results:
                check_info(raw, state.get("start"))
        checks.case("16 concurrent info requests all answered", concurrent_info)

        def stop():
            held = socket.create_connection(("127.0.0.1", svc.HTTP_PORT))  # an idle client
            try:
                took = service.stop()
            finally:
                held.close()
            expect("STOPPED" in service.query(), service.query())
            expect(took < 5.0, "stop took %.2f s" % took)
            expect(not service.stop_overruns, service.stop_overruns)
            expect(not svc.port_answers(), "24010 still open after stop")
        checks.case("stop through the service control manager", stop)

        def port_taken():
            # Another program holds 24010: the real service prints its message
            # and its process ends with status 1, not through std::terminate
            # (which would end with 3 and, with the dump handler, write a dump).
            blocker = socket.socket()
            blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            blocker.bind(("127.0.0.1", svc.HTTP_PORT))
            blocker.listen(1)
            try:
                exit_probe = os.path.join(probe_dir, "service_exit_probe.exe")
                shutil.copy(a.exit_probe, exit_probe)
                rc, out, err = svc.wine(exit_probe, "30")
            finally:
                blocker.close()
            expect(out.strip() == b"exit status 1", (rc, out, err))
            dumps = [f for f in os.listdir(service.unix_folder) if f.endswith(".dmp")]
            expect(dumps == [], dumps)
        checks.case("24010 taken: the service's process ends with status 1", port_taken)

        def uninstall():
            rc, out, _ = service.uninstall()
            expect((rc, console(out)) == (0, UNINSTALLED), (rc, out))
            rc, _ = registry_values()
            expect(rc != 0, "service key still present")
            rc, out, _ = service.uninstall()
            expect(console(out) == NOT_FOUND, out)
        checks.case("-d removes the service", uninstall)

        def crash_dump(mode, code):
            folder = os.path.join(svc.prefix(), "drive_c", "kestrova-crash-" + a.label)
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
            exe = os.path.join(folder, "crash_probe.exe")
            shutil.copy(a.crash, exe)
            rc, out, _ = svc.wine(exe, mode)
            today = datetime.date.today()
            name = "DRAVNEL_Crash_Dump__Date__%d_%d_%d.dmp" % (today.year, today.month, today.day)
            path = os.path.join(folder, name)
            expect(b"still alive" not in out, "the failing thread did not end the process")
            expect(os.path.exists(path), (os.listdir(folder), rc))
            with open(path, "rb") as f:
                data = f.read()
            expect(data[:4] == b"MDMP", data[:8])
            streams = int.from_bytes(data[8:12], "little")
            expect(streams >= 3, "only %d streams" % streams)
            expect(dump_exception_code(data) == code, "exception code %r" % dump_exception_code(data))
            # A second failure the same day replaces the dump in the same file,
            # with nothing of a longer earlier one left behind.
            with open(path, "ab") as f:
                f.write(b"\0" * (len(data) // 2))
            svc.wine(exe, mode)
            expect(sorted(os.listdir(folder)) == sorted(["crash_probe.exe", name]), os.listdir(folder))
            with open(path, "rb") as f:
                again = f.read()
            expect(again[:4] == b"MDMP" and len(again) < len(data) + len(data) // 2,
                   "dump of %d bytes after one of %d" % (len(again), len(data)))
            shutil.rmtree(folder, ignore_errors=True)
        checks.case("unhandled exception leaves a minidump named by prefix and date",
                    lambda: crash_dump("access", 0xC0000005))
        checks.case("uncaught C++ exception leaves the same minidump",
                    lambda: crash_dump("throw", 0xE0435858))
    finally:
        service.remove()
        shutil.rmtree(probe_dir, ignore_errors=True)
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
