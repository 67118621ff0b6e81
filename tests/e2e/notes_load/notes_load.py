#!/usr/bin/python3
"""The real zelu over a library of 10,000 notes.

One page (the notebook) lists the notes again and again while another page
(the popup) calls a main-thread command back to back.

  --check                the end-to-end test: every listing holds all notes,
                         the popup's calls are answered while listings are
                         still outstanding, and one page's calls keep their
                         order (a listing sent right after a save holds it).
  --measure NOTES_FILE   the benchmark over that file: how long the page waits
                         for a listing, and the longest wait of a main-thread
                         call while the notes are listed (the longest stall of
                         the main loop, give or take one round trip).
"""
import json
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
from e2e import CALL, POST, WINDOW_LABELS, WebDriver, check, label_list, run, wait_for, window_labels, copy_library, stage, LIBRARY_NOTES as NOTES  # noqa: E402

ZELU = sys.argv[1]
MEASURE = sys.argv[sys.argv.index("--measure") + 1] if "--measure" in sys.argv else None
IDENTIFIER = "com.zelu.ai"
# The check's listings one after the other: each one of 10,000 notes is the
# bulk of the script's time (a busy machine took over 30 s for one), and
# a few of them overlap the popup's calls many hundred times.
LISTINGS = 5



INVOKE = CALL + """
window.__post = (cmd, args) => window.__zeluCall({kind: "invoke", cmd, args: args || {}}).then(JSON.parse);
"""

# The notebook lists the notes `n` times, one call after the other; with
# `parse` false the answer text is only received (its length counted), so the
# web process, which all three pages share, spends no time parsing it.
START_LISTING = INVOKE + """
const [n, parse] = arguments;
const list = () => parse ? window.__post("get_notes").then((notes) => notes.length)
  : window.__zeluCall({kind: "invoke", cmd: "get_notes", args: {}}).then((t) => t.length);
const load = window.__load = {counts: [], errors: [], spans: [], done: false};
(async () => {
  for (let i = 0; i < n; i++) {
    const start = performance.timeOrigin + performance.now();
    try {
      load.counts.push(await list());
    } catch (e) {
      load.errors.push(String(e && e.message !== undefined ? e.message : e));
    }
    load.spans.push([start, performance.timeOrigin + performance.now()]);
  }
  load.done = true;
})();
return true;
"""

# The popup calls a main-thread command back to back until told to stop.
START_PINGING = INVOKE + """
const ping = window.__ping = {answers: [], errors: 0, stop: false};
(async () => {
  while (!ping.stop) {
    const start = performance.timeOrigin + performance.now();
    try {
      await window.__post("is_silent_launch");
    } catch (e) {
      ping.errors++;
    }
    ping.answers.push([start, performance.timeOrigin + performance.now()]);
    // A task boundary (not a timer, which a hidden page slows down), so the
    // page's other work gets its turn between calls.
    await new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = resolve;
      channel.port2.postMessage(0);
    });
  }
})();
return true;
"""

# One listing, looked at in the page: how many notes, and the newest one's
# id, image and body length.
FIRST_LISTING = INVOKE + """
const done = arguments[arguments.length - 1];
window.__post("get_notes").then(
  (notes) => done([notes.length, notes[0].id, notes[0].screenshot, notes[0].text.length]),
  (e) => done(["err", String(e)]));
"""

# One page's calls in order, without waiting in between: a save, then a
# listing that must already hold the saved note.
SAVE_THEN_LIST = INVOKE + """
const done = arguments[arguments.length - 1];
const order = [];
const note = {id: "e2e-ordered", type: "text", screenshot: null, text: "<p>kept in order</p>",
              question: null, subject: null, source_app: null, created_at: 1800000000000,
              starred: false, title: "In order", tags: null, format: "html", answer: null,
              related_notes: null};
const saved = window.__post("save_note", {note}).then((id) => { order.push("save"); return id; });
const listed = window.__post("get_notes").then((notes) => { order.push("list"); return notes; });
Promise.all([saved, listed]).then(
  ([id, notes]) => done([id, notes.length, notes[0].id, order]),
  (e) => done(["err", String(e)]));
"""


# The native side's raw reply to a listing: the held answer's handle.
RAW_LISTING = """
const done = arguments[arguments.length - 1];
window.webkit.messageHandlers.zelu.postMessage({kind: "invoke", cmd: "get_notes", args: {}})
  .then(done, (e) => done(["err", String(e)]));
"""

# A request for a path below the page's origin: its status and the start of
# its text.
FETCH = """
const [path, done] = arguments;
fetch(path, {cache: "no-store"}).then(async (r) => done([r.status, (await r.text()).slice(0, 120)]),
                                      (e) => done(["err", String(e)]));
"""


# Takes a held answer's slices from its path until its bytes have come: the
# status and size of each, whether the whole parses, and its start.
TAKE_SLICES = CALL + """
const [path, bytes, done] = arguments;
window.__zeluTakeHeld(path, bytes).then((got) => {
  let parses = false;
  try { parses = JSON.parse(got.text).length > 0; } catch (e) { parses = false; }
  done({statuses: got.statuses, sizes: got.sizes, start: got.text.slice(0, 40), parses});
}, (e) => done({error: String(e)}));
"""


def main():
    data_home = os.environ.get("XDG_DATA_HOME") or os.path.join(os.environ["HOME"], ".local", "share")
    data_dir = os.path.join(data_home, IDENTIFIER)
    os.makedirs(data_dir, mode=0o700, exist_ok=True)
    library = os.path.join(data_dir, "zelu_notebook.sqlite")
    if MEASURE:
        os.symlink(os.path.abspath(MEASURE), library)
    else:
        stage("the library of notes")
        copy_library(library)
    # A key in the settings: the popup needs no onboarding and stays hidden.
    with open(os.path.join(data_dir, "zelu_settings.json"), "w") as f:
        json.dump({"claude_key": "e2e-key"}, f)

    wd = WebDriver()
    try:
        # Listing 10,000 notes on a busy machine may take a while.
        wd.start(ZELU, ["--automation"], script_timeout_ms=240000)
        labels = window_labels(wd)
        check(label_list(labels) == WINDOW_LABELS, f"window labels {label_list(labels)}")
        if label_list(labels) != WINDOW_LABELS:
            return
        if MEASURE:
            measure(wd, labels)
        else:
            test(wd, labels)
    finally:
        wd.close()


def ping_results(wd, labels):
    wd.switch(labels["main"])
    wd.run("window.__ping.stop = true")
    return wd.run("return window.__ping")


# The waits of the popup's calls, summed up in the page (there are many).
PING_SUMMARY = """
const ping = window.__ping;
ping.stop = true;
const waits = ping.answers.map(([start, end]) => end - start).sort((a, b) => a - b);
return {count: waits.length, errors: ping.errors, median: waits[waits.length >> 1] || 0,
        longest: waits[waits.length - 1] || 0};
"""


def ping_summary(wd, labels):
    wd.switch(labels["main"])
    return wd.run(PING_SUMMARY)


def test(wd, labels):
    stage("the first listing")
    wd.switch(labels["notebook"])
    first = wd.run_async(FIRST_LISTING)
    first = first if isinstance(first, list) else [first]
    check(first[0] == NOTES, f"get_notes lists {first}")
    check(first[1:] == [f"note-{NOTES - 1:05d}", None, 500],
          f"newest first, without the image, the body cut ({first})")

    stage(f"{LISTINGS} listings while the other pages call")
    wd.switch(labels["main"])
    wd.run(START_PINGING)
    wd.switch(labels["notebook"])
    wd.run(START_LISTING, LISTINGS, True)
    # The overlay's calls answer while the notebook is listing.
    wd.switch(labels["overlay"])
    for _ in range(5):
        answer = wd.run_async(POST, {"kind": "invoke", "cmd": "is_silent_launch", "args": {}})
        check(answer == ["ok", False], f"overlay: is_silent_launch answers {answer} during the listings")
    wd.switch(labels["notebook"])
    done = wait_for(lambda: wd.run("return window.__load.done"), 240, 0.5)
    load = wd.run("return window.__load")
    ping = ping_results(wd, labels)
    check(bool(done), "the notebook's listings all ended")
    check(load["errors"] == [] and load["counts"] == [NOTES] * LISTINGS,
          f"every listing holds all notes ({load['errors'][:3]}, {sorted(set(load['counts']))})")
    check(ping["errors"] == 0 and len(ping["answers"]) > 0, f"the popup's calls answered ({len(ping['answers'])})")
    # Answers that came while a listing was outstanding: the main thread was
    # free while the database worked.
    inside = sum(1 for _, t in ping["answers"] for s, e in load["spans"] if s < t < e)
    check(inside > 0, f"the popup's calls answered while listings were outstanding ({inside})")

    stage("a held answer is taken by the page that was answered, once")
    wd.switch(labels["notebook"])
    held = wd.run_async(RAW_LISTING)
    path = held.get("path", "") if isinstance(held, dict) else ""
    check(path.startswith("/__held/") and held.get("bytes", 0) > 64 * 1024, f"a listing is held ({held})")
    wd.switch(labels["overlay"])
    other = wd.run_async(FETCH, path)
    check(other[0] == 404 and "no answer was ever held" in other[1], f"another page cannot take it ({other})")
    wd.switch(labels["notebook"])
    wrong = wd.run_async(FETCH, path.rsplit("/", 1)[0] + "/0")
    check(wrong[0] == 404 and "key does not match" in wrong[1], f"a wrong key is refused ({wrong})")
    slices = wd.run_async(TAKE_SLICES, path, held.get("bytes", 0))
    check(slices.get("statuses") == [200] * len(slices.get("sizes", [])) and len(slices.get("sizes", [])) > 1
          and all(n <= 1 << 19 for n in slices["sizes"]) and sum(slices["sizes"]) == held.get("bytes")
          and slices.get("start", "").startswith('[{"id":"note-') and slices.get("parses"),
          f"the page takes it in slices of at most 512 KiB, whole ({ {k: v for k, v in slices.items() if k != 'start'} })")
    again = wd.run_async(FETCH, path)
    check(again[0] == 404 and "is gone" in again[1], f"taken once only ({again})")

    stage("a save, then a listing")
    wd.switch(labels["notebook"])
    result = wd.run_async(SAVE_THEN_LIST)
    result = result if isinstance(result, list) else [result]
    check(result == ["e2e-ordered", NOTES + 1, "e2e-ordered", ["save", "list"]],
          f"a listing sent right after a save holds it, answers in order ({result})")


def measure(wd, labels):
    rounds = 10
    wd.switch(labels["main"])
    wd.run(START_PINGING)
    # The idle baseline: a few hundred calls with nothing else going on.
    wait_for(lambda: (wd.run("return window.__ping.answers.length") or 0) >= 300, 60, 0.2)
    idle = ping_summary(wd, labels)
    wd.run(START_PINGING)
    wd.switch(labels["notebook"])
    wd.run(START_LISTING, rounds, False)
    wait_for(lambda: wd.run("return window.__load.done"), 600, 0.5)
    load = wd.run("return window.__load")
    busy = ping_summary(wd, labels)
    if load["errors"] or load["counts"] != [load["counts"][0]] * rounds:
        print(f"notes load bench: listings failed {load['errors'][:3]}", file=sys.stderr)
        sys.exit(1)
    spans = [e - s for s, e in load["spans"]]
    print(f"page lists the notes (answer {load['counts'][0]} characters, median of {rounds}): "
          f"{statistics.median(spans):.0f} ms as the page waits for it")
    print(f"main-thread command while the page lists notes: {busy['count']} calls, median "
          f"{busy['median']:.2f} ms, longest {busy['longest']:.1f} ms "
          f"(idle: median {idle['median']:.2f} ms, longest {idle['longest']:.1f} ms; "
          f"goal: longest stall <= 16 ms)")


if __name__ == "__main__":
    # Its heavy moves take long on a busy machine: a deadline just below ctest's.
    run(main, deadline=560)
