"""The maker's site on loopback for the update check: /releases.json (a feed or a status the test sets) and
/files/NAME from a folder, over HTTPS with the test CA's server certificate (the shared stand-in base). The feed is
read cross-origin by the page (from pelory://app), so every answer carries Access-Control-Allow-Origin, as the real
site's must."""

import json
import os
import sys
import threading
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "servers", "common"))
import https_stand_in  # noqa: E402

TLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "tls")
CORS = (("Access-Control-Allow-Origin", "*"),)


class Handler(https_stand_in.Handler):
    def do_OPTIONS(self):
        self._send(204, extra=CORS + (("Access-Control-Allow-Methods", "GET"),
                                      ("Access-Control-Allow-Headers", "*")))

    def do_GET(self):
        site = self.server.site
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        tag = urllib.parse.parse_qs(url.query).get("app", [None])[0]
        with site.lock:
            site.requests.append((path, tag))
        if path == "/releases.json":
            status, body = site.feed
            self._send(status, json.dumps(body).encode() if status == 200 else b"not here", extra=CORS)
        elif path.startswith("/files/"):
            name = os.path.basename(path)
            file = os.path.join(site.root, name)
            if not os.path.isfile(file):
                self._send(404, b"no such file", "text/plain", CORS)
                return
            with open(file, "rb") as f:
                self._send(200, f.read(), "application/octet-stream", CORS)
        else:
            self._send(404, b"", "text/plain", CORS)


class ReleasesSite:
    """Serves on 127.0.0.1:port until stop(); `feed` is (status, JSON value), `requests` the (path, tag) pairs asked.

    Every test app of a test-settings build asks this one origin, so the apps of other test files running alongside
    reach it too; each app tags its feed requests (`settings.feedTag` of its automation hooks), and with `app_tag`
    set only that app's feed requests are counted. The downloads carry no tag: only the app under test makes them."""

    def __init__(self, port, root, app_tag=None):
        self.root = root
        self.app_tag = app_tag
        self.requests = []
        self.lock = threading.Lock()
        self.feed = (404, None)
        self.server = https_stand_in.tls_server(Handler, port, os.path.join(TLS, "server.crt"),
                                                os.path.join(TLS, "server.key"), site=self)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def asked(self, path):
        with self.lock:
            return sum(1 for p, tag in self.requests if p == path and (tag is None or tag == self.app_tag))

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
