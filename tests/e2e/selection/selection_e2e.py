#!/usr/bin/python3
"""End to end: the selection tools in the real zelu (WebKitGTK), in a fresh HOME.

In one run of the program, against a local stand-in for the provider:
  - a note with a rendered fraction: a word after it highlighted and made
    bold, another highlighted and deleted with Backspace in the empty
    instruction box; the stored text is exactly the note with those changes,
    and the fraction's rendering keeps its own zero-width space;
  - a notebook conversation answer: its first word, in a paragraph mixing
    bold, italic and code, rewritten; the answer is highlighted without
    touching its nodes, the window stays mounted and the stored message is
    exact;
  - a note-preview card in the same conversation: text typed into it, then a
    passage of the typed text rewritten; both kept and stored;
  - a paragraph mixing bold and a formula, rewritten at its first, a middle
    and its last word: in an answer just streamed into the pane, and in an
    earlier answer while a follow-up's stream is held open; then the same in
    the popup, for a session handed to it with "Open in Chat" (an answer the
    popup streamed is stored under the id the store gave it).
Each result is read back from the database itself.
"""
import json
import os
import sqlite3
import subprocess
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
from e2e import POST, Anthropic, Stream, WebDriver, check, has_focus, notebook_window, run, stage, store_note, wait_for, window_labels  # noqa: E402

ZELU = sys.argv[1]
IDENTIFIER = "com.zelu.ai"
HOME = os.environ["HOME"]
answers = {"next": "Rewritten", "follow-up": Stream("OK")}


def xdo(*args):
    subprocess.run(["xdotool", *args], check=False)


# Selects from the start of the first occurrence of `from` to the end of the
# first later occurrence of `to` in text nodes under the element, outside
# widgets, then lets the page see a mouse release.
SELECT = """
const [selector, from, to] = arguments;
const root = document.querySelector(selector);
if (!root) return false;
const texts = [];
const w = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
for (let n = w.nextNode(); n; n = w.nextNode()) {
  if (n.parentElement.closest("[contenteditable='false'], .katex")) continue;
  texts.push(n);
}
const a = texts.find((t) => t.data.includes(from));
if (!a) return false;
const at = a.data.indexOf(from);
let b = null, bt = -1;
for (const t of texts.slice(texts.indexOf(a))) {
  const k = t.data.indexOf(to, t === a ? at : 0);
  if (k >= 0) { b = t; bt = k + to.length; break; }
}
if (!b) return false;
const r = document.createRange(); r.setStart(a, at); r.setEnd(b, bt);
const s = getSelection(); s.removeAllRanges(); s.addRange(r);
document.dispatchEvent(new MouseEvent('mouseup', {bubbles: true}));
return true;
"""

HIGHLIGHTED = """
const reg = window.CSS && CSS.highlights;
if (!reg) return null;
const h = reg.get('ai-sel-highlight');
return h ? [...h].map((r) => r.toString()).join('') : '';
"""


def main():
    data_dir = os.path.join(os.environ.get("XDG_DATA_HOME") or os.path.join(HOME, ".local", "share"), IDENTIFIER)
    os.makedirs(data_dir, mode=0o700, exist_ok=True)
    with open(os.path.join(data_dir, "zelu_settings.json"), "w") as f:
        json.dump({"claude_key": "e2e-key", "active_provider": "claude"}, f)
    # The Anthropic messages endpoint, streaming the answer set for the next request.
    # A rewrite gets the answer set for the next one; any other request (a
    # follow-up in the conversation) gets the stream set for follow-ups.
    provider = Anthropic(lambda request: Stream(answers["next"], piece=3)
                         if "precise text editor" in request.system else answers["follow-up"])
    db_path = os.path.join(data_dir, "zelu_notebook.sqlite")

    def query(sql, *args):
        con = sqlite3.connect(db_path)
        try:
            row = con.execute(sql, args).fetchone()
            return row[0] if row else None
        finally:
            con.close()

    def stored_note(note_id):
        return query("SELECT text FROM notes WHERE id = ?", note_id)

    def stored_message(message_id):
        return query("SELECT content FROM chat_messages WHERE id = ?", message_id)

    wd = WebDriver()
    try:
        stage("zelu starts and its pages load")
        wd.start(ZELU, ["--automation"])
        notebook = notebook_window(wd)
        if notebook is None:
            return

        def invoke(cmd, args):
            answer = wd.run_async(POST, {"kind": "invoke", "cmd": cmd, "args": args})
            return answer[1] if answer and answer[0] == "ok" else None

        def window_origin():
            g = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Zelu Notes$",
                                "getwindowgeometry", "--shell"], capture_output=True, text=True).stdout
            pos = dict(line.split("=", 1) for line in g.split() if "=" in line)
            if "WINDOW" in pos:
                xdo("windowactivate", "--sync", pos["WINDOW"])
            return (int(pos["X"]), int(pos["Y"])) if "X" in pos else None

        def rect(selector):
            return wd.run("const e = document.querySelector(arguments[0]);"
                          "if (!e) return null; const r = e.getBoundingClientRect();"
                          "return [r.left, r.top, r.width, r.height];", selector)

        def click(selector, dx=None):
            origin = window_origin()
            r = rect(selector)
            if not r or not origin:
                return False
            x = r[0] + (r[2] - 3 if dx is None else dx)
            xdo("mousemove", str(int(origin[0] + x)), str(int(origin[1] + r[1] + r[3] / 2)), "click", "1")
            return True

        def mounted():
            return wd.run("return !!document.querySelector('#root > *') && !document.querySelector('.window-fault')")

        # --- A note with a rendered fraction -------------------------------------------------
        stage("a note with a fraction")
        note_id = store_note(wd, "Fraction",
                             "<p>Intro $\\frac{a}{b}$ text.</p><p>Second paragraph kept?</p><p>Please select THIS word.</p>")
        check(bool(note_id), f"the note is stored ({note_id})")
        # The route names a note of the list: let the list take it in first.
        listed = wait_for(lambda: wd.run(
            "return !!document.querySelector('.nl-card[data-note-id=\"' + arguments[0] + '\"]')", note_id), 60)
        check(bool(listed), "the note is listed")
        invoke("show_notebook_cmd", {"route": f"select-note:{note_id}"})
        opened = wait_for(lambda: wd.run(
            "const e = document.querySelector('.md-body'); return !!e && !!e.querySelector('.katex') && e.textContent.includes('THIS')"), 20)
        check(bool(opened), "the note opens with its fraction rendered")
        check(bool(wait_for(window_origin, 20)), "the notebook window is mapped")
        zw = "return [...document.querySelectorAll('.md-body .katex')].map(k => k.textContent.split('\\u200b').length - 1)"
        spaces = wd.run(zw)
        check(bool(spaces) and spaces[0] > 0, f"the rendered fraction holds a zero-width space ({spaces})")

        check(bool(wd.run(SELECT, ".md-body", "THIS", "THIS")), "THIS is selected")
        check(bool(wait_for(lambda: rect(".ai-sel-toolbar"), 10)), "the selection toolbar appears")
        click('.ai-sel-toolbar button[title="Bold (Ctrl+B)"]', dx=8)
        bold_forms = ["<b>THIS</b>", '<span style="font-weight: bold;">THIS</span>', "<strong>THIS</strong>"]
        expected_bold = ["<p>Intro $\\frac{a}{b}$ text.</p><p>Second paragraph kept?</p><p>Please select " + b + " word.</p>"
                         for b in bold_forms]
        got = wait_for(lambda: (lambda t: t if t in expected_bold else None)(stored_note(note_id)), 10)
        check(bool(got), f"exactly THIS is stored bold ({stored_note(note_id)!r})")
        # Read until it settles: a single read once came in the middle of a
        # change (it differed, and a read just after did not).
        check(bool(wait_for(lambda: wd.run(zw) == spaces, 10)), f"the fraction keeps its zero-width space ({wd.run(zw)})")

        check(bool(wd.run(SELECT, ".md-body", "word", "word")), "word is selected")
        check(bool(wait_for(lambda: rect(".ai-sel-input"), 10)), "the instruction box is shown")
        click(".ai-sel-input", dx=20)
        check(has_focus(wd, ".ai-sel-input"), "the instruction box has the keyboard")
        xdo("key", "BackSpace")
        after = [e.replace(" word.", " .") for e in expected_bold] + [e.replace(" word.", "&nbsp;.") for e in expected_bold]
        got = wait_for(lambda: (lambda t: t if t in after else None)(stored_note(note_id)), 10)
        check(bool(got), f"only the highlighted word is deleted and stored ({stored_note(note_id)!r})")
        check(bool(wait_for(lambda: wd.run(zw) == spaces, 10)), f"the fraction still keeps its zero-width space ({wd.run(zw)})")

        # --- A notebook conversation -----------------------------------------------------
        stage("a notebook conversation answer")
        session = invoke("create_chat_session", {"title": "Cells"})
        sid = session and session.get("id")
        check(bool(sid), "a chat session is stored")
        invoke("add_chat_message", {"sessionId": sid, "role": "user", "content": "Explain cells", "screenshot": None})
        answer_text = "**Cells** divide *quickly* and `fast`.\n\nA second paragraph."
        answer = invoke("add_chat_message", {"sessionId": sid, "role": "assistant", "content": answer_text,
                                             "screenshot": None})
        card_content = "Notes on cells."
        preview = invoke("add_chat_message", {
            "sessionId": sid, "role": "note_preview", "content": card_content,
            "screenshot": json.dumps({"previewTitle": "Cells", "previewTags": [], "screenshot": None})})
        aid = answer and answer.get("id")
        pid = preview and preview.get("id")
        check(bool(aid and pid), "the answer and a note preview are stored")
        wd.run("const e = [...document.querySelectorAll('*')].find(x => x.children.length === 0 && x.textContent.trim() === 'All Chats');"
               "if (e) e.click();")
        check(bool(wait_for(lambda: wd.run(
            "const c = [...document.querySelectorAll('.nl-card')].find(x => x.textContent.includes('Cells'));"
            "if (!c) return false; c.click(); return true;"), 15)), "the conversation is listed and opened")
        body = f'.chat-message-assistant-body[data-message-id="{aid}"]'
        check(bool(wait_for(lambda: wd.run("return !!document.querySelector(arguments[0] + ' strong')", body), 15)),
              "the answer is rendered")
        check(wd.run("return !!(window.CSS && CSS.highlights && window.Highlight)") is True,
              "the web view offers the CSS highlight registry")
        before = wd.run("return document.querySelector(arguments[0]).innerHTML", body)
        check(bool(wd.run(SELECT, body, "Cells", "Cells")), "the answer's first word is selected")
        check(bool(wait_for(lambda: rect(".ai-sel-input"), 10)), "the reduced toolbar appears")
        check(wd.run(HIGHLIGHTED) == "Cells", f"the word is highlighted ({wd.run(HIGHLIGHTED)!r})")
        check(wd.run("return document.querySelector(arguments[0]).innerHTML", body) == before,
              "the highlight left the answer's nodes alone")
        answers["next"] = "Tissues"
        click(".ai-sel-input", dx=20)
        xdo("type", "--delay", "30", "make it formal")
        xdo("key", "Return")
        expected = "**Tissues** divide *quickly* and `fast`.\n\nA second paragraph."
        got = wait_for(lambda: stored_message(aid) == expected, 20)
        check(bool(got), f"the stored answer is exact ({stored_message(aid)!r})")
        check(bool(wait_for(lambda: wd.run("return (document.querySelector(arguments[0] + ' strong') || {}).textContent",
                                           body) == "Tissues", 10)), "the pane shows the rewrite")
        check(bool(mounted()), "the notebook window is still mounted")

        # --- Text typed into a preview card, then part of it rewritten --------------------
        stage("a note-preview card")
        card = f'.note-preview-content[data-message-id="{pid}"] .md-body'
        check(bool(wait_for(lambda: rect(card), 10)), "the preview card is shown")
        click(card + " p")
        check(has_focus(wd, card), "the caret is in the card")
        xdo("key", "ctrl+End")
        xdo("type", "--delay", "40", " Typed words here")
        check(bool(wait_for(lambda: "Typed words here" in (wd.run("return document.querySelector(arguments[0]).textContent", card) or ""), 10)),
              "the typed text is in the card")
        answers["next"] = "Written"
        check(bool(wd.run(SELECT, card, "words", "words")), "a typed word is selected")
        check(bool(wait_for(lambda: rect(".ai-sel-input"), 10)), "the toolbar appears over the card")
        click(".ai-sel-input", dx=20)
        xdo("type", "--delay", "30", "make it formal")
        xdo("key", "Return")
        expected_card = "Notes on cells. Typed Written here"
        got = wait_for(lambda: stored_message(pid) == expected_card, 20)
        check(bool(got), f"the typed text and the rewrite are stored ({stored_message(pid)!r})")
        check(bool(wait_for(lambda: (wd.run("return document.querySelector(arguments[0]).textContent", card) or "")
                            .strip() == expected_card, 10)), "the card shows both")
        check(bool(mounted()), "the notebook window is still mounted")

        # --- A mixed paragraph rewritten at its start, middle and end --------------------
        mixed = "Cells **divide** quickly $x^2$ end."
        # First, middle and last word; each rewrite is stored with the word replaced.
        rewrites = [("Cells", "Tissues"), ("divide", "split"), ("end", "finish")]
        session = invoke("create_chat_session", {"title": "Mixed"})
        msid = session and session.get("id")
        invoke("add_chat_message", {"sessionId": msid, "role": "user", "content": "Explain division", "screenshot": None})
        seeded = invoke("add_chat_message", {"sessionId": msid, "role": "assistant", "content": mixed, "screenshot": None})
        seeded_id = seeded and seeded.get("id")
        check(bool(msid and seeded_id), "a second session with a mixed answer is stored")
        check(bool(wait_for(lambda: wd.run(
            "const c = [...document.querySelectorAll('.nl-card')].find(x => x.textContent.includes('Mixed'));"
            "if (!c) return false; c.click(); return true;"), 15)), "the second conversation is listed and opened")
        check(bool(wait_for(lambda: wd.run(
            "const b = document.querySelector(arguments[0]); return !!b && !!b.querySelector('.katex')",
            f'.chat-message-assistant-body[data-message-id="{seeded_id}"]'), 15)), "the mixed answer is rendered with its formula")

        def last_answer_id(session_id=msid):
            con = sqlite3.connect(db_path)
            try:
                row = con.execute("SELECT id FROM chat_messages WHERE session_id = ? AND role = 'assistant' "
                                  "ORDER BY created_at DESC, rowid DESC LIMIT 1", (session_id,)).fetchone()
                return row[0] if row else None
            finally:
                con.close()

        composer = "textarea[placeholder=\"Ask a follow-up or say 'save this'...\"]"

        def send_follow_up(text):
            check(bool(click(composer, dx=20)), "the composer is shown")
            check(has_focus(wd, composer), "the composer has the keyboard")
            xdo("type", "--delay", "30", text)
            xdo("key", "Return")

        def sending():
            return wd.run("const c = document.querySelector(arguments[0]); return !!c && c.disabled", composer)

        def type_with_mouse_and_keys():
            click(".ai-sel-input", dx=20)
            xdo("type", "--delay", "30", "make it formal")
            xdo("key", "Return")

        def rewrite_each(message_id, when, start, steps=rewrites, stored_id=None, type_instruction=type_with_mouse_and_keys):
            """Rewrites each word of `steps` in turn; answers the content last stored."""
            body = f'.chat-message-assistant-body[data-message-id="{message_id}"]'
            stored_id = stored_id or message_id
            expected = start
            for word, new in steps:
                expected = expected.replace(word, new, 1)
                answers["next"] = new
                check(bool(wd.run(SELECT, body, word, word)), f"{when}: {word!r} is selected")
                check(bool(wait_for(lambda: rect(".ai-sel-input"), 10)), f"{when}: the toolbar opens over {word!r}")
                check(wd.run(HIGHLIGHTED) == word, f"{when}: {word!r} is highlighted ({wd.run(HIGHLIGHTED)!r})")
                type_instruction()
                got = wait_for(lambda: stored_message(stored_id) == expected, 20)
                check(bool(got), f"{when}: after {word!r} the stored answer is exact ({stored_message(stored_id)!r})")
                check(bool(wait_for(lambda: not rect(".ai-sel-toolbar") and wd.run(HIGHLIGHTED) == "", 10)),
                      f"{when}: the toolbar and the highlight are gone after {word!r}")
                shown = wait_for(lambda: new in (wd.run("return (document.querySelector(arguments[0]) || {}).textContent", body) or ""), 10)
                check(bool(shown), f"{when}: the answer shows {new!r}")
                check(bool(mounted()), f"{when}: the window is mounted, no fault line, after {word!r}")
            return expected

        stage("a streamed answer rewritten at its start, middle and end")
        answers["follow-up"] = Stream(mixed, piece=4)
        send_follow_up("And then?")
        streamed = wait_for(lambda: (lambda i: i if i and i != seeded_id and stored_message(i) == mixed else None)(last_answer_id()), 30)
        check(bool(streamed), "the streamed answer is stored")
        check(bool(wait_for(lambda: wd.run(
            "const b = document.querySelector(arguments[0]); return !!b && !!b.querySelector('.katex') && !!b.querySelector('strong')",
            f'.chat-message-assistant-body[data-message-id="{streamed}"]'), 20)), "the pane shows the stored answer")
        check(bool(wait_for(lambda: not sending(), 10)), "the composer takes questions again")
        final = rewrite_each(streamed, "after streaming", mixed)
        check(final == "Tissues **split** quickly $x^2$ finish.", f"three words rewritten ({final!r})")

        stage("the earlier answer rewritten at its start, middle and end while a follow-up streams")
        gate = threading.Event()
        later = "Streaming **answer** goes on."
        answers["follow-up"] = Stream(later, piece=4, hold=gate, held_after=2)
        try:
            send_follow_up("Go on")
            check(bool(wait_for(lambda: wd.run(
                "return [...document.querySelectorAll('.chat-message-assistant-body')].some(b => b.textContent.includes('Strea'))"), 20)),
                "the follow-up's answer is streaming into the pane")
            final = rewrite_each(seeded_id, "while streaming", mixed)
            check(bool(sending()), "the follow-up was still streaming through the rewrites")
        finally:
            gate.set()
        follow_up = wait_for(lambda: (lambda i: i if i and i not in (seeded_id, streamed) and stored_message(i) == later else None)(last_answer_id()), 30)
        check(bool(follow_up), "the follow-up's answer is stored whole")
        check(stored_message(seeded_id) == final, f"the rewritten answer stays exact ({stored_message(seeded_id)!r})")
        check(bool(wait_for(lambda: (wd.run("return (document.querySelector(arguments[0]) || {}).textContent",
                                            f'.chat-message-assistant-body[data-message-id="{seeded_id}"]') or "").startswith("Tissues split quickly"), 10)),
              "the pane shows the rewritten answer after the follow-up ended")
        check(bool(mounted()), "the notebook window is still mounted")

        # --- The same in the popup, for a session handed over with "Open in Chat" ---------
        stage("a session handed to the popup")
        session = invoke("create_chat_session", {"title": "Handed"})
        hsid = session and session.get("id")
        invoke("add_chat_message", {"sessionId": hsid, "role": "user", "content": "Explain division", "screenshot": None})
        handed = invoke("add_chat_message", {"sessionId": hsid, "role": "assistant", "content": mixed, "screenshot": None})
        handed_id = handed and handed.get("id")
        check(bool(hsid and handed_id), "a third session with a mixed answer is stored")
        card_of = f'.nl-card[data-session-id="{hsid}"]'
        check(bool(wait_for(lambda: wd.run(
            "const c = document.querySelector(arguments[0]); if (!c) return false; c.click(); return true;", card_of), 15)),
            "the third conversation is opened in the notebook")
        handed_body = f'.chat-message-assistant-body[data-message-id="{handed_id}"]'
        check(bool(wait_for(lambda: wd.run(
            "const b = document.querySelector(arguments[0]); return !!b && !!b.querySelector('.katex')", handed_body), 15)),
            "the notebook shows the third answer")
        in_notebook = rewrite_each(handed_id, "notebook, before Open in Chat", mixed, steps=[("quickly", "fast")])
        check(bool(wait_for(lambda: wd.run(
            "const b = document.querySelector(arguments[0] + ' .nc-more-btn'); if (!b) return false; b.click(); return true;",
            card_of), 15)), "the session's menu opens")
        check(bool(wait_for(lambda: wd.run(
            "const m = [...document.querySelectorAll('.nc-mi')].find(x => x.textContent.includes('Open in Chat'));"
            "if (!m) return false; m.click(); return true;"), 10)), "Open in Chat is pressed")
        popup = window_labels(wd).get("main")
        check(popup is not None, "the popup window exists")
        wd.switch(popup)
        check(bool(wait_for(lambda: wd.run(
            "const b = document.querySelector(arguments[0]); return !!b && !!b.querySelector('.katex')", handed_body), 20)),
            "the popup shows the handed answer with its formula")
        check(bool(wait_for(lambda: wd.run("return document.visibilityState") == "visible", 20)), "the popup is shown")

        def element(selector):
            found = wd.req("POST", wd.s("/element"), {"using": "css selector", "value": selector})["value"]
            return found.get("element-6066-11e4-a52e-4f735466cecf") if isinstance(found, dict) else None

        def send_keys(selector, text):
            el = wait_for(lambda: element(selector), 10)
            check(bool(el), f"{selector} is there to type into")
            if el:
                wd.req("POST", wd.s(f"/element/{el}/value"), {"text": text})

        def type_by_webdriver():
            send_keys(".ai-sel-input", "make it formal\uE007")

        # The composer is disabled until the answer before has been shown
        # whole (the typewriter may run on after the answer is stored): keys
        # sent to it meanwhile go nowhere.
        def ask_in_popup(text):
            popup_composer = ".composer-input"
            asked = ("return [...document.querySelectorAll('.chat-message-user-body')]"
                     ".filter(b => b.textContent === arguments[0]).length")
            before = wd.run(asked, text)
            check(bool(wait_for(lambda: wd.run(
                "const c = document.querySelector(arguments[0]); return !!c && !c.disabled", popup_composer), 30)),
                f"the popup's composer takes questions before {text!r}")
            send_keys(popup_composer, text + "\uE007")
            check(bool(wait_for(lambda: wd.run(asked, text) > before, 30)), f"the popup shows the question {text!r}")

        stage("a popup answer streamed and stored")
        answers["follow-up"] = Stream(mixed, piece=4)
        ask_in_popup("And then?")
        popup_streamed = wait_for(lambda: (lambda i: i if i and i != handed_id and stored_message(i) == mixed else None)(
            last_answer_id(hsid)), 30)
        check(bool(popup_streamed), "the popup's streamed answer is stored")

        stage("the handed answer rewritten in the popup while a follow-up streams")
        gate = threading.Event()
        answers["follow-up"] = Stream(later, piece=4, hold=gate, held_after=2)

        def follow_up_stored():
            return last_answer_id(hsid) not in (handed_id, popup_streamed)

        try:
            ask_in_popup("Go on")
            check(bool(wait_for(lambda: wd.run(
                "return [...document.querySelectorAll('.chat-message-assistant-body')].some(b => b.textContent.includes('Strea'))"), 20)),
                "the popup's follow-up answer is streaming")
            handed_final = rewrite_each(handed_id, "popup, while streaming", in_notebook, type_instruction=type_by_webdriver)
            check(not follow_up_stored(), "the popup's follow-up was still streaming through the rewrites")
        finally:
            gate.set()
        done = wait_for(lambda: (lambda i: i if i and i not in (handed_id, popup_streamed) and stored_message(i) == later else None)(
            last_answer_id(hsid)), 30)
        check(bool(done), "the popup's follow-up answer is stored whole")
        check(handed_final == "Tissues **split** fast $x^2$ finish.", f"the notebook's and the popup's rewrites are both in ({handed_final!r})")
        check(stored_message(handed_id) == handed_final, f"the handed answer stays exact ({stored_message(handed_id)!r})")
        check(bool(wait_for(lambda: (wd.run("return (document.querySelector(arguments[0]) || {}).textContent", handed_body) or "")
                            .startswith("Tissues split fast"), 10)), "the popup shows the rewritten answer after the follow-up ended")

        # The answer the popup streamed, found by its text: the popup may show it
        # under the store's id once it has read the conversation again.
        stage("the popup's streamed answer rewritten at its start, middle and end")
        find_streamed = ("const b = [...document.querySelectorAll('.chat-message-assistant-body')]"
                         ".find((x) => x.textContent.startsWith('Cells divide quickly') && x.querySelector('.katex'));"
                         "return b ? b.dataset.messageId : null")
        screen_id = wait_for(lambda: wd.run(find_streamed), 20)
        check(bool(screen_id), "the popup shows its streamed answer rendered")
        popup_final = rewrite_each(screen_id, "popup, after streaming", mixed, stored_id=popup_streamed, type_instruction=type_by_webdriver)
        check(stored_message(popup_streamed) == popup_final == "Tissues **split** quickly $x^2$ finish.",
              f"the popup's streamed answer is stored exact under the store's id ({stored_message(popup_streamed)!r})")
        check(bool(mounted()), "the popup is still mounted, no fault line")

        # Back in the notebook, which had rewritten the answer before: the popup's
        # edits show there, and its next rewrite keeps them.
        stage("the notebook after the popup's edits")
        wd.switch(notebook)
        check(bool(wait_for(lambda: (wd.run("return (document.querySelector(arguments[0]) || {}).textContent", handed_body) or "")
                            .startswith("Tissues split fast"), 20)), "the notebook shows the popup's edits")
        both = rewrite_each(handed_id, "notebook, after the popup", handed_final, steps=[("fast", "quickly")],
                            type_instruction=type_by_webdriver)
        check(both == "Tissues **split** quickly $x^2$ finish." and stored_message(handed_id) == both,
              f"the stored answer holds the popup's edits and the notebook's ({stored_message(handed_id)!r})")
        check(bool(mounted()), "the notebook window is still mounted")
    finally:
        wd.close()
        provider.close()


if __name__ == "__main__":
    run(main)
