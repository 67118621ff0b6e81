#!/usr/bin/python3
"""End to end: saving a popup answer as a note, in the real zelu.

A local stand-in for the Anthropic Messages API on 127.0.0.1 answers the
popup's streamed question and the save assistant.
  - a question typed into the popup is answered;
  - "save this to Physics" goes to the save assistant, whose preview card is
    confirmed; the note is in the database with its subject, title and HTML;
  - "add this to the same note" appends the last answer to that note at once,
    without another request to the provider.
"""
import http.server
import json
import os
import sqlite3
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
from shell_e2e import WebDriver, wait_for, window_labels  # noqa: E402

ZELU = sys.argv[1]
IDENTIFIER = "com.zelu.ai"
HOME = os.environ["HOME"]
failures = []

ANSWER = "Kinetic energy is **E = ½mv²**."
PREVIEW = {
    "action": "preview",
    "title": "Kinetic Energy Basics",
    "subject": "Physics",
    "tags": ["energy", "mechanics"],
    "content": "## Kinetic energy\n\nE = ½mv² for a body of mass m.",
    "scope": "last_answer",
}


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


class Provider(http.server.BaseHTTPRequestHandler):
    """POST /v1/messages: a stream for the popup's questions, the save
    assistant's decision, and an empty list of related notes."""
    protocol_version = "HTTP/1.1"
    seen = []
    lock = threading.Lock()

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))) or b"{}")
        system = body.get("system") or ""
        if body.get("stream"):
            kind = "chat"
        elif "save assistant" in system:
            kind = "save"
        elif "semantic relationships" in system:
            kind = "related"
        else:
            kind = "other"
        with Provider.lock:
            Provider.seen.append((kind, self.path, self.headers.get("x-api-key"), body))
        if kind == "chat":
            events = [
                {"type": "message_start", "message": {"id": "m", "type": "message", "role": "assistant", "content": []}},
                {"type": "content_block_start", "index": 0, "content_block": {"type": "text", "text": ""}},
                {"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": ANSWER[:12]}},
                {"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": ANSWER[12:]}},
                {"type": "content_block_stop", "index": 0},
                {"type": "message_stop"},
            ]
            data = "".join(f"event: {e['type']}\ndata: {json.dumps(e)}\n\n" for e in events).encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
        else:
            text = json.dumps(PREVIEW) if kind == "save" else "[]"
            data = json.dumps({"id": "m", "type": "message", "role": "assistant",
                               "content": [{"type": "text", "text": text}]}).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *a):
        pass

    @classmethod
    def kinds(cls):
        with cls.lock:
            return [s[0] for s in cls.seen]


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Provider)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    os.environ["ZELU_ANTHROPIC_BASE_URL"] = f"http://127.0.0.1:{server.server_address[1]}"

    data_dir = os.path.join(os.environ.get("XDG_DATA_HOME") or os.path.join(HOME, ".local", "share"), IDENTIFIER)
    os.makedirs(data_dir, mode=0o700, exist_ok=True)
    with open(os.path.join(data_dir, "zelu_settings.json"), "w") as f:
        json.dump({"claude_key": "e2e-key", "active_provider": "claude"}, f)
    database = os.path.join(data_dir, "zelu_notebook.sqlite")

    def notes():
        try:
            with sqlite3.connect(f"file:{database}?mode=ro", uri=True) as db:
                return db.execute("SELECT id, subject, title, text, tags FROM notes").fetchall()
        except sqlite3.Error:
            return None

    def related():
        try:
            with sqlite3.connect(f"file:{database}?mode=ro", uri=True) as db:
                row = db.execute("SELECT related_notes FROM notes").fetchone()
                return row and row[0]
        except sqlite3.Error:
            return None

    wd = WebDriver()
    try:
        wd.start(ZELU, ["--automation"])
        main_handle = window_labels(wd).get("main")
        check(main_handle is not None, "the popup's page is there")
        if not main_handle:
            return
        wd.switch(main_handle)

        # Types into the visible composer the way React sees typing (the
        # native value setter, an input event), then, once the popup has
        # taken the text, presses Enter on it.
        def type_into_composer(text):
            typed = wait_for(lambda: wd.run("""
              const [text] = arguments;
              const boxes = Array.from(document.querySelectorAll('textarea.composer-input'));
              const box = boxes[boxes.length - 1];
              if (!box || box.disabled) return false;
              box.focus();
              Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(box, text);
              box.dispatchEvent(new Event('input', {bubbles: true}));
              box.setAttribute('data-e2e', 'typed');
              return true;""", text), 20, 0.2)
            if not typed:
                return False
            time.sleep(0.3)
            return wd.run("""
              const box = document.querySelector('textarea[data-e2e=typed]');
              if (!box) return false;
              box.removeAttribute('data-e2e');
              box.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', code: 'Enter', keyCode: 13, bubbles: true, cancelable: true}));
              return true;""")

        # The popup opens at the question view, as the quick-ask shortcut
        # opens it; the route is sent again until the page has subscribed.
        wd.run_async("""
          const done = arguments[0];
          window.webkit.messageHandlers.zelu.postMessage(
            {kind: "invoke", cmd: "show_main_window_cmd", args: {route: "quick-ask"}}).then(done, done);""")

        def asking():
            wd.run_async("""
              const done = arguments[0];
              window.webkit.messageHandlers.zelu.postMessage(
                {kind: "op", op: "event.emit", args: {event: "navigate", payload: "quick-ask"}}).then(done, done);""")
            return wait_for(lambda: wd.run("return !!document.querySelector('.composer-input')"), 1.5, 0.2)

        check(wait_for(asking, 30, 0.5), "the popup shows its question view")

        check(type_into_composer("What is kinetic energy?"), "a question typed into the popup")
        answered = wait_for(lambda: wd.run(
            "return Array.from(document.querySelectorAll('.chat-message-assistant-body'))"
            ".some((e) => e.textContent.includes('E = ½mv²'))"), 30, 0.2)
        check(bool(answered), "the streamed answer shows")
        check(Provider.kinds() == ["chat"], f"one streamed request {Provider.kinds()}")

        check(type_into_composer("save this to Physics"), "the save request typed")
        card = wait_for(lambda: wd.run(
            "return Array.from(document.querySelectorAll('button'))"
            ".some((b) => b.textContent.trim() === 'Save to Notebook')"), 30, 0.2)
        check(bool(card), "the save assistant's preview card shows")
        saves = [s for s in Provider.seen if s[0] == "save"]
        check(len(saves) == 1, f"one request to the save assistant {Provider.kinds()}")
        if saves:
            turn = saves[0][3]["messages"][0]["content"]
            turn = turn if isinstance(turn, str) else json.dumps(turn)
            check("User's save request: \"save this to Physics\"" in turn, "the request reaches the save assistant")
            check("Physics" in turn and "AI: " + ANSWER in turn, "with the answer in the conversation")

        wd.run("Array.from(document.querySelectorAll('button'))"
               ".find((b) => b.textContent.trim() === 'Save to Notebook').click()")
        saved = wait_for(lambda: (notes() or [None])[0], 20, 0.2)
        check(bool(saved), "a note is in the database")
        if saved:
            _id, subject, title, text, tags = saved
            check(subject == "Physics", f"its subject {subject!r}")
            check(title == "Kinetic Energy Basics", f"its title {title!r}")
            check(text == "<h2>Kinetic energy</h2><p>E = ½mv² for a body of mass m.</p>", f"its HTML {text!r}")
            check(tags == '["energy","mechanics"]', f"its tags {tags!r}")
        # The only note has no other to relate to: the search stores an empty
        # list without asking the provider.
        check(wait_for(lambda: related() == "[]", 20, 0.2), f"related notes searched after the save {related()!r}")

        def marked():
            try:
                with sqlite3.connect(f"file:{database}?mode=ro", uri=True) as db:
                    return db.execute("SELECT saved_note_id FROM chat_messages WHERE role = 'note_preview'").fetchone()
            except sqlite3.Error:
                return None

        check(wait_for(lambda: (marked() or [None])[0] == (saved or [None])[0], 20, 0.2), "the preview is marked saved")
        check(bool(wait_for(lambda: wd.run("return !!document.querySelector('[data-form=saved]')"), 10, 0.2)),
              "the card shows its saved form")
        time.sleep(1.0)  # the reloads that follow the save settle
        before = len(Provider.seen)
        check(type_into_composer("add this to the same note"), "the append request typed")
        appended = wait_for(lambda: (lambda n: n and n[0][3] != (saved or [None] * 4)[3] and n[0][3])(notes()), 20, 0.2)
        check(bool(appended), "the note's body changed")
        if not appended:
            print("  boxes:", wd.run("return Array.from(document.querySelectorAll('textarea')).map((b) => [b.className, b.value, b.disabled, document.activeElement === b])"), flush=True)
            print("  popup:", wd.run("return [document.querySelector('.popup-error')?.textContent, "
                                     "document.querySelector('.popup-toast-message')?.textContent, "
                                     "Array.from(document.querySelectorAll('.chat-message-user-body')).map((e) => e.textContent)]"),
                  flush=True)
        if appended and saved:
            check(appended == saved[3] + "<p><br></p><p>Kinetic energy is <strong>E = ½mv²</strong>.</p>",
                  f"the answer appended after an empty paragraph {appended!r}")
        check(len(notes() or []) == 1, "still one note")
        time.sleep(0.5)
        check(len(Provider.seen) == before, f"no request to the provider for the append {Provider.kinds()}")
    finally:
        wd.close()
        server.shutdown()


if __name__ == "__main__":
    try:
        main()
    except Exception as e:  # noqa: BLE001
        check(False, f"unexpected {type(e).__name__}: {e}")
    print("PASS" if not failures else f"{len(failures)} FAILED", flush=True)
    sys.exit(1 if failures else 0)
