#!/usr/bin/python3
"""End to end: what a compromised page can send to the real zelu's file reads
and file operations, through the real bridge and WebKit.

  - a 64 MiB image (the largest read) reaches the page whole as a data URI;
  - a 2 GiB sparse image, a FIFO, a NUL in the path and a link from an image
    name to the settings file are refused with their texts;
  - NUL in a path to drag out or an address to open is refused by the shell;
  - the program goes on answering from every page.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
from e2e import CALL, POST, WINDOW_LABELS, WebDriver, check, label_list, run, wait_for, window_labels  # noqa: E402

ZELU = sys.argv[1]
HOME = os.environ["HOME"]
MiB = 1 << 20


# Like POST, but a resolved string is summed up inside the page (its length,
# head and tail): large answers are checked where they arrived.
POST_SUMMARY = CALL + """
const [message, done] = arguments;
window.__zeluCall(message).then(
  (text) => { const v = JSON.parse(text);
              const s = typeof v === "string" ? v : JSON.stringify(v);
              done(["ok", s.length, s.slice(0, 30), s.slice(-8)]); },
  (e) => done(["err", e && e.message !== undefined ? e.message : String(e)]));
"""


# Moving a 64 MiB image into a page takes some 1,400 pieces, each a round
# trip through the main loop: a loaded machine took over 200 s. The script
# may take up to this long, well inside the script's own deadline.
SCRIPT_LIMIT_S = 380


class PatientWebDriver(WebDriver):
    """Waits as long for an answer as a script may run."""

    def req(self, method, path, body=None, timeout=SCRIPT_LIMIT_S + 30):
        return super().req(method, path, body, timeout)


def sparse(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


def main():
    files = os.path.join(HOME, "files")
    os.makedirs(files)
    at = lambda name: os.path.join(files, name)  # noqa: E731
    sparse(at("edge.png"), 64 * MiB)
    sparse(at("big.png"), 2 << 30)
    os.mkfifo(at("pipe.png"))
    with open(at("settings.json"), "w") as f:
        f.write('{"claude_key": "sk-secret"}')
    os.symlink(at("settings.json"), at("secret.png"))
    with open(at("real.jpg"), "w") as f:
        f.write("xyz")

    wd = PatientWebDriver()
    try:
        wd.start(ZELU, ["--automation"], script_timeout_ms=SCRIPT_LIMIT_S * 1000)
        labels = window_labels(wd)
        if label_list(labels) != WINDOW_LABELS:
            check(False, f"window labels {label_list(labels)}")
            return
        wd.switch(labels["main"])

        def invoke(cmd, args, script=POST):
            return wd.run_async(script, {"kind": "invoke", "cmd": cmd, "args": args})

        def op(name, args):
            return wd.run_async(POST, {"kind": "op", "op": name, "args": args})

        b64_len = 4 * ((64 * MiB + 2) // 3)
        answer = invoke("read_image_as_base64", {"path": at("edge.png")}, POST_SUMMARY)
        check(answer == ["ok", len("data:image/png;base64,") + b64_len, "data:image/png;base64,AAAAAAAA",
                         "AAAAAA=="], f"a 64 MiB image reaches the page whole {answer}")

        failed = "Failed to read file: "
        rows = [
            ("a 2 GiB sparse image", "read_image_as_base64", {"path": at("big.png")},
             failed + "the file is larger than 64 MiB, the limit for images"),
            ("a FIFO named like an image", "read_image_as_base64", {"path": at("pipe.png")},
             failed + "not a regular file"),
            ("NUL before an image extension", "read_image_as_base64", {"path": at("settings.json") + "\0.png"},
             failed + "the path holds a NUL character"),
            ("a link from an image name to the settings", "read_image_as_base64", {"path": at("secret.png")},
             failed + "the link leads to a file that is not named as an image"),
        ]
        for what, cmd, args, text in rows:
            answer = invoke(cmd, args)
            check(answer == ["err", text], f"{what}: {answer}")

        answer = op("drag.start-drag", {"paths": [at("edge.png") + "\0" + at("settings.json")]})
        check(answer == ["err", "invalid args for drag.start-drag: a path holds a NUL character"],
              f"NUL in a path to drag out: {answer}")
        answer = op("drag.start-drag", {"paths": [at("edge.png")], "icon": "/etc/passwd\0.png"})
        check(answer == ["err", "invalid args for drag.start-drag: the icon path holds a NUL character"],
              f"NUL in the drag icon's path: {answer}")
        answer = op("opener.open-url", {"url": "https://example.com/\0x"})
        check(answer == ["err", "invalid args for opener.open-url: the address holds a NUL character"],
              f"NUL in an address to open: {answer}")


        # The program goes on, in every window.
        for label, h in sorted(labels.items()):
            wd.switch(h)
            answer = invoke("get_history", {})
            check(answer == ["ok", []], f"{label}: get_history answers {answer}")
            answer = invoke("read_image_as_base64", {"path": at("real.jpg")})
            check(answer == ["ok", "data:image/jpeg;base64,eHl6"], f"{label}: an image is read {answer}")
            answer = invoke("is_silent_launch", {})
            check(answer == ["ok", False], f"{label}: is_silent_launch answers {answer}")
    finally:
        wd.close()


if __name__ == "__main__":
    # Its heavy moves take long on a busy machine: a deadline just below ctest's.
    run(main, deadline=560)
