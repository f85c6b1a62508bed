#!/usr/bin/python3
"""A fake of the maker's cloud service for the client tests: HTTPS on 127.0.0.1 with the test CA's certificate.

The service's own calls:
  GET  /v1/info                       which sign-ins are offered
  GET  /v1/web/start/PROVIDER?port=P&challenge=C
                                      302 to http://127.0.0.1:P/pelory?ticket=T, T bound to C
  POST /v1/auth/web/redeem            {ticket, verifier}: 200 {user, token} when sha256(verifier) is T's challenge,
                                      else 400 {"error": "invalid_ticket"}; a ticket "echo…" is answered 200 with the
                                      ticket inside the user, one "created…" with status 201
  GET  /v1/me                         the user for "Bearer <a token this fake handed out>", else 401
Test routes:
  ANY  /v1/echo…                      {method, path, authorization, content_type, body} of the request
  GET  /v1/raw/NAME                   a canned answer (see RAW)
"""

import hashlib
import json
import os
import sys
import threading
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "servers", "common"))
import https_stand_in  # noqa: E402


USER = {"id": "u1", "email": "ada@example.test", "providers": ["google"], "sync": False}

RAW = {
    "dup": (200, "application/json", b'{"user":{"id":"u1"},"token":"one","token":"two"}'),
    "dup-inner": (200, "application/json", b'{"user":{"id":"u1","id":"u2"}}'),
    "token-no-user": (200, "application/json", b'{"token":"keep-me","x":1}'),
    "user-null": (200, "application/json", b'{"user":null,"token":5}'),
    "html-500": (500, "text/html", b"<html><body>Internal error</body></html>"),
    "empty": (204, "application/json", b""),
    "latin1": (200, "application/json; charset=iso-8859-1", b'{"name":"Ren\xe9"}'),
    "bad-utf8": (200, "application/json", b'{"name":"a\xffb"}'),
    "order": (200, "application/json", b'{"z":1,"a":2,"m":3}'),
}


class Handler(https_stand_in.Handler):
    def _body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def _route(self, method):
        url = urllib.parse.urlsplit(self.path)
        path, query = url.path, urllib.parse.parse_qs(url.query)
        body = self._body()
        state = self.server.state
        if path.startswith("/v1/echo"):
            return self._json(200, {"method": method, "path": self.path,
                                    "authorization": self.headers.get("Authorization"),
                                    "content_type": self.headers.get("Content-Type"),
                                    "body": body.decode("utf-8", "replace")})
        if path.startswith("/v1/raw/"):
            code, ctype, data = RAW[path[len("/v1/raw/"):]]
            return self._send(code, data, ctype)
        if method == "GET" and path == "/v1/info":
            return self._json(200, {"web": {"apple": True, "google": True}, "email": True})
        if method == "GET" and path.startswith("/v1/web/start/"):
            port, challenge = query["port"][0], query["challenge"][0]
            with state["lock"]:
                state["n"] += 1
                ticket = "tk%d" % state["n"]
                state["tickets"][ticket] = challenge
            return self._send(302, b"", "text/plain",
                              [("Location", "http://127.0.0.1:%s/pelory?ticket=%s" % (port, ticket))])
        if method == "POST" and path == "/v1/auth/web/redeem":
            form = json.loads(body)
            ticket, verifier = form["ticket"], form["verifier"]
            if ticket.startswith("echo"):
                return self._json(200, {"user": {"ticket": ticket}, "token": "sess-echo"})
            if ticket.startswith("created"):
                return self._json(201, {"user": USER, "token": "sess-created"})
            with state["lock"]:
                challenge = state["tickets"].pop(ticket, None)
            if challenge is None or hashlib.sha256(verifier.encode()).hexdigest() != challenge:
                return self._json(400, {"error": "invalid_ticket"})
            with state["lock"]:
                state["n"] += 1
                token = "sess%d" % state["n"]
                state["sessions"].add(token)
            return self._json(200, {"user": USER, "token": token})
        if method == "GET" and path == "/v1/me":
            auth = self.headers.get("Authorization") or ""
            with state["lock"]:
                known = auth.startswith("Bearer ") and auth[7:] in state["sessions"]
            if not known:
                return self._json(401, {"error": "unauthorized"})
            return self._json(200, USER)
        return self._json(404, {"error": "not_found"})

    def do_GET(self):
        self._route("GET")

    def do_POST(self):
        self._route("POST")

    def do_PUT(self):
        self._route("PUT")

    def do_DELETE(self):
        self._route("DELETE")

    def do_PATCH(self):
        self._route("PATCH")


def main():
    https_stand_in.serve(Handler, https_stand_in.arguments(),
                         state={"lock": threading.Lock(), "n": 0, "tickets": {}, "sessions": set()})


if __name__ == "__main__":
    main()
