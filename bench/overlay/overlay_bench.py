#!/usr/bin/python3
"""From the capture shortcut to the capture overlay painted, in the real zelu
under Xvfb, driven through WebKitWebDriver.

Each run presses the capture shortcut through the X test extension, from
this process (a new xdotool process each time would add its own start-up to
every figure), and takes the time when the overlay's page has become
visible and produced its next frame (two animation frames after the
visibility change, read with the page's own wall clock, which is the same
clock as this script's). Escape (xdotool) then cancels the overlay before
the next run.

  overlay_bench.py ZELU [RUNS]
"""
import ctypes
import json
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e", "shell"))
from shell_e2e import WebDriver, wait_for  # noqa: E402

ZELU = sys.argv[1]
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 15
IDENTIFIER = "com.zelu.ai"
HOME = os.environ["HOME"]

PROBE = """
if (!window.__overlayBench) {
  window.__overlayBench = [];
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState !== 'visible') return;
    const visible = Date.now();
    requestAnimationFrame(() => requestAnimationFrame(() =>
      window.__overlayBench.push({ visible, painted: Date.now() })));
  });
}
return true;
"""


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=False)


class Keyboard:
    """Synthetic key presses through XTEST on this process's own connection."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.dpy = self.x11.XOpenDisplay(None)
        if not self.dpy:
            raise RuntimeError("cannot open the X display")

    def chord(self, *names):
        """Presses the keys in order and releases them in reverse; returns the
        wall-clock time in ms at which the server had the presses."""
        codes = [self.x11.XKeysymToKeycode(self.dpy, self.x11.XStringToKeysym(n.encode())) for n in names]
        for c in codes:
            self.xtst.XTestFakeKeyEvent(self.dpy, c, 1, 0)
        self.x11.XSync(self.dpy, 0)
        at = time.time() * 1000
        for c in reversed(codes):
            self.xtst.XTestFakeKeyEvent(self.dpy, c, 0, 0)
        self.x11.XSync(self.dpy, 0)
        return at


def main():
    data_home = os.environ.get("XDG_DATA_HOME") or os.path.join(HOME, ".local", "share")
    data_dir = os.path.join(data_home, IDENTIFIER)
    os.makedirs(data_dir, mode=0o700, exist_ok=True)
    # A key is set, so the popup stays hidden and only the overlay shows.
    with open(os.path.join(data_dir, "zelu_settings.json"), "w") as f:
        json.dump({"claude_key": "bench-key", "active_provider": "claude"}, f)

    wd = WebDriver()
    try:
        wd.start(ZELU, ["--automation"])
        handles = wait_for(lambda: len(wd.handles()) == 3 and wd.handles(), 60)
        if not handles:
            print("overlay bench: the three windows did not come up", file=sys.stderr)
            return 1
        overlay = None
        for h in handles:
            wd.switch(h)
            label = wait_for(lambda: wd.run(
                "return document.readyState === 'complete' && window.__ZELU__ ? window.__ZELU__.label : null"), 60)
            if label == "overlay":
                overlay = h
        if overlay is None:
            print("overlay bench: no overlay window", file=sys.stderr)
            return 1
        wd.switch(overlay)
        # Every page has mounted its views and listens for its events.
        time.sleep(2)
        wd.run(PROBE)

        def visible():
            return wd.run("return document.visibilityState") == "visible"

        keyboard = Keyboard()
        painted, to_visible, misses = [], [], 0
        xdotool("mousemove", "700", "400")
        for i in range(RUNS + 1):
            seen = len(wd.run("return window.__overlayBench") or [])
            pressed = keyboard.chord("Control_L", "Shift_L", "space")
            got = wait_for(lambda: len(wd.run("return window.__overlayBench") or []) > seen, 20, 0.05)
            if not got:
                misses += 1
            else:
                sample = wd.run("return window.__overlayBench")[seen]
                # The first showing pays for the first layout of the page; it is left out.
                if i > 0:
                    painted.append(sample["painted"] - pressed)
                    to_visible.append(sample["visible"] - pressed)
            time.sleep(0.3)
            xdotool("key", "Escape")
            if not wait_for(lambda: not visible(), 10, 0.05):
                # Escape did not reach the overlay: cancel from the page instead.
                wd.run("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })); return true;")
                wait_for(lambda: not visible(), 10, 0.05)
            time.sleep(0.4)

        if not painted:
            print("overlay bench: the overlay never showed", file=sys.stderr)
            return 1
        med = statistics.median
        print(f"overlay bench ({len(painted)} runs, medians; goal < 100 ms)")
        print(f"  capture shortcut -> overlay painted: {med(painted):.0f} ms"
              f" (range {min(painted):.0f} .. {max(painted):.0f} ms)")
        print(f"  capture shortcut -> overlay page visible: {med(to_visible):.0f} ms")
        if misses:
            print(f"  showings not seen: {misses}")
        return 0
    finally:
        wd.close()


if __name__ == "__main__":
    sys.exit(main())
