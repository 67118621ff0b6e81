#!/usr/bin/python3
"""Gaps of the real zelu's GTK main loop, stamped natively every 5 ms.

Phases (MAINLOOP_BENCH_SECONDS each, default 60):
  idle     nothing happens (no WebDriver call either);
  listing  the notebook page lists 10,000 notes again and again (get_notes,
           the answer parsed as the page does);
  stream   the popup page asks for streamed answers one after the other from
           a local stand-in for the Anthropic API (a delta every 5 ms);
  large    one 10 MB answer streamed and one 10 MB whole answer (ask_ai).
The trace file (ZELU_MAINLOOP_TRACE) holds every stamp later than 8 ms with
what ran in between; the longest gaps of each phase are printed with it.
"""
import http.server
import json
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e", "shell"))
from e2e import CALL, WINDOW_LABELS, WebDriver, label_list, wait_for, window_labels, write_library, LIBRARY_NOTES as NOTES  # noqa: E402

ZELU = sys.argv[1]
SECONDS = float(os.environ.get("MAINLOOP_BENCH_SECONDS", "60"))
TRACE = os.environ["ZELU_MAINLOOP_TRACE"]
IDENTIFIER = "com.zelu.ai"
GOAL_MS = 16.0
LARGE = 10 * 1024 * 1024
ANSWER = ("The derivative of $x^2 \\sin x$ is $2x \\sin x + x^2 \\cos x$, by the product rule. " * 80)


class Provider(http.server.BaseHTTPRequestHandler):
    """POST /v1/messages: a streamed answer (a delta every 5 ms), or for a
    question holding "large" a 10 MB answer, streamed in big deltas or whole."""

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = json.loads(self.rfile.read(length) or b"{}")
        large = "large" in json.dumps(body.get("messages", []))
        text = ("x" * 1023 + "\n") * (LARGE // 1024) if large else ANSWER
        if not body.get("stream"):
            data = json.dumps({"content": [{"type": "text", "text": text}]}).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.end_headers()

        def event(name, data):
            self.wfile.write(f"event: {name}\ndata: {json.dumps(data)}\n\n".encode())

        event("message_start", {"type": "message_start", "message": {"id": "m", "role": "assistant", "content": []}})
        event("content_block_start", {"type": "content_block_start", "index": 0,
                                      "content_block": {"type": "text", "text": ""}})
        step = 256 * 1024 if large else 12
        for i in range(0, len(text), step):
            event("content_block_delta", {"type": "content_block_delta", "index": 0,
                                          "delta": {"type": "text_delta", "text": text[i:i + step]}})
            self.wfile.flush()
            if not large:
                time.sleep(0.005)
        event("content_block_stop", {"type": "content_block_stop", "index": 0})
        event("message_stop", {"type": "message_stop"})
        self.wfile.flush()

    def log_message(self, *a):
        pass


POST = CALL + """
window.__post = (cmd, args) => window.__zeluCall({kind: "invoke", cmd, args: args || {}}).then(JSON.parse);
"""

# Calls `body` (an async function) back to back until `seconds` have passed.
LOOP = POST + """
const [seconds, what] = arguments;
const run = window.__run = {count: 0, errors: [], done: false, size: 0};
const end = performance.now() + seconds * 1000;
const bodies = {
  listing: async () => { const notes = await window.__post("get_notes"); run.size = notes.length; },
  stream: async () => {
    await window.__post("ask_ai_stream", {streamId: "bench-" + run.count, provider: "claude", apiKey: "k",
      imagesB64: [], question: "q", history: null, model: null, systemPrompt: null});
  },
  large: async () => {
    await window.__post("ask_ai_stream", {streamId: "bench-large", provider: "claude", apiKey: "k",
      imagesB64: [], question: "large", history: null, model: null, systemPrompt: null});
    const whole = await window.__post("ask_ai", {provider: "claude", apiKey: "k", imagesB64: [],
      question: "large", history: null, model: null});
    run.size = whole.length;
  },
};
(async () => {
  do {
    try { await bodies[what](); run.count++; } catch (e) { run.errors.push(String(e)); }
  } while (what !== "large" && performance.now() < end);
  run.done = true;
})();
return true;
"""


def read_trace():
    lines = []
    with open(TRACE) as f:
        for line in f:
            try:
                lines.append(json.loads(line))
            except ValueError:
                pass
    return lines


# Time of a gap the thread spent waiting for a CPU. The scheduler's own count
# (runq_ms) can come in a tick late; when the thread did not block outside the
# poll in the gap, all its time off the CPU outside the poll was such waiting.
def waiting_ms(gap):
    off_cpu = max(0.0, gap["gap_ms"] - gap["poll_ms"] - gap["cpu_ms"])
    if gap.get("blocks", 1) == 0:
        return max(gap["runq_ms"], off_cpu)
    return min(gap["runq_ms"], off_cpu)


# The part of a gap that is the program's: neither waiting for a CPU nor
# asleep in the loop's poll (on a loaded machine a sleeping thread also wakes
# late, which is not the program's doing either).
def own_ms(gap):
    return max(0.0, gap["gap_ms"] - waiting_ms(gap) - gap["poll_ms"])


def describe(gap):
    items = sorted((i for i in gap["items"] if i["depth"] == 0), key=lambda i: -i["ms"])[:3]
    own = own_ms(gap)
    parts = [f"{i['what']}{' ' + i['detail'] if i['detail'] else ''}"
             f"{' %d B' % i['bytes'] if i['bytes'] else ''} {i['ms']:.1f} ms" for i in items]
    labelled = sum(i["ms"] for i in gap["items"] if i["depth"] == 0)
    waiting = waiting_ms(gap)
    rest = gap["gap_ms"] - gap["poll_ms"] - labelled - waiting
    blocked = gap.get("blocks")
    return (f"{gap['gap_ms']:.1f} ms (waiting for a CPU {waiting:.1f}, in poll {gap['poll_ms']:.1f}, "
            f"main-thread CPU {gap['cpu_ms']:.1f}, blocked outside the poll {blocked if blocked is not None else '?'}"
            f" time(s); own {own:.1f}): " + ("; ".join(parts) or "nothing labelled") +
            (f"; unlabelled {rest:.1f} ms" if rest > 1 else ""))


def report(name, lines, start, end):
    gaps = [g for g in lines if "gap_ms" in g and start <= g["t"] <= end]
    seconds = [s for s in lines if s.get("second") and start <= s["t"] <= end]
    ticks = sum(s["ticks"] for s in seconds)
    longest = max((g["gap_ms"] for g in gaps), default=0.0)
    own = max((own_ms(g) for g in gaps), default=0.0)
    busy = max((g["cpu_ms"] for g in gaps), default=0.0)
    over = sum(1 for g in gaps if own_ms(g) > GOAL_MS)
    print(f"{name} ({end - start:.0f} s, {ticks} stamps): longest gap {longest:.1f} ms; the program's own part "
          f"(not waiting for a CPU, not in poll) at most {own:.1f} ms (goal <= {GOAL_MS:.0f} ms), "
          f"{over} gap(s) over the goal; most main-thread CPU in one gap {busy:.1f} ms", flush=True)
    for g in sorted(gaps, key=lambda g: -own_ms(g))[:5]:
        print("    " + describe(g), flush=True)


def main():
    data_home = os.environ.get("XDG_DATA_HOME") or os.path.join(os.environ["HOME"], ".local", "share")
    data_dir = os.path.join(data_home, IDENTIFIER)
    os.makedirs(data_dir, mode=0o700, exist_ok=True)
    write_library(os.path.join(data_dir, "zelu_notebook.sqlite"))
    with open(os.path.join(data_dir, "zelu_settings.json"), "w") as f:
        json.dump({"claude_key": "bench-key", "active_provider": "claude"}, f)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Provider)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    os.environ["ZELU_ANTHROPIC_BASE_URL"] = f"http://127.0.0.1:{server.server_address[1]}"

    wd = WebDriver()
    phases = []
    try:
        wd.start(ZELU, ["--automation"])
        wd.req("POST", wd.s("/timeouts"), {"script": 600000})
        labels = window_labels(wd)
        if label_list(labels) != WINDOW_LABELS:
            print(f"main-loop bench: window labels {label_list(labels)}", file=sys.stderr)
            sys.exit(1)
        # The first listing makes the list rows; the pages settle.
        wd.switch(labels["notebook"])
        wd.run(LOOP, 0, "listing")
        wait_for(lambda: wd.run("return window.__run.done"), 600, 0.5)
        time.sleep(3)

        start = time.monotonic()
        time.sleep(SECONDS)
        phases.append(("idle", start, time.monotonic()))

        for name, label in (("listing", "notebook"), ("stream", "main"), ("large", "main")):
            wd.switch(labels[label])
            start = time.monotonic()
            wd.run(LOOP, SECONDS, name)
            if name == "large":
                wait_for(lambda: wd.run("return window.__run.done"), 600, 0.5)
            else:
                time.sleep(SECONDS)
            end = time.monotonic()
            wait_for(lambda: wd.run("return window.__run.done"), 600, 0.5)
            run = wd.run("return window.__run")
            if run["errors"]:
                print(f"main-loop bench: {name}: {run['errors'][:2]}", file=sys.stderr)
            phases.append((f"{name} ({run['count']} calls, last answer {run['size']})", start, end))
            time.sleep(2)
    finally:
        wd.close()
    lines = read_trace()
    for name, start, end in phases:
        report(name, lines, start, end)


if __name__ == "__main__":
    main()
