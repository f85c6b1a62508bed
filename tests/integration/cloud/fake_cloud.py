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
  POST /v1/auth/email/start           {email}: a six-digit code for that address (429 while throttled)
  POST /v1/auth/email/verify          {email, code}: 200 {user, token}, else 400 {"error": "invalid_code"}
  POST /v1/auth/signout               the session ends
  PUT  /v1/me/sync                    {enabled}: the user with its switch
  DELETE /v1/me                       the user and everything kept for it are gone
  GET  /v1/sync/accounts?since=V      {items changed after V, version}
  PUT  /v1/sync/accounts              {items}, at most 100; each item moves the version on
Test routes:
  ANY  /v1/echo…                      {method, path, authorization, content_type, body} of the request
  GET  /v1/raw/NAME                   a canned answer (see RAW)
  GET  /test/code?email=E             {code} last sent to E
  POST /test/throttle                 {on}: the code requests answer 429 while on
  POST /test/inject                   {email, item}: an item written by another device of that user
  GET  /test/puts?email=E             the item lists that user's PUTs carried, in order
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


ACCOUNT_PATHS = ("/v1/auth/signout", "/v1/me", "/v1/me/sync", "/v1/sync/accounts")


def email_user(state, email):
    """The user an address signs in as, made on its first sign-in (sync off, as a new account starts)."""
    key = email.strip().lower()
    if key not in state["users"]:
        state["users"][key] = {"id": "e-" + key, "email": key, "providers": ["email"], "sync": False}
    return state["users"][key]


def sync_space(state, user_id):
    return state["sync"].setdefault(user_id, {"version": 0, "items": {}, "puts": []})


class Handler(https_stand_in.Handler):
    def _session_user(self):
        """The user of the request's bearer token, or None."""
        auth = self.headers.get("Authorization") or ""
        if not auth.startswith("Bearer "):
            return None
        return self.server.state["sessions"].get(auth[7:])

    def _sign_in(self, user):
        state = self.server.state
        state["n"] += 1
        token = "sess%d" % state["n"]
        state["sessions"][token] = user
        return {"user": user, "token": token}

    def _account_calls(self, method, path, query, body):
        """The e-mail sign-in, the user's own calls and the account sync; None for any other path."""
        state = self.server.state
        if not (path.startswith(("/v1/auth/email/", "/test/")) or path in ACCOUNT_PATHS):
            return None
        form = json.loads(body) if body else {}
        if method == "POST" and path == "/v1/auth/email/start":
            if state["throttled"]:
                return 429, {"error": "too_many"}
            state["n"] += 1
            state["codes"][form["email"].strip().lower()] = "%06d" % (100000 + state["n"] * 7919 % 900000)
            return 200, {}
        if method == "POST" and path == "/v1/auth/email/verify":
            key = form["email"].strip().lower()
            if state["codes"].get(key) != form.get("code"):
                return 400, {"error": "invalid_code"}
            del state["codes"][key]
            return 200, self._sign_in(email_user(state, key))
        if path.startswith("/test/"):
            return self._test_calls(method, path, query, form)
        user = self._session_user()
        if user is None:
            return 401, {"error": "unauthorized"}
        if path == "/v1/auth/signout":
            token = (self.headers.get("Authorization") or "")[7:]
            state["sessions"].pop(token, None)
            return 200, {}
        if path == "/v1/me" and method == "GET":
            return 200, user
        if path == "/v1/me" and method == "DELETE":
            state["sync"].pop(user["id"], None)
            state["users"].pop(user["email"], None)
            for token in [t for t, u in state["sessions"].items() if u["id"] == user["id"]]:
                del state["sessions"][token]
            return 204, None
        if path == "/v1/me/sync":
            user["sync"] = bool(form.get("enabled"))
            return 200, user
        if not user["sync"]:
            return 409, {"error": "sync_off"}
        space = sync_space(state, user["id"])
        if method == "GET":
            since = int(query.get("since", ["0"])[0])
            items = [item for item, version in space["items"].values() if version > since]
            return 200, {"items": items, "version": space["version"]}
        items = form.get("items") or []
        if len(items) > 100:
            return 400, {"error": "too_many_items"}
        space["puts"].append(items)
        for item in items:
            space["version"] += 1
            space["items"][item["key"]] = (item, space["version"])
        return 200, {}

    def _test_calls(self, method, path, query, form):
        state = self.server.state
        if path == "/test/code":
            return 200, {"code": state["codes"].get(query["email"][0].strip().lower())}
        if path == "/test/throttle":
            state["throttled"] = bool(form.get("on"))
            return 200, {}
        if path == "/test/inject":
            user = email_user(state, form["email"])
            user["sync"] = True
            space = sync_space(state, user["id"])
            space["version"] += 1
            space["items"][form["item"]["key"]] = (form["item"], space["version"])
            return 200, {"version": space["version"]}
        if path == "/test/puts":
            user = state["users"].get(query["email"][0].strip().lower())
            return 200, {"puts": sync_space(state, user["id"])["puts"] if user else []}
        return 404, {"error": "not_found"}

    def _body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def _route(self, method):
        url = urllib.parse.urlsplit(self.path)
        path, query = url.path, urllib.parse.parse_qs(url.query)
        body = self._body()
        state = self.server.state
        with state["lock"]:
            answer = self._account_calls(method, path, query, body)
        if answer is not None:
            code, value = answer
            return self._send(code, b"") if value is None else self._json(code, value)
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
                answer = self._sign_in(USER)
            return self._json(200, answer)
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
                         state={"lock": threading.Lock(), "n": 0, "tickets": {}, "sessions": {}, "codes": {},
                                "users": {}, "sync": {}, "throttled": False})


if __name__ == "__main__":
    main()
