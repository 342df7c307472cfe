"""The identity-card route of the installed card service under Wine, with the
simulated termb.dll beside it: reads, the other commands, time limits, the
busy route and the binding of a missing or incomplete termb.dll.

One service instance serves every case (the listener ports stay blocked for a
minute after a stop); cases reconfigure the simulator through its settings
file, which it reads again at every call."""
import argparse
import base64
import json
import os
import socket
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
import svc  # noqa: E402
import termb_sim  # noqa: E402
from svc import data_body, error_body, expect  # noqa: E402
from termb_sim import fingerprint_data  # noqa: E402

FOLDER = "KestrovaIdcard"
ROUTE = "/Kestrova/ScanReadIdCardInfo?OP-DEV=1&"
SAMPLE = {
    "Name": "王小明", "Sex": "男", "Nation": "汉", "Birthday": "19900307",
    "Address": "北京市海淀区中关村南大街5号", "IDNumber": "110108199003072353",
    "IDIssued": "北京市公安局海淀分局", "IssuedData": "20200315", "ValidDate": "20400315",
}
CARD_TEMPLATE = (
    "{\n\t\"ret\": 0,\n\t\"Certificate\":\n\t{\n\t\t\"Name\": \"%s\",\n\t\t\"Sex\": \"%s\",\n"
    "\t\t\"Nation\": \"%s\",\n\t\t\"Birthday\": \"%s\",\n\t\t\"Address\": \"%s\",\n"
    "\t\t\"IDNumber\": \"%s\",\n\t\t\"IDIssued\": \"%s\",\n\t\t\"IssuedData\": \"%s\",\n"
    "\t\t\"ValidDate\": \"%s\",\n\t\t\"Other\": \"%s\",\n\t\t\"CardNumber\": \"%s\",\n"
    "\t\t\"PhotoName\": \"%s\",\n\t\t\"Base64Photo\": \"%s\",\n\t\t\"ImageName\": \"%s\",\n"
    "\t\t\"Base64Image\": \"%s\",\n\t\t\"fp_feature1\": \"%s\",\n\t\t\"fp_feature2\": \"%s\"\n\t}\n}")


class Fixture:
    def __init__(self, service, sim_dll, lacking_dll):
        self.service = service
        self.sim_dll = sim_dll
        self.lacking_dll = lacking_dll
        self.folder = service.unix_folder

    def settings(self, **values):
        """Writes the simulator's settings; keys not given keep their defaults."""
        termb_sim.write_settings(self.folder, **values)

    def sim_state(self):
        return termb_sim.read_state(self.folder)

    def install_dll(self, path):
        svc.put_file(path, os.path.join(self.folder, "termb.dll"))

    def request(self, query, timeout=60.0):
        """GET of the route; returns (body bytes, seconds taken)."""
        return svc.request(ROUTE + query, timeout=timeout)


def is_jpeg(data):
    """Decodes the whole picture with ImageMagick; returns (width, height)."""
    kind, w, h, _ = svc.jpeg_info(data)
    expect(kind == "JPEG", "identify says %s" % kind)
    return w, h


def run_cases(fx, checks):
    win_folder = fx.service.win_folder
    photo_name = (win_folder + "\\zp.bmp").replace("\\", "\\\\")

    # --- no termb.dll when the service starts ---------------------------------
    def missing_module():
        for query, body in [
            ("CMD-URL=4", error_body(-100, "Read IDCard.")),
            ("CMD-URL=12&SUB-CMD=7", error_body(-100, "Get JPGCard Faild")),
            ("CMD-URL=16&VoiceType=9", error_body(-100, "Fail")),
            ("CMD-URL=14", error_body(-1, "GetFPData Faild")),
            ("CMD-URL=11", error_body(1, "")),
        ]:
            got, took = fx.request(query)
            expect(got == body, "%s: %r" % (query, got))
            expect(took < 2, "%s took %.1f s" % (query, took))
    checks.case("without termb.dll: read -100, image -100, voice -100, fingerprint -1, SAM id 1",
                missing_module)

    def lacking_export():
        fx.install_dll(fx.lacking_dll)
        got, _ = fx.request("CMD-URL=4")
        expect(got == error_body(-100, "Read IDCard."), "read: %r" % got)
    checks.case("a termb.dll lacking HIDVoice stays unbound", lacking_export)

    # --- the simulator copied in: bound by the next read ------------------------
    def no_card_default_limit():
        fx.install_dll(fx.sim_dll)
        fx.settings(card=0)
        got, took = fx.request("CMD-URL=4")
        expect(got == error_body(10, "Read IDCard."), "read: %r" % got)
        expect(3.9 <= took < 5.5, "took %.2f s" % took)
        expect(fx.sim_state().get("reader_open") == "1", "reader not opened")
    checks.case("termb.dll copied in later is bound by the next read; no card: 10 after 4 s",
                no_card_default_limit)

    def image_before_read():
        got, _ = fx.request("CMD-URL=12&SUB-CMD=0")
        expect(got == error_body(-106, "Get JPGCard Faild"), "SUB-CMD 0: %r" % got)
        got, _ = fx.request("CMD-URL=12&SUB-CMD=4")
        expect(got == error_body(-2000, "Get JPGCard Faild"), "SUB-CMD 4: %r" % got)
    checks.case("card image before any card was read: -106; SUB-CMD 4: -2000", image_before_read)

    photo = {}

    def card_read():
        fx.settings()
        got, took = fx.request("CMD-URL=4")
        body = got.decode("utf-8")
        parsed = json.loads(body)
        b64 = parsed["Certificate"]["Base64Photo"]
        w, h = is_jpeg(base64.b64decode(b64, validate=True))
        expect((w, h) == (102, 126), "photo size %dx%d" % (w, h))
        fp = fingerprint_data(1024)
        f1 = base64.b64encode(fp[:512]).decode()
        f2 = base64.b64encode(fp[512:]).decode()
        expect(len(f1) == 684, "feature length")
        s = SAMPLE
        expected = CARD_TEMPLATE % (
            s["Name"], s["Sex"], s["Nation"], s["Birthday"], s["Address"], s["IDNumber"],
            s["IDIssued"], s["IssuedData"], s["ValidDate"], "", "", photo_name, b64, "", "", f1, f2)
        expect(body == expected, "card reply differs:\n%s" % body[:600])
        expect(took < 3, "read took %.1f s" % took)
        photo["b64"] = b64
    checks.case("card read: exact JSON, UTF-8 texts, JPEG photo, two features", card_read)

    def card_images():
        for sub in range(4):
            got, _ = fx.request("CMD-URL=12&SUB-CMD=%d" % sub)
            parsed = json.loads(got)
            expect(parsed["ret"] == 0 and parsed["dev"] == 1, "SUB-CMD %d: %r" % (sub, got[:80]))
            is_jpeg(base64.b64decode(parsed["data"]["base64jpg"], validate=True))
    checks.case("card images V, H, F, B after the read", card_images)

    def fingerprint_features():
        fp = fingerprint_data(1024)
        got, _ = fx.request("CMD-URL=14")
        expect(got == data_body("{\n\t\"feature1\":\"%s\",\n\t\"feature2\":\"%s\"\n}" % (
            base64.b64encode(fp[:512]).decode(), base64.b64encode(fp[512:]).decode())), got[:100])
        # 600 bytes on the card: only the first feature, in both replies.
        fx.settings(fp_bytes=600)
        got, _ = fx.request("CMD-URL=4")
        card = json.loads(got)["Certificate"]
        expect(card["fp_feature1"] == base64.b64encode(fingerprint_data(600)[:512]).decode(), "f1")
        expect(card["fp_feature2"] == "", "f2 not empty")
        got, _ = fx.request("CMD-URL=14")
        expect(json.loads(got)["data"]["feature2"] == "", "14: feature2 %r" % got[-40:])
        fx.settings(fp_bytes=100)
        fx.request("CMD-URL=4")
        got, _ = fx.request("CMD-URL=14")
        expect(got == error_body(-1, "GetFPData Faild"), "100 bytes: %r" % got)
    checks.case("fingerprint data: 1024 bytes give two features, 600 one, 100 none (-1)",
                fingerprint_features)

    def sam_id():
        fx.settings(sam_id="05.01-TEST")
        got, _ = fx.request("CMD-URL=11")
        expect(got == data_body("{\"samid\":\"05.01-TEST\"}"), got)
        fx.settings(sam_id="")
        got, _ = fx.request("CMD-URL=11")
        expect(got == error_body(201, ""), "empty id: %r" % got)
    checks.case("CMD-URL 11: SAM id; an empty id gives 201", sam_id)

    def voice():
        fx.settings()
        got, _ = fx.request("CMD-URL=16&VoiceType=3")
        expect(got == data_body("{\"set\":\"successful\"}"), got)
        expect(fx.sim_state().get("last_voice") == "3", "voice not played")
        for v in ("8", "-1"):
            got, _ = fx.request("CMD-URL=16&VoiceType=" + v)
            expect(got == error_body(215, "Fail"), "VoiceType %s: %r" % (v, got))
        fx.settings(voice_result=0)
        got, _ = fx.request("CMD-URL=16&VoiceType=7")
        expect(got == error_body(216, "Fail"), "HIDVoice 0: %r" % got)
    checks.case("CMD-URL 16: voice 3 played; 8 and -1 give 215; a failed prompt 216", voice)

    def busy():
        fx.settings(read_delay_ms=2500)
        first = {}

        def read():
            first["body"], first["took"] = fx.request("CMD-URL=4")
        t = threading.Thread(target=read)
        t.start()
        time.sleep(0.8)
        got, took = fx.request("CMD-URL=11")
        t.join()
        expect(got == error_body(4, "Device is Busy."), "second: %r" % got)
        expect(took < 0.5, "busy answer took %.2f s" % took)
        card = json.loads(first["body"])
        expect(card["ret"] == 0 and card["Certificate"]["Name"] == SAMPLE["Name"], "first lost")
        expect(first["took"] >= 2.4, "first took %.2f s" % first["took"])
    checks.case("a request during a read gets 4 at once; the read still gets its card", busy)

    def timeouts():
        fx.settings(card=0)
        for query, body in [("CMD-URL=13&TIMEOUT=0", data_body("\"Set Faild\"", ret=3)),
                            ("CMD-URL=13", data_body("\"Set Faild\"", ret=3)),
                            ("CMD-URL=13&TIMEOUT=abc", data_body("\"Set Faild\"", ret=3)),
                            ("CMD-URL=13&TIMEOUT=6", data_body("\"Set Succsefull\""))]:
            got, _ = fx.request(query)
            expect(got == body, "%s: %r" % (query, got))
        got, took = fx.request("CMD-URL=4")
        expect(got == error_body(100, "Read IDCard."), "6 s: %r" % got)
        expect(5.9 <= took < 7.5, "6 s limit took %.2f s" % took)
        # 4294968 s times 1000 wraps in 32 bits to 704 ms.
        fx.request("CMD-URL=13&TIMEOUT=4294968")
        got, took = fx.request("CMD-URL=4")
        expect(got == error_body(10, "Read IDCard."), "wrapped: %r" % got)
        expect(0.6 <= took < 1.6, "wrapped limit took %.2f s" % took)
        # A negative product means the default 4 s.
        got, _ = fx.request("CMD-URL=13&TIMEOUT=-3")
        expect(got == data_body("\"Set Succsefull\""), got)
        got, took = fx.request("CMD-URL=4")
        expect(got == error_body(10, "Read IDCard.") and 3.9 <= took < 5.5, "-3: %r %.2f" % (got, took))
    checks.case("TIMEOUT: 0/missing/text give 3; 6 s gives 100; 32-bit wrap; -3 means 4 s", timeouts)

    def repeat_and_common():
        fx.settings(card=0)
        fx.request("CMD-URL=13&TIMEOUT=1")
        # REPEAT 1 goes on past a failed Authenticate; Read_Content then fails: 11.
        got, _ = fx.request("CMD-URL=4&REPEAT=1")
        expect(got == error_body(11, "Read IDCard."), "repeat: %r" % got)
        got, _ = fx.request("CMD-URL=4")
        expect(got == error_body(10, "Read IDCard."), "repeat kept: %r" % got)
        for query, body in [("CMD-URL=5", error_body(6, "URL error")),
                            ("CMD-URL=15", error_body(6, "URL error"))]:
            got, _ = fx.request(query)
            expect(got == body, "%s: %r" % (query, got))
        raw, _ = svc.get("/Kestrova/ScanReadIdCardInfo?OP-DEV=2&CMD-URL=4")
        expect(svc.split_reply(raw) == error_body(5, "Number of Device error", dev=2), raw[-80:])
        fx.request("CMD-URL=13&TIMEOUT=-1")
    checks.case("REPEAT 1 reads past a failed Authenticate (11), not kept; URL error; OP-DEV 2",
                repeat_and_common)

    def escaped_texts():
        fx.settings(name='A"B\\C', address="x\ty")
        got, _ = fx.request("CMD-URL=4")
        card = json.loads(got)["Certificate"]
        expect(card["Name"] == 'A"B\\C' and card["Address"] == "x\ty", (card["Name"], card["Address"]))
        expect(b'"Name": "A\\"B\\\\C"' in got, "escape form")
    checks.case("card texts with a quote, a backslash and a tab give valid JSON", escaped_texts)

    def photo_fails():
        fx.settings(photo_result=0)
        got, _ = fx.request("CMD-URL=4")
        expect(got == error_body(40, "Read IDCard."), "40: %r" % got)
        got, _ = fx.request("CMD-URL=12&SUB-CMD=1")
        expect(got == error_body(-106, "Get JPGCard Faild"), "flags kept: %r" % got)
    checks.case("GetBmpPhoto failing: 40, and no card image is exported", photo_fails)


def held_connections(fx, count=300):
    """Hundreds of connections that never send a request and hundreds whose
    request gets no reply (and so stay open) must not keep anyone else from
    being served: information and a card read are answered at once."""
    fx.settings()
    fx.request("CMD-URL=13&TIMEOUT=-1")
    held = []
    try:
        for i in range(count):
            held.append(socket.create_connection(("127.0.0.1", svc.HTTP_PORT), timeout=10))
        for i in range(count):
            s = socket.create_connection(("127.0.0.1", svc.HTTP_PORT), timeout=10)
            s.sendall(b"GET /Kestrova/unknown HTTP/1.1\r\nHost: x\r\n\r\n")
            held.append(s)
        for i in range(count // 3):
            held.append(socket.create_connection(("127.0.0.1", svc.HTTPS_PORT), timeout=10))
        time.sleep(2.0)  # every held connection has reached the server
        for port, tls in ((svc.HTTP_PORT, False), (svc.HTTPS_PORT, True)):
            t = time.time()
            raw, closed = svc.get("/Kestrova/info", port=port, tls=tls, timeout=10)
            expect(closed and b'"server_version": "2.0.20"' in svc.split_reply(raw), raw[:200])
            expect(time.time() - t < 2.0, "info on %d took %.1f s" % (port, time.time() - t))
        body, took = fx.request("CMD-URL=4", timeout=10)
        expect(json.loads(body)["ret"] == 0, body[:200])
        expect(took < 2.0, "card read took %.1f s" % took)
    finally:
        for s in held:
            s.close()
    # All of them closing at once fill the worker queue: still served.
    raw, closed = svc.get("/Kestrova/info", timeout=10)
    expect(closed and b'"server_version"' in svc.split_reply(raw), raw[:200])


def stop_during_read(fx):
    fx.settings(card=0)
    fx.request("CMD-URL=13&TIMEOUT=60")
    result = {}

    def read():
        try:
            result["raw"] = svc.get(ROUTE + "CMD-URL=4", timeout=60)
        except OSError as e:
            result["error"] = e
    t = threading.Thread(target=read)
    t.start()
    time.sleep(1.0)
    took = fx.service.stop()
    t.join(30)
    expect(not t.is_alive(), "read still waiting after the stop")
    # The read is released before the wait for requests in flight, so the
    # stop does not wait out the 10 s drain.
    expect(took < 6, "stop took %.1f s" % took)
    expect(not fx.service.stop_overruns, fx.service.stop_overruns)
    expect("raw" in result, result)
    expect(svc.split_reply(result["raw"][0]) == error_body(10, "Read IDCard."), result["raw"][0][:200])
    state = fx.service.query()
    expect("STOPPED" in state, "not stopped: %s" % state)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--termb", required=True, help="the simulated termb.dll")
    ap.add_argument("--termb-lacking", required=True, help="termb.dll without HIDVoice")
    ap.add_argument("--label", default="")
    args = ap.parse_args()

    svc.use_own_prefix("idcard")

    checks = svc.Checks("service_idcard" + ("." + args.label if args.label else ""))
    service = svc.Service(args.exe, FOLDER)  # holds the service lock until remove()
    try:
        service.clear_leftovers()
        service.install()
        service.start()
        fx = Fixture(service, args.termb, args.termb_lacking)
        run_cases(fx, checks)
        checks.case("%d idle and %d unanswered connections: info and a card read answered at once"
                    % (300, 300), lambda: held_connections(fx))
        checks.case("a stop during a long read ends the read and the service",
                    lambda: stop_during_read(fx))
    finally:
        service.remove()
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
