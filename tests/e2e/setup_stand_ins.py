"""Loopback stand-ins for the account set-up tests, on the addresses a test-settings build compiles in (read from
the build's CMakeCache.txt): the DNS server and the autoconfig HTTPS server that discovery asks, the OAuth provider
stand-in for Google's sign-in, and XOAUTH2 mail servers for the sign-in's IMAP and SMTP proofs."""

import json
import os
import socket
import ssl
import subprocess
import sys
import threading

from harness import stop_process, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
TLS = os.path.join(TESTS, "fixtures", "tls")


def build_settings(pelory_bin):
    """The CMake cache values of the build that made pelory_bin."""
    values = {}
    with open(os.path.join(os.path.dirname(pelory_bin), "CMakeCache.txt")) as f:
        for line in f:
            name, sep, value = line.rstrip("\n").partition("=")
            if sep and not name.startswith(("//", "#")):
                values[name.split(":")[0]] = value
    return values


def port_of(address):
    return int(address.rsplit(":", 1)[1])


def _wait_listening(port, proto=socket.SOCK_STREAM, what="a stand-in"):
    def up():
        if proto == socket.SOCK_DGRAM:
            return True
        with socket.socket() as s:
            s.settimeout(0.5)
            return s.connect_ex(("127.0.0.1", port)) == 0
    wait_until(up, 20, what=what)


class DnsServer:
    """pelory_test_dns_server on the compiled resolver address, answering `records` (lines, see its source)."""

    def __init__(self, binary, port, folder, records):
        self.log = os.path.join(folder, "dns-questions.log")
        path = os.path.join(folder, "dns-records.txt")
        with open(path, "w") as f:
            f.write("\n".join(records) + "\n")
        open(self.log, "w").close()
        self.proc = subprocess.Popen([binary, str(port), path, self.log], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        assert line.startswith("ready"), (line, self.proc.stderr.read() if self.proc.poll() is not None else "")

    def questions(self):
        with open(self.log) as f:
            return [line.strip() for line in f if line.strip()]

    def stop(self):
        stop_process(self.proc)


def issue_certificate(folder, names):
    """A leaf of the test CA for names (the autoconfig hosts' own names, which the fixed certificate lacks)."""
    key, csr, cert, ext = (os.path.join(folder, n) for n in ("ac.key", "ac.csr", "ac.crt", "ac.ext"))
    with open(ext, "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\nsubjectAltName=" + ",".join("DNS:" + n for n in names) + "\n")
    run = lambda *a: subprocess.run(a, check=True, capture_output=True)
    run("openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", key, "-out", csr, "-subj", "/CN=" + names[0])
    run("openssl", "x509", "-req", "-in", csr, "-CA", os.path.join(TLS, "ca.crt"), "-CAkey", os.path.join(TLS, "ca.key"),
        "-set_serial", "0x" + os.urandom(8).hex(), "-out", cert, "-days", "2", "-extfile", ext)
    return cert, key


class AutoconfigServer:
    """The discovery tests' autoconfig_server.py on the compiled connect-to port; routes {"HOST/PATH": {...}}."""

    def __init__(self, port, folder, names, routes):
        cert, key = issue_certificate(folder, names)
        self.log = os.path.join(folder, "autoconfig-requests.log")
        routes_path = os.path.join(folder, "autoconfig-routes.json")
        with open(routes_path, "w") as f:
            json.dump(routes, f)
        open(self.log, "w").close()
        script = os.path.join(TESTS, "integration", "discover", "autoconfig_server.py")
        self.proc = subprocess.Popen([sys.executable, script, "--port", str(port), "--cert", cert, "--key", key,
                                      "--routes", routes_path, "--log", self.log])
        _wait_listening(port, what="the autoconfig stand-in")

    def requests(self):
        with open(self.log) as f:
            return [line.strip() for line in f if line.strip()]

    def stop(self):
        stop_process(self.proc)


class OAuthProvider:
    """fake_provider.py on the compiled origin of Google's sign-in."""

    def __init__(self, port):
        script = os.path.join(TESTS, "servers", "oauth", "fake_provider.py")
        self.proc = subprocess.Popen([sys.executable, script, "--port", str(port),
                                      "--cert", os.path.join(TLS, "server.crt"), "--key", os.path.join(TLS, "server.key")])
        _wait_listening(port, what="the OAuth provider stand-in")

    def stop(self):
        stop_process(self.proc)


def follow_authorize_url(url):
    """Plays the browser: asks the provider stand-in, which redirects to the app's loopback listener."""
    import urllib.request
    ctx = ssl.create_default_context(cafile=os.path.join(TLS, "ca.crt"))
    with urllib.request.urlopen(url, context=ctx, timeout=20) as r:
        return r.status


class XOAuth2Server:
    """One TLS mail server that takes any XOAUTH2 login: "imap" or "smtp", on host:port."""

    def __init__(self, kind, host, port):
        self.kind = kind
        self.received = []
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(os.path.join(TLS, "server.crt"), os.path.join(TLS, "server.key"))
        self.ctx = ctx
        self.sock = socket.create_server((host, port), reuse_port=False)
        self.sock.settimeout(0.2)
        self.stopping = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self.stopping:
            try:
                conn, _ = self.sock.accept()
            except (socket.timeout, OSError):
                continue
            threading.Thread(target=self._session, args=(conn,), daemon=True).start()

    def _session(self, raw):
        try:
            conn = self.ctx.wrap_socket(raw, server_side=True)
            conn.settimeout(20)
            f = conn.makefile("rwb")
            say = lambda text: (f.write(text.encode()), f.flush())
            if self.kind == "imap":
                say("* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2] ready\r\n")
            else:
                say("220 stand-in ESMTP\r\n")
            for line in f:
                text = line.decode(errors="replace").rstrip("\r\n")
                self.received.append(text)
                if self.kind == "imap":
                    tag, _, rest = text.partition(" ")
                    if rest.upper().startswith("AUTHENTICATE XOAUTH2"):
                        say("+ \r\n")
                        self.received.append(f.readline().decode().strip())
                        say(f"{tag} OK signed in\r\n")
                    elif rest.upper().startswith("LOGOUT"):
                        say(f"* BYE\r\n{tag} OK bye\r\n")
                        break
                    elif rest.upper().startswith("CAPABILITY"):
                        say(f"* CAPABILITY IMAP4rev1 AUTH=XOAUTH2\r\n{tag} OK done\r\n")
                    else:
                        say(f"{tag} OK done\r\n")
                else:
                    verb = text.split(" ", 1)[0].upper()
                    if verb in ("EHLO", "HELO"):
                        say("250-stand-in\r\n250 AUTH XOAUTH2\r\n")
                    elif verb == "AUTH":
                        say("235 accepted\r\n")
                    elif verb == "QUIT":
                        say("221 bye\r\n")
                        break
                    else:
                        say("250 ok\r\n")
            conn.close()
        except (OSError, ssl.SSLError):
            pass

    def stop(self):
        self.stopping = True
        self.sock.close()
        self.thread.join(5)
