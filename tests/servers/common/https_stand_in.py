"""What the tests' HTTPS stand-ins share: their command line (--port, --cert, --key and options of their own) and
a threading HTTPS server on 127.0.0.1 with the test CA's server certificate, TLS 1.2 at least."""
import argparse
import http.server
import json
import socketserver
import ssl


class Handler(http.server.BaseHTTPRequestHandler):
    """Keep-alive HTTP/1.1, nothing logged, and the two ways the stand-ins answer."""
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _send(self, code, body=b"", content_type="application/json", extra=()):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def _json(self, code, value):
        self._send(code, json.dumps(value).encode())


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def arguments(*options):
    """--port, --cert and --key, and each of options as a required text option."""
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    for name in options:
        p.add_argument("--" + name, required=True)
    return p.parse_args()


def tls_server(handler, port, cert, key, **attributes):
    """The HTTPS server of handler on 127.0.0.1:port, not yet serving; attributes are set on the server for the
    handler to read (self.server.<name>)."""
    server = Server(("127.0.0.1", port), handler)
    for name, value in attributes.items():
        setattr(server, name, value)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    return server


def serve(handler, args, **attributes):
    """Serves handler on 127.0.0.1:args.port until the process is stopped. Once bound it prints "listening on
    127.0.0.1:PORT": the starter waits for that line, since a port that only accepts connections may be another
    process's (two test processes can be handed the same free port, and the second one's bind then fails)."""
    server = tls_server(handler, args.port, args.cert, args.key, **attributes)
    print(f"listening on 127.0.0.1:{server.server_address[1]}", flush=True)
    server.serve_forever()
