// @vitest-environment jsdom
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { runWhenIdle } from "./idleSteps";

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

it.each<[string, (release: () => void, fail: (e: unknown) => void) => Promise<unknown>]>([
  ["waits for a step's promise before the next step", (release) => new Promise<void>((resolve) => setTimeout(() => (release(), resolve()), 500))],
  ["goes on after a step's promise fails", (release, fail) => new Promise<void>((_, reject) => setTimeout(() => (release(), fail(reject)), 500))],
])("%s", async (_name, make) => {
  const ran: string[] = [];
  let released = false;
  runWhenIdle([
    () => ran.push("first"),
    () => make(() => (released = true), (reject) => (reject as (e: Error) => void)(new Error("no"))),
    () => ran.push(released ? "third, after the second settled" : "third, too early"),
    () => {
      throw new Error("a failing step");
    },
    () => ran.push("fifth"),
  ]);
  await vi.advanceTimersByTimeAsync(400);
  expect(ran).toEqual(["first"]);
  await vi.advanceTimersByTimeAsync(1000);
  expect(ran).toEqual(["first", "third, after the second settled", "fifth"]);
});
