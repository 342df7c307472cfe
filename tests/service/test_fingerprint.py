"""The fingerprint route "/Kestrova/IDFP" of the installed card service under
Wine, with the simulated QVFPCap.dll and ID_Fpr.dll beside it.

The libraries are bound once, when the service starts, so the scenario runs
three starts: without a sensor library and with an algorithm library that
lacks a name; with a sensor library that lacks a name and an algorithm
library without FP_End that is not ready at first; then with both complete
simulators for everything else, and a stop while a capture runs."""
import argparse
import base64
import json
import os
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
import finger_sim  # noqa: E402
import svc  # noqa: E402
from finger_sim import ALGORITHM, SENSOR  # noqa: E402
from svc import data_body, error_body, expect  # noqa: E402

FOLDER = "KestrovaFinger"
ROUTE = "/Kestrova/IDFP?"
RAW_TEXT_LENGTH = 4 * 92160 // 3  # 122880


def b64(data):
    return base64.b64encode(data).decode()


def fitted_rowcol(width, height):
    """The 256 x 360 image the service makes of a rowcol sensor image."""
    top, left = int((height - 360) / 2), int((width - 256) / 2)
    image = bytearray(b"\xff" * 92160)
    for y in range(360):
        r = y + top
        if r < 0 or r >= height:
            continue
        for x in range(256):
            c = x + left
            if 0 <= c < width:
                image[y * 256 + x] = finger_sim.rowcol_pixel(r, c)
    return bytes(image)


class Fixture:
    def __init__(self, service, dlls):
        self.service = service
        self.dlls = dlls
        self.folder = service.unix_folder

    def install(self, sensor, algorithm):
        """Puts the given DLLs (paths or None) beside the service."""
        for name, path in (("QVFPCap.dll", sensor), ("ID_Fpr.dll", algorithm)):
            svc.put_file(path, os.path.join(self.folder, name))

    def sensor(self, **keys):
        finger_sim.write_settings(self.folder, SENSOR, **keys)

    def algorithm(self, **keys):
        finger_sim.write_settings(self.folder, ALGORITHM, **keys)

    def state(self, which):
        return finger_sim.read_state(self.folder, which)

    def get(self, query, tls=False, timeout=30.0):
        """GET of the route; returns (body bytes, seconds taken)."""
        return svc.request(ROUTE + query, tls=tls, timeout=timeout)

    def post(self, query, body, tls=False, method="POST"):
        return svc.request(ROUTE + query, tls=tls, method=method, body=body)


def image_body(raw, feature):
    return json.dumps({"rawBase64": raw, "feature": feature}).encode()


def missing_libraries(fx, checks):
    def cases():
        complete = image_body("", "")
        for method, query, body, want in [
            ("GET", "OP-DEV=1&CMD-URL=1", b"", error_body(203)),
            ("GET", "OP-DEV=1&CMD-URL=2", b"", error_body(203)),
            ("POST", "OP-DEV=1&CMD-URL=3", b"{}", error_body(211)),
            ("POST", "OP-DEV=1&CMD-URL=3", complete, error_body(204)),
        ]:
            got, _ = fx.post(query, body, method=method) if method == "POST" else fx.get(query)
            expect(got == want, "%s %s: %r" % (method, query, got))
        expect("calls.FP_Begin" not in fx.state(ALGORITHM), "a library lacking a name was called")
    checks.case("no QVFPCap.dll, ID_Fpr.dll lacking a name: capture 203, match 204, no members 211", cases)


def lacking_and_not_ready(fx, checks):
    def cases():
        got, _ = fx.get("OP-DEV=1&CMD-URL=1")
        expect(got == error_body(203), "capture: %r" % got)
        expect(fx.state(SENSOR).get("calls.sensorInit") is None, "lacking sensor library called")
        body = image_body("", "")
        got, _ = fx.post("OP-DEV=1&CMD-URL=3", body)
        expect(got == error_body(205), "not ready: %r" % got)
        begun = int(fx.state(ALGORITHM)["calls.FP_Begin"])
        fx.algorithm(begin_result=1)
        got, _ = fx.post("OP-DEV=1&CMD-URL=3", body)
        expect(got == data_body("{\"score\":87}"), "ready now: %r" % got)
        expect(int(fx.state(ALGORITHM)["calls.FP_Begin"]) == begun + 1, "FP_Begin not asked again")
        got, _ = fx.post("OP-DEV=1&CMD-URL=3", body)
        expect(int(fx.state(ALGORITHM)["calls.FP_Begin"]) == begun + 1, "FP_Begin asked once ready")
    checks.case("QVFPCap.dll lacking a name: 203; ID_Fpr.dll without FP_End: 205 until FP_Begin gives 1",
                cases)


def capture_cases(fx, checks, saved):
    def capture():
        fx.sensor()
        got, took = fx.get("OP-DEV=1&CMD-URL=1")
        prefix = b"{\n\t\"ret\":0,\n\t\"dev\":1,\n\t\"data\":{\"rawBase64\":\""
        expect(got.startswith(prefix), got[:80])
        data = json.loads(got)["data"]
        raw = data["rawBase64"]
        expect(len(raw) == RAW_TEXT_LENGTH, "raw text of %d characters" % len(raw))
        expect(got == data_body("{\"rawBase64\":\"%s\",\n\t\"jpgBase64\":\"%s\"}" % (raw, data["jpgBase64"])),
               "reply bytes")
        expect(len(base64.b64decode(raw, validate=True)) == 92160, "raw bytes")
        info = svc.jpeg_info(base64.b64decode(data["jpgBase64"], validate=True))
        expect(info == ("JPEG", 256, 360, "Gray"), "JPEG %r" % (info,))
        expect(took < 2, "capture took %.2f s" % took)
        st = fx.state(SENSOR)
        expect(st.get("param_codes") == "1,2,106" and st.get("param_length") == "64", st)
        expect(st.get("capture_size") == "92160" and st.get("open") == "0", st)
        expect(st.get("calls.sensorInit") == st.get("calls.sensorFree"), "init/free unbalanced")
        saved["raw"] = raw
    checks.case("capture: 122880 raw characters and a 256 x 360 grey JPEG", capture)

    def fitted():
        for w, h, size in [(300, 400, 120000), (200, 300, 60000), (256, 359, 92160)]:
            fx.sensor(pattern="rowcol", width=w, height=h, size=size)
            got, _ = fx.get("OP-DEV=1&CMD-URL=1")
            raw = base64.b64decode(json.loads(got)["data"]["rawBase64"])
            want = fitted_rowcol(w, h)
            if h == 359:  # row 359 comes from the zeroed buffer past the image
                want = want[:359 * 256] + bytes(256)
            expect(raw == want, "%dx%d image differs" % (w, h))
    checks.case("sensor images 300 x 400, 200 x 300, 256 x 359 fitted into 256 x 360", fitted)

    def capture_and_extract():
        fx.sensor()
        fx.algorithm()
        got, _ = fx.get("OP-DEV=1&CMD-URL=2")
        data = json.loads(got)["data"]
        feature = b64(finger_sim.default_feature())
        expect(data["feature"] == feature, "feature %r" % data["feature"][:40])
        expect(got == data_body("{\"feature\":\"%s\",\n\t\"rawBase64\":\"%s\",\n\t\"jpgBase64\":\"%s\"}"
                                % (feature, data["rawBase64"], data["jpgBase64"])), "reply bytes")
        st = fx.state(ALGORITHM)
        expect(st.get("extract_args") == "255,99", st.get("extract_args"))
        expect(st.get("extract_image") == finger_sim.digest(base64.b64decode(data["rawBase64"])),
               "the library got another image")
        saved["feature"] = feature
        saved["raw"] = data["rawBase64"]
    checks.case("capture and extract: the feature, the image the library got", capture_and_extract)

    def no_image():
        fx.sensor(capture_failures=-1)
        extracts = fx.state(ALGORITHM).get("calls.FP_FeatureExtract")
        got, took = fx.get("OP-DEV=1&CMD-URL=2")
        expect(got == error_body(214), "no image: %r" % got)
        expect(1.9 <= took < 4, "took %.2f s" % took)
        expect(fx.state(ALGORITHM).get("calls.FP_FeatureExtract") == extracts, "extracted without an image")
        fx.sensor(capture_failures=3)
        got, _ = fx.get("OP-DEV=1&CMD-URL=1")
        expect(json.loads(got)["ret"] == 0, "after three failed captures: %r" % got[:60])
    checks.case("no image within 2000 ms: 214, no extraction; an image at the fourth try: 0", no_image)

    def sensor_failures():
        for keys, ret, calls in [({"init_result": 1}, 206, {"sensorFree": 0}),
                                 ({"sensor_count": 0}, 207, {"sensorFree": 1}),
                                 ({"open_result": 0}, 208, {"sensorFree": 1}),
                                 ({"size": 307201}, 214, {"sensorCapture": 0, "sensorClose": 1}),
                                 ({"width": -5}, 214, {"sensorCapture": 0})]:
            fx.sensor(**keys)
            before = fx.state(SENSOR)
            got, took = fx.get("OP-DEV=1&CMD-URL=1")
            expect(got == error_body(ret), "%r: %r" % (keys, got))
            expect(took < 1.5, "%r took %.2f s" % (keys, took))
            after = fx.state(SENSOR)
            for name, n in calls.items():
                key = "calls." + name
                grew = int(after.get(key, 0)) - int(before.get(key, 0))
                expect(grew == n, "%r: %s called %d times" % (keys, name, grew))
        fx.sensor(width=1000, height=400, size=300000, pattern="rowcol")
        got, _ = fx.get("OP-DEV=1&CMD-URL=1")
        raw = base64.b64decode(json.loads(got)["data"]["rawBase64"])
        expect(raw[287 * 256:] == b"\xff" * (73 * 256), "rows past the raw buffer are not white")
    checks.case("sensorInit 206, no sensor 207, open 208; geometry beyond the buffers: 214 or white rows",
                sensor_failures)


def match_cases(fx, checks, saved):
    def full_size(tls):
        fx.algorithm()
        raw, feature = saved["raw"], saved["feature"]
        body = image_body(raw, feature)
        expect(len(body) > 123000, "body of %d bytes" % len(body))
        got, took = fx.post("OP-DEV=1&CMD-URL=3", body, tls=tls)
        expect(got == data_body("{\"score\":87}"), "image match: %r" % got)
        st = fx.state(ALGORITHM)
        expect(st.get("image_match_image") == finger_sim.digest(base64.b64decode(raw)), "image bytes")
        expect(st.get("image_match_feature") == finger_sim.digest(base64.b64decode(feature)), "feature bytes")
        got, _ = fx.post("OP-DEV=1&CMD-URL=4", json.dumps({"verFeature": feature, "regFeature": ""}).encode(),
                         tls=tls)
        expect(got == data_body("{\"score\":87}"), "feature match: %r" % got)
        st = fx.state(ALGORITHM)
        expect(st.get("feature_match_1") == finger_sim.digest(base64.b64decode(feature)), "verFeature bytes")
        expect(st.get("feature_match_2") == finger_sim.digest(bytes(512)), "regFeature not zeroed")
        return took
    checks.case("full-size image match and a feature match over HTTP", lambda: full_size(False))
    checks.case("the same over HTTPS", lambda: full_size(True))

    def codes():
        feature = saved["feature"]
        for score, want in [("0.57", 56), ("1.0", 100), ("-0.005", 0), ("1e30", 2147483647)]:
            fx.algorithm(score=score)
            got, _ = fx.post("OP-DEV=1&CMD-URL=3", image_body("", ""))
            expect(got == data_body("{\"score\":%d}" % want), "score %s: %r" % (score, got))
        for keys, body, want in [
            ({"score": "nan"}, image_body("", ""), error_body(213)),
            ({"match_result": 0}, image_body("", ""), error_body(213)),
            ({}, b"", error_body(6)),
            ({}, b"[1]", error_body(212)),
            ({}, b"null", error_body(211)),
            ({}, b'{"rawBase64":5,"feature":""}', error_body(212)),
            ({}, b'// note\n{"rawBase64":"", /* x */ "feature":""}', data_body("{\"score\":87}")),
            ({}, image_body("", feature[:683]), error_body(211)),
            ({}, image_body("", "A" * 684), error_body(211)),
            # "====" groups past a full feature: refused, not written past the buffer.
            ({}, image_body("", feature + "====" * 5000), error_body(211)),
        ]:
            fx.algorithm(**keys)
            got, _ = fx.post("OP-DEV=1&CMD-URL=3", body)
            expect(got == want, "%r %r: %r" % (keys, body[:40], got))
        raw, closed = svc.get("/Kestrova/info")
        expect(closed and b"server_version" in raw, "service gone after the padding groups")
    checks.case("scores 56, 100, 0, clamped; NaN and failures 213; body codes 6, 212, 211; comments",
                codes)


def route_cases(fx, checks):
    def common():
        fx.algorithm()
        for method, query, want in [
            ("GET", "OP-DEV=2&CMD-URL=1", error_body(5, "Number of Device error", dev=2)),
            ("GET", "OP-DEV=1&CMD-URL=3", error_body(6, "URL error")),
            ("POST", "OP-DEV=1&CMD-URL=1", error_body(6, "URL error")),
        ]:
            got, _ = fx.post(query, b"{}", method=method) if method == "POST" else fx.get(query)
            expect(got == want, "%s %s: %r" % (method, query, got))
        got, _ = fx.post("OP-DEV=1&CMD-URL=3", image_body("", ""), method="PUT")
        expect(got == data_body("{\"score\":87}"), "PUT: %r" % got)
        raw, closed = svc.get(ROUTE + "OP-DEV=1&CMD-URL=1", method="OPTIONS", idle=1.5)
        expect(raw == b"" and not closed, "OPTIONS got %r" % raw[:80])
    checks.case("OP-DEV 2, URL errors, PUT served as a match, OPTIONS without a reply", common)

    def busy():
        fx.sensor(capture_delay_ms=1500)
        fx.algorithm()
        first = {}

        def capture():
            first["body"], first["took"] = fx.get("OP-DEV=1&CMD-URL=1")
        t = threading.Thread(target=capture)
        t.start()
        time.sleep(0.5)
        got, took = fx.get("OP-DEV=1&CMD-URL=2")
        expect(got == error_body(4, "Device is Busy."), "second capture: %r" % got)
        expect(took < 0.5, "busy answer took %.2f s" % took)
        got, took = fx.post("OP-DEV=1&CMD-URL=3", image_body("", ""))
        expect(got == data_body("{\"score\":87}") and took < 0.8, "match during capture: %r %.2f" % (got, took))
        t.join()
        expect(json.loads(first["body"])["ret"] == 0 and first["took"] >= 1.4, "first capture lost")

        fx.sensor()
        fx.algorithm(match_delay_ms=1500)
        second = {}

        def match():
            second["body"], _ = fx.post("OP-DEV=1&CMD-URL=3", image_body("", ""))
        t = threading.Thread(target=match)
        t.start()
        time.sleep(0.5)
        got, took = fx.post("OP-DEV=1&CMD-URL=4", b"{}")
        expect(got == error_body(4, "Device is Busy.") and took < 0.5, "second match: %r" % got)
        got, took = fx.get("OP-DEV=1&CMD-URL=1")
        expect(json.loads(got)["ret"] == 0 and took < 1.2, "capture during a match took %.2f" % took)
        t.join()
        expect(second["body"] == data_body("{\"score\":87}"), "first match lost")
        fx.algorithm()
    checks.case("busy: a second capture and a second match get 4 at once; each side runs during the other",
                busy)


def stop_during_capture(fx):
    """The listeners close their connections at a stop, so the client may lose
    the reply; what must hold is that the capture runs to its end (sensor
    closed and freed) before the libraries go, and nothing crashes."""
    fx.sensor(capture_delay_ms=1500)
    before = fx.state(SENSOR)
    result = {}

    def capture():
        try:
            result["raw"] = svc.get(ROUTE + "OP-DEV=1&CMD-URL=1", timeout=30)
        except OSError as e:
            result["error"] = e
    t = threading.Thread(target=capture)
    t.start()
    time.sleep(0.5)
    fx.service.stop()
    t.join(30)
    expect(not t.is_alive(), "capture still waiting after the stop")
    expect("STOPPED" in fx.service.query(), "not stopped")
    expect(not fx.service.stop_overruns, fx.service.stop_overruns)
    st = fx.state(SENSOR)

    def grew(name):
        return int(st.get("calls." + name, 0)) - int(before.get("calls." + name, 0))
    expect(grew("sensorCapture") > 0, "no capture ran")
    expect(st.get("open") == "0" and grew("sensorClose") == 1 and grew("sensorFree") == 1,
           "the capture did not end: %r" % st)
    expect(fx.state(ALGORITHM).get("calls.FP_End") == "1", "FP_End at stop: %r" % fx.state(ALGORITHM))
    dumps = [f for f in os.listdir(fx.folder) if f.startswith("DRAVNEL")]
    expect(not dumps, "crash dumps: %r" % dumps)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--sensor", required=True, help="the simulated QVFPCap.dll")
    ap.add_argument("--sensor-lacking", required=True)
    ap.add_argument("--algorithm", required=True, help="the simulated ID_Fpr.dll")
    ap.add_argument("--algorithm-lacking", required=True)
    ap.add_argument("--algorithm-no-end", required=True)
    ap.add_argument("--label", default="")
    args = ap.parse_args()

    svc.use_own_prefix("finger")

    checks = svc.Checks("service_fingerprint" + ("." + args.label if args.label else ""))
    service = svc.Service(args.exe, FOLDER)  # holds the service lock until remove()
    try:
        service.clear_leftovers()
        service.install()
        fx = Fixture(service, args)

        fx.install(None, args.algorithm_lacking)
        service.start()
        missing_libraries(fx, checks)
        service.stop()

        fx.install(args.sensor_lacking, args.algorithm_no_end)
        fx.algorithm(begin_result=0)
        service.start()
        lacking_and_not_ready(fx, checks)
        service.stop()
        stopped = "STOPPED" in service.query()
        checks.case("ID_Fpr.dll without FP_End, ready: the stop ends cleanly with nothing in its place",
                    lambda: expect(stopped, "not stopped: %s" % service.query()))

        fx.install(args.sensor, args.algorithm)
        fx.sensor()
        fx.algorithm()
        service.start()
        saved = {}
        capture_cases(fx, checks, saved)
        match_cases(fx, checks, saved)
        route_cases(fx, checks)
        checks.case("a stop during a capture: the capture ends first, then FP_End and release",
                    lambda: stop_during_capture(fx))
    finally:
        service.remove()
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
