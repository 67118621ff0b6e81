// @vitest-environment jsdom
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it, vi } from "vitest";

// Typesetting and the first parse are slow on a busy machine.
vi.setConfig({ testTimeout: 30000 });
import { AnswerMarkdown } from "./AnswerMarkdown";
import { AssistantAnswer } from "./AssistantAnswer";

const html = (text: string) => renderToStaticMarkup(<AnswerMarkdown text={text} />);
const dom = (markup: string) => {
  const t = document.createElement("template");
  t.innerHTML = markup;
  return t.content;
};

describe("AnswerMarkdown", () => {
  it("shows raw HTML as literal text", () => {
    const out = dom(html('a <b>bold</b> <img src=x onerror="alert(1)"> <script>alert(2)</script>'));
    expect(out.querySelector("b, img, script")).toBeNull();
    expect(out.textContent).toContain("<b>bold</b>");
    expect(out.textContent).toContain("<script>alert(2)</script>");
  });

  it.each([
    ["javascript:alert(1)", ""],
    ["data:text/html,<script>alert(1)</script>", ""],
    ["vbscript:x", ""],
    ["https://example.org/a?b&c", "https://example.org/a?b&c"],
    ["mailto:me@example.org", "mailto:me@example.org"],
    ["notes/relative", "notes/relative"],
  ])("link %s gets href %j", (url, expected) => {
    const a = dom(html(`[x](${url})`)).querySelector("a")!;
    expect(a.getAttribute("href")).toBe(expected);
    expect(a.getAttribute("target")).toBeNull();
  });

  it("loads images only from data and blob addresses; others become links", () => {
    const png = "data:image/png;base64,iVBORw0KGgo=";
    const out = dom(html(`![a](${png}) ![chart](https://evil.example/t.png) ![](http://evil.example/u.png)`));
    const imgs = out.querySelectorAll("img");
    expect(imgs).toHaveLength(1);
    expect(imgs[0].getAttribute("src")).toBe(png);
    const links = Array.from(out.querySelectorAll("a")).map((a) => [a.getAttribute("href"), a.textContent]);
    expect(links).toEqual([
      ["https://evil.example/t.png", "chart"],
      ["http://evil.example/u.png", "http://evil.example/u.png"],
    ]);
  });

  it("renders tables, strikethrough and task items", () => {
    const out = dom(html("| a | b |\n|---|---|\n| 1 | 2 |\n\n~~gone~~\n\n- [x] done"));
    expect(out.querySelectorAll("table td")).toHaveLength(2);
    expect(out.querySelector("del")?.textContent).toBe("gone");
    expect(out.querySelector('input[type="checkbox"]')).not.toBeNull();
  });

  it("typesets inline math, $$ inside a line inline, $$ lines as a display", () => {
    const inline = dom(html("Energy $E=mc^2$ and $$a+b$$ inline"));
    expect(inline.querySelectorAll(".katex")).toHaveLength(2);
    expect(inline.querySelector(".katex-display")).toBeNull();
    const display = dom(html("Sum:\n\n$$\n\\sum_{i=1}^n i\n$$\n"));
    expect(display.querySelectorAll(".katex-display")).toHaveLength(1);
  });

  it("shows a bad formula as red source and renders the rest", () => {
    const out = dom(html("before $\\frac{1}{$ after **bold**"));
    const err = out.querySelector(".katex-error") as HTMLElement;
    expect(err).not.toBeNull();
    expect(err.getAttribute("style")).toMatch(/color:\s*#cc0000/);
    expect(err.getAttribute("title")).toMatch(/ParseError/);
    expect(out.querySelector("strong")?.textContent).toBe("bold");
  });

  it("never honours \\href or other trusted commands in math", () => {
    const out = dom(html("$\\href{javascript:alert(1)}{x}$ $\\htmlId{a}{b}$ $\\includegraphics{https://evil.example/i.png}$"));
    expect(out.querySelector("a, img, [id]")).toBeNull();
  });

  it("hands plot blocks to the plot widget and leaves other code alone", () => {
    const out = dom(html("```plot\nequation: y = x^2\n```\n\n```plotly\nx\n```\n\n`inline`"));
    expect(out.querySelectorAll(".function-plot")).toHaveLength(1);
    expect(out.querySelector(".function-plot-title")?.textContent).toBe("y = x^2");
    expect(out.querySelector("pre > .function-plot")).not.toBeNull();
    expect(out.querySelector("code.language-plotly")?.textContent).toBe("x\n");
    expect(out.querySelector("p > code")?.textContent).toBe("inline");
  });

  // Each step of a plot block typed out: until its closing fence comes, a text
  // that does not parse yet shows an empty chart, never the error box.
  it("shows no error box while a plot block is still open", () => {
    const block = "```plot\ny = x^2\nxmin: -5\nxmax: 5\n```";
    for (let end = "```plot\n".length + 1; end < block.length; end++) {
      const out = dom(html(`Here:\n\n${block.slice(0, end)}`));
      expect(out.querySelector(".function-plot-error"), block.slice(0, end)).toBeNull();
      expect(out.querySelectorAll(".function-plot"), block.slice(0, end)).toHaveLength(1);
    }
    const out = dom(html(`Here:\n\n${block}`));
    expect(out.querySelector(".function-plot-error")).toBeNull();
    expect(out.querySelector(".function-plot-footer")?.textContent).toContain("X: [-5, 5]");
    expect(out.querySelector("path.function-plot-curve")).not.toBeNull();
    expect(dom(html("```plot\ny = x2")).querySelector(".function-plot-error")).toBeNull();
    expect(dom(html("```plot\ny = x2\n```")).querySelector(".function-plot-error")).not.toBeNull();
    expect(dom(html("> ```plot\n> y = x2\n> ```")).querySelector(".function-plot-error")).not.toBeNull();
  }, 180000);

  it("gives every plot a gradient of its own", () => {
    const out = dom(html("```plot\nx\n```\n\n```plot\n5\n```"));
    const ids = [...out.querySelectorAll(".function-plot defs > *")].map((g) => g.id);
    const used = [...out.querySelectorAll("path.function-plot-curve")].map((p) => p.getAttribute("stroke"));
    expect(new Set(ids).size).toBe(2);
    expect(used).toEqual(ids.map((id) => `url(#${id})`));
  });

  it("shows the error box for a plot that does not parse", () => {
    const out = dom(html("```plot\nequation: y = x2\n```"));
    expect(out.querySelector(".function-plot")).toBeNull();
    expect(out.querySelector(".function-plot-error")?.textContent).toContain("Could not parse equation: y = x2");
  });
});

describe("AssistantAnswer", () => {
  const notes = [{ id: "n1", title: "Physics" }, { id: "n2", title: null }];
  const render = (content: string, list = notes) =>
    dom(renderToStaticMarkup(<AssistantAnswer id="m1" content={content} notes={list} onSelectNote={vi.fn()} />));

  it("cuts the trailers off and shows sources and the action with its payload", () => {
    const out = render('See this.\n{"__action__": "open_url", "payload": "https:\\/\\/example.org"}\n{"__sources__": ["n1", "n2", "gone"]}');
    const body = out.querySelector(".chat-message-assistant-body")!;
    expect(body.getAttribute("data-message-id")).toBe("m1");
    expect(out.querySelector(".md-body")!.textContent!.trim()).toBe("See this.");
    expect(out.querySelector(".assistant-action-button")!.textContent).toBe("Open link ↗");
    expect(out.querySelector(".assistant-action-payload")!.textContent).toBe("https://example.org");
    expect(out.querySelector(".assistant-sources-header")!.textContent).toBe("Sources");
    expect(Array.from(out.querySelectorAll(".assistant-source")).map((b) => b.textContent)).toEqual(["Physics", "Untitled Note"]);
  });

  it("leaves the sources section out when the notes list is empty", () => {
    const out = render('{"__sources__": ["n1"]}', []);
    expect(out.querySelector(".assistant-sources")).toBeNull();
  });

  it("shows the header alone when no id matches", () => {
    const out = render('x {"__sources__": ["zz"]}');
    expect(out.querySelector(".assistant-sources-header")).not.toBeNull();
    expect(out.querySelectorAll(".assistant-source")).toHaveLength(0);
  });
});
