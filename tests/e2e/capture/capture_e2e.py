#!/usr/bin/python3
"""End to end: the global shortcuts of the real zelu, pressed with xdotool.

  - the capture shortcut, held down for a second, places the overlay over the
    monitor and "show-overlay" reaches the overlay's page once;
  - capture_region from the overlay page answers a PNG of the asked size,
    cut at the monitor's edge, and the error texts;
  - the quick-ask shortcut over text selected in another X client delivers
    that text in "selected-text" and shows the popup at "quick-ask"; pressed
    again while the popup shows, it hides it;
  - Control+N starts a new chat while the popup is visible and reaches the
    other program while the popup is hidden;
  - a refused update_global_shortcuts leaves the old shortcuts working;
  - a right press on the overlay opens no menu of the web view (where the
    page lets it through, the same press does open one).
"""
import base64
import ctypes
import ctypes.util
import os
import re
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
from e2e import (  # noqa: E402
    POST, RECORD_EVENTS, WINDOW_LABELS, WebDriver, check, delayed_steps_done, helper_threads, label_list,
    program_pid, run, wait_for, window_labels)  # noqa: E402

ZELU = sys.argv[1]
PEER = sys.argv[2]



def xdotool(*args):
    subprocess.run(["xdotool", *args], check=False)


class Peer:
    """Another X client with the keyboard focus (tests/cpp/capture/selection_peer).
    Its output lines are collected on a thread of their own."""

    def __init__(self, mode, text):
        self.proc = subprocess.Popen([PEER, mode, text], stdout=subprocess.PIPE, text=True)
        self.lines = []
        self.lock = threading.Lock()
        self.ready = self.proc.stdout.readline().strip() == "ready"
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.lines.append(line.strip())

    def seen(self):
        with self.lock:
            return [l for l in self.lines if l]

    def wait_line(self, line, timeout=15):
        return wait_for(lambda: line in self.seen(), timeout)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.reader.join(timeout=10)
        return self.seen()


class _XErrorEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p), ("resourceid", ctypes.c_ulong),
                ("serial", ctypes.c_ulong), ("error_code", ctypes.c_ubyte), ("request_code", ctypes.c_ubyte),
                ("minor_code", ctypes.c_ubyte)]


_X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(_XErrorEvent))


def key_grabbed(keysym, modifiers):
    """Whether another client holds a passive grab of the key with these
    modifiers on the root window: grabbing it here is then refused."""
    x = ctypes.CDLL(ctypes.util.find_library("X11"))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int,
                           ctypes.c_int, ctypes.c_int]
    x.XUngrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    errors = []
    handler = _X_ERROR_HANDLER(lambda _d, e: errors.append(e.contents.error_code) or 0)
    display = x.XOpenDisplay(None)
    if not display:
        return None
    previous = x.XSetErrorHandler(handler)
    try:
        root = x.XDefaultRootWindow(display)
        code = x.XKeysymToKeycode(display, keysym)
        x.XGrabKey(display, code, modifiers, root, 0, 1, 1)  # GrabModeAsync
        x.XSync(display, 0)
        held_elsewhere = bool(errors)
        if not held_elsewhere:
            x.XUngrabKey(display, code, modifiers, root)
            x.XSync(display, 0)
        return held_elsewhere
    finally:
        x.XSetErrorHandler(previous)
        x.XCloseDisplay(display)


XK_n, CONTROL_MASK = 0x006E, 1 << 2


def popup_windows():
    """The mapped override-redirect windows on the screen: menus, tooltips."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    found = set()
    for wid in re.findall(r"^\s+(0x[0-9a-f]+)", tree, re.M):
        info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
        if "Map State: IsViewable" in info and "Override Redirect State: yes" in info:
            found.add(wid)
    return found


# Notes each contextmenu event that reaches the page, and whether the page
# kept the web view's own menu from opening.
RECORD_MENUS = """
window.__e2eMenus = [];
if (!window.__e2eMenuHook) {
  window.__e2eMenuHook = true;
  window.addEventListener("contextmenu", (e) => window.__e2eMenus.push(e.defaultPrevented));
}
"""
# The control: the page's handlers never see the event, so the menu opens.
LET_MENUS_THROUGH = """
window.__e2eLetThrough = (e) => e.stopImmediatePropagation();
window.addEventListener("contextmenu", window.__e2eLetThrough, true);
"""


def png_size(b64):
    data = base64.b64decode(b64, validate=True)
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    w, h, depth, colour = struct.unpack(">IIBB", data[16:26])
    return (w, h, depth, colour)


def main():
    wd = WebDriver()
    try:
        wd.start(ZELU, ["--automation"])
        labels = window_labels(wd)
        if label_list(labels) != WINDOW_LABELS:
            check(False, f"window labels {label_list(labels)}")
            return

        # Each page installs its own event sink once, when its views first
        # listen; the recorder has to come after that to stay in place. Probe
        # until an event emitted by one page reaches the recorder of every page.
        def recording():
            for h in labels.values():
                wd.switch(h)
                wd.run(RECORD_EVENTS)
            wd.switch(labels["notebook"])
            wd.run_async(POST, {"kind": "op", "op": "event.emit", "args": {"event": "e2e-probe", "payload": 1}})
            for h in labels.values():
                wd.switch(h)
                got = wait_for(lambda: wd.run(
                    "return window.__e2eEvents.filter(e => e[0] === 'e2e-probe').length"), 3)
                if got != 1:
                    return False
            return True

        check(wait_for(recording, 60, 0.5), "recording the events of every page")

        def events(label, name):
            wd.switch(labels[label])
            return [e[1] for e in (wd.run("return window.__e2eEvents") or []) if e[0] == name]

        def invoke(label, cmd, args):
            wd.switch(labels[label])
            return wd.run_async(POST, {"kind": "invoke", "cmd": cmd, "args": args})

        def visible(label):
            wd.switch(labels[label])
            return wd.run("return document.visibilityState") == "visible"

        # Capture: held down, the overlay opens once. A key pressed again
        # while down is what the X server sends for a held key (repeated
        # presses, one release).
        xdotool("mousemove", "700", "400")
        zelu = program_pid(ZELU)
        helpers = helper_threads(zelu) if zelu else set()
        xdotool("keydown", "ctrl+shift+space")
        check(wait_for(lambda: visible("overlay"), 20), "capture shortcut shows the overlay")
        for _ in range(12):
            xdotool("keydown", "space")
        xdotool("keyup", "ctrl+shift+space")
        wait_for(lambda: events("overlay", "show-overlay"), 20)
        # A second, wrong opening would have been posted by now: its helper
        # threads have ended, and a call made after them answers after it.
        check(zelu is not None and delayed_steps_done(zelu, helpers), "the capture's delayed steps have been posted")
        check(invoke("overlay", "is_silent_launch", {}) == ["ok", False], "a call after them answers")
        check(events("overlay", "show-overlay") == [None],
              f"show-overlay reached the overlay once {events('overlay', 'show-overlay')}")
        wd.switch(labels["overlay"])
        rect = wd.req("GET", wd.s("/window/rect"))["value"]
        check((rect.get("x"), rect.get("y"), rect.get("width"), rect.get("height")) == (0, 0, 1920, 1080),
              f"overlay covers the monitor {rect}")

        # A right press on the overlay: no menu. The control first: with the
        # page's handlers out of the way the same press opens one, which also
        # gives the time a menu takes to show on this machine.
        wd.switch(labels["overlay"])
        wd.run(RECORD_MENUS + LET_MENUS_THROUGH)
        before = popup_windows()
        started = time.time()
        xdotool("mousemove", "900", "500")
        xdotool("click", "3")
        menu = wait_for(lambda: popup_windows() - before, 20)
        menu_time = time.time() - started
        check(bool(menu), "control: a right press the page lets through opens the web view's menu")
        xdotool("key", "Escape")
        check(wait_for(lambda: not (popup_windows() - before), 20), "control: Escape closes that menu")
        wd.switch(labels["overlay"])
        wd.run("window.removeEventListener('contextmenu', window.__e2eLetThrough, true);"
               "window.__e2eMenus = [];")
        if not visible("overlay"):
            invoke("main", "show_overlay_cmd", {})
            check(wait_for(lambda: visible("overlay"), 20), "overlay shown again after the control")
            wd.switch(labels["overlay"])
        xdotool("mousemove", "600", "400")
        xdotool("mousedown", "3")
        wd.switch(labels["overlay"])
        seen = wait_for(lambda: wd.run("return window.__e2eMenus"), 20)
        check(seen == [True], f"the overlay page kept the menu from opening {seen}")
        # Had a menu been coming, it would have shown by now.
        shown = wait_for(lambda: popup_windows() - before, max(3 * menu_time, 2.0))
        check(not shown, f"no menu over the overlay after a right press {sorted(shown or [])}")
        xdotool("mouseup", "3")  # a click: the overlay cancels
        if shown:
            xdotool("key", "Escape")
            wait_for(lambda: not (popup_windows() - before), 20)
            invoke("overlay", "cancel_overlay_cmd", {})
        # The cancel ends a moment later in cancel_overlay_cmd, which shows
        # again the popup that the overlay hid (here the onboarding view): the
        # steps below must not start before it, or it brings the popup back
        # after them.
        check(wait_for(lambda: not visible("overlay"), 20), "the right click cancels the overlay")

        # The overlay page's capture: hide first, then grab.
        check(invoke("overlay", "hide_overlay_cmd", {}) == ["ok", None], "hide_overlay_cmd")
        answer = invoke("overlay", "capture_region", {"x": 100, "y": 200, "width": 320, "height": 240})
        size = answer[0] == "ok" and png_size(answer[1])
        check(size == (320, 240, 8, 6), f"capture_region: RGBA PNG of 320x240 ({size or answer[:1]})")
        check(answer[0] == "ok" and not answer[1].startswith("data:"), "no data: prefix")
        answer = invoke("overlay", "capture_region", {"x": 1800, "y": 1000, "width": 400, "height": 400})
        size = answer[0] == "ok" and png_size(answer[1])
        check(size == (120, 80, 8, 6), f"capture_region cut at the monitor's edge ({size or answer})")
        answer = invoke("overlay", "capture_region", {"x": 5, "y": 5, "width": 0, "height": 10})
        check(answer == ["err", "Capture failed: Area size is invalid"], f"empty area {answer}")
        answer = invoke("overlay", "capture_region", {"x": -5, "y": 5, "width": 10, "height": 10})
        check(answer == ["err", "No matching screen found"], f"corner off every screen {answer}")

        # Quick ask over a selection made in another program.
        peer = Peer("--primary", "Avogadro: 6.022e23 per mole")
        check(peer.ready, "selection peer ready")
        for label in labels:
            wd.switch(labels[label])
            wd.run("window.__e2eEvents = []")
        xdotool("key", "ctrl+shift+a")
        check(wait_for(lambda: visible("main"), 20), "quick ask shows the popup")
        shown_at = time.monotonic()  # the press was taken before this
        check(wait_for(lambda: events("main", "selected-text") == ["Avogadro: 6.022e23 per mole"], 10),
              f"selected-text {events('main', 'selected-text')}")
        check(wait_for(lambda: "quick-ask" in events("main", "navigate"), 10),
              f"navigate quick-ask {events('main', 'navigate')}")

        # Control+N while the popup shows: a new chat, and the other program
        # gets nothing. The program takes the key once the popup shows.
        check(bool(wait_for(lambda: key_grabbed(XK_n, CONTROL_MASK), 20, 0.05)), "the program holds Control+N")
        xdotool("key", "ctrl+n")
        check(wait_for(lambda: events("main", "new-chat") == [None], 15),
              f"new-chat while the popup is visible {events('main', 'new-chat')}")
        lines = peer.stop()
        check(not any(l.startswith("key n ") for l in lines), f"Control+N kept from the other program {lines}")

        # Quick ask again, more than half a second after the first was taken
        # (the same clock as the program's): it hides the popup.
        wait_for(lambda: time.monotonic() - shown_at > 0.55, 5, 0.02)
        xdotool("key", "ctrl+shift+a")
        check(wait_for(lambda: not visible("main"), 20), "a second quick ask hides the popup")
        check(events("main", "selected-text") == ["Avogadro: 6.022e23 per mole"],
              "the hiding press read no selection")

        # Popup hidden: Control+N belongs to the other program again.
        peer = Peer("--copy", "unused")
        check(peer.ready, "key peer ready")
        check(bool(wait_for(lambda: key_grabbed(XK_n, CONTROL_MASK) is False, 20, 0.05)),
              "the program has let Control+N go")
        xdotool("key", "ctrl+n")
        peer.wait_line("key n 4")
        lines = peer.stop()
        check("key n 4" in lines, f"Control+N reaches the other program while the popup is hidden {lines}")
        check(events("main", "new-chat") == [None], "no new-chat while hidden")

        # A refused update keeps the shortcuts that worked.
        answer = invoke("main", "update_global_shortcuts", {"newCapture": "ctrl+shift+", "newQuick": "f9"})
        check(answer == ["err", "Invalid shortcut 'ctrl+shift+': empty key name in \"ctrl+shift+\""],
              f"update refused {answer}")
        for label in labels:
            wd.switch(labels[label])
            wd.run("window.__e2eEvents = []")
        xdotool("key", "ctrl+shift+space")
        check(wait_for(lambda: events("overlay", "show-overlay") == [None], 15),
              "the old capture shortcut still works after the refused update")
        check(invoke("overlay", "cancel_overlay_cmd", {}) == ["ok", None], "cancel_overlay_cmd")
        answer = invoke("main", "update_global_shortcuts", {"newCapture": "alt+f7", "newQuick": "alt+f8"})
        check(answer == ["ok", None], f"update accepted {answer}")
        for label in labels:
            wd.switch(labels[label])
            wd.run("window.__e2eEvents = []")
        xdotool("key", "alt+F7")
        check(wait_for(lambda: events("overlay", "show-overlay") == [None], 15), "the new capture shortcut works")
        invoke("overlay", "cancel_overlay_cmd", {})
    finally:
        wd.close()


if __name__ == "__main__":
    run(main)
