#!/usr/bin/python3
"""End to end: the note editor in the real zelu (WebKitGTK), in a fresh HOME.

In one run of the program, with real X input from xdotool:
  - a note opens in the editor; typed text is stored as HTML on blur;
  - a selection formatted bold from the selection toolbar is stored;
  - switching to another note and back keeps both notes' content apart;
  - an image file dragged from another X client becomes one image in the note;
  - an AI rewrite of a selection, answered by a local stand-in for the
    provider, is typed into the note and stored;
  - the open note appended to from the popup's page (as the save flow's
    append does) while the user types, and while an AI edit streams: the
    typing, the append and the edit all stay, in the editor and the database;
  - words dragged within a note move there (WebKit's own drag and drop);
  - notes stored through the bridge are listed in the notebook window after
    "reload-notes", and a note deleted from its card menu leaves the database.
Each result is read back from the database itself.
"""
import json
import os
import re
import sqlite3
import struct
import subprocess
import sys
import threading
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
from e2e import DEFAULT_DEADLINE, POST, Anthropic, DragPeer, Stream, calls_begun, mapped_window, WebDriver, check, has_focus, notebook_window, run, settled, store_note, track_calls, wait_for, window_labels  # noqa: E402

ZELU = sys.argv[1]
DRAG_SOURCE = sys.argv[2]
IDENTIFIER = "com.zelu.ai"
HOME = os.environ["HOME"]



def png(width, height):
    raw = b"".join(b"\x00" + b"\x80\x40\x20" * width for _ in range(height))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


class HeldStream(Stream):
    """A streamed answer that stops after its first piece until `gate` is set
    (the stand-in sleeps `pause` after each event it has sent). It waits as
    long as the script may run: on a busy machine the stages between the
    first piece and the release took over a minute."""

    def __init__(self, text, gate):
        super().__init__(text, piece=4)
        self.gate = gate
        self.sent = 0

    @property
    def pause(self):
        self.sent += 1
        if self.sent == 3:  # message start, block start, first piece
            self.gate.wait(DEFAULT_DEADLINE)
        return 0

    @pause.setter
    def pause(self, _value):
        pass


def xdo(*args):
    subprocess.run(["xdotool", *args], check=False)


def main():
    data_dir = os.path.join(os.environ.get("XDG_DATA_HOME") or os.path.join(HOME, ".local", "share"), IDENTIFIER)
    os.makedirs(data_dir, mode=0o700, exist_ok=True)
    with open(os.path.join(data_dir, "zelu_settings.json"), "w") as f:
        json.dump({"claude_key": "e2e-key", "active_provider": "claude"}, f)
    # The Anthropic messages endpoint, streaming one scripted answer.
    gate = {"event": None}
    provider = Anthropic(lambda request: HeldStream("Rewritten", gate["event"]) if gate["event"]
                         else Stream("Rewritten", piece=4))
    db_path = os.path.join(data_dir, "zelu_notebook.sqlite")

    def stored(note_id):
        con = sqlite3.connect(db_path)
        try:
            row = con.execute("SELECT text FROM notes WHERE id = ?", (note_id,)).fetchone()
            return row[0] if row else None
        finally:
            con.close()

    wd = WebDriver()
    try:
        wd.start(ZELU, ["--automation"])
        notebook = notebook_window(wd)
        if notebook is None:
            return
        check(bool(wait_for(lambda: track_calls(wd), 60, 0.2)), "the notebook's bridge calls are counted")

        def invoke(cmd, args):
            return wd.run_async(POST, {"kind": "invoke", "cmd": cmd, "args": args})

        first = store_note(wd, "First", "<p>Alpha beta</p>")
        second = store_note(wd, "Second", "<p>Gamma note</p>")
        check(bool(first and second), f"two notes stored ({first}, {second})")

        def listed():
            return wd.run("return [...document.querySelectorAll('.nl-card .nl-ctitle')].map(e => e.textContent)")

        # Notes stored through the bridge reach the list with "reload-notes".
        shown_list = wait_for(lambda: (lambda t: t if t and "First" in t and "Second" in t else None)(listed()), 10)
        check(bool(shown_list), f"the stored notes are listed in the notebook window ({listed()!r})")

        def open_note(note_id, words):
            invoke("show_notebook_cmd", {"route": f"select-note:{note_id}"})
            return wait_for(lambda: wd.run(
                "const e = document.querySelector('.md-body'); return !!e && e.textContent.includes(arguments[0])",
                words), 10)

        check(open_note(first, "Alpha beta"), "the first note opens in the editor")
        geometry = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Zelu Notes$",
                                   "getwindowgeometry", "--shell"], capture_output=True, text=True).stdout
        pos = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        check("X" in pos, f"the notebook window is mapped ({geometry.strip()!r})")
        if "X" not in pos:
            return
        wx, wy = int(pos["X"]), int(pos["Y"])
        if "WINDOW" in pos:
            xdo("windowactivate", "--sync", pos["WINDOW"])

        def rect(selector):
            return wd.run("const e = document.querySelector(arguments[0]);"
                          "if (!e) return null; const r = e.getBoundingClientRect();"
                          "return [r.left, r.top, r.width, r.height];", selector)

        def click(selector, dx=None):
            r = rect(selector)
            if not r:
                return False
            x = r[0] + (r[2] - 3 if dx is None else dx)
            xdo("mousemove", str(int(wx + x)), str(int(wy + r[1] + r[3] / 2)), "click", "1")
            return True

        # Typing at the end of the paragraph, stored when the editor loses focus.
        # The keys go to the editor once the click has put the caret in it.
        def caret_in_editor():
            if not click(".md-body p"):
                return False
            return wait_for(lambda: wd.run(
                "const e = document.querySelector('.md-body'); const s = getSelection();"
                "return !!e && e.contains(document.activeElement) && s.rangeCount > 0 && e.contains(s.anchorNode)"), 3)
        check(wait_for(caret_in_editor, 30, 0.5), "clicked into the note")
        xdo("key", "End")
        xdo("type", "--delay", "40", " gamma")
        typed = wait_for(lambda: (lambda h: h if h and "Alpha beta gamma" in h else None)(
            wd.run("return document.querySelector('.md-body').innerHTML")), 5)
        check(bool(typed), f"typed text is in the editor ({typed!r})")

        # Selecting the last word with the keyboard brings up the toolbar; Bold.
        xdo("key", "ctrl+shift+Left")
        shown = wait_for(lambda: rect(".ai-sel-toolbar"), 5)
        check(bool(shown), "the selection toolbar appears")
        click('.ai-sel-toolbar button[title="Bold (Ctrl+B)"]', dx=8)
        bold = wait_for(lambda: (lambda t: t if t and "gamma" in t and ("bold" in t or "<b>" in t) else None)(
            stored(first)), 5)
        check(bool(bold), f"the bold word is stored ({stored(first)!r})")
        check(bool(bold) and "ai-sel-highlight" not in bold and "note-image-handle" not in bold,
              "no highlight or live form in the stored HTML")

        # Switching notes and back keeps each note's content apart.
        check(open_note(second, "Gamma note"), "the second note opens")
        check(stored(second) == "<p>Gamma note</p>", f"the second note is unchanged ({stored(second)!r})")
        check(open_note(first, "Alpha beta gamma"), "the first note comes back with its typing")

        # An image file dragged from another X client: one image in the note.
        image = os.path.join(HOME, "dropped.png")
        with open(image, "wb") as f:
            f.write(png(8, 6))
        source = DragPeer(DRAG_SOURCE, [image])
        try:
            check(bool(mapped_window("e2e drag peer")) and source.wait_line("ready"),
                  "the other application's window is up")
            r = rect(".md-body")
            tx, ty = int(wx + r[0] + 40), int(wy + r[1] + r[3] / 2)
            xdo("mousemove", "100", "100", "mousedown", "1")
            check(source.wait_line("pressed"), "the other application took the press")
            step = [0]

            def begun():
                # Out of the drag threshold a step at a time.
                step[0] += 1
                xdo("mousemove", str(100 + 10 * step[0]), str(100 + 10 * step[0]))
                return source.wait_line("drag-begin", 0.2)
            check(bool(wait_for(begun, 30, 0)), "the other application's drag began")
            xdo("mousemove", "300", "300")
            nudge = [0]

            def over_note():
                # The editor marks a file dragged over it once it hears of it.
                nudge[0] ^= 1
                xdo("mousemove", str(tx + 5 * nudge[0]), str(ty + 3 * nudge[0]))
                return bool(wait_for(lambda: wd.run("return !!document.querySelector('.note-drop-highlight')"), 0.5, 0.05))
            check(bool(wait_for(over_note, 30, 0)), "the editor shows the file dragged over it")
            xdo("mouseup", "1")
            with_image = wait_for(lambda: (lambda t: t if t and "note-image-wrapper" in t else None)(stored(first)), 8)
            count = (with_image or "").count("<img")
            check(count == 1, f"the dropped file is one image in the stored note ({count})")
            live = wd.run("return document.querySelectorAll('.md-body .note-image-wrapper').length")
            check(live == 1, f"one image wrapper in the editor ({live})")
        finally:
            source.stop()

        # An AI rewrite of a selection against the local provider.
        check(open_note(first, "Alpha"), "the first note is shown")
        wd.run("""const p = [...document.querySelectorAll('.md-body p')].find(x => x.textContent.includes('Alpha'));
                  const t = document.createTreeWalker(p, NodeFilter.SHOW_TEXT).nextNode();
                  const r = document.createRange(); r.setStart(t, 0); r.setEnd(t, 5);
                  const s = getSelection(); s.removeAllRanges(); s.addRange(r);
                  document.dispatchEvent(new MouseEvent('mouseup', {bubbles: true}));""")
        check(bool(wait_for(lambda: rect(".ai-sel-input"), 5)), "the toolbar offers its instruction box")
        click(".ai-sel-input", dx=20)
        check(has_focus(wd, ".ai-sel-input", 30), "the instruction box takes the keys")
        xdo("type", "--delay", "30", "make it formal")
        # Sent only once the box holds the whole instruction: on a busy
        # machine the keys arrive well after xdotool sent them.
        instruction = "return [(document.querySelector('.ai-sel-input') || {}).value, !!document.querySelector('.ai-sel-toolbar')]"
        typed = wait_for(lambda: wd.run(instruction)[0] == "make it formal", 30)
        check(typed, f"the instruction is in its box (box, toolbar shown: {wd.run(instruction)})")
        xdo("key", "Return")
        rewritten = wait_for(lambda: (lambda t: t if t and "Rewritten" in t else None)(stored(first)), 30)
        check(bool(rewritten), f"the rewrite is stored ({stored(first)!r})")
        check(bool(rewritten) and "Alpha" not in rewritten and "ai-edit-marker" not in rewritten,
              "the selection was replaced, no marker left")
        asked = [r.body for r in provider.requests if r.path.endswith("/v1/messages")]
        check(len(asked) == 1 and "Alpha" in json.dumps(asked[0]), f"one provider request with the selection")
        check(stored(second) == "<p>Gamma note</p>", "the other note was never written")

        # The open note appended to from the popup's page, as the save flow's
        # append does it: read the note, write it back with a paragraph added.
        popup = window_labels(wd).get("main")
        check(popup is not None, "the popup window exists")

        def append_from_popup(note_id, words):
            if popup is None:
                return False
            wd.switch(popup)
            try:
                got = wd.run_async(POST, {"kind": "invoke", "cmd": "get_note", "args": {"id": note_id}})
                note = got[1] if got and got[0] == "ok" else None
                if not note:
                    return False
                text = note["text"] + "<p><br></p><p>" + words + "</p>"
                done = wd.run_async(POST, {"kind": "invoke", "cmd": "update_note_content",
                                           "args": {"id": note_id, "title": note["title"] or "Untitled", "text": text}})
                return bool(done and done[0] == "ok")
            finally:
                wd.switch(notebook)

        def editor_text():
            return wd.run("return document.querySelector('.md-body').textContent.replace(/\\u00a0/g, ' ')") or ""

        def caret_at_end():
            # A real click at the end of the last paragraph, then End.
            r = wd.run("const ps = document.querySelectorAll('.md-body p'); const p = ps[ps.length - 1];"
                       "const b = p.getBoundingClientRect(); return [b.left, b.top, b.width, b.height];")
            xdo("mousemove", str(int(wx + r[0] + r[2] - 3)), str(int(wy + r[1] + r[3] / 2)), "click", "1")
            check(has_focus(wd, ".md-body"), "the caret is in the note")
            xdo("key", "End")

        third = store_note(wd, "Third", "<p>Delta epsilon</p>")
        check(open_note(third, "Delta epsilon"), "a third note opens")
        caret_at_end()
        xdo("type", "--delay", "30", " TYPED BY USER")
        check(bool(wait_for(lambda: "TYPED BY USER" in editor_text(), 30)), "the typing is in the editor")
        check(append_from_popup(third, "From the popup"), "the popup's page appends to the open note")
        both = wait_for(lambda: (lambda t: t if t and "TYPED BY USER" in t and "From the popup" in t else None)(
            stored(third)), 15)
        check(bool(both), f"the typing and the append are both stored ({stored(third)!r})")
        shown = editor_text()
        check("TYPED BY USER" in shown and "From the popup" in shown, f"and both are in the editor ({shown!r})")

        # The same while an AI edit streams: the append waits for the edit.
        caret_at_end()
        xdo("type", "--delay", "30", " MORE")
        check(bool(wait_for(lambda: "MORE" in editor_text(), 30)), "more typing is in the editor")
        gate["event"] = threading.Event()

        # The release of the Shift key of the capitals just typed is often seen
        # only after the selection: WebKitGTK reports it with Shift held, so
        # the selection is read once more, before the toolbar's box has the
        # focus. It comes here right after the selection's mouse release, so
        # the selection is read twice in a row every time; the toolbar stays.
        wd.run("""const p = [...document.querySelectorAll('.md-body p')].find(x => x.textContent.includes('Delta'));
                  const t = document.createTreeWalker(p, NodeFilter.SHOW_TEXT).nextNode();
                  const r = document.createRange(); r.setStart(t, 0); r.setEnd(t, 5);
                  const s = getSelection(); s.removeAllRanges(); s.addRange(r);
                  document.dispatchEvent(new MouseEvent('mouseup', {bubbles: true}));
                  document.dispatchEvent(new KeyboardEvent('keyup', {key: 'Shift', shiftKey: true, bubbles: true}));""")
        check(bool(wait_for(lambda: rect(".ai-sel-input"), 30)), "the toolbar offers its instruction box")
        check(bool(wait_for(lambda: has_focus(wd, ".ai-sel-input", 1) and wd.run(
            "return [...document.querySelectorAll('.md-body mark.ai-sel-highlight')].map(m => m.textContent).join('|')") == "Delta", 30)),
              "and keeps it, with the box focused and the selection highlighted")
        click(".ai-sel-input", dx=20)
        xdo("type", "--delay", "30", "make it formal")
        xdo("key", "Return")
        streaming = wait_for(lambda: wd.run(
            "const m = document.querySelector('.md-body #ai-edit-marker'); return !!m && m.textContent.length > 0"), 20)
        check(bool(streaming), "the edit streams into the note")
        begun = calls_begun(wd)
        check(append_from_popup(third, "Appended during the edit"), "the popup's page appends while the edit runs")
        # The append's "reload-notes" reached the notebook before the popup
        # had its answer; the notebook has acted on it once it has read the
        # notes again and settled, the edit's stream still out.
        check(bool(wait_for(lambda: calls_begun(wd) > begun, 30)), "the notebook reads the notes again")
        check(bool(wd.run("return window.__e2eCalls.out.ask_ai_stream === 1")), "the edit's stream is still out")
        calm = settled(wd, leave_out=("ask_ai_stream",))
        check(calm, "the notebook settles after the append")
        if not calm:
            print("the notebook's bridge calls (begun, still out):", wd.run("return window.__e2eCalls"), flush=True)
        check(bool(wd.run("return !!document.querySelector('.md-body #ai-edit-marker')")),
              "the running edit is left alone by the append")
        gate["event"].set()
        gate["event"] = None
        final = wait_for(lambda: (lambda t: t if t and "Rewritten" in t and "Appended during the edit" in t else None)(
            stored(third)), 20) or ""
        check(bool(final), f"the edit and the append are both stored ({stored(third)!r})")
        check(all(w in final for w in ("TYPED BY USER", "MORE", "From the popup")) and "Delta" not in final
              and "ai-edit" not in final, "with all the typing, and no marker")
        shown = editor_text()
        check(all(w in shown for w in ("Rewritten", "TYPED BY USER", "MORE", "Appended during the edit")),
              f"the editor shows them all ({shown!r})")

        # Words dragged within a note move (WebKit's own drag and drop, real X input).
        fourth = store_note(wd, "Fourth", "<p>one two three</p><p>four five</p>")
        check(open_note(fourth, "one two three"), "a fourth note opens")
        spots = wd.run("""const ps = document.querySelectorAll('.md-body p');
                          const a = ps[0].firstChild, b = ps[1].firstChild;
                          const r = document.createRange(); r.setStart(a, 4); r.setEnd(a, 7);
                          const s = getSelection(); s.removeAllRanges(); s.addRange(r);
                          const from = r.getBoundingClientRect();
                          const t = document.createRange(); t.setStart(b, 5); t.setEnd(b, 5);
                          const to = t.getBoundingClientRect();
                          return [from.left + from.width / 2, from.top + from.height / 2, to.left, to.top + to.height / 2];""")
        fx, fy, tx, ty = (int(v) for v in spots)
        fx, fy, tx, ty = wx + fx, wy + fy, wx + tx + 1, wy + ty
        # Each step waits for the page to see it: the press, the drag's start
        # once out of the threshold, and the drag over the drop point.
        wd.run("""const d = window.__e2eDrag = {pressed: false, started: false, over: null};
                  if (!window.__e2eDragHook) {
                    window.__e2eDragHook = true;
                    window.addEventListener('mousedown', () => { window.__e2eDrag.pressed = true; }, true);
                    window.addEventListener('dragstart', () => { window.__e2eDrag.started = true; }, true);
                    window.addEventListener('dragover', (e) => { window.__e2eDrag.over = [e.clientX, e.clientY]; }, true);
                  }""")
        xdo("mousemove", str(fx), str(fy), "mousedown", "1")
        check(bool(wait_for(lambda: wd.run("return window.__e2eDrag.pressed"), 20, 0.05)), "the page took the press")
        step = [0]

        def started():
            step[0] += 1
            xdo("mousemove", str(fx + 4 * step[0]), str(fy + 2 * step[0]))
            return wait_for(lambda: wd.run("return window.__e2eDrag.started"), 0.2, 0.05)
        check(bool(wait_for(started, 30, 0)), "the drag of the word began")
        xdo("mousemove", str((fx + tx) // 2), str((fy + ty) // 2))
        nudge = [0]

        def over_drop_point():
            nudge[0] ^= 1
            xdo("mousemove", str(tx + nudge[0]), str(ty))
            return wait_for(lambda: (lambda o: bool(o) and abs(o[0] + wx - tx - nudge[0]) <= 2 and abs(o[1] + wy - ty) <= 2)(
                wd.run("return window.__e2eDrag.over")), 0.5, 0.05)
        check(bool(wait_for(over_drop_point, 30, 0)), "the drag is over the drop point")
        xdo("mouseup", "1")
        moved = wait_for(lambda: (lambda t: t if t and "four" in t and t.count("two") == 1
                                  and t.index("two") > t.index("four") else None)(stored(fourth)), 10)
        check(bool(moved), f"the dragged word moved, stored once after the drop point ({stored(fourth)!r})")
        shown = editor_text()
        check(shown.count("two") == 1, f"and the editor shows it once ({shown!r})")

        # A long note: blocks far below the view are not laid out. A caret put
        # into one of them without scrolling there, and keys typed from the X
        # server, land in that block at the caret.
        long_text = "".join(f"<p>Line {i} with $a_{{{i}}}$ words of the line</p>" for i in range(150))
        fifth = store_note(wd, "Fifth", long_text)
        check(open_note(fifth, "Line 149 "), "a long note opens")
        # A real click on the first line gives the window and the editor the keys.
        check(wait_for(caret_in_editor, 30, 0.5), "clicked into the long note")
        placed = wd.run("""const spans = document.querySelectorAll('.md-body .note-math-inline');
                           const span = spans[117];
                           if (!span) return null;
                           const ed = document.querySelector('.md-body');
                           ed.focus({preventScroll: true});
                           const r = document.createRange(); r.setStartAfter(span); r.collapse(true);
                           const s = getSelection(); s.removeAllRanges(); s.addRange(r);
                           return [span.getBoundingClientRect().top, innerHeight];""")
        check(bool(placed) and placed[0] > placed[1], f"the caret is in a block below the view ({placed!r})")
        xdo("type", "--delay", "40", " typed")
        landed = wait_for(lambda: wd.run(
            "const p = [...document.querySelectorAll('.md-body p')].find(e => e.textContent.startsWith('Line 117 '));"
            "return !!p && p.textContent.replace(/\\u00a0/g, ' ').includes(' typed')"), 20)
        where = None if landed else wd.run(
            "const ps = [...document.querySelectorAll('.md-body > *')]; const s = getSelection();"
            "return [ps.findIndex(e => e.textContent.includes('typed')), document.activeElement && document.activeElement.className,"
            " s.anchorNode && s.anchorNode.textContent.slice(0, 40), s.anchorOffset]")
        check(bool(landed), f"the keys are in the block of the caret (typed block, focus, caret: {where!r})")

        # A caret put with a click into a block on screen (and moved to the
        # end of its line): once the note is scrolled far away from it, keys
        # typed from the X server still land at the caret.
        line3 = ("const p = [...document.querySelectorAll('.md-body p')].find(e => e.textContent.startsWith('Line 3 '));"
                 "let sc = p && p.parentElement;"
                 "while (sc && !['auto', 'scroll'].includes(getComputedStyle(sc).overflowY)) sc = sc.parentElement;")
        wd.run(line3 + "p.scrollIntoView({block: 'center'}); return true;")
        end_of_line3 = wait_for(lambda: wd.run(
            line3 + "const m = p.querySelector('.note-math-inline');"
            "if (!m || !m.firstChild || !m.checkVisibility({contentVisibilityAuto: true})) return null;"
            "const r = document.createRange(); r.selectNodeContents(p); const b = [...r.getClientRects()].pop();"
            "return [b.right - 2, b.top + b.height / 2];"), 20)
        check(bool(end_of_line3), "a block near the top is on screen with its formula drawn")
        if end_of_line3:
            xdo("mousemove", str(int(wx + end_of_line3[0])), str(int(wy + end_of_line3[1])), "click", "1")
        check(bool(wait_for(lambda: wd.run(line3 + "const s = getSelection();"
                                           "return s.isCollapsed && p.contains(s.anchorNode)"), 10)),
              "the click put the caret into it")
        def scroll_far_away(what):
            wd.run(line3 + "sc.scrollTop = sc.scrollHeight; return true;")
            check(bool(wait_for(lambda: wd.run(line3 + "return p.getBoundingClientRect().bottom < sc.getBoundingClientRect().top - 5000"),
                                10)), what)

        # Keys from the X server; `text` is what the block then holds.
        def type_into_line3(keys, text, what):
            xdo("type", "--delay", "40", keys)
            landed = wait_for(lambda: wd.run(line3 + "return p.textContent.replace(/\\u00a0/g, ' ').includes(arguments[0])", text), 20)
            where = None if landed else wd.run(
                "const [word] = arguments; const ps = [...document.querySelectorAll('.md-body > *')];"
                "return [ps.findIndex(e => e.textContent.includes(word)), ps.find(e => e.textContent.includes(word))?.textContent]",
                keys.strip())
            check(bool(landed), f"{what} (block, its text: {where!r})")

        xdo("key", "End")
        scroll_far_away("the note is scrolled far away from it")
        type_into_line3(" clicked", "words of the line clicked", "the keys landed at the caret in that block")
        # Typing brought the clicked block back into view. Scrolled far away
        # again, it gets the caret from a script (as an Undo or an AI edit's
        # end would put it): keys land there too.
        scroll_far_away("the note is scrolled far away from it again")
        placed = wd.run(line3 + "const m = p.querySelector('.note-math-inline');"
                        "const r = document.createRange(); r.setStartAfter(m); r.collapse(true);"
                        "const s = getSelection(); s.removeAllRanges(); s.addRange(r);"
                        "return p.getBoundingClientRect().bottom < sc.getBoundingClientRect().top - 5000")
        check(bool(placed), "a script put the caret after its formula, far from the view")
        type_into_line3(" again", " again words of the line clicked", "the keys landed at the script's caret in that block")
        wd.run("document.querySelector('.md-body').blur(); return true;")
        long_stored = wait_for(lambda: (lambda t: t if t and "typed" in t and "clicked" in t and "again" in t else None)(stored(fifth)), 30)
        long_stored = (long_stored or "").replace("&nbsp;", " ")
        line3_stored = re.search(r"<p>Line 3 [^<]*", long_stored)
        check("<p>Line 3 with $a_{3}$ again words of the line clicked</p>" in long_stored
              and long_stored.count("clicked") == 1 and long_stored.count("again") == 1,
              f"the clicked block is stored with the keys at its end and after its formula, once ({line3_stored.group(0) if line3_stored else None!r})")
        line = re.search(r"<p>Line 117 [^<]*", long_stored)
        check(bool(line) and line.group(0).startswith("<p>Line 117 with $a_{117}$ typed words"),
              f"and stored there ({line.group(0) if line else long_stored!r})")
        check(bool(long_stored) and long_stored.count(" typed") == 1 and len(re.findall(r"\$a_\{\d+\}\$", long_stored)) == 150,
              "once, with every formula of the note kept")

        # A note deleted in the window through its card menu is gone from the database file.
        opened = wd.run("""const card = [...document.querySelectorAll('.nl-card')]
                             .find(c => c.querySelector('.nl-ctitle')?.textContent === 'Second');
                           const more = card && card.querySelector('button[aria-label="More options"]');
                           if (!more) return false;
                           more.click();
                           return true;""")
        check(bool(opened), "the second note's card menu opens")
        wd.run("""const item = [...document.querySelectorAll('.nc-mi')].find(i => i.textContent.trim() === 'Delete');
                  if (item) item.click();""")
        confirmed = wait_for(lambda: wd.run(
            """const b = [...document.querySelectorAll('.confirm-modal button')].find(x => x.textContent === 'Delete');
               if (!b) return false; b.click(); return true;"""), 5)
        check(bool(confirmed), "the delete confirmation is answered")
        check(bool(wait_for(lambda: stored(second) is None, 10)), "the deleted note is gone from the database")
        check(bool(wait_for(lambda: (lambda t: t is not None and "Second" not in t and "First" in t)(listed()), 10)),
              f"the list no longer shows it ({listed()!r})")
    finally:
        if gate["event"]:
            gate["event"].set()
        wd.close()
        provider.close()


if __name__ == "__main__":
    run(main)
