#!/usr/bin/python3
"""HTTPS server standing in for the autoconfig hosts of mail domains, on 127.0.0.1.

The client reaches it through libcurl's connect-to mapping, so the Host header names the domain. Answers come
from a JSON file read again on every request: {"HOST/PATH": {"status": 200, "body": "...", "location": URL,
"chunked": bool, "stall": seconds, "latin1": bool}}; unknown routes answer 404. Every request is appended to the
log file as "HOST PATH".
"""

import http.server
import json
import os
import ssl
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "servers", "common"))
import https_stand_in  # noqa: E402


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        host = (self.headers.get("Host") or "").split(":")[0]
        key = host + self.path
        with open(self.server.log, "a") as f:
            f.write(key + "\n")
        try:
            with open(self.server.routes) as f:
                routes = json.load(f)
        except (OSError, ValueError):
            routes = {}
        route = routes.get(key)
        try:
            if route is None:
                self._send(404, b"not here")
                return
            if route.get("stall"):
                time.sleep(route["stall"])
            body = route.get("body", "").encode("latin-1" if route.get("latin1") else "utf-8")
            extra = [("Location", route["location"])] if "location" in route else []
            self._send(route.get("status", 200), body, extra, route.get("chunked", False))
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

    def _send(self, code, body, extra=(), chunked=False):
        self.send_response(code)
        for name, value in extra:
            self.send_header(name, value)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(body), 8192):
                piece = body[i:i + 8192]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)


def main():
    a = https_stand_in.arguments("routes", "log")
    https_stand_in.serve(Handler, a, routes=a.routes, log=a.log)


if __name__ == "__main__":
    main()
