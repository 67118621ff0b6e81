#!/usr/bin/python3
"""The popup's and the notebook window's first show, in the real zelu under
Xvfb, driven through WebKitWebDriver.

Both windows are created hidden at start. For every run zelu is started
anew (with a provider key set, so the popup needs no onboarding, and with
notes stored, so the notebook has a list to show) and left to settle; then,
from the overlay's page:
  - the popup is asked to show as the tray's "Quick ask" does (the route
    "quick-ask" is sent, then the window is shown, raised and focused), and
    timed to the first frame after its composer is in place and focused;
  - the popup is hidden, and the notebook is asked to show as the tray's
    "History" does, and timed to the first frame after its notes list holds
    its notes.
The times are read with the pages' own wall clock (Date.now), the same clock
in every page. Beside each figure the script prints where the time went: the
page visible and the view's first bridge call (its first data read, made
once its code has loaded and it has mounted); the files fetched over the
zelu:// scheme are not in the page's resource timing.

Several programs run in turns (first, second, ..., first, second, ...), on
the same home, prepared once by the first.

  firstshow_bench.py RUNS ZELU [ZELU ...]
"""
import faulthandler
import json
import os
import signal
import subprocess
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e", "shell"))
import e2e  # noqa: E402
from e2e import CALL, POST, WebDriver, descendants, end_pids, program_pid, settled, track_calls, wait_for, window_labels  # noqa: E402

RUNS = int(sys.argv[1])
PROGRAMS = sys.argv[2:]
IDENTIFIER = "com.zelu.ai"
BASE_HOME = os.environ["HOME"]
NOTES = 30
# How long a started program is left alone, once its pages have settled,
# before the first show is asked for.
IDLE = float(os.environ.get("FIRSTSHOW_BENCH_IDLE", "3"))
GOALS = {"popup": 100, "notebook": 200}

# In the page to be shown, before it is: notes the time it becomes visible,
# the bridge calls it makes from then on, and the first frame after `sel`
# is in place (and, with `focus`, has the focus).
PROBE = """
const [sel, focus] = arguments;
if (!window.__fs) {
  const fs = window.__fs = { calls: [], visible: null, found: null, painted: null,
    mountedBefore: (document.getElementById('root')?.childElementCount ?? 0) > 0 };
  const h = window.webkit.messageHandlers.zelu;
  const post = h.postMessage.bind(h);
  h.postMessage = (m) => {
    if (fs.visible !== null && fs.painted === null) fs.calls.push([Date.now(), (m && (m.cmd || m.op)) || '?']);
    return post(m);
  };
  const onVisible = () => {
    if (document.visibilityState !== 'visible' || fs.visible !== null) return;
    fs.visible = Date.now();
    const look = () => {
      const el = document.querySelector(sel);
      if (el && (!focus || document.activeElement === el)) {
        fs.found = Date.now();
        requestAnimationFrame(() => { fs.painted = Date.now(); });
      } else {
        requestAnimationFrame(look);
      }
    };
    requestAnimationFrame(look);
  };
  document.addEventListener('visibilitychange', onVisible);
}
return true;
"""

# From the overlay's page: sends the messages at once (they are handled in
# order) and answers the wall-clock time just before the first.
ASK = CALL + """
const [messages, done] = arguments;
const at = Date.now();
Promise.all(messages.map((m) => window.__zeluCall(m))).then(() => done(at), (e) => done('error: ' + e));
"""


def log(text):
    print(text, flush=True)


def invoke(cmd, args):
    return {"kind": "invoke", "cmd": cmd, "args": args}


def stop(wd, zelu):
    """Ends the program (and its web processes) and then its driver."""
    pid = program_pid(zelu)
    if pid:
        procs = [pid] + descendants(pid)
        end_pids(lambda: procs, lambda: program_pid(zelu) is None, 2)
    wd.proc.terminate()
    try:
        wd.proc.wait(10)
    except subprocess.TimeoutExpired:
        wd.proc.kill()
        wd.proc.wait()


def start(zelu):
    """zelu started; (driver, {label: handle})."""
    wd = WebDriver()
    wd.start(zelu, ["--automation"])
    labels = window_labels(wd)
    if sorted(k for k in labels if k) != ["main", "notebook", "overlay"]:
        stop(wd, zelu)
        raise RuntimeError(f"the three windows did not come up ({sorted(map(str, labels))})")
    return wd, labels


def prepare(zelu):
    """The home: a provider key set and NOTES notes stored."""
    data_home = os.environ.get("XDG_DATA_HOME") or os.path.join(BASE_HOME, ".local", "share")
    data_dir = os.path.join(data_home, IDENTIFIER)
    os.makedirs(data_dir, mode=0o700, exist_ok=True)
    with open(os.path.join(data_dir, "zelu_settings.json"), "w") as f:
        json.dump({"claude_key": "bench-key", "active_provider": "claude"}, f)
    wd, labels = start(zelu)
    try:
        wd.switch(labels["notebook"])
        for n in range(NOTES):
            answer = wd.run_async(POST, invoke("save_note", {"note": {
                "id": "", "type": "text", "screenshot": None, "text": f"<p>Note {n}: a line of text to list.</p>",
                "question": None, "subject": None, "source_app": None, "created_at": 0, "starred": False,
                "title": f"Note {n}", "tags": None, "format": None, "answer": None, "related_notes": None}}))
            if not answer or answer[0] != "ok":
                raise RuntimeError(f"a note was not stored: {answer}")
    finally:
        stop(wd, zelu)


def first_show(wd, labels, window, selector, focus, messages):
    """One first show: the figures, in ms from the ask."""
    wd.switch(labels[window])
    wd.run(PROBE, selector, focus)
    wd.switch(labels["overlay"])
    at = wd.run_async(ASK, messages)
    if not isinstance(at, (int, float)):
        raise RuntimeError(f"{window}: the show was not asked ({at})")
    wd.switch(labels[window])
    fs = wait_for(lambda: (lambda s: s if s and s.get("painted") else None)(wd.run("return window.__fs")), 20, 0.05)
    if not fs:
        where = wd.run("return [document.visibilityState, document.hasFocus(), !!document.querySelector(arguments[0]),"
                       " document.activeElement && document.activeElement.className, window.__fs]", selector)
        raise RuntimeError(f"{window}: not painted within the wait (visibility, focus, in place, active, probe: {where})")
    return {
        "painted": fs["painted"] - at,
        "visible": fs["visible"] - at,
        "found": fs["found"] - at,
        "first_call": (fs["calls"][0][0] - at) if fs["calls"] else None,
        "calls": len(fs["calls"]),
        "mounted_before": fs["mountedBefore"],
    }


def one_run(zelu):
    wd, labels = start(zelu)
    try:
        for label in ("main", "notebook", "overlay"):
            wd.switch(labels[label])
            if not track_calls(wd) or not settled(wd, 60):
                raise RuntimeError(f"{label}: the page did not settle")
            state = wd.run("return document.visibilityState")
            if state != "hidden":
                view = wd.run("return [...document.querySelectorAll('[data-popup-view]')].map(e => e.dataset.popupView)")
                raise RuntimeError(f"{label}: the page is {state} before it was asked to show ({view})")
        log(f"first-show bench: {zelu} settled")
        time.sleep(IDLE)
        popup = first_show(wd, labels, "main", ".composer-input", True, [
            {"kind": "op", "op": "event.emit", "args": {"event": "navigate", "payload": "quick-ask"}},
            invoke("show_main_window_cmd", {"route": ""})])
        wd.switch(labels["overlay"])
        wd.run_async(POST, invoke("hide_main_window", {}))
        wd.switch(labels["main"])
        wait_for(lambda: wd.run("return document.visibilityState") == "hidden", 10, 0.05)
        notebook = first_show(wd, labels, "notebook", ".nl-card", False, [
            invoke("show_notebook_cmd", {"route": "history"})])
        return {"popup": popup, "notebook": notebook}
    finally:
        stop(wd, zelu)


def describe(name, samples, what):
    med = statistics.median
    painted = [s["painted"] for s in samples]
    line = (f"    {name}: show asked -> {what}: {med(painted):.0f} ms (goal {GOALS[name]} ms;"
            f" range {min(painted):.0f} .. {max(painted):.0f} ms)")
    print(line)

    def m(key):
        v = [s[key] for s in samples if s[key] is not None]
        return f"{med(v):.0f} ms" if v else "-"
    print(f"      page visible {m('visible')}, first bridge call {m('first_call')} ({med([s['calls'] for s in samples]):.0f} calls),"
          f" in place {m('found')}; view mounted while hidden: "
          f"{'yes' if all(s['mounted_before'] for s in samples) else 'no' if not any(s['mounted_before'] for s in samples) else 'mixed'}")


def main():
    e2e._become_subreaper()
    faulthandler.register(signal.SIGUSR1)
    log(f"first-show bench: preparing the store with {PROGRAMS[0]}")
    prepare(PROGRAMS[0])
    results = {i: [] for i in range(len(PROGRAMS))}
    failures = 0
    for run in range(RUNS):
        for i, zelu in enumerate(PROGRAMS):
            try:
                sample = one_run(zelu)
            except RuntimeError as e:
                failures += 1
                log(f"first-show bench: run {run + 1} of {zelu} failed: {e}")
                continue
            results[i].append(sample)
            log(f"first-show bench: run {run + 1} of {zelu}:"
                f" popup {sample['popup']['painted']:.0f} ms, notebook {sample['notebook']['painted']:.0f} ms")
    load = os.getloadavg()
    print(f"first-show bench ({RUNS} runs per program, medians; load {load[0]:.1f} {load[1]:.1f} {load[2]:.1f},"
          f" {os.cpu_count()} cores)")
    for i, zelu in enumerate(PROGRAMS):
        print(f"  {zelu} ({len(results[i])} runs)")
        if not results[i]:
            print("    no run completed")
            continue
        describe("popup", [s["popup"] for s in results[i]], "composer painted and focused")
        describe("notebook", [s["notebook"] for s in results[i]], "notes list painted")
    if failures:
        print(f"  runs failed: {failures}")
    return 0 if all(results.values()) else 1


if __name__ == "__main__":
    sys.exit(main())
