#!/usr/bin/python3
"""The note editor with the large note in the real zelu (WebKitGTK) under
Xvfb, driven through WebKitWebDriver: the same note and the same page-side
timing (probe.js) as the Chromium run.

The note is stored through the bridge; each run selects a small note, then
the large one, and times it to interactive and to every widget drawn. Then
keys typed with xdotool into the editor are timed from their keydown to the
end of the frame that shows them; every 25 keys the editor is left, which
saves the whole note. Last, clicks put the caret into one paragraph after
another, each timed from its press to the end of the frame that shows it,
and the editor is left and focused again, timed from the focus to the end of
the frame that shows it.

  editor_webkit_bench.py ZELU [RUNS] [KEYS]
"""
import os
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "e2e", "shell"))
from e2e import POST, WebDriver, wait_for, window_labels  # noqa: E402

ZELU = sys.argv[1]
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 9
KEYS = int(sys.argv[3]) if len(sys.argv) > 3 else 150
CLICKS = 40
FOCUSES = 10
MARKER = "Paragraph 199 "


def pct(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, len(v) * p // 100)]


def main():
    note_text = subprocess.run(["node", os.path.join(here, "big_note.mjs")], capture_output=True, text=True,
                               check=True).stdout
    with open(os.path.join(here, "probe.js")) as f:
        probe = f.read()
    wd = WebDriver()
    try:
        wd.start(ZELU, ["--automation"], script_timeout_ms=400000)
        notebook = window_labels(wd).get("notebook")
        if notebook is None:
            print("editor bench (WebKitGTK): no notebook window", file=sys.stderr)
            return 1
        wd.switch(notebook)

        def invoke(cmd, args):
            answer = wd.run_async(POST, {"kind": "invoke", "cmd": cmd, "args": args})
            return answer[1] if answer and answer[0] == "ok" else None

        def new_note(title, text):
            return invoke("save_note", {"note": {
                "id": "", "type": "text", "screenshot": None, "text": text, "question": None, "subject": None,
                "source_app": None, "created_at": 0, "starred": False, "title": title, "tags": None,
                "format": None, "answer": None, "related_notes": None}})

        # The notebook mounts its view only once it is first shown.
        invoke("show_notebook_cmd", {"route": "history"})
        if not wait_for(lambda: wd.run("return !!document.querySelector('.notebook-window')"), 60):
            print("editor bench (WebKitGTK): the notebook window's view did not mount", file=sys.stderr)
            return 1
        big = new_note("Big", note_text)
        small = new_note("Small", "<p>x</p>")
        if not big or not small:
            print("editor bench (WebKitGTK): the notes were not stored", file=sys.stderr)
            return 1
        # A route is taken once the list holds its note.
        listed = wait_for(lambda: wd.run("const t = [...document.querySelectorAll('.nl-card .nl-ctitle')]"
                                         ".map(e => e.textContent); return t.includes('Big') && t.includes('Small')"), 60)
        if not listed:
            print("editor bench (WebKitGTK): the notes were not listed", file=sys.stderr)
            return 1
        invoke("show_notebook_cmd", {"route": f"select-note:{small}"})

        def small_open():
            return wd.run("const e = document.querySelector('.md-body');"
                          "return !!e && e.textContent.startsWith('x')")

        if not wait_for(small_open, 60):
            print("editor bench (WebKitGTK): the small note did not open", file=sys.stderr)
            return 1
        wd.run(probe + "\nreturn true;")
        interactive, rendered, arrived = [], [], []
        for _ in range(RUNS):
            wd.run("window.__ZELU__.dispatchEvent('navigate', JSON.stringify(arguments[0])); return true;",
                   f"select-note:{small}")
            wait_for(small_open, 60, 0.05)
            got = wd.run_async("const [id, marker, done] = arguments;"
                               "window.__editorBench.open(id, marker).then(done, (e) => done({error: String(e)}));",
                               big, MARKER)
            if not got or "error" in got:
                print(f"editor bench (WebKitGTK): an open failed ({got})", file=sys.stderr)
                return 1
            interactive.append(got["interactive"])
            rendered.append(got["rendered"])
            arrived.append(got["arrived"])
        med = statistics.median
        print(f"open to interactive (WebKitGTK, real zelu): median {med(interactive):.1f} ms (goal < 150 ms),"
              f" the note's text had come from the native side after {med(arrived):.1f} ms;"
              f" every formula and plot drawn: median {med(rendered):.1f} ms")

        # Keys from the X server into the notebook window: a real click puts
        # the focus there, the probe puts the caret at the end of the first
        # paragraph.
        geometry = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Zelu Notes$",
                                   "getwindowgeometry", "--shell"], capture_output=True, text=True).stdout
        pos = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        if "X" not in pos:
            print(f"editor bench (WebKitGTK): the notebook window is not mapped ({geometry!r})", file=sys.stderr)
            return 1
        r = wd.run("const b = document.querySelector('.md-body p').getBoundingClientRect();"
                   "return [b.left, b.top, b.width, b.height];")
        subprocess.run(["xdotool", "mousemove", str(int(pos["X"]) + int(r[0] + 20)),
                        str(int(pos["Y"]) + int(r[1] + r[3] / 2)), "click", "1"], check=False)
        wd.run("window.__editorBench.watchKeys(); return true;")
        for i in range(KEYS):
            subprocess.run(["xdotool", "key", "a"], check=False)
            if not wait_for(lambda: len(wd.run("return window.__editorBench.keys()") or []) > i, 10, 0.01):
                print(f"editor bench (WebKitGTK): key {i} never reached the editor", file=sys.stderr)
                return 1
            if i % 25 == 24:
                wd.run("const e = document.querySelector('.md-body'); e.blur(); e.focus(); return true;")
        time.sleep(0.3)
        lat = wd.run("return window.__editorBench.keys()") or []
        print(f"keystroke to painted frame (WebKitGTK, real zelu) over {len(lat)} keys: median {med(lat):.1f} ms,"
              f" p99 {pct(lat, 99):.1f} ms (goal p99 < 20 ms)")

        # Clicks from the X server that put the caret into another paragraph
        # each time.
        ready = wd.run_async("const done = arguments[arguments.length - 1];"
                             "window.__editorBench.watchClicks().then(done, () => done(false));")
        if not ready:
            print("editor bench (WebKitGTK): no two paragraphs in a row to click into", file=sys.stderr)
            return 1
        for i in range(CLICKS):
            x, y = wd.run("return window.__editorBench.clickPoint(arguments[0])", i)
            subprocess.run(["xdotool", "mousemove", str(int(pos["X"]) + int(x)), str(int(pos["Y"]) + int(y)),
                            "click", "1"], check=False)
            if not wait_for(lambda: len(wd.run("return window.__editorBench.clicks()") or []) > i, 10, 0.01):
                print(f"editor bench (WebKitGTK): click {i} never reached the editor", file=sys.stderr)
                return 1
        misses = wd.run("return window.__editorBench.clickMisses()")
        if misses:
            print(f"editor bench (WebKitGTK): {misses} of {CLICKS} clicks missed their paragraph", file=sys.stderr)
            return 1
        lat = wd.run("return window.__editorBench.clicks()") or []
        print(f"click into another paragraph to painted frame (WebKitGTK, real zelu) over {len(lat)} clicks:"
              f" median {med(lat):.1f} ms, p99 {pct(lat, 99):.1f} ms (goal p99 < 20 ms)")

        focus = [wd.run_async("const done = arguments[arguments.length - 1];"
                              "window.__editorBench.refocus().then(done, () => done(null));") for _ in range(FOCUSES)]
        if None in focus:
            print("editor bench (WebKitGTK): the editor could not be focused again", file=sys.stderr)
            return 1
        print(f"the editor focused again to painted frame (WebKitGTK, real zelu) over {len(focus)} times:"
              f" median {med(focus):.1f} ms, longest {max(focus):.1f} ms (goal < 20 ms)")
        return 0
    finally:
        wd.close()


if __name__ == "__main__":
    sys.exit(main())
