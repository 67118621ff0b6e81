#!/usr/bin/python3
"""End to end: the selected note's card menu in the real zelu (WebKitGTK).

Hidden at start, the notebook loads its view only once shown; a note stored,
a setting changed and a route sent while it is hidden are acted on then.
Three notes are listed; the newest is selected, so its card carries the
selected look and the next card lies under its menu. With real X input from
xdotool the menu is opened and its first item ("Star Note") clicked: the item
takes the click (every item is the topmost element at its centre, and the
layer under the menu covers the whole window), the selected note is starred in
the database file, and the note below is neither starred nor selected.
"""
import json
import os
import sqlite3
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
from e2e import POST, WebDriver, check, mapped_window, notebook_window, run, stage, store_note, wait_for  # noqa: E402

ZELU = sys.argv[1]
IDENTIFIER = "com.zelu.ai"
HOME = os.environ["HOME"]
def xdo(*args):
    subprocess.run(["xdotool", *args], check=False)


# Where each item of the open menu is, and whether the item itself is the
# element found at its centre; and the layer under the menu.
MENU_STATE = """
const below = document.querySelector('.nl-card[data-note-id="' + arguments[0] + '"]').getBoundingClientRect();
const items = [...document.querySelectorAll('.nc-menu .nc-mi')];
const layer = document.querySelector('.nc-menu-overlay');
if (!items.length || !layer) return null;
const l = layer.getBoundingClientRect();
return {
  items: items.map((el) => {
    const r = el.getBoundingClientRect();
    const x = r.left + r.width / 2, y = r.top + r.height / 2;
    const hit = document.elementFromPoint(x, y);
    return {label: el.textContent.trim(), x, y, onTop: !!hit && hit.closest('.nc-mi') === el,
            overBelow: x >= below.left && x <= below.right && y >= below.top && y <= below.bottom};
  }),
  layer: [l.left, l.top, l.width, l.height],
  window: [window.innerWidth, window.innerHeight],
};
"""


# Whether the page is hidden, whether its view is mounted, and which of the
# notebook view's script files it has loaded.
HIDDEN_STATE = """
return {hidden: document.hidden, mounted: !!document.querySelector('#root > *'),
        viewCode: performance.getEntriesByType('resource').map(e => e.name).filter(n => /NotebookWindow-/.test(n))};
"""


def main():
    data_dir = os.path.join(os.environ.get("XDG_DATA_HOME") or os.path.join(HOME, ".local", "share"), IDENTIFIER)
    os.makedirs(data_dir, mode=0o700, exist_ok=True)
    with open(os.path.join(data_dir, "zelu_settings.json"), "w") as f:
        json.dump({"claude_key": "e2e-key", "active_provider": "claude"}, f)
    db_path = os.path.join(data_dir, "zelu_notebook.sqlite")

    def starred(note_id):
        con = sqlite3.connect(db_path)
        try:
            row = con.execute("SELECT starred FROM notes WHERE id = ?", (note_id,)).fetchone()
            return None if row is None else bool(row[0])
        finally:
            con.close()

    wd = WebDriver()
    try:
        wd.start(ZELU, ["--automation"])
        if notebook_window(wd, show=False) is None:
            return

        def invoke(cmd, args):
            return wd.run_async(POST, {"kind": "invoke", "cmd": cmd, "args": args})

        def emit(event, payload):
            return wd.run_async(POST, {"kind": "op", "op": "event.emit", "args": {"event": event, "payload": payload}})

        # Hidden at start, the notebook has loaded none of its view's code;
        # what is sent to it meanwhile is acted on once it is first shown.
        stage("events sent to the hidden notebook")
        check(wd.run(HIDDEN_STATE) == {"hidden": True, "mounted": False, "viewCode": []},
              f"the hidden notebook has not loaded its view ({wd.run(HIDDEN_STATE)})")
        early = store_note(wd, "Sent while hidden", "<p>Routed before the window was shown</p>",
                           created_at=1_700_000_000_000, format="html")
        check(bool(early), f"a note is stored while the notebook is hidden ({early})")
        invoke("set_gemini_key", {"key": "e2e-gemini-while-hidden"})
        emit("settings-changed", None)
        emit("navigate", f"select-note:{early}")
        check(wd.run(HIDDEN_STATE)["mounted"] is False, "the events leave the hidden notebook unmounted")
        # Shown without a route of its own: what it shows comes from the
        # events it got while hidden.
        invoke("show_notebook_cmd", {"route": ""})
        shown = wait_for(lambda: wd.run(
            "const c = document.querySelector('.nl-card.on'); return !!c && c.getAttribute('data-note-id') === arguments[0]",
            early), 60)
        check(bool(shown), "once shown, the notebook lists the note stored while hidden and selects it, "
              "as the route sent while hidden asked")
        emit("navigate", "preferences")
        gemini = wait_for(lambda: wd.run(
            "return [...document.querySelectorAll('input')].some(i => i.value === 'e2e-gemini-while-hidden')"), 30)
        check(bool(gemini), "its settings hold the key stored while it was hidden")
        emit("navigate", "history")
        check(bool(wait_for(lambda: wd.run("return !!document.querySelector('.nl-card')"), 30)),
              "back at the library")

        stage("storing three notes")
        ids = [store_note(wd, title, f"<p>{title} body</p>", created_at=1_800_000_000_000 + i * 60_000, format="html")
               for i, title in enumerate(["Oldest", "Below", "Selected"])]
        check(all(ids), f"three notes stored ({ids})")
        if not all(ids):
            return
        _, below, selected = ids

        # Routed right after the write, as the popup does after a save: the
        # notebook's view may still be loading, or its list may not hold the
        # note yet; the route waits for both.
        invoke("show_notebook_cmd", {"route": f"select-note:{selected}"})
        shown = wait_for(lambda: wd.run(
            "const c = document.querySelector('.nl-card.on'); return !!c && c.getAttribute('data-note-id') === arguments[0]",
            selected), 30)
        check(bool(shown), "the newest note is selected, its card highlighted")
        order = wd.run("return [...document.querySelectorAll('.nl-card')].map(c => c.getAttribute('data-note-id'))")
        check(order == [selected, below, ids[0], early], f"the cards are listed newest first ({order})")

        stage("finding the notebook window on the display")
        window = mapped_window("Zelu Notes")
        check(window is not None, "the notebook window is mapped")
        if window is None:
            return
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                                  capture_output=True, text=True).stdout
        pos = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        wx, wy = int(pos["X"]), int(pos["Y"])
        xdo("windowactivate", "--sync", window)

        def click_at(x, y):
            xdo("mousemove", str(int(wx + x)), str(int(wy + y)), "click", "1")

        more = wd.run("const b = document.querySelector('.nl-card.on .nc-more-btn'); if (!b) return null;"
                      "const r = b.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];")
        check(more is not None, "the selected card has its More options button")
        if more is None:
            return
        stage("opening the selected card's menu with the pointer")
        click_at(*more)
        menu = wait_for(lambda: wd.run(MENU_STATE, below), 10)
        check(menu is not None, "More options opens the card menu")
        if menu is None:
            return
        labels = [i["label"] for i in menu["items"]]
        check(labels[:2] == ["Star Note", "Rename"], f"the menu's items ({labels})")
        hidden = [i["label"] for i in menu["items"] if not i["onTop"]]
        check(hidden == [], f"every item is on top where it is clicked (covered: {hidden})")
        check([round(v) for v in menu["layer"]] == [0, 0] + menu["window"],
              f"the layer under the menu covers the window ({menu['layer']} in {menu['window']})")
        over_below = [i["label"] for i in menu["items"] if i["overBelow"]]
        check(len(over_below) > 0, f"the menu lies over the card below ({over_below})")

        stage("clicking the menu's first item")
        first = menu["items"][0]
        click_at(first["x"], first["y"])
        check(bool(wait_for(lambda: starred(selected) is True, 10)), "the selected note is starred in the database")
        check(starred(below) is False, "the note below is not starred")
        still = wd.run("const c = document.querySelector('.nl-card.on'); return c && c.getAttribute('data-note-id')")
        check(still == selected, f"the selection stays on the starred note ({still})")
        check(bool(wait_for(lambda: wd.run("return document.querySelectorAll('.nc-menu').length === 0"), 5)),
              "the menu closes")
    finally:
        wd.close()


if __name__ == "__main__":
    run(main)
