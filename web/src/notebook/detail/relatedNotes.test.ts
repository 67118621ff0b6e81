import { describe, expect, it, vi } from "vitest";
import { relatedNotesOf } from "./relatedNotes";

const n = (id: string, related: unknown = null) => ({ id, related_notes: related === null ? null : typeof related === "string" ? related : JSON.stringify(related) });

const result = (active: ReturnType<typeof n>, notes: ReturnType<typeof n>[]) =>
  relatedNotesOf(active, notes, () => {}).map((e) => [e.note.id, e.reason]);

describe("relatedNotesOf", () => {
  const b = n("b");
  const c = n("c");
  it.each([
    ["outgoing in stored order", n("a", [{ id: "c", reason: "rc" }, { id: "b", reason: "rb" }]), [b, c], [["c", "rc"], ["b", "rb"]]],
    ["an entry whose note was deleted is dropped", n("a", [{ id: "gone", reason: "x" }, { id: "b", reason: "rb" }]), [b], [["b", "rb"]]],
    ["a later duplicate replaces the reason, keeps the place", n("a", [{ id: "b", reason: "first" }, { id: "c", reason: "rc" }, { id: "b", reason: "second" }]), [b, c], [["b", "second"], ["c", "rc"]]],
    ["outgoing bare ids and empty ids are skipped", n("a", ["b", { id: "", reason: "x" }, { reason: "no id" }]), [b], []],
    ["an outgoing object without a reason has none", n("a", [{ id: "b" }]), [b], [["b", null]]],
    ["not an array counts as empty", n("a", { id: "b" }), [b], []],
    ["incoming bare id gets the reason 'Related note'", n("a"), [n("b", ["a"])], [["b", "Related note"]]],
    ["incoming object keeps its reason; the first matching entry counts", n("a"), [n("b", [{ id: "x" }, { id: "a", reason: "one" }, { id: "a", reason: "two" }])], [["b", "one"]]],
    ["incoming after outgoing, not repeated", n("a", [{ id: "c", reason: "out" }]), [n("b", ["a"]), n("c", ["a"])], [["c", "out"], ["b", "Related note"]]],
    ["an incoming id written with escapes is found", n("a"), [n("b", '["\\u0061"]'), n("c", '[{"id":"\\u0061","reason":"esc"}]')], [["b", "Related note"], ["c", "esc"]]],
    ["an incoming id that only contains the active id is no link", n("a"), [n("b", ["ab", { id: "ba" }])], []],
    ["incoming unparsable texts are skipped", n("a"), [n("b", "{not json"), n("c", ["a"])], [["c", "Related note"]]],
  ])("%s", (_name, active, notes, expected) => {
    expect(result(active, [active, ...notes])).toEqual(expected);
  });

  it("an unparsable list on the active note logs once and counts as empty", () => {
    const log = vi.fn();
    const active = n("a", "[oops");
    expect(relatedNotesOf(active, [active, n("b")], log)).toEqual([]);
    expect(log).toHaveBeenCalledTimes(1);
    expect(log.mock.calls[0][0]).toBe("Failed to parse related_notes JSON on selected note");
  });
});
