#!/usr/bin/python3
"""HTTPS stand-in for the Resend API and for newsletter unsubscribe addresses (test CA certificate).

The first path segment picks the behaviour, the rest is the API path:
  /ok/emails         200 {"id": "email-123", ...}
  /ok/templates      200 {"data": [two templates], ...}
  /empty/templates   200 {"data": []}
  /unauth/...        401 with a JSON error body
  /html/...          502 with an HTML body
  /broken/...        200 with a body that is not JSON
  /noid/emails       200 {"object": "email"}
  /odd/...           599 (a status without a reason phrase)
  /unsub/ok          202 with a body
  /unsub/bad         400 "invalid token"
  /unsub/empty       500 with an empty body
  /unsub/big         400 with 5000 bytes of body
  /unsub/to-http     302 to the plain-http address of /unsub/ok
  /unsub/to-https    302 to /unsub/ok on this server
  /stall/<path>      waits 4 s, then answers as <path> would (a client's own time limit must end it first)
  /unsub/to-loopback 307 to /unsub/ok on this server, written with the loopback literal
Every request is appended to --log as one JSON line: method, path, headers (lower-cased names), body.
"""

import http.server
import json
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "servers", "common"))
import https_stand_in  # noqa: E402


TEMPLATES = {"data": [{"id": "t1", "name": "Welcome", "subject": "Hi there", "created_at": "x"},
                      {"id": "t2", "name": "Bare", "subject": None}], "object": "list"}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, code, body=b"", ctype="application/json", extra=()):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n else b""
        with LOCK:
            with open(ARGS.log, "a") as f:
                f.write(json.dumps({"method": self.command, "path": self.path,
                                    "headers": {k.lower(): v for k, v in self.headers.items()},
                                    "body": body.decode("utf-8", "replace")}) + "\n")
        p = self.path
        if p.startswith("/stall/"):
            time.sleep(4)
            p = p[len("/stall"):]
        if p == "/ok/emails":
            return self.answer(200, json.dumps({"id": "email-123", "object": "email"}).encode())
        if p == "/ok/templates":
            return self.answer(200, json.dumps(TEMPLATES).encode())
        if p == "/empty/templates":
            return self.answer(200, b'{"data": []}')
        if p.startswith("/unauth/"):
            return self.answer(401, b'{"statusCode":401,"message":"API key is invalid","name":"validation_error"}')
        if p.startswith("/html/"):
            return self.answer(502, b"<html><body>Bad gateway</body></html>", "text/html")
        if p.startswith("/broken/"):
            return self.answer(200, b'{"id": "email-1"')
        if p == "/noid/emails":
            return self.answer(200, b'{"object": "email"}')
        if p.startswith("/odd/"):
            return self.answer(599, b"odd")
        if p == "/unsub/ok":
            return self.answer(202, b"you are unsubscribed", "text/plain")
        if p == "/unsub/bad":
            return self.answer(400, b"invalid token", "text/plain")
        if p == "/unsub/empty":
            return self.answer(500, b"", "text/plain")
        if p == "/unsub/big":
            return self.answer(400, b"x" * 5000, "text/plain")
        if p == "/unsub/to-http":
            return self.answer(302, b"", "text/plain", [("Location", "http://127.0.0.1:%d/unsub/ok" % ARGS.port)])
        if p == "/unsub/to-https":
            return self.answer(302, b"", "text/plain", [("Location", "/unsub/ok")])
        if p == "/unsub/to-loopback":
            return self.answer(307, b"", "text/plain", [("Location", "https://127.0.0.1:%d/unsub/ok" % ARGS.port)])
        return self.answer(404, b"not found", "text/plain")

    do_GET = do_POST = handle_any


LOCK = threading.Lock()

if __name__ == "__main__":
    ARGS = https_stand_in.arguments("log")
    https_stand_in.serve(Handler, ARGS)
