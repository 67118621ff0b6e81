#!/usr/bin/python3
"""End to end: the real zelu recovers by itself when the web process that its
three pages share is killed.

zelu is started here (not by the driver) with its automation on and the
inspector server WebKitWebDriver attaches to, because a driver session ends
with the page it drives: after the kill a new session attaches to the same
running program.

  - a call nested far deeper than the bridge reads is refused with words;
  - the web process is killed with SIGKILL;
  - all three pages load again, each answers a command, and every window
    keeps its visibility (the notebook shown before stays shown, a hidden
    window stays hidden).
"""
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
from e2e import PROGRAM_LOG, POST, START_WAIT, WebDriver, check, free_port, run, wait_for  # noqa: E402

ZELU = sys.argv[1]
IDENTIFIER = "com.zelu.ai"
HOME = os.environ["HOME"]



def web_processes(parent):
    out = subprocess.run(["ps", "-eo", "pid,ppid,comm"], capture_output=True, text=True).stdout
    return [int(f[0]) for f in (l.split() for l in out.splitlines()[1:])
            if len(f) >= 3 and f[2].startswith("WebKitWebProces") and int(f[1]) == parent]


def pages(wd):
    """label -> handle of every page that has loaded, or None."""
    handles = wd.handles()
    if not isinstance(handles, list) or len(handles) != 3:
        return None
    labels = {}
    for h in handles:
        wd.switch(h)
        label = wd.run("return document.readyState === 'complete' && window.__ZELU__ ? window.__ZELU__.label : null")
        if not label:
            return None
        labels[label] = h
    return labels if sorted(labels) == ["main", "notebook", "overlay"] else None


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


def main():
    data_dir = os.path.join(HOME, ".local", "share", IDENTIFIER)
    os.makedirs(data_dir, mode=0o700, exist_ok=True)
    with open(os.path.join(data_dir, "zelu_settings.json"), "w") as f:
        f.write('{"claude_key": "e2e-key"}')  # no onboarding: the popup stays hidden
    target = f"127.0.0.1:{free_port()}"
    with open(PROGRAM_LOG, "ab") as log:
        zelu = subprocess.Popen([ZELU, "--automation"], env=dict(os.environ, WEBKIT_INSPECTOR_SERVER=target),
                                stdout=log, stderr=log)
    wd = None
    try:
        wd = WebDriver(target=target)
        check(bool(wait_for(wd.attach, 60, 0.5)), "the driver attached to the running program")
        labels = wait_for(lambda: pages(wd), START_WAIT, 0.5)
        check(bool(labels), f"three pages loaded {labels}")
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

        before = web_processes(zelu.pid)
        check(len(before) == 1, f"one web process serves the pages {before}")
        for pid in before:
            os.kill(pid, signal.SIGKILL)
        wait_for(lambda: not (set(web_processes(zelu.pid)) & set(before)), 30)

        # The old session went with its pages; a new one finds them back.
        wd.req("DELETE", wd.s(""))
        check(bool(wait_for(wd.attach, 60, 0.5)), "a new session attached after the kill")
        labels = wait_for(lambda: pages(wd), 120, 0.5)
        check(bool(labels), f"all three pages loaded again {labels}")
        after = web_processes(zelu.pid)
        check(len(after) == 1 and after != before, f"a new web process serves them {before} -> {after}")
        if labels:
            for label, h in sorted(labels.items()):
                wd.switch(h)
                answer = wait_for(lambda: (lambda a: a == ["ok", False] and a)(
                    wd.run_async(POST, {"kind": "invoke", "cmd": "is_silent_launch", "args": {}})), 60, 0.5)
                check(answer == ["ok", False], f"{label}: answers a command after the reload {answer}")
                mounted = wait_for(lambda: wd.run(
                    "const r = document.getElementById('root'); return !!r && r.childElementCount > 0"), 60, 0.5)
                check(bool(mounted), f"{label}: the interface mounted its view again")
        check(mapped_windows() == mapped_before,
              f"every window kept its visibility ({mapped_before} -> {mapped_windows()})")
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
    run(main)
