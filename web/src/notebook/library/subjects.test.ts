import { describe, expect, it } from "vitest";
import { libraryCounts, subjectsOf } from "./subjects";

const n = (subject: string | null, starred = false) => ({ subject, starred });

describe("subjectsOf", () => {
  it.each([
    ["no subjects", [n(null), n("")], []],
    ["blank subjects are left out, others kept untrimmed", [n("   "), n("Math "), n("Art")], ["Art", "Math "]],
    ["duplicates once; letter case gives two entries", [n("bio"), n("Bio"), n("bio")], ["bio", "Bio"]],
    ["locale order, not code-unit order", [n("zebra"), n("Éclair"), n("apple")], ["apple", "Éclair", "zebra"]],
  ])("%s", (_name, notes, expected) => {
    expect(subjectsOf(notes)).toEqual(expected);
  });
});

describe("libraryCounts", () => {
  it("counts all, starred and each exact subject", () => {
    const c = libraryCounts([n("Bio", true), n("Bio"), n("bio", true), n(null), n(" Bio")]);
    expect(c.all).toBe(5);
    expect(c.starred).toBe(2);
    expect(c.bySubject.get("Bio")).toBe(2);
    expect(c.bySubject.get("bio")).toBe(1);
    expect(c.bySubject.get(" Bio")).toBe(1);
  });
});
