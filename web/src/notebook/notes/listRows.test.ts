import { describe, expect, it } from "vitest";
import type { Group } from "./dates";
import { listRows, rowOfNote } from "./listRows";

const g = (label: string, ...ids: string[]): Group<{ id: string }> => ({ label, items: ids.map((id) => ({ id })) });
const shape = (groups: Group<{ id: string }>[]) => listRows(groups).map((r) => (r.kind === "day" ? `[${r.label}]` : r.note.id));

describe("listRows", () => {
  it.each([
    ["no groups, no rows", [], []],
    ["each label before its cards, in order", [g("Today", "a", "b"), g("Yesterday", "c")], ["[Today]", "a", "b", "[Yesterday]", "c"]],
    ["two runs of one label keep both labels", [g("December 14", "a"), g("January 3", "b"), g("December 14", "c")], ["[December 14]", "a", "[January 3]", "b", "[December 14]", "c"]],
  ])("%s", (_name, groups, expected) => {
    expect(shape(groups)).toEqual(expected);
  });

  it("gives every row its own key, also for repeated labels", () => {
    const keys = listRows([g("December 14", "a"), g("January 3", "b"), g("December 14", "c")]).map((r) => r.key);
    expect(new Set(keys).size).toBe(keys.length);
  });

  it.each([
    ["a listed note", "c", 4],
    ["the first card, after its label", "a", 1],
    ["a note not listed", "zz", -1],
    ["no selection", null, -1],
  ])("rowOfNote: %s", (_name, id, row) => {
    expect(rowOfNote(listRows([g("Today", "a", "b"), g("Yesterday", "c")]), id)).toBe(row);
  });
});
