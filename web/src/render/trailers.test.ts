import { describe, expect, it, vi } from "vitest";
import { actionLabel, extractTrailers } from "./trailers";

const SRC = '{"__sources__": ["n1", "n2"]}';
const ACT = '{"__action__": "open_url", "payload": "https://example.org"}';

describe("extractTrailers", () => {
  it.each([
    ["plain answer", "Just text.\n", { text: "Just text.\n", sources: [], action: null }],
    ["sources on their own line", `Answer.\n${SRC}\n`, { text: "Answer.", sources: ["n1", "n2"], action: null }],
    ["sources alone", SRC, { text: "", sources: ["n1", "n2"], action: null }],
    ["sources on the same line, no space after the colon", 'Text {"__sources__":[]}', { text: "Text", sources: [], action: null }],
    ["action then sources gives both", `Go.\n${ACT}\n${SRC}`, { text: "Go.", sources: ["n1", "n2"], action: { type: "open_url", payload: "https://example.org" } }],
    ["sources then action gives the action only", `Go.\n${SRC}\n${ACT}`, { text: `Go.\n${SRC}`, sources: [], action: { type: "open_url", payload: "https://example.org" } }],
    ["a space before the closing brace is not a trailer", 'A {"__sources__": ["n1"] }', { text: 'A {"__sources__": ["n1"] }', sources: [], action: null }],
    ["a space after the opening brace is not a trailer", 'A { "__sources__": ["n1"]}', { text: 'A { "__sources__": ["n1"]}', sources: [], action: null }],
    ["inside a fence it is not a trailer", `Code:\n\`\`\`\n${ACT}\n\`\`\``, { text: `Code:\n\`\`\`\n${ACT}\n\`\`\``, sources: [], action: null }],
    ["only the last object of a kind counts", `${ACT}\nmore\n{"__action__": "search_web", "payload": "cats"}`, { text: `${ACT}\nmore`, sources: [], action: { type: "search_web", payload: "cats" } }],
    ["escaped slashes arrive unescaped", 'x {"__action__": "open_url", "payload": "https:\\/\\/example.org\\/a"}', { text: "x", sources: [], action: { type: "open_url", payload: "https://example.org/a" } }],
    ["doubled backslashes arrive single", 'x {"__action__": "open_file", "payload": "C:\\\\Users\\\\me\\\\a.txt"}', { text: "x", sources: [], action: { type: "open_file", payload: "C:\\Users\\me\\a.txt" } }],
    ["an escaped quote is part of the payload", 'x {"__action__": "search_web", "payload": "say \\"hi\\""}', { text: "x", sources: [], action: { type: "search_web", payload: 'say "hi"' } }],
    ["an invalid escape leaves the object visible", 'x {"__action__": "open_url", "payload": "a\\qb"}', { text: 'x {"__action__": "open_url", "payload": "a\\qb"}', sources: [], action: null }],
    ["an unfinished trailer stays visible", 'x {"__action__": "open_url", "payload": "https://ex', { text: 'x {"__action__": "open_url", "payload": "https://ex', sources: [], action: null }],
  ])("%s", (_name, input, expected) => {
    expect(extractTrailers(input)).toEqual(expected);
  });

  it("hides a sources object that is not JSON and logs the failure", () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(extractTrailers("A\n{\"__sources__\": [n1, n2]}")).toEqual({ text: "A", sources: [], action: null });
    expect(log.mock.calls[0][0]).toBe("Failed to parse sources JSON:");
    log.mockRestore();
  });
});

describe("actionLabel", () => {
  it.each([
    ["open_url", "Open link ↗"],
    ["search_web", "Search Google →"],
    ["open_file", "Open file →"],
    ["open_folder", "Open folder →"],
    ["open_in_vscode", "Open in VS Code →"],
    ["launch_rocket", "Execute →"],
    ["toString", "Execute →"],
  ])("%s", (type, label) => expect(actionLabel(type)).toBe(label));
});
