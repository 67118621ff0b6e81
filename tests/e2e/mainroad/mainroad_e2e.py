#!/usr/bin/python3
"""End to end, the main road, against a local stand-in for the Anthropic
Messages API on 127.0.0.1:

  - the capture shortcut (xdotool) opens the overlay; a rectangle dragged with
    the mouse is captured and the popup comes up in "asking" with it attached;
  - a typed question is answered by a streamed reply holding a table, a
    formula and a plot, which the popup renders;
  - the database file holds the chat session and both messages.
"""
import json
import os
import sqlite3
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
from e2e import WINDOW_LABELS, Anthropic, Stream, WebDriver, check, label_list, run, views_mounted, wait_for, window_labels  # noqa: E402

ZELU = sys.argv[1]
IDENTIFIER = "com.zelu.ai"
HOME = os.environ["HOME"]

QUESTION = "What function is drawn here?"
ANSWER = ("It is the parabola $y = x^2$.\n\n"
          "| x | y |\n|---|---|\n| 1 | 1 |\n| 2 | 4 |\n\n"
          "$$\n\\int_0^1 x^2\\,dx = \\frac{1}{3}\n$$\n\n"
          "```plot\nequation: y = x^2\nxmin: -3\nxmax: 3\ntitle: Parabola\n```\n")



def xdotool(*args):
    subprocess.run(["xdotool", *args], check=False)


def main():
    data_home = os.environ.get("XDG_DATA_HOME") or os.path.join(HOME, ".local", "share")
    data_dir = os.path.join(data_home, IDENTIFIER)
    os.makedirs(data_dir, mode=0o700, exist_ok=True)
    with open(os.path.join(data_dir, "zelu_settings.json"), "w") as f:
        json.dump({"claude_key": "e2e-key", "active_provider": "claude"}, f)

    # The answer as server-sent events, in small pieces.
    provider = Anthropic(lambda request: Stream(ANSWER, piece=9, pause=0.01))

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

        def visible(label):
            on(label)
            return js("return document.visibilityState") == "visible"

        def element(selector):
            found = wd.req("POST", wd.s("/element"), {"using": "css selector", "value": selector})["value"]
            return found.get("element-6066-11e4-a52e-4f735466cecf") if isinstance(found, dict) else None

        if not views_mounted(wd, labels):
            return

        xdotool("mousemove", "700", "400")
        xdotool("key", "ctrl+shift+space")
        check(wait_for(lambda: visible("overlay"), 20), "the capture shortcut shows the overlay")
        # Shown over the whole screen with its hint: a drag lands on it.
        check(bool(wait_for(lambda: js("return !!document.querySelector('.capture-hint') && window.innerWidth >= screen.width"
                                       " && window.innerHeight >= screen.height"), 10)),
              "the overlay covers the screen and shows its hint")
        xdotool("mousemove", "400", "300", "mousedown", "1")
        xdotool("mousemove", "520", "380")
        xdotool("mousemove", "640", "460", "mouseup", "1")
        check(wait_for(lambda: visible("main"), 20), "the capture brings up the popup")
        on("main")
        check(bool(wait_for(lambda: js("return !!document.querySelector('.window[data-view=asking]')"), 10)),
              "the popup is in the asking view")
        check(bool(wait_for(lambda: js(
            "const i = document.querySelector('.composer-thumb img'); return !!i && i.src.startsWith('data:image/png;base64,')"), 10)),
            "the capture is attached")

        composer = wait_for(lambda: element(".composer-input"), 10)
        check(bool(composer), "the composer is there")
        if not composer:
            return
        wd.req("POST", wd.s(f"/element/{composer}/value"), {"text": QUESTION + "\uE007"})

        body = ".chat-message-assistant-body"
        check(bool(wait_for(lambda: js(f"return !!document.querySelector('{body} table td')"), 30)),
              "the answer shows the table")
        check(bool(wait_for(lambda: js(f"return !!document.querySelector('{body} .katex-display')"), 30)),
              "the answer shows the formula typeset")
        check(bool(wait_for(lambda: js(f"return !!document.querySelector('{body} .function-plot path.function-plot-curve')"), 30)),
              "the answer draws the plot")
        check(wait_for(lambda: js(f"return document.querySelector('{body} .function-plot-title')?.textContent") == "Parabola", 30),
              "the plot has its title")

        streamed = [r for r in provider.requests if r.stream]
        check(len(streamed) == 1, f"one streamed request reached the provider ({len(streamed)})")
        if streamed:
            content = streamed[0].body["messages"][-1]["content"]
            kinds = [part.get("type") for part in content] if isinstance(content, list) else ["text"]
            check("image" in kinds and "text" in kinds, f"the request carries the capture and the question {kinds}")

        db = os.path.join(data_dir, "zelu_notebook.sqlite")

        def stored():
            try:
                con = sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=5)
                try:
                    sessions = con.execute("SELECT id, title FROM chat_sessions").fetchall()
                    messages = con.execute(
                        "SELECT session_id, role, content, screenshot FROM chat_messages ORDER BY created_at, rowid").fetchall()
                finally:
                    con.close()
                return sessions, messages
            except sqlite3.Error:
                return [], []

        check(bool(wait_for(lambda: len(stored()[1]) == 2, 30)), "both messages are in the database file")
        sessions, messages = stored()
        check(len(sessions) == 1 and sessions[0][1] == QUESTION, f"one chat session titled by the question {sessions}")
        if len(sessions) == 1 and len(messages) == 2:
            sid = sessions[0][0]
            user, assistant = messages
            check(user[0] == sid and user[1] == "user" and user[2] == QUESTION, "the user message is stored")
            shots = json.loads(user[3]) if user[3] else []
            check(len(shots) == 1 and len(shots[0]) > 100, "the user message keeps the capture")
            check(assistant[0] == sid and assistant[1] == "assistant" and assistant[2] == ANSWER,
                  "the assistant message holds the whole answer")
    finally:
        wd.close()
        provider.close()


if __name__ == "__main__":
    run(main)
