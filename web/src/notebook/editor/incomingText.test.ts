import { describe, expect, it } from "vitest";
import { KNOWN_TEXTS, planIncoming, remember, type IncomingState } from "./incomingText";

const LOADED = "<p>alpha</p>";
const TYPED = "<p>alpha TYPED</p>";
const APPENDED = "<p><br></p><p>from the popup</p>";

describe("planIncoming", () => {
  const cases: Array<[string, Partial<IncomingState>, ReturnType<typeof planIncoming>]> = [
    ["an append while typing adds only the tail", { incoming: LOADED + APPENDED, local: TYPED, unsaved: true }, { kind: "append", tail: APPENDED }],
    ["an append without typing adds the tail as well", { incoming: LOADED + APPENDED, local: LOADED, unsaved: false }, { kind: "append", tail: APPENDED }],
    ["the longest known text is the base", { incoming: TYPED + APPENDED, known: [LOADED, TYPED], local: TYPED, unsaved: false }, { kind: "append", tail: APPENDED }],
    ["an append made before our own write lands after it", { incoming: LOADED + APPENDED, known: [LOADED, "<p>edited</p>"], local: "<p>edited</p>", unsaved: true }, { kind: "append", tail: APPENDED }],
    ["what the editor holds is nothing new", { incoming: TYPED, local: TYPED, unsaved: true }, { kind: "none" }],
    ["an earlier write of ours arriving late is nothing new", { incoming: LOADED, local: TYPED, unsaved: true }, { kind: "none" }],
    ["another change without typing loads", { incoming: "<p>rewritten</p>", local: LOADED, unsaved: false }, { kind: "load" }],
    ["another change while typing keeps the typing", { incoming: "<p>rewritten</p>", local: TYPED, unsaved: true }, { kind: "keep" }],
    ["an empty note is no base for every text", { incoming: "<p>x</p>", known: [""], local: "", unsaved: true }, { kind: "keep" }],
  ];
  it.each(cases)("%s", (_n, state, plan) => {
    expect(planIncoming({ incoming: "", known: [LOADED], local: "", unsaved: false, ...state })).toEqual(plan);
  });
});

describe("remember", () => {
  it("keeps the newest texts once each", () => {
    const known: string[] = [];
    for (let i = 0; i < KNOWN_TEXTS + 3; i++) remember(known, `t${i}`);
    remember(known, `t${KNOWN_TEXTS}`);
    expect(known).toHaveLength(KNOWN_TEXTS);
    expect(known[0]).toBe("t3");
    expect(known.at(-1)).toBe(`t${KNOWN_TEXTS}`);
  });
});
