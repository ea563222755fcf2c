"""The one start and stop of the backend tests' servers: each runs in a
session of its own under `timeout 900`, named by a pid file in its state
folder, and is stopped through that file."""

import os
import signal
import subprocess
import time


def start_detached(argv, state, name, env=None):
    """Starts argv under `timeout 900`, its output in STATE/NAME.log and its
    pid in STATE/NAME.pid; returns the process."""
    log = open(os.path.join(state, name + ".log"), "wb")
    proc = subprocess.Popen(["timeout", "900"] + argv, env=env, stdout=log, stderr=subprocess.STDOUT,
                            start_new_session=True)
    with open(os.path.join(state, name + ".pid"), "w") as f:
        f.write("%d\n" % proc.pid)
    return proc


def stop(state, name):
    """Ends the session named by STATE/NAME.pid, waiting until it is gone so
    that the next start finds its port free; no pid file, nothing to do."""
    pid_file = os.path.join(state, name + ".pid")
    try:
        with open(pid_file) as f:
            pid = int(f.read())
    except (OSError, ValueError):
        return
    try:
        os.killpg(pid, signal.SIGTERM)
        end = time.monotonic() + 10
        while time.monotonic() < end:
            os.killpg(pid, 0)
            time.sleep(0.1)
        os.killpg(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    os.remove(pid_file)
