#!/usr/bin/python3
"""SMTP test server on 127.0.0.1 (aiosmtpd; run with /usr/bin/python3).

Listeners, each on a port the kernel picks:
  smtps       TLS from the first byte
  submission  STARTTLS required before MAIL and AUTH
  plain       no TLS at all (AUTH allowed in the clear; STARTTLS not offered)
All require AUTH (PLAIN and LOGIN, or LOGIN alone with --no-plain) against the --user list.

When every listener accepts connections, one JSON line goes to stdout:
  {"smtps": 40001, "submission": 40002, "plain": 40003, "host": "127.0.0.1"}
Each accepted message is written to --out as NNNNNN.eml (the DATA bytes as received, dot-unstuffed, CRLF)
and NNNNNN.json (envelope, listener, TLS, authenticated user and mechanism), each through a temp file and a
rename; the .json appears last, so a reader that sees it finds both complete.
Stops on SIGTERM or SIGINT, and with --exit-on-stdin-eof when its standard input closes.
"""
import argparse
import asyncio
import json
import os
import signal
import socket
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

HERE = os.path.dirname(os.path.abspath(__file__))
TLS_DIR = os.path.normpath(os.path.join(HERE, "..", "..", "fixtures", "tls"))


class Recorder:
    def __init__(self, out_dir, listener, reply_delay=0.0):
        self.out_dir = out_dir
        self.listener = listener
        self.reply_delay = reply_delay

    async def handle_DATA(self, server, session, envelope):
        seq = Recorder.next_seq()
        base = os.path.join(self.out_dir, "%06d" % seq)
        meta = {
            "seq": seq,
            "listener": self.listener,
            "tls": session.ssl is not None or server.transport.get_extra_info("sslcontext") is not None,
            "mail_from": envelope.mail_from,
            "rcpt_to": list(envelope.rcpt_tos),
            "mail_options": list(envelope.mail_options),
            "rcpt_options": list(envelope.rcpt_options),
            "auth_user": getattr(session, "pelory_user", None),
            "auth_mechanism": getattr(session, "pelory_mechanism", None),
            "size": len(envelope.original_content),
        }
        write_atomic(base + ".eml", envelope.original_content)
        write_atomic(base + ".json", json.dumps(meta).encode())
        if self.reply_delay:
            # The message is stored; the client hears so only later (a client that dies meanwhile).
            await asyncio.sleep(self.reply_delay)
        return "250 2.0.0 Ok: queued as %06d" % seq

    _seq = 0

    @classmethod
    def next_seq(cls):
        cls._seq += 1
        return cls._seq


def write_atomic(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.rename(tmp, path)


def make_authenticator(users):
    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and users.get(auth_data.login.decode("utf-8", "replace")) == auth_data.password.decode("utf-8", "replace"))
        if ok:
            session.pelory_user = auth_data.login.decode("utf-8", "replace")
            session.pelory_mechanism = mechanism
        return AuthResult(success=ok, handled=False)
    return authenticator


def bound_socket(host):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((host, 0))
    s.listen(64)
    s.setblocking(False)
    return s


async def main(args):
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(args.cert, args.key)
    users = dict(u.split(":", 1) for u in args.user)
    exclude = ["PLAIN"] if args.no_plain else []
    loop = asyncio.get_running_loop()
    common = dict(hostname="smtp.example.test", auth_required=True, auth_exclude_mechanism=exclude,
                  authenticator=make_authenticator(users), data_size_limit=64 * 1024 * 1024, loop=loop)
    # aiosmtpd counts only STARTTLS as TLS for auth_require_tls, so the implicit-TLS and plain listeners
    # must switch it off (the first is TLS anyway; the second exists to be insecure).
    listeners = {
        "smtps": (lambda: SMTP(Recorder(args.out, "smtps", args.reply_delay), auth_require_tls=False, **common), ctx),
        "submission": (lambda: SMTP(Recorder(args.out, "submission"), tls_context=ctx, require_starttls=True,
                                    auth_require_tls=True, **common), None),
        "plain": (lambda: SMTP(Recorder(args.out, "plain"), auth_require_tls=False, **common), None),
    }
    servers, ports = [], {}
    for name, (factory, server_ssl) in listeners.items():
        sock = bound_socket(args.host)
        ports[name] = sock.getsockname()[1]
        servers.append(await loop.create_server(factory, sock=sock, ssl=server_ssl))
    ports["host"] = args.host

    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    if args.exit_on_stdin_eof:
        def on_stdin():
            if not os.read(sys.stdin.fileno(), 4096):
                loop.remove_reader(sys.stdin.fileno())
                stop.set()
        loop.add_reader(sys.stdin.fileno(), on_stdin)

    print(json.dumps(ports), flush=True)
    await stop.wait()
    for s in servers:
        s.close()


def parse_args(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--out", required=True, help="folder for received messages")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--cert", default=os.path.join(TLS_DIR, "server.crt"))
    p.add_argument("--key", default=os.path.join(TLS_DIR, "server.key"))
    p.add_argument("--user", action="append", help="user:password (repeatable)")
    p.add_argument("--no-plain", action="store_true", help="offer AUTH LOGIN only")
    p.add_argument("--exit-on-stdin-eof", action="store_true")
    p.add_argument("--reply-delay", type=float, default=0.0,
                   help="seconds between storing a message and answering its DATA (implicit-TLS listener)")
    args = p.parse_args(argv)
    if not args.user:
        args.user = ["alice@example.test:alicepass", "bob@example.test:bobpass"]
    os.makedirs(args.out, exist_ok=True)
    return args


if __name__ == "__main__":
    warnings.simplefilter("ignore")  # aiosmtpd's notes on auth_require_tls=False and login_data
    import logging
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    asyncio.run(main(parse_args()))
