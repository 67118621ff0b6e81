// Sampling, ranges and the chart geometry of the plot widget. Chart units
// are CSS pixels of a 460 by 260 drawing.
import { evaluatePlotExpression, type PlotExpr } from "./expression";

export const CHART = { width: 460, height: 260, top: 20, right: 20, bottom: 25, left: 35 } as const;
export const PLOT_LEFT = CHART.left;
export const PLOT_RIGHT = CHART.width - CHART.right; // 440
export const PLOT_TOP = CHART.top;
export const PLOT_BOTTOM = CHART.height - CHART.bottom; // 235
export const PLOT_W = PLOT_RIGHT - PLOT_LEFT; // 405
export const PLOT_H = PLOT_BOTTOM - PLOT_TOP; // 215

export const STEPS = 300;
const BAND_TOP = -500;
const BAND_BOTTOM = 760;

export interface View {
  xmin: number;
  xmax: number;
  ymin: number;
  ymax: number;
}

export interface Sample {
  x: number;
  y: number; // NaN where the function has no finite value
}

export interface Sampled {
  samples: Sample[];
  kept: Sample[];
  ymin: number;
  ymax: number;
}

function safeEval(tree: PlotExpr, x: number): number {
  try {
    const y = evaluatePlotExpression(tree, x);
    return Number.isFinite(y) ? y : NaN;
  } catch {
    return NaN;
  }
}

// The function's value at x: NaN where it has no finite value.
export type Evaluate = (x: number) => number;

// An evaluation that keeps its values, so a zoom finds the values at the
// points it shares with the views drawn before it (zooming by a half or by
// two about the centre, up to half of the points fall on earlier ones). The
// values are those of a fresh evaluation: a zoomed drawing stays exactly
// the drawing of its range. `evaluations` counts the tree's evaluations.
export function rememberingEvaluate(tree: PlotExpr, limit = 4096): Evaluate & { evaluations: number } {
  const known = new Map<number, number>();
  const evaluate = (x: number) => {
    let y = known.get(x);
    if (y === undefined) {
      y = safeEval(tree, x);
      evaluate.evaluations++;
      if (known.size >= limit) known.clear();
      known.set(x, y);
    }
    return y;
  };
  evaluate.evaluations = 0;
  return evaluate;
}

export function sampleFunction(
  tree: PlotExpr,
  view: View,
  givenYmin: number | null,
  givenYmax: number | null,
  evaluate: Evaluate = (x) => safeEval(tree, x),
): Sampled {
  const samples: Sample[] = [];
  for (let i = 0; i <= STEPS; i++) {
    const x = view.xmin + (i * (view.xmax - view.xmin)) / STEPS;
    samples.push({ x, y: evaluate(x) });
  }
  const kept = samples.filter((s) => !Number.isNaN(s.y));
  let ymin = view.ymin;
  let ymax = view.ymax;
  if ((givenYmin === null || givenYmax === null) && kept.length > 0) {
    let lo = Infinity;
    let hi = -Infinity;
    for (const s of kept) {
      if (s.y < lo) lo = s.y;
      if (s.y > hi) hi = s.y;
    }
    const span = hi - lo;
    const margin = span === 0 ? 1 : 0.12 * span;
    ymin = givenYmin ?? lo - margin;
    ymax = givenYmax ?? hi + margin;
  }
  if (ymin === ymax) {
    ymin -= 1;
    ymax += 1;
  }
  return { samples, kept, ymin, ymax };
}

export function chartX(x: number, view: View): number {
  return PLOT_LEFT + ((x - view.xmin) / (view.xmax - view.xmin)) * PLOT_W;
}

export function chartY(y: number, ymin: number, ymax: number): number {
  return PLOT_TOP + (1 - (y - ymin) / (ymax - ymin)) * PLOT_H;
}

// The curve as an SVG path. It breaks where a sample has no value, where a
// point lies far outside the chart, and between two neighbours that jump
// across a pole (the value half-way between them lies outside both): no
// line is drawn through the asymptote of 1/x or tan x.
export function curvePath(tree: PlotExpr, sampled: Sampled, view: View, evaluate: Evaluate = (x) => safeEval(tree, x)): string {
  const { samples, ymin, ymax } = sampled;
  const parts: string[] = [];
  let open = false;
  let prev: { x: number; y: number; cy: number } | null = null;
  for (const s of samples) {
    const cx = chartX(s.x, view);
    const cy = chartY(s.y, ymin, ymax);
    const drawable = Number.isFinite(cx) && Number.isFinite(cy) && cy >= BAND_TOP && cy <= BAND_BOTTOM;
    if (!drawable) {
      open = false;
      prev = null;
      continue;
    }
    if (open && prev && Math.abs(cy - prev.cy) > 1 && crossesPole(evaluate, prev, s, ymax - ymin)) open = false;
    parts.push(`${open ? "L" : "M"}${round(cx)} ${round(cy)}`);
    open = true;
    prev = { x: s.x, y: s.y, cy };
  }
  return parts.join(" ");
}

// Between two samples of opposite sign lies a root or a pole: narrowing in
// on the sign change, values shrink towards a root and grow towards a pole.
// Without a sign change, a pole shows as a midpoint far beyond both samples.
function crossesPole(evaluate: Evaluate, a: { x: number; y: number }, b: Sample, yspan: number): boolean {
  if (a.y * b.y < 0) {
    let lo = a.x;
    let hi = b.x;
    let flo = a.y;
    let m = NaN;
    for (let i = 0; i < 40; i++) {
      const mx = (lo + hi) / 2;
      m = evaluate(mx);
      if (Number.isNaN(m)) return true;
      if (m === 0) return false;
      if (m * flo < 0) hi = mx;
      else {
        lo = mx;
        flo = m;
      }
    }
    return Math.abs(m) > Math.max(Math.abs(a.y), Math.abs(b.y));
  }
  const mid = evaluate((a.x + b.x) / 2);
  if (Number.isNaN(mid)) return true;
  const lo = Math.min(a.y, b.y);
  const hi = Math.max(a.y, b.y);
  const beyond = mid < lo ? lo - mid : mid > hi ? mid - hi : 0;
  return beyond > hi - lo && beyond > 0.1 * yspan;
}

function round(v: number): number {
  return Math.round(v * 100) / 100;
}

export function ticks(from: number, to: number): number[] {
  return [0, 1, 2, 3, 4, 5].map((i) => from + (i * (to - from)) / 5);
}

// The kept sample nearest in x to the pointer's chart position; the earlier
// one on a tie. Null outside the plot area's horizontal band.
export function nearestSample(kept: Sample[], pointerX: number, view: View): Sample | null {
  if (pointerX < PLOT_LEFT || pointerX > PLOT_RIGHT || kept.length === 0) return null;
  const x = view.xmin + ((pointerX - PLOT_LEFT) / PLOT_W) * (view.xmax - view.xmin);
  let best = kept[0];
  let bestD = Math.abs(best.x - x);
  for (let i = 1; i < kept.length; i++) {
    const d = Math.abs(kept[i].x - x);
    if (d < bestD) {
      best = kept[i];
      bestD = d;
    }
  }
  return best;
}

export function zoomView(view: View, factor: number, bothYGiven: boolean, givenYmin: number | null, givenYmax: number | null): View {
  const cx = (view.xmin + view.xmax) / 2;
  const hx = ((view.xmax - view.xmin) / 2) * factor;
  if (bothYGiven) {
    const cy = (view.ymin + view.ymax) / 2;
    const hy = ((view.ymax - view.ymin) / 2) * factor;
    return { xmin: cx - hx, xmax: cx + hx, ymin: cy - hy, ymax: cy + hy };
  }
  return { xmin: cx - hx, xmax: cx + hx, ymin: givenYmin ?? -5, ymax: givenYmax ?? 5 };
}

// Tick labels, the hover read-out and the range line.
export function formatPlotNumber(v: number): string {
  if (!Number.isFinite(v)) return String(v);
  const a = Math.abs(v);
  if ((a > 0 && a < 0.0001) || a > 9999) {
    const [mantissa, exponent] = v.toExponential(2).split("e");
    const sign = exponent.startsWith("-") ? "-" : "+";
    return `${mantissa}e${sign}${String(Math.abs(Number(exponent)))}`;
  }
  const r = Math.round(v * 1000) / 1000;
  if (r === 0) return "0";
  return String(r);
}

// Everything the chart draws for one view, in chart units: the curve, the
// drawn y range, the grid lines, the axes and the labels. It depends only on
// the tree, the view and the given y bounds, so a zoomed view is drawn exactly
// as a block configured with that range would be.
export interface PlotDrawing {
  sampled: Sampled;
  path: string;
  gridX: number[];
  gridY: number[];
  // The x axis's chart y and the y axis's chart x, or null when not drawn.
  axisY: number | null;
  axisX: number | null;
  labelsX: { at: number; text: string }[];
  labelsY: { at: number; text: string }[];
}

const inPlotX = (v: number) => Number.isFinite(v) && v >= PLOT_LEFT && v <= PLOT_RIGHT;
const inPlotY = (v: number) => Number.isFinite(v) && v >= PLOT_TOP && v <= PLOT_BOTTOM;

export function drawPlot(
  tree: PlotExpr | null,
  view: View,
  givenYmin: number | null,
  givenYmax: number | null,
  evaluate?: Evaluate,
): PlotDrawing {
  const sampled = tree
    ? sampleFunction(tree, view, givenYmin, givenYmax, evaluate)
    : { samples: [], kept: [], ymin: view.ymin, ymax: view.ymax };
  const { ymin, ymax } = sampled;
  const xt = ticks(view.xmin, view.xmax);
  const yt = ticks(ymin, ymax);
  return {
    sampled,
    path: tree ? curvePath(tree, sampled, view, evaluate) : "",
    gridX: xt.map((t) => chartX(t, view)).filter(inPlotX),
    gridY: yt.map((t) => chartY(t, ymin, ymax)).filter(inPlotY),
    axisY: ymin <= 0 && ymax >= 0 ? chartY(0, ymin, ymax) : null,
    axisX: view.xmin <= 0 && view.xmax >= 0 ? chartX(0, view) : null,
    labelsX: xt
      .slice(1, 5)
      .map((t) => ({ at: chartX(t, view), text: formatPlotNumber(t) }))
      .filter((l) => Number.isFinite(l.at)),
    labelsY: yt
      .slice(1, 5)
      .map((t) => ({ at: chartY(t, ymin, ymax), text: formatPlotNumber(t) }))
      .filter((l) => Number.isFinite(l.at)),
  };
}
