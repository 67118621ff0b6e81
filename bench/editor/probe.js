// The page side of the editor benchmark, run in the notebook window of the
// built page (Chromium) and of the real program (WebKitGTK) alike. It defines
// window.__editorBench:
//   open(id)   once no call to the native side has been under way for a few
//              frames (the save of what the last open typed, and the reloads
//              it sets off), selects the note and answers, in ms from the
//              selection:
//              interactive: the note is in the editor with the formulas and
//                plots on screen drawn, and a caret placed in it and a
//                character typed there are painted;
//              rendered: no formula or plot of the note is left undrawn;
//              arrived: when the last answer to get_note (or, for a large
//                one, its text) came from the native side (in the page
//                tests, from their stand-in).
//   watchKeys()  starts timing every keydown in the editor to the end of the
//              frame that shows it (a task queued from the next animation
//              frame runs once that frame is done) and puts the caret at the
//              end of the first paragraph;
//   keys()     the timings so far;
//   watchClicks()  (a promise) scrolls two paragraphs that follow each other
//              into view and starts timing every press of the mouse in the
//              editor to the end of the frame that shows it;
//   clickPoint(i)  where click i goes (client coordinates), into one of the
//              two paragraphs and the other in turn;
//   clicks(), clickMisses()  the timings so far, and how many clicks left
//              the caret outside the paragraph they were meant for;
//   refocus()  (a promise) leaves the editor and answers the time from
//              focusing it again to the end of the frame that shows it.
(() => {
  const WIDGETS = ".note-math-inline, .note-math-block, .note-plot-wrapper";
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const editor = () => document.querySelector(".md-body");
  const band = (ed) => {
    for (let p = ed.parentElement; p; p = p.parentElement) {
      const oy = getComputedStyle(p).overflowY;
      if (oy === "auto" || oy === "scroll") {
        const r = p.getBoundingClientRect();
        return [r.top, r.bottom];
      }
    }
    return [0, innerHeight];
  };
  // Only the widgets of the blocks on screen are asked for their boxes, and
  // the walk ends at the first block below the screen: a block off screen is
  // not laid out, and asking for a box inside it would lay it out.
  const drawnOnScreen = (ed) => {
    const [top, bottom] = band(ed);
    const on = (el) => {
      const r = el.getBoundingClientRect();
      return r.bottom >= top && r.top <= bottom;
    };
    for (const block of ed.children) {
      const r = block.getBoundingClientRect();
      if (r.top > bottom) break;
      if (r.bottom < top) continue;
      for (const w of block.matches(WIDGETS) ? [block] : block.querySelectorAll(WIDGETS)) {
        if (on(w) && !w.firstChild) return false;
      }
    }
    return true;
  };
  // Calls to the native side under way, and when a note's text last came.
  let calls = 0;
  let noteArrived = 0;
  const handler = window.webkit.messageHandlers.zelu;
  const post = handler.postMessage.bind(handler);
  handler.postMessage = (m) => {
    calls++;
    const note = m.kind === "invoke" && m.cmd === "get_note";
    const done = () => {
      calls--;
      if (note) noteArrived = performance.now();
    };
    const p = post(m);
    p.then(done, done);
    return p;
  };
  // A large answer (the note's text) is taken from the native side's held
  // answers, in slices: it has come once its last slice's body has been read.
  const fetchPlain = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    if (typeof input !== "string" || !input.startsWith("/__held/")) return fetchPlain(input, init);
    calls++;
    let response;
    try {
      response = await fetchPlain(input, init);
    } catch (e) {
      calls--;
      throw e;
    }
    let pending = true;
    for (const reader of ["text", "arrayBuffer", "json"]) {
      const read = response[reader].bind(response);
      response[reader] = () =>
        read().finally(() => {
          if (!pending) return;
          pending = false;
          calls--;
          noteArrived = performance.now();
        });
    }
    return response;
  };
  const quiet = async () => {
    const t0 = performance.now();
    for (let still = 0; still < 5; still = calls ? 0 : still + 1) {
      if (performance.now() - t0 > 30000) throw new Error(`${calls} calls to the native side still under way after 30 s`);
      await frame();
    }
  };
  const undrawn = (ed) => [...ed.querySelectorAll(WIDGETS)].some((w) => !w.firstChild);
  const caretAtEndOf = (el) => {
    const r = document.createRange();
    r.selectNodeContents(el);
    r.collapse(false);
    getSelection().removeAllRanges();
    getSelection().addRange(r);
  };
  // Resolves once the editor holds `marker`, watching the page's changes
  // rather than asking for frame after frame: such frames, while the note
  // is still on its way, would be work the page does only for the bench.
  const holds = (marker, t0, limit) =>
    new Promise((resolve, reject) => {
      const ok = () => !!editor() && editor().textContent.includes(marker);
      if (ok()) return resolve();
      const timer = setTimeout(() => {
        watch.disconnect();
        reject(new Error("the note did not open in time"));
      }, Math.max(0, limit - (performance.now() - t0)));
      const watch = new MutationObserver(() => {
        if (!ok()) return;
        watch.disconnect();
        clearTimeout(timer);
        resolve();
      });
      watch.observe(document.body, { childList: true, subtree: true, characterData: true });
    });
  const until = (test, t0, limit) =>
    new Promise((resolve, reject) => {
      const check = () => {
        if (test()) resolve();
        else if (performance.now() - t0 > limit) reject(new Error("the note did not open in time"));
        else requestAnimationFrame(check);
      };
      check();
    });

  window.__editorBench = {
    async open(id, marker) {
      await quiet();
      const t0 = performance.now();
      window.__ZELU__.dispatchEvent("navigate", JSON.stringify(`select-note:${id}`));
      await holds(marker, t0, 60000);
      const arrived = noteArrived - t0;
      // From the next frame on, whether what it shows is drawn.
      await new Promise((r) => requestAnimationFrame(r));
      await until(() => drawnOnScreen(editor()), t0, 60000);
      // A task after the frame that shows the note: it waits for whatever
      // the page still does before it answers the user.
      await new Promise((r) => setTimeout(r, 0));
      const ed = editor();
      ed.focus();
      caretAtEndOf(ed.querySelector("p"));
      document.execCommand("insertText", false, "a");
      await frame();
      const interactive = performance.now() - t0;
      await until(() => !undrawn(editor()), t0, 180000);
      await frame();
      return { interactive, rendered: performance.now() - t0, arrived };
    },
    watchKeys() {
      window.__editorKeys = [];
      const ed = editor();
      ed.addEventListener("keydown", () => {
        const t = performance.now();
        requestAnimationFrame(() => setTimeout(() => window.__editorKeys.push(performance.now() - t), 0));
      });
      ed.focus();
      caretAtEndOf(ed.querySelector("p"));
    },
    keys() {
      return window.__editorKeys || [];
    },
    async watchClicks() {
      window.__editorClicks = [];
      window.__editorClickMisses = 0;
      const ed = editor();
      // Two paragraphs one after the other, their boundary scrolled to the
      // middle of the view; the clicks go to one and the other in turn.
      const isText = (el) => el && el.nodeName === "P" && el.textContent.startsWith("Paragraph ");
      const first = [...ed.children].find((el) => isText(el) && isText(el.nextElementSibling));
      if (!first) return false;
      const targets = (window.__editorClickTargets = [first, first.nextElementSibling]);
      let scroller = ed.parentElement;
      while (scroller && !["auto", "scroll"].includes(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;
      const [top, bottom] = band(ed);
      if (scroller) scroller.scrollTop += targets[1].getBoundingClientRect().top - (top + bottom) / 2;
      // What scrolling there brings on screen is drawn before the clicks.
      await until(() => drawnOnScreen(ed), performance.now(), 60000);
      for (let i = 0; i < 10; i++) await frame();
      let count = 0;
      ed.addEventListener("mousedown", () => {
        const t = performance.now();
        const target = targets[count++ % 2];
        requestAnimationFrame(() =>
          setTimeout(() => {
            window.__editorClicks.push(performance.now() - t);
            const n = getSelection().anchorNode;
            if (!n || !target.contains(n)) window.__editorClickMisses++;
          }, 0),
        );
      });
      return true;
    },
    // Where click `i` goes: the last line of the first paragraph, the first
    // line of the second.
    clickPoint(i) {
      const [a, b] = window.__editorClickTargets;
      const r = (i % 2 ? b : a).getBoundingClientRect();
      return [r.left + 20, i % 2 ? r.top + 10 : r.bottom - 10];
    },
    clickMisses() {
      return window.__editorClickMisses;
    },
    clicks() {
      return window.__editorClicks || [];
    },
    async refocus() {
      const ed = editor();
      ed.blur();
      await frame();
      const t = performance.now();
      ed.focus({ preventScroll: true });
      await frame();
      return performance.now() - t;
    },
  };
})();
