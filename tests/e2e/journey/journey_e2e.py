#!/usr/bin/python3
"""End to end: one journey through the whole program, against a local
stand-in for the Anthropic Messages API.

The capture shortcut opens the overlay; a rectangle dragged with the mouse
lands in the popup; a question gets a streamed answer with a formula and a
plot; "save this to Physics" saves it as a note of that subject; the notebook
opens the note; a sentence selected in the editor is rewritten through the
selection toolbar; the rewritten text is in the database and in the note when
it is opened again.
"""
import json
import os
import sqlite3
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
from e2e import POST, Anthropic, Message, Stream, WINDOW_LABELS, WebDriver, check, label_list, run, settled, track_calls, views_mounted, wait_for, window_labels  # noqa: E402

ZELU = sys.argv[1]
IDENTIFIER = "com.zelu.ai"
HOME = os.environ["HOME"]

ANSWER = ("The curve is the parabola $y = x^2$.\n\n"
          "```plot\nequation: y = x^2\nxmin: -3\nxmax: 3\ntitle: Parabola\n```\n\n"
          "It opens upward. Its lowest point is the vertex at the origin.")
NOTE_TEXT = "The parabola $y = x^2$ opens upward. Its lowest point is the vertex at the origin."
SENTENCE = "Its lowest point is the vertex at the origin."
REWRITTEN = "Its vertex sits at the origin."



def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=False, capture_output=True, text=True).stdout


def answer(request):
    """Streamed answers for the chat and the editor, whole answers for the
    save assistant, the related notes and the titles; picked from the
    request's system text."""
    if request.stream:
        text = REWRITTEN if "precise" in request.system and "editor" in request.system else ANSWER
        return Stream(text, piece=12, pause=0.01)
    lowered = request.system.lower()
    if "related" in lowered:
        return Message("[]")
    if "save" in lowered:
        return Message(json.dumps({"action": "save", "title": "Parabola", "subject": "Physics", "tags": ["math"],
                                   "content": NOTE_TEXT, "scope": "last_answer"}))
    return Message("Parabola")


# Notes, in the page, every change of the selection, of the toolbar's
# presence and of the editor's own children, with the time since it began.
WATCH_SELECTION = """
const [css] = arguments;
const seen = window.__watched = [];
const t0 = performance.now();
const note = (what) => seen.length < 200 && seen.push([Math.round(performance.now() - t0), what]);
document.addEventListener('selectionchange', () => {
  const s = getSelection();
  note('selection ' + (s.rangeCount ? (s.isCollapsed ? 'collapsed' : JSON.stringify(s.toString().slice(0, 30))) : 'none'));
});
let toolbar = false;
const ed = document.querySelector(css);
new MutationObserver((records) => {
  const now = !!document.querySelector('.ai-sel-toolbar');
  if (now !== toolbar) note('toolbar ' + (now ? 'shown' : 'gone'));
  toolbar = now;
  for (const r of records) {
    if (r.target === ed && r.type === 'childList') note('editor children: +' + r.addedNodes.length + ' -' + r.removedNodes.length);
  }
}).observe(document.body, { childList: true, subtree: true });
return true;
"""


def main():
    data_home = os.environ.get("XDG_DATA_HOME") or os.path.join(HOME, ".local", "share")
    data_dir = os.path.join(data_home, IDENTIFIER)
    os.makedirs(data_dir, mode=0o700, exist_ok=True)
    with open(os.path.join(data_dir, "zelu_settings.json"), "w") as f:
        json.dump({"claude_key": "e2e-key", "active_provider": "claude"}, f)

    provider = Anthropic(answer)

    wd = WebDriver()
    try:
        wd.start(ZELU, ["--automation"])
        labels = window_labels(wd)
        if label_list(labels) != WINDOW_LABELS:
            check(False, f"window labels {label_list(labels)}")
            return

        def on(label):
            wd.switch(labels[label])

        def js(script, *args):
            return wd.run(script, *args)

        def invoke(label, cmd, args):
            on(label)
            return wd.run_async(POST, {"kind": "invoke", "cmd": cmd, "args": args})

        def visible(label):
            on(label)
            return js("return document.visibilityState") == "visible"

        def element(selector):
            found = wd.req("POST", wd.s("/element"), {"using": "css selector", "value": selector})["value"]
            return found.get("element-6066-11e4-a52e-4f735466cecf") if isinstance(found, dict) else None

        def overlay_ready():
            # Shown over the whole screen with its hint: a drag lands on it.
            on("overlay")
            return js("return !!document.querySelector('.capture-hint') && window.innerWidth >= screen.width"
                      " && window.innerHeight >= screen.height")

        def type_into(selector, text):
            el = wait_for(lambda: element(selector), 15)
            if el:
                wd.req("POST", wd.s(f"/element/{el}/value"), {"text": text})
            return bool(el)

        if not views_mounted(wd, labels):
            return
        on("notebook")
        check(bool(wait_for(lambda: track_calls(wd), 60, 0.2)), "the notebook's bridge calls are counted")

        # 1. Capture a region with the shortcut.
        xdotool("mousemove", "700", "400")
        xdotool("key", "ctrl+shift+space")
        check(wait_for(lambda: visible("overlay"), 20), "the capture shortcut shows the overlay")
        check(bool(wait_for(overlay_ready, 10)), "the overlay covers the screen and shows its hint")
        xdotool("mousemove", "400", "300", "mousedown", "1")
        xdotool("mousemove", "500", "380")
        xdotool("mousemove", "640", "460", "mouseup", "1")
        check(wait_for(lambda: visible("main"), 20), "the capture lands in the popup")
        on("main")
        check(wait_for(lambda: js("return document.querySelectorAll('img').length > 0"), 10),
              "the popup shows the capture")

        # 2. Ask, and receive a streamed answer with a formula and a plot.
        composer = "textarea"
        check(type_into(composer, "What is this curve?\uE007"), "the question is typed")
        check(wait_for(lambda: js("return !!document.querySelector('.chat-message-assistant-body .katex')"), 30),
              "the answer shows the formula typeset")
        check(wait_for(lambda: js("return !!document.querySelector('.function-plot svg, .function-plot canvas')"), 30),
              "the answer draws the plot")
        streamed = [r for r in provider.requests if r.stream]
        check(len(streamed) == 1, f"one streamed request reached the provider ({len(streamed)})")

        # 3. Save it to a subject, once the answer has been typed out.
        check(wait_for(lambda: js("const t = document.querySelector('textarea');"
                                  "return document.body.textContent.includes('vertex at the origin.') && !!t && !t.disabled"),
                       30), "the whole answer is shown and the composer is free")
        check(type_into(composer, "save this to Physics\uE007"), "the save request is typed")

        def saved_note():
            answer = invoke("main", "get_notes", {})
            notes = answer[1] if answer and answer[0] == "ok" else []
            return next((n for n in notes if n.get("subject") == "Physics"), None)

        note = wait_for(saved_note, 30)
        check(bool(note), "the note is saved in the subject Physics")
        if not note:
            on("main")
            print("popup text:", js("return document.body.textContent"), flush=True)
            print("provider requests:", [(r.stream, r.system[:80]) for r in provider.requests], flush=True)
            return

        # 4. Open it in the notebook.
        invoke("main", "show_notebook_cmd", {"route": "select-note:" + note["id"]})
        on("notebook")
        editor = "[contenteditable='true']"
        check(wait_for(lambda: js(
            "const e = [...document.querySelectorAll(arguments[0])].find(x => x.textContent.includes(arguments[1]));"
            "return !!e", editor, "vertex at the origin"), 20), "the notebook shows the note in its editor")

        # 5. Rewrite a sentence with the selection toolbar: selected once, it
        # stays until the instruction is typed.
        select_sentence = """
const [css, sentence] = arguments;
const ed = [...document.querySelectorAll(css)].find(x => x.textContent.includes(sentence));
if (!ed) return false;
const walker = document.createTreeWalker(ed, NodeFilter.SHOW_TEXT);
for (let n = walker.nextNode(); n; n = walker.nextNode()) {
  const at = n.data.indexOf(sentence);
  if (at < 0) continue;
  const r = document.createRange();
  r.setStart(n, at);
  r.setEnd(n, at + sentence.length);
  const s = window.getSelection();
  s.removeAllRanges();
  s.addRange(r);
  ed.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
  return true;
}
return false;"""

        # The note's reads are back before the selection is made: a note
        # drawn again afterwards would hold no selection.
        check(settled(wd), "the notebook settles with the note open")
        # What happens to the selection and the toolbar from here on, printed
        # if the toolbar does not come.
        js(WATCH_SELECTION, editor)
        check(js(select_sentence, editor, SENTENCE) is True, "the sentence is selected")
        opened = wait_for(lambda: js("return !!document.querySelector('.ai-sel-toolbar textarea, .ai-sel-toolbar input')"), 30)
        check(opened, "the selection toolbar opens")
        if not opened:
            print("selection and toolbar since the selection:", json.dumps(js("return window.__watched")), flush=True)
        check(type_into(".ai-sel-toolbar textarea, .ai-sel-toolbar input", "make it shorter\uE007"), "the instruction is typed")
        db = os.path.join(data_dir, "zelu_notebook.sqlite")

        def stored_text():
            try:
                con = sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=5)
                try:
                    row = con.execute("SELECT text FROM notes WHERE id = ?", (note["id"],)).fetchone()
                finally:
                    con.close()
                return row[0] if row else ""
            except sqlite3.Error:
                return ""

        check(wait_for(lambda: REWRITTEN in stored_text(), 30), "the database holds the rewritten sentence")
        check(SENTENCE not in stored_text(), "the old sentence is gone from the database")

        # 6. Reopen the note.
        invoke("main", "show_notebook_cmd", {"route": "history"})
        check(wait_for(lambda: visible("notebook"), 20), "the notebook window is shown")
        invoke("main", "show_notebook_cmd", {"route": "select-note:" + note["id"]})
        on("notebook")
        check(wait_for(lambda: js(
            "return [...document.querySelectorAll(arguments[0])].some(x => x.textContent.includes(arguments[1]))",
            editor, REWRITTEN), 20), "the reopened note shows the change")
    finally:
        wd.close()
        provider.close()


if __name__ == "__main__":
    run(main)
