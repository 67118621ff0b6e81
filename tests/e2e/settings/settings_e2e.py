#!/usr/bin/python3
"""End to end: the settings view of the real zelu, in a fresh HOME.

  - a capture shortcut recorded in the settings view from keys typed with
    xdotool is stored, and pressing it opens the overlay;
  - the "Launch at login" switch removes the autostart entry and writes it
    back;
  - a key saved in the view reaches the settings file sealed, never in clear
    text, and reads back as typed.
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
from e2e import POST, WINDOW_LABELS, WebDriver, check, label_list, run, wait_for, window_labels  # noqa: E402

ZELU = sys.argv[1]
IDENTIFIER = "com.zelu.ai"
HOME = os.environ["HOME"]



def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=False, capture_output=True, text=True).stdout


ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def main():
    data_home = os.environ.get("XDG_DATA_HOME") or os.path.join(HOME, ".local", "share")
    config_home = os.environ.get("XDG_CONFIG_HOME") or os.path.join(HOME, ".config")
    settings_file = os.path.join(data_home, IDENTIFIER, "zelu_settings.json")
    autostart = os.path.join(config_home, "autostart", IDENTIFIER + ".desktop")

    # A key in clear text, so the popup needs no onboarding.
    os.makedirs(os.path.dirname(settings_file), mode=0o700, exist_ok=True)
    with open(settings_file, "w") as f:
        json.dump({"gemini_key": "e2e-start-key"}, f)

    def stored():
        try:
            with open(settings_file) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    wd = WebDriver()
    try:
        wd.start(ZELU, ["--automation"])
        labels = window_labels(wd)
        if label_list(labels) != WINDOW_LABELS:
            check(False, f"window labels {label_list(labels)}")
            return

        def on(label):
            wd.switch(labels[label])

        def invoke(label, cmd, args):
            on(label)
            return wd.run_async(POST, {"kind": "invoke", "cmd": cmd, "args": args})

        def js(script, *args):
            return wd.run(script, *args)

        def click(selector):
            return js("const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true;",
                      selector)

        def text_of(selector):
            return js("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", selector)

        # The notebook, at its settings tab, through the native route.
        def settings_shown():
            invoke("main", "show_notebook_cmd", {"route": "preferences"})
            on("notebook")
            return wait_for(lambda: js("return !!document.querySelector('.settings-view')"), 3)

        check(wait_for(settings_shown, 60, 0.5), "the tray's route opens the settings view")

        # Recording the capture shortcut from real key presses.
        on("notebook")
        check(click('.st-tab[data-tab="shortcuts"]'), "Shortcuts tab")
        check(wait_for(lambda: js("const b = document.querySelectorAll('.st-recorder')[0];"
                                  "return !!b && !b.disabled && b.textContent === 'Ctrl+Shift+Space'"), 15),
              "the capture recorder shows the stored shortcut")
        js("document.querySelectorAll('.st-recorder')[0].click()")
        check(wait_for(lambda: js("return document.querySelectorAll('.st-recorder')[0].textContent") == "Press keys...",
                       5), "recording starts")
        window_id = wait_for(lambda: xdotool("search", "--onlyvisible", "--name", "Zelu Notes").split(), 10)
        check(bool(window_id), "the notebook's X window")
        if window_id:
            xdotool("windowfocus", "--sync", window_id[0])
        xdotool("key", "ctrl+alt+k")
        check(wait_for(lambda: stored().get("shortcut_capture") == "ctrl+alt+k", 15),
              f"the recorded shortcut is stored ({stored().get('shortcut_capture')})")
        on("notebook")
        check(js("return document.querySelectorAll('.st-recorder')[0].textContent") == "Ctrl+Alt+K",
              "the recorder shows the new shortcut")
        on("overlay")
        check(js("return document.visibilityState") != "visible", "the overlay is hidden before the shortcut")
        xdotool("key", "ctrl+alt+k")

        def overlay_visible():
            on("overlay")
            return js("return document.visibilityState") == "visible"

        check(wait_for(overlay_visible, 20), "the recorded shortcut opens the overlay")
        invoke("overlay", "cancel_overlay_cmd", {})

        # Start at login, off and on again.
        on("notebook")
        toggle = ".st-toggle"
        check(wait_for(lambda: js("const t = document.querySelector('.st-toggle');"
                                  "return !!t && t.getAttribute('aria-checked') === 'true'"), 10),
              "the switch shows start at login on after the first run")
        check(os.path.exists(autostart), "the autostart entry exists")
        click(toggle)
        check(wait_for(lambda: not os.path.exists(autostart), 10), "switching off removes the autostart entry")
        on("notebook")
        check(wait_for(lambda: js("return document.querySelector('.st-toggle').getAttribute('aria-checked')") == "false",
                       5), "the switch shows off")
        click(toggle)
        check(wait_for(lambda: os.path.exists(autostart), 10), "switching on writes the autostart entry again")
        if os.path.exists(autostart):
            with open(autostart) as f:
                check("--silent" in f.read(), "the entry starts zelu silently")

        # A key saved from the view, sealed in the file.
        secret = "sk-ant-e2e-secret-0042"
        on("notebook")
        click('.st-tab[data-tab="api"]')
        field = wait_for(lambda: wd.req("POST", wd.s("/element"),
                                        {"using": "css selector", "value": 'input[aria-label="Claude API Key"]'})
                         ["value"].get(ELEMENT), 10)
        check(bool(field), "the Claude key field")
        if field:
            wd.req("POST", wd.s(f"/element/{field}/value"), {"text": secret})
        check(wait_for(lambda: js("return document.querySelector('input[aria-label=\"Claude API Key\"]').value")
                       == secret, 5), "the key is typed into the field")
        js("[...document.querySelectorAll('.st-save')].forEach((b) => b.click())")
        check(wait_for(lambda: text_of(".st-save") == "✓ Saved", 10), "✓ Saved")
        raw = open(settings_file).read() if os.path.exists(settings_file) else ""
        value = stored().get("claude_key", "")
        check(secret not in raw, "the key is not in the settings file in clear text")
        check(isinstance(value, str) and value.startswith("zelu-sealed:"), f"the key is stored sealed ({value[:16]}…)")
        check(invoke("main", "get_claude_key", {}) == ["ok", secret], "the key reads back as typed")
    finally:
        wd.close()


if __name__ == "__main__":
    run(main)
