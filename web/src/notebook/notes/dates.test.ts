import { beforeAll, describe, expect, it } from "vitest";
import { DAY_MS, formatCardTime, groupNotesByDay, groupSessionsByAge, localMidnight } from "./dates";

// A zone with daylight-saving changes (29 March and 25 October 2026).
beforeAll(() => {
  process.env.TZ = "Europe/Berlin";
});

const at = (iso: string) => new Date(iso).getTime();
const L = "en-US";

describe("groupNotesByDay labels", () => {
  const now = at("2026-12-16T10:00:00+01:00");
  const midnight = at("2026-12-16T00:00:00+01:00");
  it.each([
    ["midnight today", midnight, "Today"],
    ["later today", at("2026-12-16T09:59:00+01:00"), "Today"],
    ["in the future", at("2026-12-20T12:00:00+01:00"), "Today"],
    ["one ms before midnight", midnight - 1, "Yesterday"],
    ["exactly 24 h before midnight", midnight - DAY_MS, "Yesterday"],
    ["one ms before yesterday", midnight - DAY_MS - 1, "December 14"],
    ["a year earlier", at("2025-12-14T08:00:00+01:00"), "December 14"],
  ])("%s", (_name, createdAt, label) => {
    expect(groupNotesByDay([{ created_at: createdAt }], now, L)[0].label).toBe(label);
  });

  it.each([
    // 29 March has 23 hours: 24 h before midnight on the 30th is still the 28th.
    ["after spring forward, 23:30 two days back", "2026-03-30T12:00:00+02:00", "2026-03-28T23:30:00+01:00", "March 28"],
    ["after spring forward, yesterday's first minute", "2026-03-30T12:00:00+02:00", "2026-03-29T00:00:00+01:00", "Yesterday"],
    // 25 October has 25 hours: its first hour is more than 24 h before midnight.
    ["after fall back, yesterday 00:30", "2026-10-26T12:00:00+01:00", "2026-10-25T00:30:00+02:00", "Yesterday"],
    ["after fall back, 23:59 two days back", "2026-10-26T12:00:00+01:00", "2026-10-24T23:59:00+02:00", "October 24"],
    ["on the short day itself, just after the jump", "2026-03-29T12:00:00+02:00", "2026-03-29T00:00:00+01:00", "Today"],
  ])("%s", (_name, nowIso, createdIso, label) => {
    expect(groupNotesByDay([{ created_at: at(createdIso) }], at(nowIso), L)[0].label).toBe(label);
  });
});

describe("groupNotesByDay runs", () => {
  const now = at("2026-12-16T10:00:00+01:00");
  const n = (iso: string) => ({ created_at: at(iso) });
  it.each([
    ["the same day of two years, adjacent, is one group", [n("2026-12-14T09:00:00+01:00"), n("2025-12-14T09:00:00+01:00")], [["December 14", 2]]],
    [
      "the same day of two years, apart, is two groups",
      [n("2026-12-14T09:00:00+01:00"), n("2026-01-03T09:00:00+01:00"), n("2025-12-14T09:00:00+01:00")],
      [
        ["December 14", 1],
        ["January 3", 1],
        ["December 14", 1],
      ],
    ],
    [
      "today, yesterday and older keep the list order",
      [n("2026-12-16T08:00:00+01:00"), n("2026-12-16T01:00:00+01:00"), n("2026-12-15T23:00:00+01:00"), n("2026-12-01T12:00:00+01:00")],
      [
        ["Today", 2],
        ["Yesterday", 1],
        ["December 1", 1],
      ],
    ],
    ["no notes, no groups", [], []],
  ])("%s", (_name, notes, expected) => {
    expect(groupNotesByDay(notes, now, L).map((g) => [g.label, g.items.length])).toEqual(expected);
  });
});

describe("groupSessionsByAge", () => {
  const now = at("2026-12-16T10:00:00+01:00");
  const s = (iso: string) => ({ updated_at: at(iso) });
  it("puts each session under its age, in the fixed order, leaving out empty groups", () => {
    const sessions = [
      s("2026-12-16T00:00:00+01:00"),
      s("2026-12-15T00:00:00+01:00"),
      s("2026-12-09T00:00:00+01:00"), // exactly seven days back
      s("2026-12-08T23:59:59+01:00"),
    ];
    expect(groupSessionsByAge(sessions, now).map((g) => [g.label, g.items.length])).toEqual([
      ["Today", 1],
      ["Yesterday", 1],
      ["Previous 7 Days", 1],
      ["Older", 1],
    ]);
    expect(groupSessionsByAge([s("2026-01-01T00:00:00+01:00")], now).map((g) => g.label)).toEqual(["Older"]);
  });
  it("counts seven calendar days across a daylight-saving change", () => {
    // From 1 April back to 25 March crosses the 23-hour 29 March.
    const april = at("2026-04-01T12:00:00+02:00");
    expect(groupSessionsByAge([s("2026-03-25T00:30:00+01:00")], april)[0].label).toBe("Previous 7 Days");
    expect(groupSessionsByAge([s("2026-03-24T23:30:00+01:00")], april)[0].label).toBe("Older");
  });
});

describe("formatCardTime", () => {
  const now = at("2026-12-16T10:00:00+01:00");
  it.each([
    ["today as the time", at("2026-12-16T09:05:00+01:00"), "09:05 AM"],
    ["before today as the short date", at("2026-12-15T23:59:00+01:00"), "Dec 15"],
  ])("%s", (_name, ms, text) => {
    expect(formatCardTime(ms, now, L)).toBe(text);
  });
});

describe("localMidnight", () => {
  it("is the calendar start of the day, 23 hours after the previous one on the short day", () => {
    const now = at("2026-03-30T12:00:00+02:00");
    expect(localMidnight(now) - localMidnight(now, 1)).toBe(23 * 3600_000);
  });
});
