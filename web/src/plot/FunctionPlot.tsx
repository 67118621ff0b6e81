import { useMemo, useRef, useState, type MouseEvent } from "react";
import "./FunctionPlot.css";
import { readPlotConfig } from "./config";
import {
  CHART, PLOT_BOTTOM, PLOT_LEFT, PLOT_RIGHT, PLOT_TOP, chartX, chartY, curvePath, formatPlotNumber, nearestSample,
  sampleFunction, ticks, zoomView, type Sample, type View,
} from "./geometry";

export interface FunctionPlotProps {
  config: string;
}

const inPlotX = (v: number) => Number.isFinite(v) && v >= PLOT_LEFT && v <= PLOT_RIGHT;
const inPlotY = (v: number) => Number.isFinite(v) && v >= PLOT_TOP && v <= PLOT_BOTTOM;

export function FunctionPlot({ config }: FunctionPlotProps) {
  const setup = useMemo(() => readPlotConfig(config), [config]);
  const defaultView = useMemo<View>(
    () => ({ xmin: setup.xmin, xmax: setup.xmax, ymin: setup.ymin ?? -5, ymax: setup.ymax ?? 5 }),
    [setup],
  );
  // The view belongs to one configuration text; a new text starts from its default.
  const [zoomed, setZoomed] = useState<{ config: string; view: View } | null>(null);
  const view = zoomed && zoomed.config === config ? zoomed.view : defaultView;
  const [hover, setHover] = useState<Sample | null>(null);
  const svgRef = useRef<SVGSVGElement>(null);

  const sampled = useMemo(
    () => (setup.tree ? sampleFunction(setup.tree, view, setup.ymin, setup.ymax) : null),
    [setup, view],
  );
  const path = useMemo(
    () => (setup.tree && sampled ? curvePath(setup.tree, sampled, view) : ""),
    [setup, sampled, view],
  );

  if (!setup.tree || !sampled) {
    return (
      <div className="function-plot-error">
        <div className="function-plot-error-title">Graphing Error</div>
        <div>
          Could not parse equation: <code>{setup.displayEquation}</code>
        </div>
        <div className="function-plot-error-detail">({setup.error})</div>
      </div>
    );
  }

  const { ymin, ymax } = sampled;
  const bothY = setup.ymin !== null && setup.ymax !== null;
  const zoom = (factor: number) =>
    setZoomed({ config, view: zoomView(view, factor, bothY, setup.ymin, setup.ymax) });
  const xt = ticks(view.xmin, view.xmax);
  const yt = ticks(ymin, ymax);
  const zeroY = chartY(0, ymin, ymax);
  const zeroX = chartX(0, view);

  const onMove = (e: MouseEvent<SVGSVGElement>) => {
    const rect = svgRef.current?.getBoundingClientRect();
    if (!rect) return;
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
          <defs>
            <linearGradient id="plotGradient" x1="0" y1="0" x2="1" y2="0">
              <stop offset="0%" stopColor="#00b4db" />
              <stop offset="100%" stopColor="#0083b0" />
            </linearGradient>
          </defs>
          <g className="function-plot-grid">
            {xt.map((t, i) => {
              const x = chartX(t, view);
              return inPlotX(x) ? <line key={`gx${i}`} x1={x} y1={PLOT_TOP} x2={x} y2={PLOT_BOTTOM} /> : null;
            })}
            {yt.map((t, i) => {
              const y = chartY(t, ymin, ymax);
              return inPlotY(y) ? <line key={`gy${i}`} x1={PLOT_LEFT} y1={y} x2={PLOT_RIGHT} y2={y} /> : null;
            })}
          </g>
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
          {path && (
            <path
              className="function-plot-curve"
              d={path}
              fill="none"
              stroke="url(#plotGradient)"
              strokeWidth={2}
              strokeLinecap="round"
              strokeLinejoin="round"
            />
          )}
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
