#!/usr/bin/python3
"""A fake OAuth provider for the sign-in tests: HTTPS on 127.0.0.1 with the test CA's certificate.

  GET  /authorize?... (or /o/oauth2/v2/auth?...)
                                    302 to redirect_uri?code=C&state=S; C remembers the challenge, the redirect URI
                                    and the scenario (the "scenario" parameter the test's browser adds, else "ok")
  POST /token                       grant_type=authorization_code: checks the PKCE verifier and the redirect URI,
                                    then answers as the code's scenario says; grant_type=refresh_token: answers as
                                    the refresh token names it (see refresh())
  GET  /gmail/v1/users/me/settings/sendAs
                                    the send-as list named by the bearer token ("sendas-NAME", see SEND_AS)
  GET  /control/requests            every token request so far: {"form", "user_agent", "content_type"}
"""

import base64
import hashlib
import json
import os
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import https_stand_in  # noqa: E402


MAIL_SCOPES = {
    "google": "openid https://www.googleapis.com/auth/userinfo.email https://mail.google.com/",
    "microsoft": "openid email offline_access https://outlook.office.com/IMAP.AccessAsUser.All "
                 "https://outlook.office.com/SMTP.Send",
}

SEND_AS = {
    "list": (200, json.dumps({"sendAs": [
        {"sendAsEmail": " ada@example.test ", "displayName": " Ada ", "isPrimary": True, "verificationStatus": "accepted"},
        {"sendAsEmail": "pending@example.test", "verificationStatus": "pending"},
        {"sendAsEmail": "   "},
        {"sendAsEmail": "relay@example.test", "displayName": "   ", "isPrimary": "true", "smtpMsa": {}},
        {"sendAsEmail": "plain@example.test", "smtpMsa": None},
        "not an object",
        {"displayName": "no address"},
    ]}).encode()),
    "nolist": (200, b'{"other": 1}'),
    "html": (200, b"<html>not json</html>"),
    "401": (401, json.dumps({"error": {"code": 401, "message": "no", "status": "UNAUTHENTICATED"}}).encode()),
    "500": (500, b""),
}


def id_token(claims):
    part = lambda d: base64.urlsafe_b64encode(json.dumps(d).encode()).decode().rstrip("=")
    return part({"alg": "none"}) + "." + part(claims) + ".sig"


class Handler(https_stand_in.Handler):
    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        state = self.server.state
        # The second path is Google's own, which a test-settings build of the app asks for.
        if url.path in ("/authorize", "/o/oauth2/v2/auth"):
            q = dict(urllib.parse.parse_qsl(url.query))
            with state["lock"]:
                state["n"] += 1
                code = "code%d" % state["n"]
                state["codes"][code] = q
                state["authorizations"].append(q)
            target = q["redirect_uri"] + "?" + urllib.parse.urlencode({"code": code, "state": q["state"]})
            return self._send(302, b"", "text/plain", [("Location", target)])
        if url.path == "/control/requests":
            with state["lock"]:
                return self._json(200, {"token": state["requests"], "authorize": state["authorizations"]})
        if url.path == "/gmail/v1/users/me/settings/sendAs":
            auth = self.headers.get("Authorization") or ""
            name = auth[len("Bearer sendas-"):] if auth.startswith("Bearer sendas-") else ""
            with state["lock"]:
                state["requests"].append({"sendas": name, "user_agent": self.headers.get("User-Agent")})
            code, body = SEND_AS.get(name, (403, json.dumps({"error": {"status": "PERMISSION_DENIED"}}).encode()))
            return self._send(code, body)
        return self._json(404, {"error": "not_found"})

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        n = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(n) if n else b""
        state = self.server.state
        if url.path != "/token":
            return self._json(404, {"error": "not_found"})
        form = urllib.parse.parse_qsl(raw.decode(), keep_blank_values=True)
        with state["lock"]:
            state["requests"].append({"form": form, "raw": raw.decode(), "user_agent": self.headers.get("User-Agent"),
                                      "content_type": self.headers.get("Content-Type")})
            state["n"] += 1
            serial = state["n"]
        f = dict(form)
        if f.get("grant_type") == "refresh_token":
            return self.refresh(f.get("refresh_token", ""), serial)
        if f.get("grant_type") == "authorization_code":
            return self.exchange(f, serial)
        return self._json(400, {"error": "unsupported_grant_type"})

    def refresh(self, rt, serial):
        ok = {"access_token": "at-%d" % serial, "expires_in": 3600, "token_type": "Bearer"}
        if rt.startswith("rt-sendas-"):
            return self._json(200, {"access_token": "sendas-" + rt[len("rt-sendas-"):], "expires_in": 3600})
        if rt == "rt-slow":
            time.sleep(0.6)
            return self._json(200, ok)
        if rt == "rt-short":
            return self._json(200, dict(ok, expires_in=60))
        if rt == "rt-rotate" or rt.startswith("rt-rotated-"):
            return self._json(200, dict(ok, refresh_token="rt-rotated-%d" % serial))
        if rt == "rt-same":
            return self._json(200, dict(ok, refresh_token=rt))
        if rt == "rt-emptyrot":
            return self._json(200, dict(ok, refresh_token=""))
        if rt == "rt-invalid":
            return self._json(400, {"error": "invalid_grant", "error_description": "Token has been revoked."})
        if rt == "rt-aadsts":
            return self._json(400, {"error": "invalid_request",
                                    "error_description": "AADSTS70000: The provided grant is invalid. Trace ID: 1"})
        if rt == "rt-error200":
            return self._json(200, {"error": "temporarily_unavailable", "error_description": "Try later."})
        if rt == "rt-500":
            return self._send(500, b"<html>Internal error</html>", "text/html")
        if rt == "rt-noexp":
            return self._json(200, {"access_token": "at-%d" % serial})
        if rt == "rt-textexp":
            return self._json(200, {"access_token": "at-%d" % serial, "expires_in": "3600"})
        if rt == "rt-noaccess":
            return self._json(200, {"token_type": "Bearer"})
        if rt == "rt-dup":
            return self._send(200, b'{"access_token":"one","access_token":"two"}')
        if rt.startswith("rt-"):
            return self._json(200, ok)
        return self._json(400, {"error": "invalid_grant"})

    def exchange(self, f, serial):
        state = self.server.state
        with state["lock"]:
            q = state["codes"].pop(f.get("code", ""), None)
        if q is None:
            return self._json(400, {"error": "invalid_grant", "error_description": "unknown code"})
        verifier = f.get("code_verifier", "")
        challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).decode().rstrip("=")
        if q.get("code_challenge_method") != "S256" or challenge != q.get("code_challenge") \
                or f.get("redirect_uri") != q.get("redirect_uri") or f.get("client_id") != q.get("client_id"):
            return self._json(400, {"error": "invalid_grant", "error_description": "PKCE or redirect mismatch"})
        scenario = q.get("scenario", "ok")
        provider = "microsoft" if "SMTP.Send" in q.get("scope", "") else "google"
        email = q.get("login_hint") or "ada@example.test"
        answer = {"access_token": "at-code-%d" % serial, "refresh_token": "rt-code-%d" % serial,
                  "expires_in": 3599, "scope": MAIL_SCOPES[provider],
                  "id_token": id_token({"email": " %s " % email, "email_verified": True})}
        if scenario == "noscope" or (scenario == "noscope-once" and not q.get("login_hint")):
            answer["scope"] = "openid https://www.googleapis.com/auth/userinfo.email"
        elif scenario == "noscope-field":
            del answer["scope"]
        elif scenario == "bare":
            answer["scope"] = "openid IMAP.AccessAsUser.All SMTP.Send"
        elif scenario == "norefresh":
            del answer["refresh_token"]
        elif scenario == "unverified":
            answer["id_token"] = id_token({"email": email, "email_verified": False})
        elif scenario == "username":
            answer["id_token"] = id_token({"preferred_username": "  grace@example.test "})
        elif scenario == "noid":
            del answer["id_token"]
        elif scenario == "refused":
            return self._json(400, {"error": "invalid_client", "error_description": "AADSTS7000215: Invalid secret."})
        return self._json(200, answer)


def main():
    https_stand_in.serve(Handler, https_stand_in.arguments(),
                         state={"lock": threading.Lock(), "n": 0, "codes": {}, "requests": [], "authorizations": []})


if __name__ == "__main__":
    main()
