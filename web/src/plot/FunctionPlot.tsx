import { memo, useId, useMemo, useRef, useState, type MouseEvent } from "react";
import "./FunctionPlot.css";
import { readPlotConfig, type PlotSetup } from "./config";
import {
  CHART, PLOT_BOTTOM, PLOT_LEFT, PLOT_RIGHT, PLOT_TOP, chartX, chartY, drawPlot, formatPlotNumber, nearestSample,
  rememberingEvaluate, zoomView, type Evaluate, type PlotDrawing, type Sample, type View,
} from "./geometry";

export interface FunctionPlotProps {
  config: string;
  // The block is still arriving: a text that does not parse yet shows an
  // empty chart instead of the error box.
  streaming?: boolean;
}

// What each view of one expression draws is kept per widget, so zooming back
// to a range seen before neither samples nor traces the curve again; a new
// range evaluates the function only where no earlier view did.
const DRAWN_LIMIT = 16;

// The grid depends only on where its lines fall, which a zoom leaves alone.
const PlotGrid = memo(function PlotGrid({ xs, ys }: { xs: string; ys: string }) {
  const split = (v: string) => (v ? v.split(" ").map(Number) : []);
  return (
    <g className="function-plot-grid">
      {split(xs).map((x, i) => (
        <line key={`gx${i}`} x1={x} y1={PLOT_TOP} x2={x} y2={PLOT_BOTTOM} />
      ))}
      {split(ys).map((y, i) => (
        <line key={`gy${i}`} x1={PLOT_LEFT} y1={y} x2={PLOT_RIGHT} y2={y} />
      ))}
    </g>
  );
});

// The drawing of one view: a zoom draws it anew, a pointer move does not.
const PlotView = memo(function PlotView({ drawing, gradient }: { drawing: PlotDrawing; gradient: string }) {
  const { gridX, gridY, axisX, axisY, labelsX, labelsY } = drawing;
  return (
    <>
      <PlotGrid xs={gridX.join(" ")} ys={gridY.join(" ")} />
      <g className="function-plot-axes">
        {axisY !== null && <line x1={PLOT_LEFT} y1={axisY} x2={PLOT_RIGHT} y2={axisY} />}
        {axisX !== null && <line x1={axisX} y1={PLOT_TOP} x2={axisX} y2={PLOT_BOTTOM} />}
      </g>
      <g className="function-plot-labels">
        {labelsX.map((l, i) => (
          <text key={`lx${i}`} x={l.at} y={252} textAnchor="middle">
            {l.text}
          </text>
        ))}
        {labelsY.map((l, i) => (
          <text key={`ly${i}`} x={30} y={l.at + 3} textAnchor="end">
            {l.text}
          </text>
        ))}
      </g>
      <PlotCurve d={drawing.path} gradient={gradient} />
    </>
  );
});

const PlotCurve = memo(function PlotCurve({ d, gradient }: { d: string; gradient: string }) {
  if (!d) return null;
  return (
    <path
      className="function-plot-curve"
      d={d}
      fill="none"
      stroke={`url(#${gradient})`}
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
    />
  );
});

// In user space across the plot area: a flat line has a bounding box of zero
// height, on which a gradient in bounding-box units paints nothing.
const PlotGradient = memo(function PlotGradient({ id }: { id: string }) {
  return (
    <defs>
      <linearGradient id={id} gradientUnits="userSpaceOnUse" x1={PLOT_LEFT} y1={0} x2={PLOT_RIGHT} y2={0}>
        <stop offset="0%" stopColor="#00b4db" />
        <stop offset="100%" stopColor="#0083b0" />
      </linearGradient>
    </defs>
  );
});

function ErrorBox({ displayEquation, error }: { displayEquation: string; error: string | null }) {
  return (
    <div className="function-plot-error">
      <div className="function-plot-error-title">Graphing Error</div>
      <div>
        Could not parse equation: <code>{displayEquation}</code>
      </div>
      <div className="function-plot-error-detail">({error})</div>
    </div>
  );
}

export function FunctionPlot({ config, streaming = false }: FunctionPlotProps) {
  const setup = useMemo(() => readPlotConfig(config), [config]);
  const gradient = `plotGradient-${useId().replace(/[^A-Za-z0-9_-]/g, "")}`;
  const defaultView = useMemo<View>(
    () => ({ xmin: setup.xmin, xmax: setup.xmax, ymin: setup.ymin ?? -5, ymax: setup.ymax ?? 5 }),
    [setup],
  );
  // The view belongs to one configuration text; a new text starts from its default.
  const [zoomed, setZoomed] = useState<{ config: string; view: View } | null>(null);
  const view = zoomed && zoomed.config === config ? zoomed.view : defaultView;
  const [hover, setHover] = useState<Sample | null>(null);
  const svgRef = useRef<SVGSVGElement>(null);
  const drawnViews = useRef<{ setup: PlotSetup; evaluate?: Evaluate; byView: Map<string, PlotDrawing> } | null>(null);

  const drawing = useMemo(() => {
    if (drawnViews.current?.setup !== setup)
      drawnViews.current = { setup, evaluate: setup.tree ? rememberingEvaluate(setup.tree) : undefined, byView: new Map() };
    const { byView, evaluate } = drawnViews.current;
    const key = `${view.xmin} ${view.xmax} ${view.ymin} ${view.ymax}`;
    let hit = byView.get(key);
    if (!hit) {
      hit = drawPlot(setup.tree, view, setup.ymin, setup.ymax, evaluate);
      if (byView.size >= DRAWN_LIMIT) byView.delete(byView.keys().next().value as string);
      byView.set(key, hit);
    }
    return hit;
  }, [setup, view]);

  if (!setup.tree && !streaming) return <ErrorBox displayEquation={setup.displayEquation} error={setup.error} />;

  const { sampled } = drawing;
  const { ymin, ymax } = sampled;
  const bothY = setup.ymin !== null && setup.ymax !== null;
  const zoom = (factor: number) =>
    setZoomed({ config, view: zoomView(view, factor, bothY, setup.ymin, setup.ymax) });

  const onMove = (e: MouseEvent<SVGSVGElement>) => {
    const rect = svgRef.current?.getBoundingClientRect();
    if (!rect || !setup.tree) return;
    setHover(nearestSample(sampled.kept, e.clientX - rect.left, view));
  };

  const hx = hover ? chartX(hover.x, view) : 0;
  const hy = hover ? chartY(hover.y, ymin, ymax) : 0;

  return (
    <div className="function-plot">
      <div className="function-plot-header">
        <span className="function-plot-title">{setup.title}</span>
        <span className="function-plot-buttons">
          <button type="button" title="Zoom In" onClick={() => zoom(0.5)}>
            ＋
          </button>
          <button type="button" title="Zoom Out" onClick={() => zoom(2)}>
            －
          </button>
          <button type="button" title="Reset Range" onClick={() => setZoomed(null)}>
            Reset
          </button>
        </span>
      </div>
      <div className="function-plot-chart">
        <svg
          ref={svgRef}
          width={CHART.width}
          height={CHART.height}
          viewBox={`0 0 ${CHART.width} ${CHART.height}`}
          onMouseMove={onMove}
          onMouseLeave={() => setHover(null)}
        >
          <PlotGradient id={gradient} />
          <PlotView drawing={drawing} gradient={gradient} />
          {hover && (
            <g className="function-plot-hover">
              <line x1={hx} y1={PLOT_TOP} x2={hx} y2={PLOT_BOTTOM} />
              <line x1={PLOT_LEFT} y1={hy} x2={PLOT_RIGHT} y2={hy} />
              <circle cx={hx} cy={hy} r={4} />
            </g>
          )}
        </svg>
        {hover && (
          <div
            className="function-plot-readout"
            style={{
              left: hx + 12,
              top: hy - 32,
              transform: hx > CHART.width - 110 ? "translateX(-115%)" : undefined,
            }}
          >
            <div>
              <b>x:</b> {formatPlotNumber(hover.x)}
            </div>
            <div>
              <b>y:</b> {formatPlotNumber(hover.y)}
            </div>
          </div>
        )}
      </div>
      <div className="function-plot-footer">
        <span>
          X: [{formatPlotNumber(view.xmin)}, {formatPlotNumber(view.xmax)}]
        </span>
        <span>
          Y: [{formatPlotNumber(ymin)}, {formatPlotNumber(ymax)}]
        </span>
      </div>
    </div>
  );
}
