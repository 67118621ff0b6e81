#!/usr/bin/python3
"""End to end: the popup of the real zelu on a first start without any key.

  - the popup shows itself at once with the onboarding view, 530 high;
  - a key typed into its masked field through WebDriver (real key events)
    lands in the settings file sealed, trimmed, with the active provider;
  - the popup moves on to its ready view and stays shown;
  - the page's content security policy lets the model-list requests leave a
    zelu://app page in WebKitGTK and refuses other hosts;
  - the answer renderer's warm-up loads the formula faces in WebKitGTK and
    takes its hidden copy away again.
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
from e2e import POST, WebDriver, check, run, wait_for, window_labels  # noqa: E402

ZELU = sys.argv[1]
IDENTIFIER = "com.zelu.ai"
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
SECRET = "sk-ant-e2e-0123456789"



def find(wd, css):
    answer = wd.req("POST", wd.s("/element"), {"using": "css selector", "value": css})["value"]
    return answer.get(ELEMENT) if isinstance(answer, dict) else None


def wait_element(wd, css, timeout=10.0):
    return wait_for(lambda: find(wd, css), timeout)


def click(wd, css):
    el = wait_element(wd, css)
    if not el:
        return False
    wd.req("POST", wd.s(f"/element/{el}/click"), {})
    return True


# The three requests start in this order; a refused one is reported by an
# event queued as it starts, so once the last one's report is in, a report
# of either of the first two would be in too.
CSP_PROBE = """
const done = arguments[0];
const seen = window.__e2eRefused = [];
document.addEventListener("securitypolicyviolation", (e) => seen.push(e.violatedDirective + " " + e.blockedURI));
const attempt = (u) => fetch(u, { credentials: "omit" }).then(() => "answered", () => "failed");
Promise.all([
  attempt("https://openrouter.ai/api/v1/models"),
  attempt("https://generativelanguage.googleapis.com/v1beta/models?key=k"),
  attempt("https://example.com/collect"),
]).then(done);
"""
CSP_REFUSED = "return window.__e2eRefused.some((s) => s.includes('example.com/collect')) && window.__e2eRefused"


def main():
    data_home = os.environ.get("XDG_DATA_HOME") or os.path.join(os.environ["HOME"], ".local", "share")
    settings_path = os.path.join(data_home, IDENTIFIER, "zelu_settings.json")
    wd = WebDriver()
    try:
        wd.start(ZELU, ["--automation"])
        main_handle = window_labels(wd).get("main")
        check(main_handle is not None, f"the popup's page is there ({getattr(wd, 'last_error', None)})")
        if not main_handle:
            return
        wd.switch(main_handle)

        shown = wait_for(lambda: wd.run("return document.visibilityState") == "visible", 20)
        check(shown, "with no key the popup shows itself")
        onboarding = wait_for(lambda: wd.run(
            "const w = document.querySelector('.window'); return w && w.dataset.view"), 10)
        check(onboarding == "onboarding", f"the popup shows onboarding ({onboarding})")
        rect = wait_for(lambda: (lambda r: (r.get("width"), r.get("height")) == (560, 530) and r)(
            wd.req("GET", wd.s("/window/rect"))["value"]), 10)
        check(bool(rect), f"the popup is 560 x 530 ({wd.req('GET', wd.s('/window/rect'))['value']})")

        check(click(wd, ".onb-continue"), "Continue pressed")
        field = wait_element(wd, "input.onb-key")
        check(bool(field), "the masked key field is shown")
        if not field:
            return
        kind = wd.run("return document.querySelector('input.onb-key').type")
        check(kind == "password", f"the key field is masked ({kind})")
        wd.req("POST", wd.s(f"/element/{field}/value"), {"text": f"  {SECRET} "})
        typed = wait_for(lambda: wd.run("return document.querySelector('input.onb-key').value") == f"  {SECRET} ", 5)
        check(typed, "the key was typed into the field")
        enabled = wait_for(lambda: wd.run("return !document.querySelector('.onb-start').disabled"), 5)
        check(enabled, "Get Started is enabled")
        click(wd, ".onb-start")

        idle = wait_for(lambda: wd.run(
            "const w = document.querySelector('.window'); return w && w.dataset.view === 'idle'"), 15)
        check(idle, "the popup moved on to its ready view")
        check(wd.run("return document.visibilityState") == "visible", "the popup stays shown")

        settings = {}
        if os.path.isfile(settings_path):
            with open(settings_path) as f:
                settings = json.load(f)
        stored = settings.get("claude_key")
        check(isinstance(stored, str) and stored.startswith("zelu-sealed:v1:"), f"the key is stored sealed ({stored!r:.30})")
        check(SECRET not in json.dumps(settings), "the key is nowhere in the file in clear text")
        check(settings.get("active_provider") == "claude", f"active provider stored ({settings.get('active_provider')})")
        answer = wd.run_async(POST, {"kind": "invoke", "cmd": "get_claude_key", "args": {}})
        check(answer == ["ok", SECRET], "the key reads back trimmed")

        wd.run_async(CSP_PROBE)
        seen = wait_for(lambda: wd.run(CSP_REFUSED), 20) or wd.run("return window.__e2eRefused")
        check(isinstance(seen, list) and "connect-src https://example.com/collect" in " ".join(seen),
              f"the policy refuses another host ({seen})")
        check(isinstance(seen, list) and not any("openrouter" in s or "generativelanguage" in s for s in seen),
              f"the policy lets the model-list requests out ({seen})")

        warmed = wait_for(lambda: wd.run(
            "return performance.getEntriesByName('answer renderer warm-up: layout with the faces loaded').length > 0"), 20)
        check(warmed, "the answer renderer's warm-up ran to its end")
        faces = wd.run("""return Array.from(document.fonts)
            .filter((f) => f.status === 'loaded' && f.family.replace(/"/g, '').startsWith('KaTeX_'))
            .map((f) => f.family.replace(/"/g, ''))""")
        check(isinstance(faces, list) and {"KaTeX_Main", "KaTeX_Math"} <= set(faces),
              f"the warm-up loaded the formula faces ({faces})")
        left = wd.run("""return Array.from(document.body.children)
            .filter((el) => el.id !== 'root' && el.tagName !== 'SCRIPT').map((el) => el.outerHTML.slice(0, 80))""")
        check(left == [], f"the warm-up's hidden copy is gone ({left})")
    finally:
        wd.close()


if __name__ == "__main__":
    run(main)
