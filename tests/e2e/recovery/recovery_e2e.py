#!/usr/bin/python3
"""End to end: the real zelu brings its three pages back by itself whenever
the web process that they share ends, whatever the moment:

  - the first web process, held before its pages were shown, is killed;
  - a call nested far deeper than the bridge reads is refused with words;
  - the web process is killed once the pages have loaded, its successor right
    after it started, and the next one while the driver waits on a page;
  - each time all three pages load again, each answers a command and mounts
    its view, and every window keeps its visibility (the notebook shown
    before stays shown, a hidden window stays hidden).

zelu is started here (not by the driver) with its automation on and the
inspector server WebKitWebDriver attaches to, because a driver session ends
with the web process of its page: after each kill a new session attaches to
the same running program.
"""
import os
import signal
import subprocess
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
from e2e import PROGRAM_LOG, POST, START_WAIT, SessionLost, WebDriver, check, free_port, run, stage, wait_for  # noqa: E402

ZELU = sys.argv[1]
IDENTIFIER = "com.zelu.ai"
HOME = os.environ["HOME"]



def web_processes(parent):
    out = subprocess.run(["ps", "-eo", "pid,ppid,comm"], capture_output=True, text=True).stdout
    return [int(f[0]) for f in (l.split() for l in out.splitlines()[1:])
            if len(f) >= 3 and f[2].startswith("WebKitWebProces") and int(f[1]) == parent]


def started(parent, known=()):
    """A new web process of `parent` that has begun to run (WebKit ends the
    whole program when one dies before it reported in), or None."""
    for pid in web_processes(parent):
        try:
            if pid not in known and len(os.listdir(f"/proc/{pid}/task")) >= 3:
                return pid
        except OSError:
            pass
    return None


def crash_reports():
    """How many times the program logged that a page's web process ended."""
    with open(PROGRAM_LOG, errors="replace") as f:
        return f.read().count("ended (crashed); loading the page again")


# What the last look at the pages found short of all three loaded.
seen = {"last": None}


def pages(wd):
    """label -> handle of every page that has loaded, or None; a session
    that ended with its page is replaced by a new one."""
    try:
        return loaded_pages(wd)
    except SessionLost as e:
        seen["last"] = f"session lost: {e}"
        wd.attach()
        return None


def loaded_pages(wd):
    handles = wd.handles()
    if not isinstance(handles, list) or len(handles) != 3:
        seen["last"] = f"window handles {handles}"
        return None
    labels = {}
    for h in handles:
        wd.switch(h)
        wd.last_error = None
        label = wd.run("return document.readyState === 'complete' && window.__ZELU__ ? window.__ZELU__.label : null")
        if not label:
            seen["last"] = f"page {h}: {wd.last_error or 'not loaded yet'}"
            return None
        labels[label] = h
    if sorted(labels) != ["main", "notebook", "overlay"]:
        seen["last"] = f"pages {labels}"
        return None
    return labels


def mapped_windows():
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Zelu"], capture_output=True, text=True)
    names = []
    for wid in out.stdout.split():
        names.append(subprocess.run(["xdotool", "getwindowname", wid], capture_output=True, text=True).stdout.strip())
    return sorted(names)


DEEP = """
const [depth, done] = arguments;
let v = 1;
for (let i = 0; i < depth; i++) v = {a: v};
window.webkit.messageHandlers.zelu.postMessage({kind: "invoke", cmd: "save_history_item", args: {item: v}}).then(
  (text) => done(["ok", text]), (e) => done(["err", e && e.message !== undefined ? e.message : String(e)]));
"""


# Stores a mark, then never answers: the call ends with its page.
HOLD = """
window.webkit.messageHandlers.zelu.postMessage({kind: "invoke", cmd: "save_history_item", args: {item: "e2e-held"}});
"""


def main():
    data_dir = os.path.join(os.environ.get("XDG_DATA_HOME") or os.path.join(HOME, ".local", "share"), IDENTIFIER)
    os.makedirs(data_dir, mode=0o700, exist_ok=True)
    with open(os.path.join(data_dir, "zelu_settings.json"), "w") as f:
        f.write('{"claude_key": "e2e-key"}')  # no onboarding: the popup stays hidden
    target = f"127.0.0.1:{free_port()}"
    # The program makes this file once all three pages have loaded.
    ready_file = os.path.join(HOME, "pages-loaded")
    with open(PROGRAM_LOG, "ab") as log:
        zelu = subprocess.Popen([ZELU, "--automation"],
                                env=dict(os.environ, WEBKIT_INSPECTOR_SERVER=target, ZELU_READY_FILE=ready_file),
                                stdout=log, stderr=log)
    wd = None
    try:
        stage("the first web process is stopped before its pages are shown, and killed")
        first = wait_for(lambda: started(zelu.pid), START_WAIT, 0.002)
        check(bool(first), f"the first web process started ({first})")
        if not first:
            return
        os.kill(first, signal.SIGSTOP)
        os.kill(first, signal.SIGKILL)
        # A driver that asks for its session in the instant the program
        # finds the web process gone may never be answered, so it asks once
        # the program has reported the loss, and once the pages are back: its
        # session is then made on loaded pages.
        reported = wait_for(lambda: crash_reports() >= 3, START_WAIT, 0.01)
        check(bool(reported), f"the program reported that its three pages lost their web process ({crash_reports()})")
        loaded = wait_for(lambda: os.path.exists(ready_file), START_WAIT, 0.05)
        check(loaded, "the program reported every page loaded")
        wd = WebDriver(target=target)
        check(bool(wait_for(wd.attach, 60, 0.5)), "the driver attached to the running program")
        labels = wait_for(lambda: pages(wd), START_WAIT, 0.5)
        check(bool(labels), f"three pages loaded after the first web process was killed {labels}")
        if not labels:
            return

        wd.switch(labels["main"])
        answer = wd.run_async(DEEP, 200)
        check(answer == ["err", "call refused: its arguments are nested deeper than 128 levels"],
              f"a call nested 200 deep is refused in words {answer}")
        answer = wd.run_async(POST, {"kind": "invoke", "cmd": "show_notebook_cmd", "args": {"route": ""}})
        check(answer == ["ok", None], f"show_notebook_cmd answers {answer}")
        shown = wait_for(lambda: "Zelu Notes" in mapped_windows() and mapped_windows(), 30)
        check(bool(shown), f"the notebook is mapped ({mapped_windows()})")
        mapped_before = mapped_windows()

        def kill_loaded():
            before = web_processes(zelu.pid)
            check(len(before) == 1, f"one web process serves the pages {before}")
            for pid in before:
                os.kill(pid, signal.SIGKILL)
            return before

        def kill_new_one():
            # The kill above made the program start a successor.
            known = web_processes(zelu.pid)
            kill_loaded()
            pid = wait_for(lambda: started(zelu.pid, known), START_WAIT, 0.002)
            check(bool(pid), f"a successor started ({pid})")
            if pid:
                os.kill(pid, signal.SIGKILL)
            return known + ([pid] if pid else [])

        settings = os.path.join(data_dir, "zelu_settings.json")

        def kill_while_held():
            # The driver's call is in the page once the page has stored its
            # mark; it would answer two minutes later.
            wd.switch(labels["main"])
            ended = []

            def hold():
                try:
                    ended.append(wd.run_async(HOLD))
                except SessionLost as e:
                    ended.append(f"session lost: {e}")
            held = threading.Thread(target=hold, daemon=True)
            held.start()
            check(bool(wait_for(lambda: "e2e-held" in open(settings).read(), 60, 0.1)), "the driver's call runs in the page")
            killed = kill_loaded()
            held.join(60)
            check(not held.is_alive(), "the driver's call ended with the page's web process")
            check(bool(ended) and "timeout" not in str(ended[0]).lower(), f"not by the driver's own limit {ended}")
            return killed

        for moment, kill in (("once the pages loaded", kill_loaded),
                             ("right after it started", kill_new_one),
                             ("while the driver waits on a page", kill_while_held)):
            stage(f"the web process is killed {moment}")
            killed = kill()
            wait_for(lambda: not (set(web_processes(zelu.pid)) & set(killed)), 30)
            labels = wait_for(lambda: pages(wd), START_WAIT, 0.5)
            check(bool(labels), f"all three pages loaded again after a kill {moment} {labels} (last: {seen['last']})")
            after = web_processes(zelu.pid)
            check(len(after) == 1 and not set(after) & set(killed), f"a new web process serves them {killed} -> {after}")
            for label, h in sorted((labels or {}).items()):
                wd.switch(h)
                answer = wait_for(lambda: (lambda a: a == ["ok", False] and a)(
                    wd.run_async(POST, {"kind": "invoke", "cmd": "is_silent_launch", "args": {}})), 60, 0.5)
                check(answer == ["ok", False], f"{label}: answers a command after the reload {answer}")
                # The popup, hidden with a key set, mounts its view once shown.
                mounted = wait_for(lambda: wd.run(
                    "const r = document.getElementById('root');"
                    "return !!r && (r.childElementCount > 0 || (arguments[0] === 'main' && document.hidden))", label), 60, 0.5)
                check(bool(mounted), f"{label}: the interface mounted its view again (the hidden popup: once shown)")
            check(mapped_windows() == mapped_before,
                  f"every window kept its visibility ({mapped_before} -> {mapped_windows()})")
            if not labels:
                return
        check(zelu.poll() is None, "the program still runs")
    finally:
        if wd:
            wd.close()
        zelu.terminate()
        try:
            zelu.wait(20)
        except subprocess.TimeoutExpired:
            zelu.kill()


if __name__ == "__main__":
    # Four kills, each waiting for three pages: a deadline just below ctest's.
    run(main, deadline=560)
