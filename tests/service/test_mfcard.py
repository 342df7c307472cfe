"""The IC-card route of the installed card service under Wine, with the
simulated termb.dll beside it: every command's reply bytes, the argument
checks before any SDK call, the serial-port list from the registry, the busy
route, the SDK bound only by the identity-card side, and IC commands between
the identity-card worker's calls.

The serial ports live in HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM, which Wine fills
from the host's devices when a session starts: the cases write the values
themselves inside the session that the harness keeps alive."""
import argparse
import json
import os
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
import svc  # noqa: E402
import termb_sim  # noqa: E402
from svc import data_body, error_body, expect  # noqa: E402

FOLDER = "KestrovaMfcard"
ROUTE = "/Kestrova/MFCard?"
SERIALCOMM = "HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM"
BLOCK = "00112233445566778899AABBCCDDEEFF"
KEY = "FFFFFFFFFFFF"


def read_body(text, snr):
    return data_body(" \n\t{\n\t\t\"ICdata\": \"%s\",\n\t\t\"ICid\": %d\n\t}" % (text, snr))


def write_body(snr):
    return data_body(" \n\t{\n\t\t\"ICid\": %d\n\t}" % snr)


def ports_body(names):
    lines = "".join("\t\t\t\t{\"name\":\"%s\"}%s\n" % (n, "," if i + 1 < len(names) else "")
                    for i, n in enumerate(names))
    return data_body("{\n\t\t\"AllCom\":\n\t\t\t[\n%s\t\t\t]\n\t\t}" % lines)


class Fixture:
    def __init__(self, service, sim_dll):
        self.service = service
        self.sim_dll = sim_dll
        self.folder = service.unix_folder

    def settings(self, **values):
        """Writes the simulator's settings; keys not given keep their defaults."""
        termb_sim.write_settings(self.folder, **values)

    def sim_state(self):
        return termb_sim.read_state(self.folder)

    def calls(self, name):
        return int(self.sim_state().get("calls." + name, "0"))

    def install_dll(self):
        svc.put_file(self.sim_dll, os.path.join(self.folder, "termb.dll"))

    def request(self, query, path=ROUTE, method="GET"):
        """One request; returns (body bytes, seconds taken)."""
        return svc.request(path + query, method=method, timeout=60.0)

    def serial_ports(self):
        """The values under SERIALCOMM now: [(name, type, data)]."""
        _, out, _ = svc.wine("reg", "query", SERIALCOMM)
        values = []
        for line in out.decode(errors="replace").splitlines():
            parts = line.strip().split("    ")
            if len(parts) == 3 and parts[1].startswith("REG_"):
                values.append(tuple(parts))
        return values

    def set_serial_ports(self, values):
        """Replaces the values; they are added in the order given, which is
        also their names' order (the registry may list them either way)."""
        for name, _, _ in self.serial_ports():
            svc.wine("reg", "delete", SERIALCOMM, "/v", name, "/f")
        for name, kind, data in values:
            svc.wine("reg", "add", SERIALCOMM, "/v", name, "/t", kind, "/d", data, "/f")
        expect([v[0] for v in self.serial_ports()] == [v[0] for v in values],
               "registry holds %r" % (self.serial_ports(),))


def run_cases(fx, checks):
    # --- no termb.dll when the service starts --------------------------------
    def unbound():
        for query in ("OP-DEV=1&CMD-URL=1", "OP-DEV=1&CMD-URL=2",
                      "OP-DEV=1&CMD-URL=3&Key=" + KEY,
                      "OP-DEV=1&CMD-URL=4&Key=%s&Data=%s" % (KEY, BLOCK)):
            got, took = fx.request(query)
            expect(got == error_body(-100), "%s: %r" % (query, got))
            expect(took < 2, "%s took %.1f s" % (query, took))
        # Copied in later, the SDK is still not bound by this route ...
        fx.install_dll()
        fx.settings()
        got, _ = fx.request("OP-DEV=1&CMD-URL=1")
        expect(got == error_body(-100), "after the copy: %r" % got)
        expect(fx.calls("IC_GetICSnr") == 0, "IC call without a binding")
        # ... but by the identity-card side's next read.
        got, _ = fx.request("OP-DEV=1&CMD-URL=4", path="/Kestrova/ScanReadIdCardInfo?")
        expect(json.loads(got)["ret"] == 0, "card read: %r" % got[:80])
        got, _ = fx.request("OP-DEV=1&CMD-URL=1&iPort=3")
        expect(got == data_body("{\"ICSnr\":\"305419896\"}"), "after the read: %r" % got)
    checks.case("without termb.dll commands 1-4 give -100; they work once a card read has bound it",
                unbound)

    def exact_replies():
        fx.settings(ic_snr=4294967295)
        got, _ = fx.request("OP-DEV=1&CMD-URL=1&iPort=3")
        expect(got == data_body("{\"ICSnr\":\"4294967295\"}"), "serial: %r" % got)
        expect(fx.sim_state()["ic_last_args"] == "IC_GetICSnr|3", fx.sim_state()["ic_last_args"])
        got, _ = fx.request("OP-DEV=1&CMD-URL=2&iPort=5")
        expect(got == data_body("{\"IDSnr\":\"0123456789ABCDEF\"}"), "IDSnr: %r" % got)
        expect(fx.sim_state()["ic_last_args"] == "IC_GetIDSnr|5|17", fx.sim_state()["ic_last_args"])
        got, _ = fx.request("OP-DEV=1&CMD-URL=4&iPort=2&KeyMode=1&Sector=15&Idx=2&Key=%s&Data=%s"
                            % (KEY, BLOCK))
        expect(got == write_body(4294967295), "write: %r" % got)
        expect(fx.sim_state()["ic_last_args"] == "IC_WriteData|2|1|15|2|%s|%s|32" % (KEY, BLOCK),
               fx.sim_state()["ic_last_args"])
        # A read ignores the query's Data and passes a missing KeyMode as 0.
        got, _ = fx.request("OP-DEV=1&CMD-URL=3&iPort=2&Sector=15&Idx=2&Key=%s&Data=XYZ" % KEY)
        expect(got == read_body(BLOCK, 4294967295), "read: %r" % got)
        expect(fx.sim_state()["ic_last_args"] == "IC_ReadData|2|0|15|2|%s|33" % KEY,
               fx.sim_state()["ic_last_args"])
    checks.case("exact reply bytes of commands 1 to 4; serial 4294967295 as unsigned text",
                exact_replies)

    def sdk_failures():
        fx.settings(ic_result=0)
        for query in ("CMD-URL=1", "CMD-URL=2", "CMD-URL=3&Key=" + KEY,
                      "CMD-URL=4&Key=%s&Data=%s" % (KEY, BLOCK)):
            got, _ = fx.request("OP-DEV=1&" + query)
            expect(got == error_body(201), "%s: %r" % (query, got))
        fx.settings(ic_idsnr="")
        got, _ = fx.request("OP-DEV=1&CMD-URL=2")
        expect(got == error_body(201), "empty IDSnr: %r" % got)
        fx.settings(ic_ports="7")
        got, _ = fx.request("OP-DEV=1&CMD-URL=1&iPort=3")
        expect(got == error_body(201), "no device on the port: %r" % got)
        fx.settings(ic_idsnr='A"B\\C')
        got, _ = fx.request("OP-DEV=1&CMD-URL=2")
        expect(json.loads(got)["data"]["IDSnr"] == 'A"B\\C', "escaped IDSnr: %r" % got)
    checks.case("SDK results other than 1 and an empty IDSnr give 201; an IDSnr with a quote is escaped",
                sdk_failures)

    def checks_before_sdk():
        fx.settings()
        data = "&Data=" + BLOCK
        key = "&Key=" + KEY
        table = [
            "CMD-URL=3&Sector=16" + key, "CMD-URL=4&Sector=-1" + key + data,
            "CMD-URL=3&Idx=3" + key, "CMD-URL=3&Key=" + "F" * 11, "CMD-URL=4&Key=" + "F" * 13 + data,
            "CMD-URL=3&Key=" + "F" * 40, "CMD-URL=4" + key + "&Data=" + "0" * 31,
            "CMD-URL=4" + key + "&Data=" + "0" * 60,
        ]
        reads, writes = fx.calls("IC_ReadData"), fx.calls("IC_WriteData")
        for query in table:
            got, _ = fx.request("OP-DEV=1&" + query)
            expect(got == error_body(202), "%s: %r" % (query, got))
        expect(fx.calls("IC_ReadData") == reads and fx.calls("IC_WriteData") == writes, "an SDK call")
    checks.case("sector 16/-1, Idx 3, keys of 11/13/40, data of 31/60 give 202 without an SDK call",
                checks_before_sdk)

    def common_checks():
        for query, body in [
            ("CMD-URL=1", error_body(5, "Number of Device error", dev=0)),
            ("OP-DEV=3&CMD-URL=1", error_body(5, "Number of Device error", dev=3)),
            ("OP-DEV=1", error_body(6, "URL error")),
            ("OP-DEV=1&CMD-URL=0", error_body(6, "URL error")),
            ("OP-DEV=1&CMD-URL=6", error_body(6, "URL error")),
        ]:
            got, _ = fx.request(query)
            expect(got == body, "%s: %r" % (query, got))
        got, _ = fx.request("OP-DEV=1&CMD-URL=1", method="POST")
        expect(got == error_body(-2000, "Only Support 'GET' method"), "POST: %r" % got)
    checks.case("OP-DEV missing gives 5 with dev 0; CMD-URL missing/0/6 give 6; POST gives -2000",
                common_checks)

    def serial_ports():
        saved = fx.serial_ports()
        try:
            for values, names in [
                ([("a", "REG_SZ", "COM3"), ("b", "REG_SZ", "COM4")], ["COM3", "COM4"]),
                ([("a", "REG_SZ", "COM3")], ["COM3"]),
                ([("a", "REG_SZ", "C\"M5")], ["C\\\"M5"]),
                # A name of 10 characters ends the list, as do 10 bytes without a NUL.
                ([("a", "REG_SZ", "COM3"), ("b", "REG_SZ", "COM1234567"), ("c", "REG_SZ", "COM4")],
                 ["COM3"]),
                ([("a", "REG_SZ", "COM3"), ("b", "REG_BINARY", "434F4D31323334353637"),
                  ("c", "REG_SZ", "COM4")], ["COM3"]),
                ([("a", "REG_SZ", "COM123456"), ("b", "REG_SZ", "COM4")], ["COM123456", "COM4"]),
            ]:
                fx.set_serial_ports(values)
                got, _ = fx.request("OP-DEV=1&CMD-URL=5")
                expect(got == ports_body(names), "%r: %r" % (values, got))
            fx.set_serial_ports([])
            got, _ = fx.request("OP-DEV=1&CMD-URL=5")
            expect(got == error_body(7, "No Find Com"), "no port: %r" % got)
        finally:
            fx.set_serial_ports(saved)
    checks.case("port list: two, one, an escaped name, names too long end it, none gives 7",
                serial_ports)

    def busy():
        fx.settings(ic_delay_ms=2000)
        first = {}

        def slow():
            first["body"], first["took"] = fx.request("OP-DEV=1&CMD-URL=1&iPort=3")
        t = threading.Thread(target=slow)
        t.start()
        time.sleep(0.7)
        got, took = fx.request("OP-DEV=1&CMD-URL=5")
        t.join()
        expect(got == error_body(4, "Device is Busy."), "second: %r" % got)
        expect(took < 0.5, "busy answer took %.2f s" % took)
        expect(first["body"] == data_body("{\"ICSnr\":\"305419896\"}"), "first: %r" % first["body"])
        expect(first["took"] >= 1.9, "first took %.2f s" % first["took"])
        fx.settings()
        got, _ = fx.request("OP-DEV=1&CMD-URL=1&iPort=3")
        expect(got == data_body("{\"ICSnr\":\"305419896\"}"), "after: %r" % got)
    checks.case("a request during an SDK delay gets 4 at once; the first keeps its reply", busy)

    def between_worker_calls():
        # With no card, the worker repeats short attempts for 4 s; IC commands
        # go through between its calls, and no two calls overlap.
        fx.settings(card=0)
        overlaps = int(fx.sim_state().get("overlapped_calls", "0"))
        read = {}

        def identity_read():
            read["body"], read["took"] = fx.request("OP-DEV=1&CMD-URL=4",
                                                    path="/Kestrova/ScanReadIdCardInfo?")
        t = threading.Thread(target=identity_read)
        t.start()
        time.sleep(0.5)
        served = []
        while t.is_alive() and len(served) < 10:
            got, took = fx.request("OP-DEV=1&CMD-URL=1&iPort=3")
            served.append((got, took))
        t.join()
        expect(json.loads(read["body"])["ret"] == 10, "identity read: %r" % read["body"])
        expect(len(served) >= 3, "only %d IC commands during the read" % len(served))
        for got, took in served:
            expect(got == data_body("{\"ICSnr\":\"305419896\"}"), "IC during the read: %r" % got)
            expect(took < 1.0, "IC command took %.2f s" % took)
        expect(int(fx.sim_state()["overlapped_calls"]) == overlaps,
               "overlapping SDK calls: %s" % fx.sim_state()["overlapped_calls"])
    checks.case("IC commands run between the identity-card worker's calls, never at the same time",
                between_worker_calls)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--termb", required=True, help="the simulated termb.dll")
    ap.add_argument("--label", default="")
    args = ap.parse_args()

    svc.use_own_prefix("mfcard")

    checks = svc.Checks("service_mfcard" + ("." + args.label if args.label else ""))
    service = svc.Service(args.exe, FOLDER)  # holds the service lock until remove()
    try:
        service.clear_leftovers()
        service.install()
        service.start()
        run_cases(Fixture(service, args.termb), checks)
    finally:
        service.remove()
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
