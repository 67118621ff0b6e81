export interface HeightReportState {
  time: number;
  height: number;
}

export const REPORT_INTERVAL_MS = 150;
export const REPORT_JUMP_PX = 24;

// What to do with an observed content-size change: report it now, schedule
// one report in 150 ms, or leave it to the report already scheduled.
export function nextHeightReport(
  last: HeightReportState,
  height: number,
  now: number,
  isLoading: boolean,
  delayedPending: boolean,
): "now" | "later" | "skip" {
  if (!isLoading) return "now";
  if (now - last.time >= REPORT_INTERVAL_MS || Math.abs(height - last.height) > REPORT_JUMP_PX) return "now";
  return delayedPending ? "skip" : "later";
}
