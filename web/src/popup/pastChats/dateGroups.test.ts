import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { ChatSession } from "../../components/records";
import { filterSessions, groupSessionsByDate, sessionTimeLabel } from "./dateGroups";

// Berlin: summer time starts 2026-03-29 02:00 and ends 2026-10-25 03:00.
const savedTz = process.env.TZ;
beforeAll(() => {
  process.env.TZ = "Europe/Berlin";
});
afterAll(() => {
  process.env.TZ = savedTz;
});

const at = (iso: string) => new Date(iso).getTime();
const session = (id: string, updated: number, title: string | null = id): ChatSession => ({
  id,
  title,
  created_at: updated,
  updated_at: updated,
});
const groupOf = (updated: number, now: number) => {
  const g = groupSessionsByDate([session("s", updated)], now);
  return (Object.keys(g) as Array<keyof typeof g>).find((k) => g[k].length === 1);
};

describe("groupSessionsByDate", () => {
  // Local times in Berlin, written with their offset.
  const cases: Array<[string, string, string, string]> = [
    ["midnight today", "2026-06-10T00:00:00.000+02:00", "2026-06-10T15:00:00+02:00", "today"],
    ["a millisecond before midnight", "2026-06-09T23:59:59.999+02:00", "2026-06-10T15:00:00+02:00", "yesterday"],
    ["seven days before midnight", "2026-06-03T00:00:00.000+02:00", "2026-06-10T15:00:00+02:00", "thisWeek"],
    ["a millisecond earlier", "2026-06-02T23:59:59.999+02:00", "2026-06-10T15:00:00+02:00", "older"],
    // The day after summer time starts: yesterday was 23 hours long.
    ["yesterday's midnight across spring forward", "2026-03-29T00:00:00.000+01:00", "2026-03-30T09:00:00+02:00", "yesterday"],
    ["the evening before it", "2026-03-28T23:30:00.000+01:00", "2026-03-30T09:00:00+02:00", "thisWeek"],
    // The day after summer time ends: yesterday was 25 hours long.
    ["yesterday's midnight across fall back", "2026-10-25T00:00:00.000+02:00", "2026-10-26T09:00:00+01:00", "yesterday"],
    ["just before it", "2026-10-24T23:59:59.999+02:00", "2026-10-26T09:00:00+01:00", "thisWeek"],
    ["a week before, across fall back", "2026-10-19T00:00:00.000+02:00", "2026-10-26T09:00:00+01:00", "thisWeek"],
    ["just before a week, across fall back", "2026-10-18T23:59:59.999+02:00", "2026-10-26T09:00:00+01:00", "older"],
  ];
  it.each(cases)("%s", (_name, updated, now, group) => {
    expect(groupOf(at(updated), at(now))).toBe(group);
  });

  it("keeps the input order within each group", () => {
    const now = at("2026-06-10T15:00:00+02:00");
    const list = [
      session("a", at("2026-06-10T14:00:00+02:00")),
      session("b", at("2026-06-01T10:00:00+02:00")),
      session("c", at("2026-06-10T09:00:00+02:00")),
      session("d", at("2026-05-01T10:00:00+02:00")),
    ];
    const g = groupSessionsByDate(list, now);
    expect(g.today.map((s) => s.id)).toEqual(["a", "c"]);
    expect(g.older.map((s) => s.id)).toEqual(["b", "d"]);
  });
});

describe("sessionTimeLabel", () => {
  const now = at("2026-06-10T15:00:00+02:00"); // a Wednesday
  it.each([
    ["today shows the time", "2026-06-10T09:05:00+02:00", "9:05"],
    ["yesterday", "2026-06-09T23:59:59.999+02:00", "Yesterday"],
    ["three days before shows the weekday", "2026-06-07T12:00:00+02:00", "Sun"],
    ["six and a half days before midnight shows month and day", "2026-06-03T12:00:00+02:00", "3 Jun"],
    ["exactly six days before midnight shows month and day", "2026-06-04T00:00:00+02:00", "4 Jun"],
    ["just after that shows the weekday", "2026-06-04T00:00:00.001+02:00", "Thu"],
  ])("%s", (_name, updated, label) => {
    expect(sessionTimeLabel(at(updated), now, "en-GB")).toBe(label);
  });

  it("counts calendar days across spring forward", () => {
    // Monday after the change; Sunday 2026-03-29 was 23 hours long.
    const monday = at("2026-03-30T09:00:00+02:00");
    expect(sessionTimeLabel(at("2026-03-29T00:30:00+01:00"), monday, "en-GB")).toBe("Yesterday");
    expect(sessionTimeLabel(at("2026-03-24T12:00:00+01:00"), monday, "en-GB")).toBe("Tue");
    expect(sessionTimeLabel(at("2026-03-24T00:00:00+01:00"), monday, "en-GB")).toBe("24 Mar");
  });
});

describe("filterSessions", () => {
  const list = [session("1", 0, "physics notes"), session("2", 0, null), session("3", 0, "Chemistry")];
  it.each([
    ["", ["1", "2", "3"]],
    ["PHYS", ["1"]],
    ["chem", ["3"]],
    ["zzz", []],
  ])("search %j", (search, ids) => {
    expect(filterSessions(list, search).map((s) => s.id)).toEqual(ids);
  });
});
