// Keeps a fault in one view from blanking its window for good: the error goes
// to the console and a short line offers a reload.
import { Component, type ErrorInfo, type ReactNode } from "react";

interface State {
  failed: boolean;
}

export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { failed: false };

  static getDerivedStateFromError(): State {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("Window view failed:", error, info.componentStack);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="window-fault" role="alert">
        Something went wrong —{" "}
        <button type="button" className="window-fault-reload" onClick={() => window.location.reload()}>
          reload
        </button>
      </div>
    );
  }
}
