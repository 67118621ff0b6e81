// Where a page's long tasks go: a Chromium trace (with the JavaScript
// sampler) of what a bench does, reduced to the renderer main thread's longest
// tasks, each with its time by trace event (layout, style, paint, scripts) and
// by the functions the sampler saw on top of the stack. Built for reading, not
// for asserting: a bench prints it when ZELU_BENCH_TRACE names a folder.
//   const trace = await startTrace(page);
//   ... the work ...
//   console.log(summarise(await trace.stop(), { tasks: 5 }));
import { writeFileSync } from "node:fs";
import type { Page } from "playwright-core";

interface TraceEvent {
  name: string;
  cat: string;
  ph: string;
  ts: number;
  dur?: number;
  tdur?: number;
  pid: number;
  tid: number;
  id?: string;
  args?: Record<string, unknown>;
}

const CATEGORIES = [
  "toplevel",
  "devtools.timeline",
  "disabled-by-default-devtools.timeline",
  "v8.execute",
  "blink.user_timing",
  "disabled-by-default-v8.cpu_profiler",
].join(",");

// `tasksOnly`: only the tasks themselves (cheap enough for every run).
export async function startTrace(page: Page, { tasksOnly = false } = {}): Promise<{ stop: (file?: string) => Promise<TraceEvent[]> }> {
  const cdp = await page.context().newCDPSession(page);
  const events: TraceEvent[] = [];
  cdp.on("Tracing.dataCollected", (e) => {
    events.push(...(e.value as unknown as TraceEvent[]));
  });
  await cdp.send("Tracing.start", { categories: tasksOnly ? "toplevel" : CATEGORIES, transferMode: "ReportEvents" });
  return {
    async stop(file) {
      const done = new Promise<void>((resolve) => cdp.once("Tracing.tracingComplete", () => resolve()));
      await cdp.send("Tracing.end");
      await done;
      await cdp.detach();
      if (file) writeFileSync(file, JSON.stringify({ traceEvents: events }));
      return events;
    },
  };
}

interface Sample {
  ts: number;
  frame: string;
  stack: string[];
}

// The sampler's samples of one thread with their time and their frames.
function samplesOf(events: TraceEvent[], pid: number, tid: number): Sample[] {
  const out: Sample[] = [];
  const profiles = new Map<string, { time: number; nodes: Map<number, { name: string; parent?: number }> }>();
  for (const e of events) {
    if (e.pid !== pid) continue;
    const data = e.args?.data as Record<string, unknown> | undefined;
    if (e.name === "Profile" && data && e.tid === tid) {
      profiles.set(String(e.id), { time: Number(data.startTime), nodes: new Map() });
    } else if (e.name === "ProfileChunk" && data) {
      const p = profiles.get(String(e.id));
      if (!p) continue;
      const cpu = data.cpuProfile as
        | { nodes?: { id: number; parent?: number; callFrame: { functionName?: string; url?: string; lineNumber?: number } }[]; samples?: number[] }
        | undefined;
      for (const n of cpu?.nodes ?? []) {
        const url = (n.callFrame.url ?? "").replace(/^.*\//, "");
        const name = `${n.callFrame.functionName || "(anonymous)"}${url ? ` ${url}:${(n.callFrame.lineNumber ?? 0) + 1}` : ""}`;
        p.nodes.set(n.id, { name, parent: n.parent });
      }
      const deltas = (data.timeDeltas as number[] | undefined) ?? [];
      (cpu?.samples ?? []).forEach((id, i) => {
        p.time += deltas[i] ?? 0;
        const stack: string[] = [];
        for (let at: number | undefined = id; at !== undefined && stack.length < 200; at = p.nodes.get(at)?.parent) {
          const node = p.nodes.get(at);
          if (node) stack.push(node.name);
        }
        out.push({ ts: p.time, frame: stack[0] ?? "?", stack });
      });
    }
  }
  return out;
}

const IDLE = /^\((?:idle|program|root)\)/;

const isTask = (e: TraceEvent) => e.ph === "X" && e.name === "ThreadControllerImpl::RunTask";
// A task's own CPU time. It cannot exceed the task's wall time; where the
// trace says so (a virtual machine's thread clock can jump), the wall time
// is taken.
const taskCpu = (e: TraceEvent) => Math.min(e.tdur ?? Infinity, e.dur ?? 0);

// The busiest renderer main thread: the page the bench drives.
function mainThread(events: TraceEvent[]): TraceEvent | undefined {
  const threads = events.filter((e) => e.name === "thread_name" && (e.args?.name as string) === "CrRendererMain");
  const busy = (t: TraceEvent) =>
    events.reduce((n, e) => (e.pid === t.pid && e.tid === t.tid && isTask(e) ? n + (e.dur ?? 0) : n), 0);
  return threads.sort((a, b) => busy(b) - busy(a))[0];
}

// The main thread's longest task by its own CPU time, in ms: on a loaded
// machine the wall time of a task also holds its waits for a CPU.
export function longestTaskCpu(events: TraceEvent[]): number {
  const main = mainThread(events);
  if (!main) return NaN;
  let longest = 0;
  for (const e of events) {
    if (e.pid === main.pid && e.tid === main.tid && isTask(e)) longest = Math.max(longest, taskCpu(e) / 1000);
  }
  return longest;
}

// A task's time is given as wall time and as the thread's own CPU time (on a
// loaded machine the wall time also holds the waits for a CPU); tasks are
// ranked by CPU time.
export function summarise(events: TraceEvent[], { tasks = 5 } = {}): string {
  const main = mainThread(events);
  if (!main) return "no renderer main thread in the trace";
  const { pid, tid } = main;
  const own = events.filter((e) => e.pid === pid && e.tid === tid && e.ph === "X" && e.dur !== undefined);
  const all = own.filter(isTask);
  const t0 = all.reduce((m, e) => Math.min(m, e.ts), Infinity);
  // The outermost tasks (a task inside a longer one is left out), found in
  // one pass over them in order of start.
  const outermost: TraceEvent[] = [];
  let reach = -Infinity;
  for (const e of [...all].sort((a, b) => a.ts - b.ts || b.dur! - a.dur!)) {
    if (e.ts + e.dur! <= reach) continue;
    outermost.push(e);
    reach = e.ts + e.dur!;
  }
  const top = outermost.sort((a, b) => taskCpu(b) - taskCpu(a));
  const samples = samplesOf(events, pid, tid);
  const ms = (us: number | undefined) => ((us ?? 0) / 1000).toFixed(1);
  const lines: string[] = [];
  for (const task of top.slice(0, tasks)) {
    const end = task.ts + task.dur!;
    lines.push(`task ${ms(taskCpu(task))} ms CPU (${ms(task.dur)} ms wall) at ${ms(task.ts - t0)} ms`);
    // Trace events inside it, by name (CPU time of the outermost of each name).
    const byName = new Map<string, number>();
    const inside = own.filter((e) => e !== task && e.ts >= task.ts && e.ts + e.dur! <= end);
    for (const e of inside) {
      const nested = inside.some((o) => o !== e && o.name === e.name && o.ts <= e.ts && o.ts + o.dur! >= e.ts + e.dur! && o.dur! > e.dur!);
      if (!nested) byName.set(e.name, (byName.get(e.name) ?? 0) + (e.tdur ?? e.dur!));
    }
    const names = [...byName].sort((a, b) => b[1] - a[1]).filter(([, v]) => v >= 500);
    lines.push(`  events (CPU ms): ${names.slice(0, 12).map(([n, v]) => `${n} ${ms(v)}`).join(", ")}`);
    // Samples inside it: by top frame, and by frames anywhere on the stack.
    const within = samples.filter((s) => s.ts >= task.ts && s.ts <= end && !IDLE.test(s.frame));
    const self = new Map<string, number>();
    const total = new Map<string, number>();
    for (const s of within) {
      self.set(s.frame, (self.get(s.frame) ?? 0) + 1);
      for (const f of new Set(s.stack)) total.set(f, (total.get(f) ?? 0) + 1);
    }
    const share = (m: Map<string, number>, n: number) =>
      [...m].sort((a, b) => b[1] - a[1]).slice(0, n).map(([f, c]) => `${c} ${f}`).join("\n      ");
    lines.push(`  samples (${within.length}) by own frame:\n      ${share(self, 8)}`);
    lines.push(`  by frame on the stack:\n      ${share(total, 30)}`);
  }
  return lines.join("\n");
}
