#!/usr/bin/python3
"""End to end: the real zelu, started through WebKitWebDriver, in a fresh HOME.

Checks, in one run of the program:
  - the first start writes the database, the settings with their defaults and
    the start-at-login entry (with --expect-store);
  - all three windows exist with their pages and none is visible;
  - a command invoked from each page answers, an unknown one is refused;
  - an event emitted by one page reaches all three pages, the sender's too;
  - a built-in operation outside a window's grants is refused;
  - a second launch exits 0 and the first shows its popup at "idle";
  - foreign content cannot reach the bridge: navigations and frames to another
    origin are refused before any request leaves.
"""
import http.server
import json
import os
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# The scripts of the other suites import these from here as well.
from e2e import (  # noqa: E402,F401
    LABEL_SCRIPT, POST, RECORD_EVENTS, START_WAIT, WINDOW_LABELS, DragPeer, WebDriver, check, delayed_steps_done, free_port,
    helper_threads, label_list, mapped_window, page_label, program_pid, run, stage, three_windows, wait_for,
    window_labels)

ZELU = sys.argv[1]
EXPECT_STORE = "--expect-store" in sys.argv[2:]
EXPECT_SHORTCUTS = "--expect-shortcuts" in sys.argv[2:]
DRAG_SOURCE = sys.argv[sys.argv.index("--drag-source") + 1] if "--drag-source" in sys.argv else None
IDENTIFIER = "com.zelu.ai"
HOME = os.environ["HOME"]

OPENED = os.path.join(HOME, "opened-url")


def install_url_handler():
    """The desktop's default https handler, for this HOME: it records the URL."""
    apps = os.path.join(os.environ.get("XDG_DATA_HOME") or os.path.join(HOME, ".local", "share"),
                        "applications")
    os.makedirs(apps, exist_ok=True)
    recorder = os.path.join(HOME, "record-url")
    with open(recorder, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" > '{OPENED}.tmp' && mv '{OPENED}.tmp' '{OPENED}'\n")
    os.chmod(recorder, 0o755)
    with open(os.path.join(apps, "e2e-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=e2e browser\n"
                f"Exec={recorder} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n")
    config_home = os.environ.get("XDG_CONFIG_HOME") or os.path.join(HOME, ".config")
    os.makedirs(config_home, exist_ok=True)
    with open(os.path.join(config_home, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/https=e2e-browser.desktop\n"
                "x-scheme-handler/http=e2e-browser.desktop\n")


class Recorder(http.server.BaseHTTPRequestHandler):
    hits = []

    def do_GET(self):
        Recorder.hits.append(self.path)
        body = b"<html><body>foreign</body></html>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *a):
        pass


def main():
    data_home = os.environ.get("XDG_DATA_HOME") or os.path.join(HOME, ".local", "share")
    config_home = os.environ.get("XDG_CONFIG_HOME") or os.path.join(HOME, ".config")
    data_dir = os.path.join(data_home, IDENTIFIER)
    autostart = os.path.join(config_home, "autostart", IDENTIFIER + ".desktop")

    install_url_handler()
    # A provider key in clear text, as a user may have left one: the popup
    # then needs no onboarding and stays hidden like the other windows. The
    # rest of the file is missing, so the first-run keys are still written.
    os.makedirs(data_dir, mode=0o700, exist_ok=True)
    with open(os.path.join(data_dir, "zelu_settings.json"), "w") as f:
        json.dump({"claude_key": "e2e-key"}, f)
    wd = WebDriver()
    try:
        wd.start(ZELU, ["--automation"])
        # Which handle holds which window, once each page has loaded.
        labels = window_labels(wd)
        check(label_list(labels) == WINDOW_LABELS, f"window labels {label_list(labels)}")
        if label_list(labels) != WINDOW_LABELS:
            return

        for label, h in labels.items():
            wd.switch(h)
            state = wd.run("return [location.href, document.visibilityState]")
            route = {"main": "zelu://app/", "overlay": "zelu://app/#overlay",
                     "notebook": "zelu://app/#notebook"}[label]
            check(state == [route, "hidden"], f"{label}: page {state} loaded and hidden")
            if label == "overlay":
                mounted = wait_for(lambda: wd.run(
                    "const r = document.getElementById('root'); return !!r && r.childElementCount > 0"), 10)
                check(mounted, f"{label}: the interface mounted its view")
            else:
                # The popup (a key is set) and the notebook mount their views
                # only once first shown.
                empty = wd.run("const r = document.getElementById('root'); return !!r && r.childElementCount === 0")
                check(empty, f"{label}: hidden, the interface waits to be shown to mount its view")
        visible = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Zelu"],
                                 capture_output=True, text=True).stdout.split()
        check(visible == [], f"no window is mapped ({visible})")

        if EXPECT_STORE:
            check(os.path.isfile(os.path.join(data_dir, "zelu_notebook.sqlite")), "database file written")
            mode = os.stat(data_dir).st_mode & 0o777 if os.path.isdir(data_dir) else None
            check(mode == 0o700, f"data folder private to the user ({oct(mode) if mode else mode})")
            settings_path = os.path.join(data_dir, "zelu_settings.json")
            settings = {}
            if os.path.isfile(settings_path):
                with open(settings_path) as f:
                    settings = json.load(f)
            check(settings.get("autostart_configured") is True, "settings: autostart_configured true")
            if EXPECT_SHORTCUTS:
                check(settings.get("shortcut_capture") == "ctrl+shift+space", "settings: capture shortcut default")
                check(settings.get("shortcut_quick_ask") == "ctrl+shift+a", "settings: quick-ask shortcut default")
            entry = open(autostart).read() if os.path.isfile(autostart) else ""
            check("[Desktop Entry]" in entry and '"--silent"' in entry
                  and os.path.realpath(ZELU) in entry, "start-at-login entry with --silent")

        # A command from each page answers; an unknown name is refused.
        for label, h in labels.items():
            wd.switch(h)
            answer = wd.run_async(POST, {"kind": "invoke", "cmd": "is_silent_launch", "args": {}})
            check(answer == ["ok", False], f"{label}: is_silent_launch answers {answer}")
            answer = wd.run_async(POST, {"kind": "invoke", "cmd": "no_such_command", "args": {}})
            check(answer[0] == "err" and "no_such_command" in answer[1],
                  f"{label}: unknown command refused {answer}")
            answer = wd.run_async(POST, {"kind": "invoke", "cmd": "resize_main_window",
                                         "args": {"height": 300.5, "width": None}})
            check(answer[0] == "err" and "height" in answer[1], f"{label}: bad argument refused {answer}")

        # Events: every page records, the overlay emits, all three receive.
        for label, h in labels.items():
            wd.switch(h)
            check(wd.run(RECORD_EVENTS) == label, f"{label}: listening")
        wd.switch(labels["overlay"])
        answer = wd.run_async(POST, {"kind": "op", "op": "event.emit",
                                     "args": {"event": "e2e-ping", "payload": {"n": 1, "s": "\u2028\"x"}}})
        check(answer == ["ok", None], f"overlay: event.emit answered {answer}")
        for label, h in labels.items():
            wd.switch(h)
            got = wait_for(lambda: wd.run("return window.__e2eEvents.filter(e => e[0] === 'e2e-ping')"), 5)
            check(got == [["e2e-ping", {"n": 1, "s": "\u2028\"x"}]], f"{label}: received the event {got}")

        # The window-local events belong to the shell: a page cannot forge a
        # close request or a file drop for the other windows.
        wd.switch(labels["overlay"])
        answer = wd.run_async(POST, {"kind": "op", "op": "event.emit",
                                     "args": {"event": "zelu://close-requested", "payload": None}})
        check(answer[0] == "err" and "zelu://close-requested" in answer[1],
              f"overlay: emitting the shell's close request refused {answer}")
        answer = wd.run_async(POST, {"kind": "op", "op": "event.listen",
                                     "args": {"event": "zelu://close-requested"}})
        check(answer == ["ok", None], f"overlay: listening to its close request allowed {answer}")
        # Delivered in order: the marker arrives after anything the refused
        # emit could have sent.
        answer = wd.run_async(POST, {"kind": "op", "op": "event.emit",
                                     "args": {"event": "e2e-after-forgery", "payload": None}})
        check(answer == ["ok", None], f"overlay: marker emitted {answer}")
        for label, h in labels.items():
            wd.switch(h)
            wait_for(lambda: wd.run("return window.__e2eEvents.some(e => e[0] === 'e2e-after-forgery')"), 10)
            forged = wd.run("return window.__e2eEvents.filter(e => e[0].startsWith('zelu://'))")
            check(forged == [], f"{label}: no forged shell event arrived {forged}")

        # The overlay has no opener grant; main's opener hands URLs of its
        # scope to the desktop's handler and refuses the others.
        wd.switch(labels["overlay"])
        answer = wd.run_async(POST, {"kind": "op", "op": "opener.open-url", "args": {"url": "https://x.test/"}})
        check(answer[0] == "err" and "opener.open-url" in answer[1], f"overlay: open-url refused {answer}")
        wd.switch(labels["main"])
        answer = wd.run_async(POST, {"kind": "op", "op": "opener.open-url",
                                     "args": {"url": "https://example.test/a?b=1"}})
        check(answer == ["ok", None], f"main: https URL opened {answer}")
        opened = wait_for(lambda: os.path.isfile(OPENED) and open(OPENED).read().strip(), 10)
        check(opened == "https://example.test/a?b=1", f"the desktop's https handler got the URL ({opened})")
        answer = wd.run_async(POST, {"kind": "op", "op": "opener.open-url", "args": {"url": "file:///etc/passwd"}})
        check(answer[0] == "err" and "file:///etc/passwd" in answer[1], f"main: file URL refused {answer}")
        answer = wd.run_async(POST, {"kind": "op", "op": "window.destroy", "args": {}})
        check(answer[0] == "err", f"main: window.destroy refused {answer}")

        # A second launch hands over and ends; the popup comes up at "idle".
        for label, h in labels.items():
            wd.switch(h)
            wd.run("window.__e2eEvents = []")
        second = subprocess.run([ZELU, "--silent"], capture_output=True, timeout=30)
        check(second.returncode == 0, f"second launch exits 0 (got {second.returncode})")
        wd.switch(labels["main"])
        shown = wait_for(lambda: wd.run("return document.visibilityState") == "visible", 10)
        check(shown, "popup shown after the second launch")
        events = wd.run("return window.__e2eEvents")
        check(["navigate", "idle"] in events, f"popup got navigate idle {events}")
        visible = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Zelu$"],
                                 capture_output=True, text=True).stdout.split()
        check(len(visible) == 1, f"one window mapped: the popup ({visible})")
        if visible:
            props = subprocess.run(["xprop", "-id", visible[0]], capture_output=True, text=True).stdout
            check("_NET_WM_ICON(CARDINAL)" in props and "Icon (32 x 32)" in props, "the popup carries the 32 x 32 icon")
            state = next((l for l in props.splitlines() if l.startswith("_NET_WM_STATE(ATOM)")), "")
            check("_NET_WM_STATE_ABOVE" in state and "_NET_WM_STATE_SKIP_TASKBAR" in state,
                  f"the popup is kept above and out of the taskbar ({state})")
        answer = wd.run_async(POST, {"kind": "invoke", "cmd": "hide_main_window", "args": {}})
        check(answer == ["ok", None], f"hide_main_window answers {answer}")
        hidden = wait_for(lambda: wd.run("return document.visibilityState") == "hidden", 10)
        check(hidden, "popup hidden again")

        # Window commands on the real windows. The overlay was placed over the
        # primary monitor at set-up; show_overlay_cmd puts it over the monitor
        # under the cursor and announces itself there.
        for label, h in labels.items():
            wd.switch(h)
            wd.run("window.__e2eEvents = []")
        subprocess.run(["xdotool", "mousemove", "200", "300"], check=False)
        wd.switch(labels["main"])
        zelu = program_pid(ZELU)
        check(zelu is not None, "the program's process is found")
        helpers = helper_threads(zelu) if zelu else set()
        answer = wd.run_async(POST, {"kind": "invoke", "cmd": "show_overlay_cmd", "args": {}})
        check(answer == ["ok", None], f"show_overlay_cmd answers {answer}")
        wd.switch(labels["overlay"])
        shown = wait_for(lambda: wd.run("return document.visibilityState") == "visible", 10)
        check(shown, "overlay shown")
        got = wait_for(lambda: wd.run("return window.__e2eEvents.filter(e => e[0] === 'show-overlay')"), 5)
        check(got == [["show-overlay", None]], f"overlay got show-overlay {got}")
        rect = wait_for(lambda: (lambda r: (r.get("x"), r.get("y"), r.get("width"), r.get("height"))
                                 == (0, 0, 1920, 1080) and r)(wd.req("GET", wd.s("/window/rect"))["value"]), 5)
        check(bool(rect), f"overlay covers the monitor {wd.req('GET', wd.s('/window/rect'))['value']}")
        answer = wd.run_async(POST, {"kind": "invoke", "cmd": "cancel_overlay_cmd", "args": {}})
        check(answer == ["ok", None], f"cancel_overlay_cmd answers {answer}")
        check(wait_for(lambda: wd.run("return document.visibilityState") == "hidden", 10), "overlay hidden again")
        # The overlay's delayed refocus has been posted once its helper
        # thread ended, and has run once a call made after that answers.
        check(zelu is not None and delayed_steps_done(zelu, helpers), "the overlay's delayed steps have been posted")
        answer = wd.run_async(POST, {"kind": "invoke", "cmd": "is_silent_launch", "args": {}})
        check(answer == ["ok", False], f"a call after them answers {answer}")
        check(wd.run("return document.visibilityState") == "hidden", "a late refocus does not show the overlay")
        wd.switch(labels["main"])
        check(wd.run("return document.visibilityState") == "hidden", "popup stays hidden: it was hidden before")

        wd.switch(labels["main"])
        answer = wd.run_async(POST, {"kind": "invoke", "cmd": "show_main_window_cmd", "args": {"route": ""}})
        check(answer == ["ok", None], f"show_main_window_cmd answers {answer}")
        answer = wd.run_async(POST, {"kind": "invoke", "cmd": "resize_main_window",
                                     "args": {"height": 300, "width": None}})
        check(answer == ["ok", None], f"resize_main_window answers {answer}")
        size = wait_for(lambda: (lambda r: (r.get("width"), r.get("height")) == (560, 300) and r)(
            wd.req("GET", wd.s("/window/rect"))["value"]), 5)
        check(bool(size), f"popup sized 560 x 300 ({wd.req('GET', wd.s('/window/rect'))['value']})")
        answer = wd.run_async(POST, {"kind": "invoke", "cmd": "resize_main_window",
                                     "args": {"height": 1100, "width": 600}})
        moved = wait_for(lambda: (lambda r: (r.get("y"), r.get("width"), r.get("height")) == (10, 600, 1100) and r)(
            wd.req("GET", wd.s("/window/rect"))["value"]), 5)
        check(bool(moved), f"a tall popup moves up to 10 below the top ({wd.req('GET', wd.s('/window/rect'))['value']})")
        wd.run_async(POST, {"kind": "invoke", "cmd": "hide_main_window", "args": {}})

        answer = wd.run_async(POST, {"kind": "invoke", "cmd": "show_notebook_cmd", "args": {"route": "preferences"}})
        check(answer == ["ok", None], f"show_notebook_cmd answers {answer}")
        wd.switch(labels["notebook"])
        check(wait_for(lambda: wd.run("return document.visibilityState") == "visible", 10), "notebook shown")
        got = wait_for(lambda: wd.run("return window.__e2eEvents.filter(e => e[0] === 'navigate')"), 5)
        check(got == [["navigate", "preferences"]], f"notebook got navigate preferences {got}")

        # Files dragged from another application onto the (now visible)
        # notebook reach its page as the shell's drag-and-drop events.
        if DRAG_SOURCE:
            dropped = os.path.join(HOME, "dropped image.png")
            open(dropped, "wb").close()
            source = DragPeer(DRAG_SOURCE, [dropped])
            try:
                check(bool(mapped_window("e2e drag peer")) and source.wait_line("ready"),
                      "the other application's window is up")
                wd.switch(labels["notebook"])
                wd.run("window.__e2eEvents = []")

                def drag_seen():
                    events = wd.run("return window.__e2eEvents") or []
                    return any(e[0] == "zelu://drag-drop" for e in events)
                subprocess.run(["xdotool", "mousemove", "100", "100", "mousedown", "1"], check=False)
                check(source.wait_line("pressed"), "the other application took the press")
                # Out of the drag threshold, a step at a time until its drag began.
                step = [0]

                def begun():
                    if source.count("drag-begin"):
                        return True
                    step[0] += 1
                    subprocess.run(["xdotool", "mousemove", str(100 + 10 * step[0]), str(100 + 10 * step[0])],
                                   check=False)
                    return source.wait_line("drag-begin", 0.2)
                check(bool(wait_for(begun, 30, 0)), "the other application's drag began")
                for x, y in (("300", "300"), ("800", "500")):
                    subprocess.run(["xdotool", "mousemove", x, y], check=False)
                # The drag is over the notebook once its page hears of it; a
                # busy machine takes its time over the hand-shake.
                nudge = [0]

                def drag_over():
                    if drag_seen():
                        return True
                    nudge[0] ^= 1
                    subprocess.run(["xdotool", "mousemove", str(800 + 6 * nudge[0]), "500"], check=False)
                    return False
                check(bool(wait_for(drag_over, 30, 0.5)), "the drag reaches the notebook")
                subprocess.run(["xdotool", "mousemove", "810", "505", "mouseup", "1"], check=False)
                got = wait_for(lambda: (lambda ev: any(e[0] == "zelu://drag-drop" and e[1]["type"] == "drop"
                                                       for e in ev) and ev)(wd.run("return window.__e2eEvents")), 20)
                kinds = [e[1]["type"] for e in (got or []) if e[0] == "zelu://drag-drop"]
                drop = [e[1] for e in (got or []) if e[0] == "zelu://drag-drop" and e[1]["type"] == "drop"]
                check(bool(kinds) and kinds[0] == "enter" and kinds[-1] == "drop", f"drag events {kinds}")
                check(bool(drop) and drop[0]["paths"] == [dropped], f"drop carries the path {drop}")
                others = [w for w, h in labels.items() if w != "notebook"]
                for label in others:
                    wd.switch(labels[label])
                    stray = wd.run("return window.__e2eEvents.filter(e => e[0] === 'zelu://drag-drop')")
                    check(stray == [], f"{label}: no drag events for another window's drop {stray}")
            finally:
                source.stop()

            # And out again: the page drags a file to another application.
            target = DragPeer(DRAG_SOURCE, target=True)
            try:
                check(bool(mapped_window("e2e drag peer")) and target.wait_line("ready"),
                      "the other application's window is up")
                wd.switch(labels["notebook"])
                wd.run("window.__e2ePressed = false;"
                       "window.addEventListener('mousedown', () => { window.__e2ePressed = true; }, "
                       "{capture: true, once: true});")
                subprocess.run(["xdotool", "mousemove", "900", "500", "mousedown", "1"], check=False)
                check(bool(wait_for(lambda: wd.run("return window.__e2ePressed"), 20, 0.05)),
                      "the notebook's page took the press")
                answer = wd.run_async(POST, {"kind": "op", "op": "drag.start-drag",
                                             "args": {"paths": [dropped], "icon": ""}})
                check(answer == ["ok", None], f"drag.start-drag answers {answer}")
                for x, y in (("880", "490"), ("500", "400"), ("120", "120")):
                    subprocess.run(["xdotool", "mousemove", x, y], check=False)
                # Over the other application once it hears of the drag.
                nudge = [0]

                def over_target():
                    if target.count("drag-motion"):
                        return True
                    nudge[0] ^= 1
                    subprocess.run(["xdotool", "mousemove", str(100 + 6 * nudge[0]), "100"], check=False)
                    return target.wait_line("drag-motion", 0.5)
                check(bool(wait_for(over_target, 30, 0)), "the drag reaches the other application")
                subprocess.run(["xdotool", "mouseup", "1"], check=False)
                target.wait_line(f"dropped {dropped}", 20)
            finally:
                target.stop()
            got = target.lines()
            check(f"dropped {dropped}" in got, f"the other application got the file ({got!r})")

        # A real click on a link that opens a new window goes to the desktop's
        # handler; the page stays where it is.
        def click_new_window_link(url):
            """A real click on a link to `url` that opens a new window: the URL
            the desktop's handler got, once it got one."""
            wd.switch(labels["notebook"])
            if os.path.exists(OPENED):
                os.unlink(OPENED)
            wd.run("""document.getElementById('e2e-link')?.remove();
                      const a = document.createElement('a');
                      a.id = 'e2e-link'; a.href = arguments[0]; a.target = '_blank'; a.textContent = 'link';
                      a.style = 'position:fixed;left:0;top:0;width:400px;height:400px;display:block;z-index:99999';
                      document.body.appendChild(a);""", url)
            geometry = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Zelu Notes$",
                                       "getwindowgeometry", "--shell"], capture_output=True, text=True).stdout
            pos = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
            if "X" in pos:
                subprocess.run(["xdotool", "mousemove", str(int(pos["X"]) + 100), str(int(pos["Y"]) + 100),
                                "click", "1"], check=False)
            return wait_for(lambda: os.path.isfile(OPENED) and open(OPENED).read().strip(), 10)

        opened = click_new_window_link("https://example.test/clicked")
        check(opened == "https://example.test/clicked", f"clicked new-window link opened by the desktop ({opened})")
        check(wd.run("return location.href") == "zelu://app/#notebook", "the page did not navigate")
        check(len(wd.handles() or []) == 3, "the link opened no window of ours")

        # Foreign content: nothing of another origin gets into a view.
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        foreign = f"http://127.0.0.1:{server.server_address[1]}"
        # The view asks the navigation policy in order: once a link clicked
        # after them has reached the desktop, the attempts before it were
        # decided.
        wd.switch(labels["notebook"])
        wd.navigate(foreign + "/navigate")
        opened = click_new_window_link("https://example.test/after-navigate")
        check(opened == "https://example.test/after-navigate", f"a link clicked after it was decided ({opened})")
        check(wd.run("return location.href") == "zelu://app/#notebook", "navigation to a foreign page refused")
        wd.run("location.href = arguments[0]", foreign + "/script-navigate")
        wd.run("const f = document.createElement('iframe'); f.src = arguments[0]; document.body.appendChild(f)",
               foreign + "/frame")
        wd.run("window.open(arguments[0])", foreign + "/popup")
        opened = click_new_window_link("https://example.test/after-scripts")
        check(opened == "https://example.test/after-scripts", f"a link clicked after them was decided ({opened})")
        check(wd.run("return location.href") == "zelu://app/#notebook", "page still ours after script navigation")
        check(Recorder.hits == [], f"no request reached the foreign server {Recorder.hits}")
        check(len(wd.handles() or []) == 3, "no new window opened")
        answer = wd.run_async(POST, {"kind": "invoke", "cmd": "is_silent_launch", "args": {}})
        check(answer == ["ok", False], f"own page still reaches the bridge {answer}")
        server.shutdown()
    finally:
        wd.close()


if __name__ == "__main__":
    run(main)
