#!/usr/bin/python3
"""Records what a real Dovecot answers to the commands Pelory sends, as the corpus transcripts (server bytes only).

    capture_dovecot.py 127.0.0.1:PORT OUT_DIR

Needs a fresh Dovecot on loopback with plaintext LOGIN allowed (ssl = no or a 127.0.0.1 listener), the user
alice@example.test / alicepass, an empty maildir, SPECIAL-USE folders Drafts Sent Trash Junk Archive with
auto = subscribe, and separator "/". It creates folders, appends 40 messages, then lists, selects, fetches,
searches, stores, copies, moves, expunges and idles, writing one transcript per step.
"""
import socket, re, sys, os, time

HOST, PORT = sys.argv[1].rsplit(":", 1)
OUT = sys.argv[2]
os.makedirs(OUT, exist_ok=True)

class Conn:
    def __init__(self):
        self.s = socket.create_connection((HOST, int(PORT)))
        self.buf = b''
        self.log = b''
        self.n = 0
    def fill(self):
        d = self.s.recv(65536)
        if not d: raise EOFError
        self.buf += d
    def read_response(self):
        out = b''
        while True:
            while b'\r\n' not in self.buf: self.fill()
            i = self.buf.index(b'\r\n') + 2
            line = self.buf[:i]; self.buf = self.buf[i:]
            out += line
            m = re.search(rb'\{(\d+)\}\r\n$', line)
            if m and not re.match(rb'^(\S+ (OK|NO|BAD|BYE|PREAUTH)|\+)', line):
                n = int(m.group(1))
                while len(self.buf) < n: self.fill()
                out += self.buf[:n]; self.buf = self.buf[n:]
                continue
            self.log += out
            return out
    def greeting(self):
        return self.read_response()
    def cmd(self, text, literal=None, sync=False):
        self.n += 1
        tag = b'A%d' % self.n
        if literal is not None:
            if sync:
                self.s.sendall(tag + b' ' + text + b' {%d}\r\n' % len(literal))
                r = self.read_response()
                assert r.startswith(b'+'), r
                self.s.sendall(literal + b'\r\n')
            else:
                self.s.sendall(tag + b' ' + text + b' {%d+}\r\n' % len(literal) + literal + b'\r\n')
        else:
            self.s.sendall(tag + b' ' + text + b'\r\n')
        while True:
            r = self.read_response()
            if r.startswith(tag + b' '): return r
    def save(self, name):
        open(os.path.join(OUT, name), 'wb').write(self.log)
        self.log = b''

def msg(i):
    subj = [b'Meeting notes', b'=?UTF-8?B?w4RwZmVsIHVuZCBCaXJuZW4=?=', b'Re: [list] Folded\r\n subject line that goes on', b'Caf\xc3\xa9 8-bit subject'][i % 4]
    h = (b'Return-Path: <sender%d@example.test>\r\n' % i +
         b'Received: from mx.example.test (mx.example.test [192.0.2.1])\r\n\tby mail.example.test with ESMTPS id abc%d\r\n\tfor <alice@example.test>; Tue, 1 Jul 2025 10:00:00 -0500\r\n' % i +
         b'From: "Sender %d" <sender%d@example.test>\r\n' % (i, i) +
         b'To: alice@example.test, "Bob, Jr." <bob@example.test>, team: carol@example.test, dan@example.test;\r\n' +
         (b'Cc: =?ISO-8859-1?Q?Andr=E9?= <andre@example.test>\r\n' if i % 3 == 0 else b'') +
         b'Subject: ' + subj + b'\r\n' +
         b'Date: Tue, %d Jul 2025 10:%02d:00 -0500\r\n' % (1 + i % 28, i % 60) +
         b'Message-ID: <MSG%d.ABC@Example.Test>\r\n' % i +
         (b'In-Reply-To: <MSG%d.ABC@Example.Test>\r\n' % (i - 1) if i > 0 else b'') +
         (b'References: <MSG0.ABC@Example.Test>\r\n <MSG%d.ABC@Example.Test>\r\n' % (i - 1) if i > 1 else b'') +
         (b'List-Id: Example list <list.example.test>\r\nList-Unsubscribe: <mailto:leave@example.test>\r\nPrecedence: bulk\r\n' if i % 5 == 0 else b'') +
         (b'Auto-Submitted: auto-generated\r\n' if i % 7 == 0 else b'') +
         b'MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n')
    body = b''.join(b'Line %d of message %d, with "quotes" and {braces} and a literal-looking {12}\r\n' % (k, i) for k in range(5 + i % 20))
    return h + body

c = Conn()
c.greeting()
c.cmd(b'CAPABILITY')
c.cmd(b'LOGIN "alice@example.test" "wrong\\"pass"')
c.cmd(b'LOGIN "alice@example.test" "alicepass"')
c.cmd(b'ENABLE CONDSTORE')
c.cmd(b'ID ("name" "pelory")')
c.cmd(b'NAMESPACE')
c.save('dovecot-greeting-login.imap')

for name in [b'"Work Projects"', b'"Quote\\"d"', b'"Work Projects/2025"', b'"&AMk-t&AOk-"', b'Archive/Old']:
    c.cmd(b'CREATE ' + name)
c.cmd(b'CREATE "Work Projects"')
c.cmd(b'CREATE ""')
c.save('dovecot-create.imap')

for i in range(40):
    flags = [b'(\\Seen)', b'()', b'(\\Seen \\Flagged $Junk)', b'(Pelory-Important \\Answered)'][i % 4]
    c.cmd(b'APPEND INBOX ' + flags + b' "0%d-Jul-2025 15:%02d:00 +0000"' % (1 + i % 9, i % 60), msg(i), sync=(i % 10 == 0))
c.cmd(b'APPEND "Work Projects" (\\Seen) {5+}\r\nhello')
c.cmd(b'APPEND Nope () {4+}\r\nabcd')
c.save('dovecot-append.imap')

c.cmd(b'LIST "" *')
c.cmd(b'LIST "" * RETURN (SPECIAL-USE)')
c.cmd(b'LSUB "" *')
c.cmd(b'LIST (SPECIAL-USE) "" *')
c.cmd(b'LIST "" %')
c.save('dovecot-list.imap')

for name in [b'"INBOX"', b'"Work Projects"', b'"Quote\\"d"', b'"Nope"']:
    c.cmd(b'STATUS ' + name + b' (UNSEEN MESSAGES)')
c.cmd(b'STATUS "INBOX" (MESSAGES RECENT UIDNEXT UIDVALIDITY UNSEEN HIGHESTMODSEQ)')
c.save('dovecot-status.imap')

c.cmd(b'SELECT "Nope"')
c.cmd(b'SELECT "INBOX"')
c.save('dovecot-select.imap')

c.cmd(b'FETCH 1:40 (UID FLAGS INTERNALDATE RFC822.HEADER)')
c.save('dovecot-fetch-headers.imap')

c.cmd(b'UID SEARCH UNSEEN')
c.cmd(b'UID SEARCH ALL')
c.cmd(b'UID SEARCH FROM "nobody"')
c.cmd(b'UID SEARCH MODSEQ 1')
c.cmd(b'SEARCH BADKEY')
c.save('dovecot-search.imap')

c.cmd(b'UID FETCH 1:5 (UID FLAGS BODY.PEEK[HEADER.FIELDS (TO CC)] RFC822.SIZE)')
c.cmd(b'UID FETCH 3 (BODY.PEEK[]<0.100> BODY.PEEK[TEXT]<10.20>)')
c.cmd(b'UID FETCH 2 (BODY.PEEK[])')
c.cmd(b'UID FETCH 4 (ENVELOPE BODYSTRUCTURE MODSEQ)')
c.cmd(b'UID FETCH 999 (UID FLAGS)')
c.cmd(b'UID FETCH 1 (BODY.PEEK[2])')
c.save('dovecot-fetch-sections.imap')

c.cmd(b'UID STORE 1,2,3 +FLAGS (\\Seen Pelory-Important)')
c.cmd(b'UID STORE 4 -FLAGS ($Junk)')
c.cmd(b'UID STORE 5 FLAGS (\\Seen)')
c.cmd(b'UID STORE 6 +FLAGS ()')
c.cmd(b'UID STORE 7 +FLAGS (\\Bogus)')
c.save('dovecot-store.imap')

c.cmd(b'UID COPY 1:3 "Work Projects"')
c.cmd(b'UID MOVE 4,6 Archive')
c.cmd(b'UID MOVE 5 Nope')
c.cmd(b'UID STORE 7 +FLAGS (\\Deleted)')
c.cmd(b'UID EXPUNGE 7')
c.cmd(b'NOOP')
c.cmd(b'FROBNICATE')
c.save('dovecot-move-expunge.imap')

# A second connection appends while the first idles.
c2 = Conn(); c2.greeting(); c2.cmd(b'LOGIN alice@example.test alicepass')
c.n += 1
tag = b'A%d' % c.n
c.s.sendall(tag + b' IDLE\r\n')
c.read_response()  # + idling
c2.cmd(b'APPEND INBOX () {5+}\r\nhello')
c2.cmd(b'SELECT INBOX'); c2.cmd(b'UID STORE 1 -FLAGS (\\Seen)'); c2.cmd(b'UID STORE 8 +FLAGS (\\Deleted)'); c2.cmd(b'EXPUNGE')
time.sleep(1.5)
c.s.sendall(b'DONE\r\n')
while True:
    r = c.read_response()
    if r.startswith(tag + b' '): break
c.save('dovecot-idle.imap')
c.cmd(b'LOGOUT')
try:
    while True: c.read_response()
except EOFError:
    pass
c.save('dovecot-logout.imap')
c2.cmd(b'LOGOUT')
print('ok')
