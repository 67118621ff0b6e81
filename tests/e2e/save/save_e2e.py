#!/usr/bin/python3
"""End to end: saving a popup answer as a note, in the real zelu.

A local stand-in for the Anthropic Messages API on 127.0.0.1 answers the
popup's streamed question and the save assistant.
  - a question typed into the popup is answered;
  - "save this to Physics" goes to the save assistant, whose preview card is
    confirmed; the note is in the database with its subject, title and HTML;
  - "add this to the same note" appends the last answer to that note at once,
    without another request to the provider;
  - two more previews in the same chat, the older one confirmed: the store
    marks that one, and the newer stays unsaved;
  - HTML that WebKit itself copied to the clipboard, pasted with Control+V
    into the newer card's title, folder and content, arrives as plain text,
    on the card and in the saved note.
"""
import json
import os
import sqlite3
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
from e2e import Anthropic, Message, Stream, WebDriver, check, run, settled, track_calls, wait_for, window_labels  # noqa: E402

ZELU = sys.argv[1]
IDENTIFIER = "com.zelu.ai"
HOME = os.environ["HOME"]

ANSWER = "Kinetic energy is **E = ½mv²**."
PREVIEW = {
    "action": "preview",
    "title": "Kinetic Energy Basics",
    "subject": "Physics",
    "tags": ["energy", "mechanics"],
    "content": "## Kinetic energy\n\nE = ½mv² for a body of mass m.",
    "scope": "last_answer",
}



def kind(request):
    if request.stream:
        return "chat"
    if "save assistant" in request.system:
        return "save"
    if "semantic relationships" in request.system:
        return "related"
    return "other"


# The save assistant's previews, in the order it is asked.
PREVIEWS = [
    PREVIEW,
    dict(PREVIEW, title="Older Card", content="The older draft."),
    dict(PREVIEW, title="Newer Card", content="The newer draft."),
]
save_requests = []


def answer(request):
    """A stream for the popup's questions, the save assistant's decisions and
    an empty list of related notes."""
    if request.stream:
        return Stream(ANSWER, piece=12)
    if kind(request) == "save":
        save_requests.append(request)
        return Message(json.dumps(PREVIEWS[min(len(save_requests), len(PREVIEWS)) - 1]))
    return Message("[]")


def main():
    provider = Anthropic(answer)

    def kinds():
        return [kind(r) for r in provider.requests]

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
        check(bool(wait_for(lambda: track_calls(wd), 60, 0.2)), "the popup's bridge calls are counted")

        # Types into the visible composer the way React sees typing (the
        # native value setter, an input event), then, once the popup has
        # taken the text, presses Enter on it. The text is typed again while
        # the popup has not taken it: a script's event runs the page's
        # pending microtasks inside it (WebKit's automation), and a render
        # that was waiting there puts the field's value back before the
        # page reads it, where a real key, in a task of its own, never
        # meets one.
        def type_into_composer(text):
            typed = wait_for(lambda: wd.run("""
              const boxes = Array.from(document.querySelectorAll('textarea.composer-input'));
              const box = boxes[boxes.length - 1];
              if (!box || box.disabled) return false;
              box.setAttribute('data-e2e', 'typed');
              return true;"""), 20, 0.2)
            if not typed:
                return False
            # The popup has taken the text once its send button is on.
            check(bool(wait_for(lambda: wd.run("""
              const [text] = arguments;
              const box = document.querySelector('textarea[data-e2e=typed]');
              if (!box) return false;
              if (box.value !== text) {
                box.focus();
                Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(box, text);
                box.dispatchEvent(new Event('input', {bubbles: true}));
              }
              const send = box.closest('.composer').querySelector('.composer-send');
              return !!send && !send.disabled && box.value === text;""", text), 60, 0.05)),
                  f"the popup took the typed text {text!r}")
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
        check(kinds() == ["chat"], f"one streamed request {kinds()}")

        check(type_into_composer("save this to Physics"), "the save request typed")
        card = wait_for(lambda: wd.run(
            "return Array.from(document.querySelectorAll('button'))"
            ".some((b) => b.textContent.trim() === 'Save to Notebook')"), 30, 0.2)
        check(bool(card), "the save assistant's preview card shows")
        saves = [r for r in provider.requests if kind(r) == "save"]
        check(len(saves) == 1, f"one request to the save assistant {kinds()}")
        if saves:
            turn = saves[0].body["messages"][0]["content"]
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
        check(settled(wd), "the popup settles after the save")
        before = len(provider.requests)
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
        check(settled(wd), "the popup settles after the append")
        check(len(provider.requests) == before, f"no request to the provider for the append {kinds()}")

        # Two more previews in this chat; the older one is confirmed.
        def cards():
            return wd.run("return Array.from(document.querySelectorAll('.note-preview-row [data-form=editable]'))"
                          ".map((c) => c.querySelector('.note-preview-title').textContent)")

        check(type_into_composer("save this"), "a second save request typed")
        check(bool(wait_for(lambda: "Older Card" in (cards() or []), 30, 0.2)), f"the older card shows {cards()}")
        # The card shows before the save flow's last reads are back; until
        # then the popup sends nothing.
        check(settled(wd), "the popup settles after the older card")
        check(type_into_composer("save this"), "a third save request typed")
        check(bool(wait_for(lambda: "Newer Card" in (cards() or []), 30, 0.2)), f"the newer card shows {cards()}")

        def previews():
            try:
                with sqlite3.connect(f"file:{database}?mode=ro", uri=True) as db:
                    return db.execute("SELECT content, saved_note_id FROM chat_messages WHERE role = 'note_preview' "
                                      "ORDER BY created_at").fetchall()
            except sqlite3.Error:
                return None

        check(wait_for(lambda: len(previews() or []) == 3, 20, 0.2), f"both previews stored {previews()}")
        wd.run("""
          const row = Array.from(document.querySelectorAll('.note-preview-row'))
            .find((r) => r.querySelector('.note-preview-title')?.textContent === 'Older Card');
          row.querySelector('.note-preview-save').click();""")

        def older_note():
            try:
                with sqlite3.connect(f"file:{database}?mode=ro", uri=True) as db:
                    row = db.execute("SELECT id FROM notes WHERE title = 'Older Card'").fetchone()
                    return row and row[0]
            except sqlite3.Error:
                return None

        note_id = wait_for(older_note, 20, 0.2)
        check(bool(note_id), "the older card saved as a note")
        check(wait_for(lambda: (previews() or [None, None, None])[1] == ("The older draft.", note_id), 20, 0.2),
              f"the store marks the older preview {previews()}")
        check((previews() or [None, None, None])[2] == ("The newer draft.", None), f"the newer stays unsaved {previews()}")
        check(bool(wait_for(lambda: cards() == ["Newer Card"], 20, 0.2)), f"after the re-read only the newer card is open {cards()}")

        # Elements as WebDriver refers to them: scripts return them and take
        # them as arguments; keys and clicks go to them by id.
        def element(script, *args):
            found = wd.run(script, *args)
            return found if isinstance(found, dict) and found else None

        def element_id(el):
            return next(iter(el.values()))

        def keys(el, text):
            return wd.value("POST", f"/element/{element_id(el)}/value", {"text": text})

        # Rich text copied by WebKit itself (Control+A, Control+C in an
        # editable element outside the page's own tree) is on the clipboard
        # as HTML: pasted into a plain editable element it stays markup.
        CONTROL, NULL = "\uE009", "\uE000"
        source = element("""
          const el = document.createElement('div');
          el.contentEditable = 'true';
          el.innerHTML = '<b>Pasted bold</b> <a href="https://example.com/">a link</a>';
          document.body.appendChild(el);
          return el;""")
        keys(source, CONTROL + "ac" + NULL)
        control = element("""
          const el = document.createElement('div');
          el.contentEditable = 'true';
          document.body.appendChild(el);
          return el;""")

        def control_html():
            return wd.run("return arguments[0].innerHTML", control)

        keys(control, CONTROL + "v" + NULL)
        check(bool(wait_for(lambda: "<b>" in (control_html() or ""), 10, 0.2)),
              f"control: the clipboard holds WebKit's HTML {control_html()!r}")
        wd.run("for (const el of arguments) el.remove()", source, control)

        newer = element("""
          return Array.from(document.querySelectorAll('.note-preview-row'))
            .find((r) => r.querySelector('.note-preview-title')?.textContent === 'Newer Card') || null;""")

        def newer_field(selector):
            return newer and element("return arguments[0].querySelector(arguments[1])", newer, selector)

        def plain(text):
            return " ".join((text or "").replace("\xa0", " ").split())

        fields = {"title": ".note-preview-title", "folder": ".note-preview-folder-text", "content": ".md-body"}
        for name, selector in fields.items():
            field = newer_field(selector)
            check(field is not None, f"the newer card's {name}")
            if field is None:
                continue
            keys(field, CONTROL + "v" + NULL)
            pasted = wait_for(lambda: "Pasted bold a link" in plain(wd.run("return arguments[0].textContent", field)), 10, 0.2)
            check(bool(pasted), f"the paste reaches the {name} {wd.run('return arguments[0].innerHTML', field)!r}")
            markup = wd.run("return Array.from(arguments[0].querySelectorAll('b, a, img, [style]')).map((e) => e.outerHTML)", field)
            check(markup == [], f"the {name} holds the paste as text {markup}")
        save = newer_field(".note-preview-save")
        check(save is not None, "the newer card's Save to Notebook")
        if save:
            wd.value("POST", f"/element/{element_id(save)}/click", {})

        def pasted_note():
            try:
                with sqlite3.connect(f"file:{database}?mode=ro", uri=True) as db:
                    return db.execute("SELECT title, subject, text FROM notes WHERE title LIKE '%Newer Card%'").fetchone()
            except sqlite3.Error:
                return None

        note = wait_for(pasted_note, 20, 0.2)
        check(bool(note), "the newer card saved as a note")
        if note:
            title, subject, text = note
            # Where the caret lands in a field that takes the focus is WebKit's.
            check(sorted(plain(title).replace("Pasted bold a link", "|").split("|")) == ["", "Newer Card"],
                  f"its title, the paste as plain text {title!r}")
            check(sorted(plain(subject).replace("Pasted bold a link", "|").split("|")) == ["", "Physics"],
                  f"its folder, the paste as plain text {subject!r}")
            check("Pasted bold a link" in plain(text) and not any(t in text for t in ("<b>", "<strong>", "<a ")),
                  f"its body holds the paste as text {text!r}")
    finally:
        wd.close()
        provider.close()


if __name__ == "__main__":
    run(main)
