#!/usr/bin/python3
"""HTTPS server for the download tests, on 127.0.0.1 with a certificate of the test CA.

Routes:
  /files/NAME            NAME from the served folder, with Content-Length
  /chunked/NAME          the same bytes in chunked encoding (no declared length)
  /declare/N             declares N bytes, sends 64 KiB of them and closes
  /stream/N              N bytes in chunked encoding
  /status/CODE           that status with a short body
  /redirect?to=URL       302 to URL
  /slow                  declares 10 bytes, sends 5 and stalls
  /echo                  (any method) the method, the request headers and the body, as JSON
"""

import http.server
import json
import os
import ssl
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "servers", "common"))
import https_stand_in  # noqa: E402


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _head(self, code, length=None, extra=()):
        self.send_response(code)
        if length is None:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(length))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()

    def _chunk(self, data):
        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))

    def _chunked(self, data, piece=16384):
        self._head(200)
        for i in range(0, len(data), piece):
            self._chunk(data[i:i + piece])
        self.wfile.write(b"0\r\n\r\n")

    def _route(self, method):
        url = urllib.parse.urlsplit(self.path)
        kind, _, rest = url.path.lstrip("/").partition("/")
        try:
            if kind == "files" or kind == "chunked":
                path = os.path.join(self.server.root, os.path.basename(rest))
                if not os.path.isfile(path):
                    body = b"no such file"
                    self._head(404, len(body))
                    self.wfile.write(body)
                    return
                with open(path, "rb") as f:
                    data = f.read()
                if kind == "chunked":
                    self._chunked(data)
                else:
                    self._head(200, len(data))
                    self.wfile.write(data)
            elif kind == "declare":
                self._head(200, int(rest))
                self.wfile.write(b"x" * 65536)
                self.close_connection = True
            elif kind == "stream":
                n = int(rest)
                self._head(200)
                block = b"x" * (1 << 20)
                while n > 0:
                    self._chunk(block[:min(n, len(block))])
                    n -= len(block)
                self.wfile.write(b"0\r\n\r\n")
            elif kind == "status":
                body = b"refused"
                self._head(int(rest), len(body))
                self.wfile.write(body)
            elif kind == "redirect":
                target = urllib.parse.parse_qs(url.query)["to"][0]
                self._head(302, 0, [("Location", target)])
            elif kind == "slow":
                self._head(200, 10)
                self.wfile.write(b"12345")
                self.wfile.flush()
                time.sleep(30)
                self.close_connection = True
            elif kind == "echo":
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length).decode("utf-8", "replace")
                answer = json.dumps({"method": method, "headers": dict(self.headers.items()), "body": body}).encode()
                self._head(200, len(answer), [("Content-Type", "application/json")])
                self.wfile.write(answer)
            else:
                self._head(404, 0)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

    def do_GET(self):
        self._route("GET")

    def do_POST(self):
        self._route("POST")

    def do_PUT(self):
        self._route("PUT")

    def do_DELETE(self):
        self._route("DELETE")


def main():
    a = https_stand_in.arguments("root")
    https_stand_in.serve(Handler, a, root=a.root)


if __name__ == "__main__":
    main()
