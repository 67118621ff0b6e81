import { memo, useId, useMemo, useRef, useState, type MouseEvent } from "react";
import "./FunctionPlot.css";
import { readPlotConfig, type PlotSetup } from "./config";
import type { PlotExpr } from "./expression";
import {
  CHART, PLOT_BOTTOM, PLOT_LEFT, PLOT_RIGHT, PLOT_TOP, chartX, chartY, curvePath, formatPlotNumber, nearestSample,
  sampleFunction, ticks, zoomView, type Sample, type Sampled, type View,
} from "./geometry";

export interface FunctionPlotProps {
  config: string;
  // The block is still arriving: a text that does not parse yet shows an
  // empty chart instead of the error box.
  streaming?: boolean;
}

const inPlotX = (v: number) => Number.isFinite(v) && v >= PLOT_LEFT && v <= PLOT_RIGHT;
const inPlotY = (v: number) => Number.isFinite(v) && v >= PLOT_TOP && v <= PLOT_BOTTOM;

// What one view of one expression draws; kept per widget, so zooming back
// to a range seen before neither samples nor traces the curve again.
interface Drawn {
  sampled: Sampled;
  path: string;
}
const DRAWN_LIMIT = 16;

function drawView(tree: PlotExpr | null, view: View, ymin: number | null, ymax: number | null): Drawn {
  if (!tree) return { sampled: { samples: [], kept: [], ymin: view.ymin, ymax: view.ymax }, path: "" };
  const sampled = sampleFunction(tree, view, ymin, ymax);
  return { sampled, path: curvePath(tree, sampled, view) };
}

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
  const drawnViews = useRef<{ setup: PlotSetup; byView: Map<string, Drawn> } | null>(null);

  const drawn = useMemo(() => {
    if (drawnViews.current?.setup !== setup) drawnViews.current = { setup, byView: new Map() };
    const byView = drawnViews.current.byView;
    const key = `${view.xmin} ${view.xmax} ${view.ymin} ${view.ymax}`;
    let hit = byView.get(key);
    if (!hit) {
      hit = drawView(setup.tree, view, setup.ymin, setup.ymax);
      if (byView.size >= DRAWN_LIMIT) byView.delete(byView.keys().next().value as string);
      byView.set(key, hit);
    }
    return hit;
  }, [setup, view]);

  if (!setup.tree && !streaming) return <ErrorBox displayEquation={setup.displayEquation} error={setup.error} />;

  const { sampled, path } = drawn;
  const { ymin, ymax } = sampled;
  const bothY = setup.ymin !== null && setup.ymax !== null;
  const zoom = (factor: number) =>
    setZoomed({ config, view: zoomView(view, factor, bothY, setup.ymin, setup.ymax) });
  const xt = ticks(view.xmin, view.xmax);
  const yt = ticks(ymin, ymax);
  const zeroY = chartY(0, ymin, ymax);
  const zeroX = chartX(0, view);
  const gridX = xt.map((t) => chartX(t, view)).filter(inPlotX).join(" ");
  const gridY = yt.map((t) => chartY(t, ymin, ymax)).filter(inPlotY).join(" ");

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
          <PlotGrid xs={gridX} ys={gridY} />
          <g className="function-plot-axes">
            {ymin <= 0 && ymax >= 0 && <line x1={PLOT_LEFT} y1={zeroY} x2={PLOT_RIGHT} y2={zeroY} />}
            {view.xmin <= 0 && view.xmax >= 0 && <line x1={zeroX} y1={PLOT_TOP} x2={zeroX} y2={PLOT_BOTTOM} />}
          </g>
          <g className="function-plot-labels">
            {xt.slice(1, 5).map((t, i) => {
              const x = chartX(t, view);
              return Number.isFinite(x) ? (
                <text key={`lx${i}`} x={x} y={252} textAnchor="middle">
                  {formatPlotNumber(t)}
                </text>
              ) : null;
            })}
            {yt.slice(1, 5).map((t, i) => {
              const y = chartY(t, ymin, ymax);
              return Number.isFinite(y) ? (
                <text key={`ly${i}`} x={30} y={y + 3} textAnchor="end">
                  {formatPlotNumber(t)}
                </text>
              ) : null;
            })}
          </g>
          <PlotCurve d={path} gradient={gradient} />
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
