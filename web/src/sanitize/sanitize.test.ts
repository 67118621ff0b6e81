// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";

// Typesetting and the first parse are slow on a busy machine.
vi.setConfig({ testTimeout: 30000 });
import { sanitizeHtml, sanitizeToFragment } from "./sanitize";

const PNG = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYPgPAAEDAQAIicLsAAAAAElFTkSuQmCC";

// Every stored and live form of the editor, written the way the browser
// serialises it, so a form that survives comes back byte for byte.
const NOTE_FORMS: Array<[string, string]> = [
  ["paragraphs and inline marks", "<p>Plain <strong>bold</strong> <em>it</em> <b>b</b> <i>i</i> <u>u</u> <s>s</s> <mark>m</mark> <code>x &lt; y &amp;&amp; z</code></p><p><br></p>"],
  ["headings", "<h1>One</h1><h2>Two</h2><h3>Three</h3><h4>4</h4><h5>5</h5><h6>6</h6>"],
  ["lists and quote", "<ul><li>a</li><li>b</li></ul><ol><li>one</li></ol><blockquote>quoted</blockquote><hr>"],
  ["code block with language", '<pre><code class="language-python">def f(*args, **kwargs):\n    return "&lt;b&gt;"</code></pre>'],
  ["stored plot block", '<pre><code class="language-plot">equation: y = sin(x)\nxmin: -6.28\nxmax: 6.28\ntitle: Sine</code></pre>'],
  ["live plot container", '<div class="note-plot-wrapper" contenteditable="false" data-config="equation: y = x^2\nymin: 0" style="margin: 12px 0;"></div>'],
  ["image wrapper with grip and handles", `<span class="note-image-wrapper" contenteditable="false" draggable="false"><div class="note-image-grip" contenteditable="false">⠿</div><img src="${PNG}" style="width: 400px; height: auto; display: block; pointer-events: none;"><div class="note-image-handle left" contenteditable="false"></div><div class="note-image-handle right" contenteditable="false"></div></span>`],
  ["blob image", '<span class="note-image-wrapper is-selected" contenteditable="false"><img src="blob:zelu://app/6f1c2b9e-0000-4000-8000-000000000000" alt="shot" style="width: 212px; height: auto; display: block; pointer-events: none;"></span>'],
  ["math as text", "<p>Inline $a^2 + b^2 = c^2$ and display $$\\int_0^1 x\\,dx$$ here</p>"],
  ["live math spans", '<p><span class="note-math-inline" contenteditable="false" style="display: inline-block;" data-math="x^2"></span> and <span class="note-math-block" contenteditable="false" style="display: block; text-align: center; margin: 8px 0;" data-math="\\frac{1}{2}"></span></p>'],
  ["table with widths and alignment", '<table><thead><tr><th style="width: 120px; position: relative;">A<div class="table-resize-handle" contenteditable="false" draggable="false"></div></th><th style="text-align: right;">B</th></tr></thead><tbody><tr><td style="text-align: center;">1</td><td colspan="1">2</td></tr></tbody></table>'],
  ["links of the three schemes", '<p><a href="https://example.org/a?b=1&amp;c=2">web</a> <a href="http://example.org">plain</a> <a href="mailto:me@example.org">mail</a></p>'],
  ["div lines and breaks", "<div>line one</div><div>line two<br>more</div>"],
];

describe("note forms survive the sanitiser", () => {
  it.each(NOTE_FORMS)("%s", (_name, html) => {
    expect(sanitizeHtml(html)).toBe(html);
  });
});

// Hostile input and what must come out.
const HOSTILE: Array<[string, string, string]> = [
  ["script element", "<p>hi</p><script>alert(1)</script>", "<p>hi</p>"],
  ["event-handler attributes", '<p onclick="alert(1)" onmouseover="x()">t</p>', "<p>t</p>"],
  ["img onerror with remote src", '<img src="x" onerror="alert(1)">', ""],
  ["javascript: link", '<a href="javascript:alert(1)">x</a>', "<a>x</a>"],
  ["javascript: link with whitespace and case", '<a href=" JaVa\tScRiPt:alert(1)">x</a>', "<a>x</a>"],
  ["entity-encoded javascript: link", '<a href="&#106;avascript:alert(1)">x</a>', "<a>x</a>"],
  ["data:text/html link", '<a href="data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==">x</a>', "<a>x</a>"],
  ["relative link", '<a href="/index.html#notebook">x</a>', "<a>x</a>"],
  ["vbscript and file links", '<a href="vbscript:x">a</a><a href="file:///etc/passwd">b</a>', "<a>a</a><a>b</a>"],
  ["svg with script", '<svg onload="alert(1)"><script>alert(2)</script><circle r="1"></circle></svg><p>after</p>', "<svg></svg><p>after</p>"],
  ["svg image data URI inside an img", '<img src="data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=">', '<img src="data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=">'],
  ["remote image becomes a link", '<img src="https://evil.example/track.png" alt="chart">', '<a href="https://evil.example/track.png">chart</a>'],
  ["remote image without alt", '<p><img src="http://evil.example/p.gif"></p>', '<p><a href="http://evil.example/p.gif">http://evil.example/p.gif</a></p>'],
  ["protocol-relative image", '<img src="//evil.example/p.gif">', ""],
  ["srcset is not an address we keep", `<img src="${PNG}" srcset="https://evil.example/a.png 2x">`, `<img src="${PNG}">`],
  ["iframe, frame, object, embed", '<iframe src="https://x"></iframe><object data="x"></object><embed src="x"><frameset><frame src="x"></frameset><p>ok</p>', "<p>ok</p>"],
  ["style element and link element", "<style>body{background:url(https://evil.example)}</style><link rel=stylesheet href=https://evil.example/s.css><p>ok</p>", "<p>ok</p>"],
  ["form controls", '<form action="https://evil.example"><input name="a" value="b"><button formaction="javascript:x">go</button><textarea>t</textarea><select><option>o</option></select></form>', "got"],
  ["meta refresh and base", '<meta http-equiv="refresh" content="0;url=https://evil.example"><base href="https://evil.example/"><p>x</p>', "<p>x</p>"],
  ["style url() dropped, safe declarations kept", '<p style="background-image: url(https://evil.example/a.png); color: red">x</p>', '<p style="color: red;">x</p>'],
  ["style with escapes, imports and expressions", '<p style="background: \\75rl(x); width: expression(alert(1)); behavior: url(x.htc)">x</p>', "<p>x</p>"],
  ["style that covers the window", '<div style="position: fixed; inset: 0; z-index: 99999; color: rgb(1, 2, 3)">x</div>', '<div style="color: rgb(1, 2, 3);">x</div>'],
  ["contenteditable only ever false", '<div contenteditable="true">a</div><span draggable="true">b</span>', "<div>a</div><span>b</span>"],
  ["unknown data attributes and ids", '<p id="notesList" data-foo="1" data-math="x" name="x">t</p>', '<p data-math="x">t</p>'],
  ["target and rel", '<a href="https://a.example" target="_blank" rel="opener">x</a>', '<a href="https://a.example">x</a>'],
  ["mutation through noscript", '<noscript><p title="</noscript><img src=x onerror=alert(1)>"></noscript>', "<p></p>"],
  ["math namespace confusion", '<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>', "<math><mtext><table></table></mtext></math>"],
  ["template content", "<template><img src=x onerror=alert(1)></template><p>t</p>", "<p>t</p>"],
  ["href on a non-link", '<p href="https://a.example" src="https://a.example">t</p>', "<p>t</p>"],
];

describe("hostile input", () => {
  it.each(HOSTILE)("%s", (_name, html, expected) => {
    const out = sanitizeHtml(html);
    if (expected === "got") {
      expect(out).not.toMatch(/<(form|input|button|textarea|select|option)\b/i);
    } else {
      expect(out).toBe(expected);
    }
    const holder = document.createElement("template");
    holder.innerHTML = out;
    for (const el of Array.from(holder.content.querySelectorAll("*"))) {
      for (const attr of Array.from(el.attributes)) {
        expect(attr.name.startsWith("on")).toBe(false);
        if (attr.name === "href") expect(attr.value).toMatch(/^(https?:|mailto:)/i);
        if (attr.name === "src") expect(attr.value).toMatch(/^(data:image\/|blob:)/i);
      }
    }
  });
});

describe("sanitizeToFragment", () => {
  it("hands back nodes of the asked document and nothing executable", () => {
    const frag = sanitizeToFragment('<p>a</p><img src="x" onerror="window.__hit = 1"><script>window.__hit = 2</script>');
    expect(frag.ownerDocument).toBe(document);
    const box = document.createElement("div");
    box.appendChild(frag);
    expect(box.innerHTML).toBe("<p>a</p>");
  });

  it("accepts an empty or missing text", () => {
    expect(sanitizeToFragment("").childNodes.length).toBe(0);
    expect(sanitizeHtml(undefined as unknown as string)).toBe("");
    expect(sanitizeHtml("a & b")).toBe("a &amp; b");
  });
});

describe("typeset math survives", () => {
  const shape = (html: string) => {
    const t = document.createElement("template");
    t.innerHTML = html;
    return Array.from(t.content.querySelectorAll("*")).map((el) => {
      const style = (el.getAttribute("style") ?? "")
        .split(";")
        .map((d) => d.replace(/\s+/g, ""))
        .filter(Boolean)
        .sort()
        .join(";");
      const attrs = Array.from(el.attributes)
        .filter((a) => a.name !== "style")
        .map((a) => `${a.name}=${a.value}`)
        .sort()
        .join(" ");
      return `${el.localName} ${attrs} {${style}}`;
    });
  };

  it.each([
    ["fraction and root", "\\frac{a}{\\sqrt{b^2+1}}", false],
    ["display integral with limits", "\\int_0^\\infty e^{-x^2}\\,dx = \\frac{\\sqrt{\\pi}}{2}", true],
    ["matrix", "\\begin{pmatrix}1 & 2\\\\3 & 4\\end{pmatrix}", true],
    ["stretchy arrow and accents", "\\overrightarrow{AB} + \\hat{x} + \\widehat{xyz}", false],
    ["colour", "\\color{red}{x}", false],
  ])("%s", async (_name, tex, displayMode) => {
    const katex = (await import("katex")).default;
    const html = katex.renderToString(tex as string, { displayMode: displayMode as boolean, throwOnError: true });
    expect(shape(sanitizeHtml(html))).toEqual(shape(html));
  });
});
