import { describe, expect, it } from "vitest";
import { evaluatePlotExpression, parsePlotExpression } from "./expression";
import { readPlotConfig } from "./config";
import {
  curvePath, drawPlot, formatPlotNumber, nearestSample, rememberingEvaluate, sampleFunction, zoomView, type View,
} from "./geometry";

const f = (src: string, x: number) => evaluatePlotExpression(parsePlotExpression(src), x);

describe("parsePlotExpression and evaluation", () => {
  it.each([
    ["-x^2", 3, -9],
    ["2^3^2", 0, 512],
    ["2^-1", 0, 0.5],
    ["-2^2", 0, -4],
    ["(x+1)(x-1)", 3, 8],
    ["2(x+1)", 1, 4],
    ["3x", 2, 6],
    ["2x^2", 3, 18],
    ["2pi", 0, 2 * Math.PI],
    ["PI", 0, Math.PI],
    ["pix", 2, 2 * Math.PI],
    ["sin x", 1, Math.sin(1)],
    ["sinx", 1, Math.sin(1)],
    ["sin(x)^2", 1, Math.sin(1) ** 2],
    ["sin-x", 1, Math.sin(-1)],
    ["3sin(x)", 1, 3 * Math.sin(1)],
    ["xcos(x)", 2, 2 * Math.cos(2)],
    [".5", 0, 0.5],
    ["0.25x", 4, 1],
    ["exp(x)", 1, Math.E],
    ["e^x", 1, Math.E],
    ["E^x", 2, Math.E ** 2],
    ["ln(e)", 0, 1],
    ["log(x)", Math.E, 1],
    ["sqrt(x)", 9, 3],
    ["abs(x)", -3, 3],
    ["tan(x)", 1, Math.tan(1)],
    ["1/x", 4, 0.25],
    ["5", 123, 5],
    ["(x+1", 1, 2],
    ["x - 2 * x / 4 + 1", 2, 2],
  ])("%s at %d", (src, x, y) => expect(f(src, x)).toBeCloseTo(y, 12));

  it("gives non-finite values instead of errors", () => {
    expect(f("1/x", 0)).toBe(Infinity);
    expect(Number.isNaN(f("sqrt(x)", -1))).toBe(true);
    expect(Number.isNaN(f("log(x)", -1))).toBe(true);
  });

  it.each([
    ["x2", /Unexpected "2"/],
    ["x+", /end of expression/],
    ["", /Empty expression/],
    ["x)", /Unexpected "\)"/],
    ["(x+1)x2", /Unexpected "2"/],
    ["y", /Unexpected "y"/],
    ["2 ** x", /Unexpected "\*"/],
    ["(".repeat(500) + "x", /nested too deeply/],
    ["-".repeat(500) + "x", /nested too deeply/],
  ])("%s fails", (src, message) => expect(() => parsePlotExpression(src)).toThrow(message));
});

describe("readPlotConfig", () => {
  it.each([
    ["equation line with ranges", "equation: y = x^2\nxmin: -2\nxmax: 3\ntitle: Parabola", { displayEquation: "y = x^2", title: "Parabola", xmin: -2, xmax: 3, ymin: null, ymax: null }],
    ["only y = sin(x)", "y = sin(x)", { displayEquation: "y = sin(x)", title: "y = sin(x)", xmin: -10, xmax: 10 }],
    ["only sin(x)", "sin(x)", { displayEquation: "y = sin(x)", title: "y = sin(x)" }],
    ["f(x) = x^2", "eq: f(x) = x^2", { displayEquation: "f(x) = x^2", title: "f(x) = x^2" }],
    ["fn key, later line wins", "fn: x\nfn: 2x\nxmin: 1", { displayEquation: "y = 2x", xmin: 1 }],
    ["ymin without a number is absent", "equation: x\nymin: auto\nymax:", { ymin: null, ymax: null }],
    ["range as an expression reads its leading number", "equation: x\nxmin: -2*pi\nxmax: pi", { xmin: -2, xmax: 10 }],
    ["exponent in a range", "equation: x\nymax: 1e2\nymin: -.5", { ymin: -0.5, ymax: 100 }],
    ["colons in the title are kept", "equation: x\nTitle: a: b", { title: "a: b" }],
  ])("%s", (_name, config, expected) => expect(readPlotConfig(config)).toMatchObject(expected));

  // An equation written bare, with settings around it: the settings stay
  // settings, the other lines are the equation.
  it.each([
    ["bare equation, then ranges", "y = x^2\nxmin: -5\nxmax: 5", "y = x^2", "y = x^2", [-5, 5], 4, 16],
    ["f(x) =, then a title", "f(x) = sin(x)\ntitle: Sine", "f(x) = sin(x)", "Sine", [-10, 10], 1, Math.sin(1)],
    ["settings first, equation last", "title: Line\nymin: 0\n2x + 1", "y = 2x + 1", "Line", [-10, 10], 1, 3],
    ["an unknown setting beside a bare equation", "y = x\ncolor: red", "y = x", "y = x", [-10, 10], 3, 3],
    ["a constant with a range", "5\nxmin: 0", "y = 5", "y = 5", [0, 10], 7, 5],
    ["y = 0 with a title", "y = 0\ntitle: Flat", "y = 0", "Flat", [-10, 10], 7, 0],
  ])("%s", (_name, config, display, title, [xmin, xmax], x, y) => {
    const setup = readPlotConfig(config);
    expect(setup.error).toBeNull();
    expect(setup).toMatchObject({ displayEquation: display, title, xmin, xmax });
    expect(evaluatePlotExpression(setup.tree!, x)).toBeCloseTo(y, 12);
  });

  it.each([
    ["5", 127.5],
    ["y = 0", 127.5],
    ["y = -3\nymin: -4\nymax: 4", 20 + (7 / 8) * 215],
  ])("the constant %j is one flat line across the plot area", (config, cy) => {
    const setup = readPlotConfig(config);
    const view = { xmin: setup.xmin, xmax: setup.xmax, ymin: setup.ymin ?? -5, ymax: setup.ymax ?? 5 };
    const d = curvePath(setup.tree!, sampleFunction(setup.tree!, view, setup.ymin, setup.ymax), view);
    const points = d.split(/[ML]/).filter(Boolean).map((p) => p.trim().split(" ").map(Number));
    expect(d.startsWith("M35 ")).toBe(true);
    expect(points).toHaveLength(301);
    expect(new Set(points.map((p) => p[1]))).toEqual(new Set([Math.round(cy * 100) / 100]));
  });

  it("reads the expression between the first = and the next", () => {
    const setup = readPlotConfig("equation: y = x + 1 = z");
    expect(evaluatePlotExpression(setup.tree!, 1)).toBe(2);
  });

  it("reports a parse failure with the display equation", () => {
    const setup = readPlotConfig("equation: y = x2");
    expect(setup.tree).toBeNull();
    expect(setup.error).toMatch(/Unexpected "2"/);
    expect(setup.displayEquation).toBe("y = x2");
  });
});

describe("sampling and ranges", () => {
  const view = { xmin: -10, xmax: 10, ymin: -5, ymax: 5 };

  it("a constant function has y from 4 to 6", () => {
    const s = sampleFunction(parsePlotExpression("5"), view, null, null);
    expect([s.ymin, s.ymax]).toEqual([4, 6]);
    expect(s.kept).toHaveLength(301);
  });

  it("1/x drops the sample at 0 and gets ±18.6", () => {
    const s = sampleFunction(parsePlotExpression("1/x"), view, null, null);
    expect(s.kept).toHaveLength(300);
    expect(s.ymin).toBeCloseTo(-18.6, 10);
    expect(s.ymax).toBeCloseTo(18.6, 10);
  });

  it("a given bound holds and the other follows the samples", () => {
    const s = sampleFunction(parsePlotExpression("x"), { ...view, ymin: 0 }, 0, null);
    expect(s.ymin).toBe(0);
    expect(s.ymax).toBeCloseTo(10 + 0.12 * 20, 10);
  });

  it("log(x) keeps only the right half", () => {
    const s = sampleFunction(parsePlotExpression("log(x)"), view, null, null);
    expect(s.kept.every((p) => p.x > 0)).toBe(true);
  });

  const segments = (src: string, v = view) => {
    const tree = parsePlotExpression(src);
    return curvePath(tree, sampleFunction(tree, v, null, null), v).split("M").length - 1;
  };

  it.each([
    ["x^2", 1],
    ["sin(x)", 1],
    ["x^9", 1],
    ["1/x", 2],
    ["tan(x)", 7], // poles at ±π/2, ±3π/2, ±5π/2 inside [-10, 10]
    ["sqrt(x)", 1],
  ])("%s is drawn in %i piece(s)", (src, n) => expect(segments(src)).toBe(n));

  it("1/x breaks where no sample at 0 exists", () => {
    expect(segments("1/x", { xmin: -10.1, xmax: 10, ymin: -5, ymax: 5 })).toBe(2);
  });

  it("no path without samples", () => {
    const tree = parsePlotExpression("sqrt(-1-x^2)");
    expect(curvePath(tree, sampleFunction(tree, view, null, null), view)).toBe("");
  });
});

describe("hover and zoom", () => {
  const view = { xmin: -10, xmax: 10, ymin: -5, ymax: 5 };
  const kept = [{ x: -1, y: 1 }, { x: 1, y: 1 }];

  it("picks the nearest sample, the earlier on a tie, nothing in the margins", () => {
    expect(nearestSample(kept, 35 + 405 / 2, view)).toBe(kept[0]);
    expect(nearestSample(kept, 440, view)).toBe(kept[1]);
    expect(nearestSample(kept, 34, view)).toBeNull();
    expect(nearestSample(kept, 441, view)).toBeNull();
  });

  it("zooms x about its centre; y too only when both bounds were given", () => {
    expect(zoomView({ xmin: 0, xmax: 10, ymin: 0, ymax: 4 }, 0.5, true, 0, 4)).toEqual({ xmin: 2.5, xmax: 7.5, ymin: 1, ymax: 3 });
    expect(zoomView({ xmin: 0, xmax: 10, ymin: 0, ymax: 4 }, 2, false, 0, null)).toEqual({ xmin: -5, xmax: 15, ymin: 0, ymax: 5 });
  });
});

// A zoomed view is drawn as a block configured with that range is drawn from
// scratch: the same curve, y range, grid, axes and labels.
describe("a zoomed view draws what a fresh block of that range draws", () => {
  // The views a widget shows as it is zoomed by the factors in turn.
  const zoomed = (config: string, factors: number[]): View[] => {
    const setup = readPlotConfig(config);
    let view: View = { xmin: setup.xmin, xmax: setup.xmax, ymin: setup.ymin ?? -5, ymax: setup.ymax ?? 5 };
    const bothY = setup.ymin !== null && setup.ymax !== null;
    const views = [view];
    for (const f of factors) views.push((view = zoomView(view, f, bothY, setup.ymin, setup.ymax)));
    return views;
  };
  const fresh = (config: string, view: View, keepY: string[]) => {
    const lines = config.split("\n").filter((l) => !/^\s*[xy]m(?:in|ax)\s*:/i.test(l));
    lines.push(`xmin: ${view.xmin}`, `xmax: ${view.xmax}`);
    if (keepY.includes("ymin")) lines.push(`ymin: ${view.ymin}`);
    if (keepY.includes("ymax")) lines.push(`ymax: ${view.ymax}`);
    return readPlotConfig(lines.join("\n"));
  };

  // [block, zoom factors in turn, y bounds the block gives]
  it.each<[string, number[], string[]]>([
    ["equation: y = sin(x)*x^2/10 + tan(x/4)", [0.5], []],
    ["equation: y = sin(x)*x^2/10 + tan(x/4)", [0.5, 0.5, 2], []],
    ["equation: y = tan(x)", [2, 2], []],
    ["equation: y = 1/x\nxmin: -3\nxmax: 7", [0.5, 0.5, 0.5], []],
    ["equation: y = log(x)\nymin: -2", [0.5, 2, 2], ["ymin"]],
    ["equation: y = x^2\nymin: -1\nymax: 30", [0.5, 0.5], ["ymin", "ymax"]],
    ["equation: y = sqrt(x)\nxmin: 0.1\nxmax: 0.3\nymin: 0\nymax: 1", [2, 0.5, 0.5], ["ymin", "ymax"]],
    ["y = 5", [0.5], []],
    ["equation: y = exp(x)\nxmin: -1e-3\nxmax: 1e-3", [0.5, 0.5], []],
  ])("%s zoomed by %j", (config, factors, keepY) => {
    const setup = readPlotConfig(config);
    // As the widget draws them: one remembering evaluation for all its views.
    const evaluate = rememberingEvaluate(setup.tree!);
    let naive = 0;
    for (const view of zoomed(config, factors)) {
      const drawing = drawPlot(setup.tree, view, setup.ymin, setup.ymax, evaluate);
      const again = fresh(config, view, keepY);
      const freshView: View = { xmin: again.xmin, xmax: again.xmax, ymin: again.ymin ?? -5, ymax: again.ymax ?? 5 };
      expect(freshView).toEqual(view);
      expect(drawing.path).not.toBe("");
      expect(drawing).toEqual(drawPlot(again.tree, freshView, again.ymin, again.ymax));
      const alone = rememberingEvaluate(again.tree!);
      drawPlot(again.tree, freshView, again.ymin, again.ymax, alone);
      naive += alone.evaluations;
    }
    // Zooms evaluate only where no earlier view did.
    expect(evaluate.evaluations).toBeLessThan(naive);
  });
});

describe("formatPlotNumber", () => {
  it.each([
    [12345, "1.23e+4"],
    [0.00005, "5.00e-5"],
    [-123456, "-1.23e+5"],
    [9999, "9999"],
    [2.5, "2.5"],
    [1 / 3, "0.333"],
    [-3, "-3"],
    [0, "0"],
    [-0.0001, "0"],
    [-0.00004, "-4.00e-5"],
    [-0.0004, "0"],
    [2.0000001, "2"],
  ])("%d → %s", (v, text) => expect(formatPlotNumber(v)).toBe(text));
});
