// Reading a plot block: lines of "key: value", or just an equation.
import { parsePlotExpression, PlotParseError, type PlotExpr } from "./expression";

export interface PlotSetup {
  tree: PlotExpr | null;
  error: string | null;
  displayEquation: string;
  title: string;
  xmin: number;
  xmax: number;
  ymin: number | null;
  ymax: number | null;
}

// A standard prefix parse of a decimal number; null when the value does not
// begin with one.
function leadingNumber(value: string): number | null {
  const m = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?/.exec(value);
  return m ? Number(m[0]) : null;
}

export function readPlotConfig(config: string): PlotSetup {
  let equation = "";
  let title = "";
  let recognised = false;
  const values: Record<"xmin" | "xmax" | "ymin" | "ymax", string | null> = { xmin: null, xmax: null, ymin: null, ymax: null };

  // Lines that are no setting: a bare equation written above or below the
  // settings.
  const bare: string[] = [];
  for (const line of config.split("\n")) {
    const colon = line.indexOf(":");
    if (colon < 0) {
      bare.push(line);
      continue;
    }
    const key = line.slice(0, colon).trim().toLowerCase();
    const value = line.slice(colon + 1).trim();
    if (key === "equation" || key === "eq" || key === "fn") {
      equation = value;
      recognised = true;
    } else if (key === "xmin" || key === "xmax" || key === "ymin" || key === "ymax") {
      values[key] = value;
      recognised = true;
    } else if (key === "title") {
      title = value;
      recognised = true;
    }
  }
  if (!recognised || !equation) equation = bare.join("\n").trim() || config.trim();

  const eq = equation.indexOf("=");
  let expression: string;
  let displayEquation: string;
  if (eq >= 0) {
    const next = equation.indexOf("=", eq + 1);
    expression = equation.slice(eq + 1, next < 0 ? undefined : next).trim();
    displayEquation = equation;
  } else {
    expression = equation;
    displayEquation = `y = ${equation}`;
  }

  let tree: PlotExpr | null = null;
  let error: string | null = null;
  try {
    tree = parsePlotExpression(expression);
  } catch (err) {
    error = err instanceof PlotParseError && err.message ? err.message : "Failed to parse expression";
  }

  const num = (v: string | null) => (v === null ? null : leadingNumber(v));
  return {
    tree,
    error,
    displayEquation,
    title: title || displayEquation,
    xmin: num(values.xmin) ?? -10,
    xmax: num(values.xmax) ?? 10,
    ymin: num(values.ymin),
    ymax: num(values.ymax),
  };
}
