// Vitest's runner goes from one synchronous test to the next without leaving
// the worker's event loop, so a file of busy synchronous cases holds the loop
// for all of them at once (over 6 s of CPU in one file). Meanwhile the answer
// to the worker's report to the main process waits unread, and the report
// fails after 60 s ("Timeout calling onTaskUpdate") once a loaded machine
// stretches that hold past a minute. A turn of the event loop after each test
// takes in what came, so the loop is held no longer than one test at a time.
// setImmediate is the one Node gave, not a test's fake one.
import { setImmediate } from "node:timers";
import { afterEach } from "vitest";

afterEach(() => new Promise<void>((resolve) => setImmediate(resolve)));
