#!/usr/bin/python3
"""A stand-in for a notify-type service in the tests of the service manager.

It keeps its marks in <OSTREL_SYSTEM_ROOT>/stand-in/: "started" (one line per
start with its pid and arguments), "usr1" (one line per SIGUSR1). The file
<OSTREL_SYSTEM_ROOT>/stand-in/mode says what to do: "run" (the default:
report READY=1, wait for SIGTERM, exit 0), "crash" (exit 3 at once),
"crash-after-ready" (report READY=1, exit 3) or "never-ready" (wait without
reporting readiness).
"""

import os
import signal
import socket
import sys


def main():
    marks = os.path.join(os.environ.get("OSTREL_SYSTEM_ROOT", "/nonexistent"), "stand-in")
    os.makedirs(marks, exist_ok=True)
    try:
        with open(os.path.join(marks, "mode")) as f:
            mode = f.read().strip()
    except OSError:
        mode = "run"
    with open(os.path.join(marks, "started"), "a") as f:
        f.write("%d %s\n" % (os.getpid(), " ".join(sys.argv[1:])))

    def notify(text):
        path = os.environ.get("NOTIFY_SOCKET", "")
        if path:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
            s.sendto(text.encode(), path)
            s.close()

    if mode == "crash":
        return 3
    if mode == "crash-after-ready":
        notify("READY=1")
        return 3

    def on_usr1(*_):
        with open(os.path.join(marks, "usr1"), "a") as f:
            f.write("1\n")

    signal.signal(signal.SIGUSR1, on_usr1)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    if mode != "never-ready":
        notify("READY=1\nSTATUS=serving")
    while True:
        signal.pause()


if __name__ == "__main__":
    sys.exit(main())
