#!/usr/bin/python3
"""A later launch of the real zelu whose hand-over nobody acknowledges: a
stand-in first instance takes the message and hangs up. The launch must say
so on standard error and end with a non-zero code, and must not take over
the instance socket.   unacknowledged_handover.py <path-to-zelu>"""
import os
import socket
import subprocess
import sys
import tempfile
import threading

ZELU = sys.argv[1]
IDENTIFIER = "com.zelu.ai"

with tempfile.TemporaryDirectory() as work:
    run = os.path.join(work, "run")
    os.mkdir(run, 0o700)
    path = os.path.join(run, IDENTIFIER + "-sim")
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(8)
    inode = os.stat(path).st_ino
    got = []

    def first_instance():
        conn, _ = server.accept()
        data = b""
        while not data.endswith(b"\0"):
            piece = conn.recv(4096)
            if not piece:
                break
            data += piece
        got.append(data)
        conn.close()  # no acknowledgement byte

    threading.Thread(target=first_instance, daemon=True).start()
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(HOME=os.path.join(work, "home"), XDG_RUNTIME_DIR=run)
    os.mkdir(env["HOME"])
    launch = subprocess.run([ZELU, "--silent"], env=env, cwd=work, capture_output=True, text=True, timeout=120)
    print("exit", launch.returncode, "stderr", repr(launch.stderr), flush=True)
    failures = []
    if launch.returncode == 0:
        failures.append("the launch ended with 0")
    if "did not acknowledge the hand-over" not in launch.stderr:
        failures.append("standard error does not say that the hand-over went unacknowledged")
    if not got or not got[0].startswith((work + "|").encode()) or not got[0].endswith(b"|--silent\0"):
        failures.append(f"the stand-in did not get the hand-over message {got}")
    if os.stat(path).st_ino != inode:
        failures.append("the launch replaced the first instance's socket")
    for f in failures:
        print("FAIL " + f, flush=True)
    sys.exit(1 if failures else 0)
