export { FunctionPlot, type FunctionPlotProps } from "./FunctionPlot";
export { parsePlotExpression, evaluatePlotExpression, type PlotExpr } from "./expression";
export { formatPlotNumber } from "./geometry";
export { readPlotConfig } from "./config";
