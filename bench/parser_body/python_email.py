"""The same work in Python's email package: parse, pick the HTML and text bodies, decode every part. Prints the
seconds of the best of the given runs and the peak resident memory (KiB) of this process."""
import email
import email.policy
import resource
import sys
import time

path, runs = sys.argv[1], int(sys.argv[2])
raw = open(path, "rb").read()
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
best = None
for _ in range(runs):
    t = time.perf_counter()
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    html = msg.get_body(preferencelist=("html",))
    text = msg.get_body(preferencelist=("plain",))
    if html is not None:
        html.get_content()
    if text is not None:
        text.get_content()
    for part in msg.walk():
        if not part.is_multipart():
            part.get_payload(decode=True)
    elapsed = time.perf_counter() - t
    best = elapsed if best is None else min(best, elapsed)
print(f"{best:.6f} {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - base}")
