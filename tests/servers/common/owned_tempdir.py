"""Temp folders of the test servers, swept when the test run that made them has died."""
import os
import shutil
import tempfile


def make_owned_tempdir(prefix):
    """A temp folder recording its creator in owner.pid; folders of the same prefix whose owner has died (a
    crashed test run) are removed first."""
    base = tempfile.gettempdir()
    for name in os.listdir(base):
        path = os.path.join(base, name)
        if not name.startswith(prefix):
            continue
        try:
            with open(os.path.join(path, "owner.pid")) as f:
                pid = int(f.read().strip())
            os.kill(pid, 0)
        except ProcessLookupError:
            shutil.rmtree(path, ignore_errors=True)
        except (OSError, ValueError):
            pass
    root = tempfile.mkdtemp(prefix=prefix)
    with open(os.path.join(root, "owner.pid"), "w") as f:
        f.write("%d\n" % os.getpid())
    return root
