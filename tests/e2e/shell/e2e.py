"""Shared parts of the end-to-end scripts: the real zelu driven through
WebKitWebDriver, a deadline of its own for every script, and a local stand-in
for the Anthropic Messages API.

A script looks like this:

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
    from e2e import Anthropic, WebDriver, check, run, stage, wait_for, window_labels

    def main():
        provider = Anthropic(lambda request: "An answer")   # before zelu starts
        wd = WebDriver()
        wd.start(ZELU, ["--automation"])
        stage("the three pages load")
        labels = window_labels(wd)
        check(..., "what was checked")

    if __name__ == "__main__":
        run(main)

`run` ends the script with its result. When the deadline passes (ZELU_E2E_DEADLINE
seconds, default 480, well below ctest's 600) it prints the stage the script
was in, where it waited and the program's last log lines; on every way out it
ends the processes the script started (WebKitWebDriver, zelu and its web
processes, helpers), so nothing is left behind.
"""
import base64
import collections
import ctypes
import http.server
import json
import os
import random
import signal
import socket
import sqlite3
import subprocess
import sys
import threading
import time
import traceback
import urllib.error
import urllib.request

HOME = os.environ.get("HOME", "/tmp")
DEFAULT_DEADLINE = float(os.environ.get("ZELU_E2E_DEADLINE", "480"))
# The driver's output and with it the program's (WebKitWebDriver hands its
# own stdout and stderr to the program it starts).
PROGRAM_LOG = os.environ.get("ZELU_E2E_LOG") or os.path.join(HOME, "program.log")

failures = []
_stage = {"text": "starting", "since": time.monotonic()}
_started = time.monotonic()


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + f"[{time.monotonic() - _started:5.1f} s] " + what, flush=True)
    if not cond:
        failures.append(what)
    return bool(cond)


def stage(text):
    """Names what the script does next; a deadline that passes names it."""
    _stage["text"] = text
    _stage["since"] = time.monotonic()
    print(f"---- {text} ({time.monotonic() - _started:.1f} s)", flush=True)


# Waits end as soon as their condition holds; how long they may take before
# they give up is stretched by this factor (ZELU_E2E_WAIT_SCALE), since the
# suites run side by side on busy machines. The script's deadline still holds.
WAIT_SCALE = float(os.environ.get("ZELU_E2E_WAIT_SCALE", "3"))


def wait_for(fn, timeout=30.0, step=0.1):
    """fn() once it is true, or its last value when `timeout` seconds (times
    WAIT_SCALE) passed."""
    end = time.monotonic() + timeout * WAIT_SCALE
    value = fn()
    while not value and time.monotonic() < end:
        time.sleep(step)
        value = fn()
    return value


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def mapped_window(name, timeout=30.0):
    """The X id of the visible window titled exactly `name`, once it is mapped."""
    def find():
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"],
                             capture_output=True, text=True).stdout.split()
        return out[0] if out else None
    return wait_for(find, timeout, 0.2)


# ---------------------------------------------------------------- processes

def _become_subreaper():
    # A program whose parent ended (zelu after its driver) is handed to this
    # script rather than to init, so that it is still found and ended.
    try:
        ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
    except (OSError, AttributeError):
        pass


def _children():
    kids = collections.defaultdict(list)
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        kids[int(fields[1])].append(int(entry))
    return kids


def descendants(pid=None):
    """Every process below `pid` (this script by default)."""
    kids = _children()
    found, todo = [], [pid or os.getpid()]
    while todo:
        for child in kids.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def end_pids(pids, gone, grace=3.0):
    """Ends the processes `pids()` names, politely first: SIGTERM, then
    SIGKILL to those `pids()` still names when `gone()` is false `grace`
    seconds later. Whether `gone()` came true."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in pids():
            try:
                os.kill(pid, sig)
            except OSError:
                pass
        end = time.monotonic() + grace
        while time.monotonic() < end:
            if gone():
                return True
            time.sleep(0.05)
    return gone()


def end_processes(grace=3.0):
    """Ends every process this script started, politely first."""
    def gone():
        try:
            while os.waitpid(-1, os.WNOHANG)[0]:
                pass
        except ChildProcessError:
            pass
        return not descendants()
    end_pids(descendants, gone, grace)


def _comm(path):
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return None


def program_pid(binary):
    """The pid of the program `binary` this script started (through the
    driver or itself), or None."""
    name = os.path.basename(binary)[:15]
    return next((pid for pid in descendants() if _comm(f"/proc/{pid}/comm") == name), None)


def helper_threads(pid):
    """The program's short-lived helper threads: those that carry a window
    command's delayed steps bear the main thread's name."""
    main = _comm(f"/proc/{pid}/comm")
    try:
        tids = [int(t) for t in os.listdir(f"/proc/{pid}/task") if int(t) != pid]
    except OSError:
        return set()
    return {t for t in tids if _comm(f"/proc/{pid}/task/{t}/comm") == main}


def delayed_steps_done(pid, known, timeout=30.0):
    """Whether every helper thread begun since `known` (helper_threads before
    the commands) has ended, once they have. Each one's last act is to post
    its step to the main loop's queue, which runs in order: a bridge call
    made after this answers once those steps have run."""
    return bool(wait_for(lambda: not (helper_threads(pid) - known), timeout, 0.02))


def program_log_tail(lines=40):
    try:
        with open(PROGRAM_LOG, errors="replace") as f:
            return list(collections.deque(f, lines))
    except OSError:
        return []


def _print_program_log(lines=40):
    tail = program_log_tail(lines)
    print(f"---- the program's last {len(tail)} log lines ({PROGRAM_LOG}):", flush=True)
    for line in tail:
        print("  | " + line.rstrip("\n"), flush=True)


def _deadline_passed(seconds, main_thread):
    print(f"DEADLINE: no result after {seconds:.0f} s; stage: {_stage['text']} "
          f"(for {time.monotonic() - _stage['since']:.0f} s)", flush=True)
    frame = sys._current_frames().get(main_thread)
    if frame is not None:
        print("---- where the script waited:", flush=True)
        print("".join(traceback.format_stack(frame)[-6:]).rstrip(), flush=True)
    _print_program_log()
    end_processes()
    os._exit(1)


def run(main, deadline=None):
    """Runs `main` with a deadline, reports, ends every process it started
    and exits with 0 when every check passed."""
    seconds = DEFAULT_DEADLINE if deadline is None else deadline
    # Counted from the moment the world began to be set up (see world): a
    # busy machine takes a while over the keyring and the display.
    began = float(os.environ.get("ZELU_E2E_STARTED") or time.time())
    seconds = max(1.0, seconds - max(0.0, time.time() - began))
    _become_subreaper()
    main_thread = threading.get_ident()
    timer = threading.Timer(seconds, _deadline_passed, (seconds, main_thread))
    timer.daemon = True
    timer.start()

    def on_term(signum, _frame):
        print(f"ended by signal {signum}; stage: {_stage['text']}", flush=True)
        _print_program_log()
        end_processes(1.0)
        os._exit(1)

    signal.signal(signal.SIGTERM, on_term)
    try:
        main()
    except Exception as e:  # noqa: BLE001 - reported as a failed check
        traceback.print_exc()
        check(False, f"unexpected {type(e).__name__} in stage {_stage['text']}: {e}")
    finally:
        timer.cancel()
        end_processes()
    if failures:
        _print_program_log()
        print(f"{len(failures)} check(s) failed", flush=True)
        sys.exit(1)
    print("all checks passed", flush=True)
    sys.exit(0)


# ---------------------------------------------------------------- WebDriver

class SessionLost(RuntimeError):
    """The WebDriver session ended under the script."""


class WebDriver:
    """WebKitWebDriver on a free port; `start` launches zelu through it.
    With `target` ("host:port" of a running program's inspector server) it
    attaches to that program instead."""

    def __init__(self, target=None, ready_within=60.0):
        self.port = free_port()
        args = ["WebKitWebDriver", f"--port={self.port}"] + ([f"--target={target}"] if target else [])
        log = open(PROGRAM_LOG, "ab")
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        log.close()
        self.base = f"http://127.0.0.1:{self.port}"
        self.sid = None
        self.last_error = None

        def up():
            try:
                self.req("GET", "/status", timeout=5)
                return True
            except OSError:
                return self.proc.poll() is not None
        wait_for(up, ready_within, 0.1)
        if self.proc.poll() is not None:
            raise RuntimeError(f"WebKitWebDriver ended at once ({self.proc.returncode})")

    def req(self, method, path, body=None, timeout=180):
        data = None if body is None else json.dumps(body).encode()
        r = urllib.request.Request(self.base + path, data=data, method=method,
                                   headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(r, timeout=timeout) as f:
                return json.loads(f.read())
        except urllib.error.HTTPError as e:
            return json.loads(e.read())

    def start(self, binary, args, script_timeout_ms=None):
        """A new session with zelu started by the driver; `script_timeout_ms`
        is the longest a script may run in it."""
        self.binary, self.args, self.script_timeout_ms = binary, list(args), script_timeout_ms
        caps = {"capabilities": {"alwaysMatch": {
            "pageLoadStrategy": "none",
            "webkitgtk:browserOptions": {"binary": binary, "args": self.args}}}}
        answer = self.req("POST", "/session", caps)
        value = answer.get("value") or {}
        if "sessionId" not in value:
            raise RuntimeError(f"no WebDriver session: {value}")
        self.sid = value["sessionId"]
        if script_timeout_ms:
            self.req("POST", self.s("/timeouts"), {"script": script_timeout_ms})

    def restart(self):
        """Ends the program of a lost session and starts it again."""
        for pid in descendants(self.proc.pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        wait_for(lambda: not descendants(self.proc.pid), 30)
        self.start(self.binary, self.args, self.script_timeout_ms)

    def attach(self):
        """A new session on the attached program: its id, or None."""
        answer = self.req("POST", "/session", {"capabilities": {"alwaysMatch": {"pageLoadStrategy": "none"}}})
        value = answer.get("value")
        self.sid = value.get("sessionId") if isinstance(value, dict) else None
        return self.sid

    def s(self, path):
        return f"/session/{self.sid}{path}"

    def value(self, method, path, body=None):
        """The value of a session command; SessionLost once the session has
        gone (WebKitWebDriver ends it when the web process of its page ends)."""
        value = self.req(method, self.s(path), body).get("value")
        if isinstance(value, dict) and value.get("error") == "invalid session id":
            raise SessionLost(value.get("message", ""))
        return value

    def handles(self):
        """The window handles, or None."""
        value = self.value("GET", "/window/handles")
        return value if isinstance(value, list) else None

    def switch(self, handle):
        self.value("POST", "/window", {"handle": handle})

    def run(self, script, *args):
        value = self.value("POST", "/execute/sync", {"script": script, "args": list(args)})
        if isinstance(value, dict) and "error" in value:
            # A page still being set up answers with an error: not a value.
            self.last_error = value
            return None
        return value

    def run_async(self, script, *args):
        return self.value("POST", "/execute/async", {"script": script, "args": list(args)})

    def navigate(self, url):
        return self.req("POST", self.s("/url"), {"url": url})

    def close(self):
        try:
            if self.sid:
                self.req("DELETE", self.s(""), timeout=30)
        except OSError:
            pass
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


# Defines window.__zeluCall(message): a call through the bridge exactly as
# the page's own native module makes it (a large answer is held by the native
# side and taken from the path it names, a slice a request, until its bytes
# have come), resolving with the answer's JSON text. Also
# window.__zeluTakeHeld(path, bytes), which takes a held answer's slices and
# resolves with the text, each slice's status and size, and the words of a
# refusal (which ends it).
CALL = """
window.__zeluTakeHeld = window.__zeluTakeHeld || (async (path, bytes) => {
  const got = {text: "", statuses: [], sizes: [], refused: null};
  const decoder = new TextDecoder();
  for (let taken = 0; taken < bytes;) {
    const response = await fetch(path, {cache: "no-store"});
    const body = await response.arrayBuffer();
    got.statuses.push(response.status);
    got.sizes.push(body.byteLength);
    if (!response.ok) {
      got.refused = new TextDecoder().decode(body);
      return got;
    }
    if (body.byteLength === 0) break;
    taken += body.byteLength;
    got.text += decoder.decode(body, {stream: true});
  }
  got.text += decoder.decode();
  return got;
});
window.__zeluCall = window.__zeluCall || (async (message) => {
  const reply = await window.webkit.messageHandlers.zelu.postMessage(message);
  if (!reply || typeof reply !== "object" || !Number.isSafeInteger(reply.handle)) return reply;
  const got = await window.__zeluTakeHeld(reply.path, reply.bytes);
  if (got.refused !== null) throw new Error(got.refused);
  const taken = got.sizes.reduce((a, b) => a + b, 0);
  if (taken !== reply.bytes) throw new Error(`the answer ended after ${taken} of ${reply.bytes} bytes`);
  return got.text;
});
"""

# A call through the bridge that answers ["ok", value] or ["err", text].
POST = CALL + """
const [message, done] = arguments;
window.__zeluCall(message).then(
  (text) => done(["ok", JSON.parse(text)]),
  (e) => done(["err", e && e.message !== undefined ? e.message : String(e)]));
"""

RECORD_EVENTS = """
window.__e2eEvents = [];
window.__ZELU__.setEventSink((name, payload) => window.__e2eEvents.push([name, JSON.parse(payload)]));
return window.__ZELU__.label;
"""

# Starting zelu and loading its three pages can take long on a busy machine;
# the waits end as soon as the windows are there.
START_WAIT = 180.0
LABEL_SCRIPT = "return document.readyState === 'complete' && window.__ZELU__ ? window.__ZELU__.label : null"
WINDOW_LABELS = ["main", "notebook", "overlay"]


def three_windows(wd, timeout=START_WAIT):
    """The session's three window handles, once all three exist."""
    return wait_for(lambda: (lambda h: h if h and len(h) == 3 else None)(wd.handles()), timeout)


def page_label(wd, timeout=START_WAIT):
    """The label of the current window's page, once it has loaded."""
    return wait_for(lambda: wd.run(LABEL_SCRIPT), timeout)


def window_labels(wd, timeout=START_WAIT):
    """{label: handle} for the three windows once their pages have loaded; a
    page that never loaded is listed under None, no windows give {}. The
    three share one wait of `timeout` seconds. A session that WebKitWebDriver
    ended while the program started (its web process ended before the pages
    were there) is started once more: the program's own recovery is the
    recovery test's matter."""
    stage("the three windows and their pages")
    for attempt in (1, 2):
        end = time.monotonic() + timeout
        try:
            labels = {}
            for h in three_windows(wd, timeout / WAIT_SCALE) or []:
                wd.switch(h)
                labels[page_label(wd, max(1.0, end - time.monotonic()) / WAIT_SCALE)] = h
            return labels
        except SessionLost as e:
            if attempt == 2 or not getattr(wd, "binary", None):
                raise
            print(f"---- the session ended while the program started ({e}); starting it again", flush=True)
            _print_program_log(10)
            wd.restart()
    return {}


def label_list(labels):
    return sorted(labels, key=str)


# ---------------------------------------------------------------- another application

class DragPeer:
    """Another application's window at the top-left corner (drag_source.c):
    it drags `paths`, or with target=True takes drops. What it prints
    ("ready", "pressed", "drag-begin", "drag-motion", "drag-end", "dropped
    <path>") is collected on a thread of its own."""

    def __init__(self, binary, paths=(), target=False):
        args = [binary] + (["--target"] if target else list(paths))
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        self._lines = []
        self._lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self._lock:
                self._lines.append(line.rstrip("\n"))

    def lines(self):
        with self._lock:
            return list(self._lines)

    def count(self, line):
        return self.lines().count(line)

    def wait_line(self, line, timeout=20.0, after=0):
        """Whether it printed `line` more than `after` times, once it has."""
        return bool(wait_for(lambda: self.count(line) > after, timeout, 0.02))

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()


# ---------------------------------------------------------------- focus and the caret

# Whether the keyboard goes to the element of arguments[0]: it (or an element
# in it) is the active element of a focused document and, in an editable
# element, the caret is in it.
HAS_FOCUS = """
const el = document.querySelector(arguments[0]);
const active = document.activeElement;
if (!el || !active || !document.hasFocus()) return false;
if (active !== el && !el.contains(active) && !active.contains(el)) return false;
if (active.isContentEditable) {
  const s = getSelection();
  return s.rangeCount > 0 && el.contains(s.anchorNode);
}
return true;
"""


# Counts the calls the page makes through the bridge (its native module looks
# the handler up at each call), so that a script can wait for it to settle.
# The handler is an object of the engine's, whose script wrapper is collected
# when nothing holds it, and the next look-up gets a new one without the
# counting wrapper: the page keeps it for as long as it counts.
TRACK_CALLS = """
const h = window.webkit.messageHandlers.zelu;
if (!window.__e2eCalls) {
  const post = h.postMessage.bind(h);
  // `out`: the calls still out, by command or operation.
  const calls = {started: 0, open: 0, out: {}, handler: h};
  h.postMessage = (m) => {
    const name = (m && (m.cmd || m.op)) || '?';
    calls.started++;
    calls.open++;
    calls.out[name] = (calls.out[name] || 0) + 1;
    return post(m).finally(() => {
      calls.open--;
      if (--calls.out[name] === 0) delete calls.out[name];
    });
  };
  window.__e2eCalls = calls;
}
return window.__e2eCalls.handler === h;
"""

# Answers whether no call was out and none began over two drawn frames (or,
# in a hidden page, which draws none, two turns of the event loop); calls of
# the commands in arguments[0] may stay out. "lost" when the page no longer
# counts its calls.
SETTLED = """
const [leaveOut, done] = arguments;
const calls = window.__e2eCalls;
if (!calls || calls.handler !== window.webkit.messageHandlers.zelu) { done('lost'); return; }
const open = () => Object.entries(calls.out).reduce((n, [name, k]) => n + (leaveOut.includes(name) ? 0 : k), 0);
const before = calls.started;
const next = (f) => {
  if (!document.hidden) { requestAnimationFrame(f); return; }
  const c = new MessageChannel();
  c.port1.onmessage = () => f();
  c.port2.postMessage(0);
};
next(() => next(() => done(open() === 0 && calls.started === before)));
"""


def track_calls(wd):
    """Starts counting the current page's bridge calls; whether it could."""
    return bool(wd.run(TRACK_CALLS))


def calls_begun(wd):
    """How many bridge calls the current page (see track_calls) has begun."""
    return wd.run("return window.__e2eCalls ? window.__e2eCalls.started : -1")


def settled(wd, timeout=30.0, leave_out=()):
    """Whether the current page (see track_calls) has settled: no bridge call
    out, but for those of the commands `leave_out`, and none begun over two
    frames, once that holds. Fails a check if the page stopped counting."""
    seen = wait_for(lambda: (lambda r: r if r in (True, "lost") else None)(
        wd.run_async(SETTLED, list(leave_out))), timeout, 0.1)
    if seen == "lost":
        check(False, "the page still counts its bridge calls")
    return seen is True


def has_focus(wd, css, timeout=10.0):
    """Whether the element matching `css` takes the keys, once it does (a
    click is handled a moment after xdotool made it)."""
    return bool(wait_for(lambda: wd.run(HAS_FOCUS, css), timeout, 0.05))


# What each window shows once its view's code has loaded and mounted. What
# the program sends a window before then is kept for the view. The popup and
# the notebook, hidden at start, mount their views only when first needed.
VIEW_SELECTORS = {"main": ".window[data-view]", "overlay": ".capture-overlay", "notebook": ".notebook-window"}
SHOWS_VIEW = """
const [selector, label] = arguments;
if (document.querySelector(selector)) return true;
return (label === 'notebook' || label === 'main') && document.hidden && !document.querySelector('#root > *');
"""


def views_mounted(wd, labels, timeout=60.0):
    """Whether every window of `labels` ({label: handle}) shows its view (a
    hidden popup or notebook: waits, with nothing mounted, to be shown), waiting for
    each in turn; a view missing when the wait ends fails a check."""
    ok = True
    for label, selector in VIEW_SELECTORS.items():
        if label not in labels:
            continue
        wd.switch(labels[label])
        ok = check(bool(wait_for(lambda: wd.run(SHOWS_VIEW, selector, label), timeout)),
                   f"{label}: the view is mounted") and ok
    return ok


# ---------------------------------------------------------------- the notebook

def notebook_window(wd, show=True):
    """Switches the session to the notebook window once the three pages have
    loaded: its handle, or None after a failed check. With `show` the window
    is shown (its library), as its view mounts only once it is first shown."""
    handle = window_labels(wd).get("notebook")
    check(handle is not None, "the notebook window exists")
    if handle is not None:
        wd.switch(handle)
        if show:
            wd.run_async(POST, {"kind": "invoke", "cmd": "show_notebook_cmd", "args": {"route": "history"}})
            if not check(bool(wait_for(lambda: wd.run("return !!document.querySelector('.notebook-window')"), 60)),
                         "the notebook window, shown, mounts its view"):
                return None
    return handle


def note_record(title, text, **fields):
    """A note for save_note: a text note with `title` and the HTML `text`;
    the native side gives it its id and, with created_at 0, the time."""
    note = {"id": "", "type": "text", "screenshot": None, "text": text, "question": None, "subject": None,
            "source_app": None, "created_at": 0, "starred": False, "title": title, "tags": None,
            "format": None, "answer": None, "related_notes": None}
    note.update(fields)
    return note


def store_note(wd, title, text, **fields):
    """Stores a note through the current page's bridge: its id, or None."""
    answer = wd.run_async(POST, {"kind": "invoke", "cmd": "save_note", "args": {"note": note_record(title, text, **fields)}})
    return answer[1] if answer and answer[0] == "ok" else None


# ---------------------------------------------------------------- a large library

LIBRARY_NOTES = 10000

# The notes table as an earlier version wrote it: zelu makes its list rows
# from it at start.
CREATE_NOTES = """CREATE TABLE IF NOT EXISTS notes (
            id TEXT PRIMARY KEY,
            type TEXT NOT NULL,
            screenshot TEXT,
            text TEXT,
            question TEXT,
            subject TEXT,
            source_app TEXT,
            created_at INTEGER NOT NULL,
            starred BOOLEAN NOT NULL DEFAULT 0,
            title TEXT,
            tags TEXT,
            format TEXT,
            answer TEXT,
            related_notes TEXT
        )"""


def write_library(path, count=LIBRARY_NOTES):
    """A notes database file at `path` holding `count` screenshot notes, the
    same ones on every run; "note-00000" is the oldest."""
    rnd = random.Random(7)
    html = "<p>The derivative of <em>x&sup2; sin x</em> is 2x sin x + x&sup2; cos x.</p>\n" * 25
    db = sqlite3.connect(path)
    db.execute(CREATE_NOTES)
    rows = []
    for i in range(count):
        shot = base64.b64encode(rnd.randbytes(6 * 1024)).decode()
        rows.append((f"note-{i:05d}", "screenshot", shot, html, "What does the product rule give?",
                     f"Subject {i % 12}", "Zelu", 1700000000000 + i * 60000, i % 3 == 0, f"Note {i}",
                     '["calculus"]', "html", "**Answer.**", "[]"))
    db.executemany("INSERT INTO notes VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", rows)
    db.commit()
    db.close()


def copy_library(path, count=LIBRARY_NOTES):
    """The file write_library makes, at `path`: made once in the folder the
    script runs in (ctest's working folder of the test) and copied from there
    on later runs. Writing it costs the most CPU of anything the script does
    itself, which a busy machine hands out slowly; the copy is the same file."""
    import hashlib
    import inspect
    import shutil
    source = (inspect.getsource(write_library) + CREATE_NOTES + str(count)).encode()
    cached = os.path.join(os.getcwd(), f"library-{count}-{hashlib.sha256(source).hexdigest()[:12]}.sqlite")
    if not os.path.isfile(cached):
        if not os.access(os.getcwd(), os.W_OK):
            write_library(path, count)
            return
        for old in os.listdir(os.getcwd()):  # earlier makes, or ones cut short
            if old.startswith("library-") and ".sqlite" in old:
                os.unlink(os.path.join(os.getcwd(), old))
        partial = f"{cached}.{os.getpid()}.part"
        write_library(partial, count)
        os.replace(partial, cached)
    shutil.copyfile(cached, path)


# ---------------------------------------------------------------- Anthropic

class Stream:
    """A streamed answer: `text` in pieces of `piece` characters. With `hold`
    (a threading.Event), the stream stays open after its first `held_after`
    pieces until the event is set."""

    def __init__(self, text, piece=12, pause=0.0, hold=None, held_after=1):
        self.text, self.piece, self.pause = text, piece, pause
        self.hold, self.held_after = hold, held_after


class Message:
    """A whole answer: one message holding `text`."""

    def __init__(self, text):
        self.text = text


class Failure:
    """An API error reply."""

    def __init__(self, status=500, message="stand-in failure", kind="api_error"):
        self.status, self.message, self.kind = status, message, kind


class AnthropicRequest:
    def __init__(self, path, headers, body):
        self.path = path
        self.headers = headers
        self.body = body
        self.stream = bool(body.get("stream"))
        system = body.get("system") or ""
        if isinstance(system, list):
            system = " ".join(p.get("text", "") for p in system if isinstance(p, dict))
        self.system = system
        self.key = headers.get("x-api-key")

    def __repr__(self):
        return f"<{'stream' if self.stream else 'message'} {self.path} {self.system[:40]!r}>"


class Anthropic:
    """The Anthropic Messages API on 127.0.0.1, for the zelu started after it
    (it sets ZELU_ANTHROPIC_BASE_URL). `respond(request)` answers each
    request with a Stream, a Message or a Failure; a plain text is streamed
    to a streaming request and sent whole otherwise. Every request is kept,
    in order, in `requests`."""

    def __init__(self, respond=None):
        self.respond = respond or (lambda request: "OK")
        self._requests = []
        self._lock = threading.Lock()
        stand_in = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                try:
                    body = json.loads(self.rfile.read(length) or b"{}")
                except ValueError:
                    body = {}
                request = AnthropicRequest(self.path, {k.lower(): v for k, v in self.headers.items()}, body)
                with stand_in._lock:
                    stand_in._requests.append(request)
                reply = stand_in.respond(request)
                if isinstance(reply, str):
                    reply = Stream(reply) if request.stream else Message(reply)
                try:
                    stand_in._send(self, reply)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the program gave up on this answer

            def log_message(self, *a):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        os.environ["ZELU_ANTHROPIC_BASE_URL"] = self.url

    @property
    def requests(self):
        with self._lock:
            return list(self._requests)

    @staticmethod
    def _send(handler, reply):
        if isinstance(reply, Failure):
            data = json.dumps({"type": "error", "error": {"type": reply.kind, "message": reply.message}}).encode()
            handler.send_response(reply.status)
            handler.send_header("Content-Type", "application/json")
            handler.send_header("Content-Length", str(len(data)))
            handler.end_headers()
            handler.wfile.write(data)
            return
        if isinstance(reply, Message):
            data = json.dumps({"id": "msg_e2e", "type": "message", "role": "assistant", "model": "stand-in",
                               "content": [{"type": "text", "text": reply.text}], "stop_reason": "end_turn"}).encode()
            handler.send_response(200)
            handler.send_header("Content-Type", "application/json")
            handler.send_header("Content-Length", str(len(data)))
            handler.end_headers()
            handler.wfile.write(data)
            return
        text = reply.text
        events = [{"type": "message_start", "message": {"id": "msg_e2e", "type": "message", "role": "assistant",
                                                         "content": []}},
                  {"type": "content_block_start", "index": 0, "content_block": {"type": "text", "text": ""}}]
        for i in range(0, len(text), max(1, reply.piece)):
            events.append({"type": "content_block_delta", "index": 0,
                           "delta": {"type": "text_delta", "text": text[i:i + reply.piece]}})
        events += [{"type": "content_block_stop", "index": 0}, {"type": "message_stop"}]
        handler.send_response(200)
        handler.send_header("Content-Type", "text/event-stream")
        handler.send_header("Connection", "close")
        handler.end_headers()
        pieces = 0
        for event in events:
            handler.wfile.write(f"event: {event['type']}\ndata: {json.dumps(event)}\n\n".encode())
            handler.wfile.flush()
            if event["type"] == "content_block_delta":
                pieces += 1
                if reply.hold is not None and pieces == reply.held_after:
                    reply.hold.wait(300)
            if reply.pause:
                time.sleep(reply.pause)

    def close(self):
        self.server.shutdown()
        self.server.server_close()
