"""A real client: headless Chromium loads a page from another local origin
(a Python HTTP server on a port of its own), which reads the information
route over HTTP and HTTPS and a card with fetch, parses each reply with
JSON.parse and shows the result; the test reads the page's DOM."""
import argparse
import functools
import html
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import svc  # noqa: E402
from svc import expect  # noqa: E402

PAGE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "browser")


def browse(url, profile):
    chromium = shutil.which("chromium")
    expect(chromium, "chromium is not installed (scripts/setup-host.sh)")
    p = subprocess.run(
        [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--user-data-dir=" + profile, "--ignore-certificate-errors",
         "--virtual-time-budget=30000", "--dump-dom", url],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return p.stdout.decode("utf-8", errors="replace")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--termb", required=True)
    ap.add_argument("--label", default="")
    a = ap.parse_args()
    svc.use_own_prefix("browser")

    checks = svc.Checks("service_browser" + ("." + a.label if a.label else ""))
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=PAGE_DIR)
    handler.log_message = lambda *args: None
    pages = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=pages.serve_forever, daemon=True).start()
    profile = tempfile.mkdtemp(prefix="kv-chromium-")
    service = svc.Service(a.exe, "KestrovaBrowser", extra_files=[a.termb])
    try:
        service.clear_leftovers()
        service.install()
        service.start()

        def page():
            url = "http://127.0.0.1:%d/page.html" % pages.server_address[1]
            dom = browse(url, profile)
            found = re.search(r'<pre id="result">(.*?)</pre>', dom, re.S)
            expect(found, dom[-500:])
            lines = html.unescape(found.group(1)).splitlines()
            expect(lines[-1:] == ["done"], lines)
            expect(lines[0] == "info-http ret=0 version=2.0.20", lines)
            expect(lines[1] == "info-https ret=0 version=2.0.20", lines)
            card = re.fullmatch(r"card ret=0 name=(\S+) id=(\d+) photo=(\d+) fp1=(\d+)", lines[2])
            expect(card, lines)
            expect(card.group(1) == "王小明" and card.group(2) == "110108199003072353", lines[2])
            expect(int(card.group(3)) > 1000 and card.group(4) == "684", lines[2])
        checks.case("a page of another origin reads info (HTTP, HTTPS) and a card with fetch", page)
    finally:
        service.remove()
        pages.shutdown()
        shutil.rmtree(profile, ignore_errors=True)
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
