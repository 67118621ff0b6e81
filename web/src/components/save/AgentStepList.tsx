import { motion } from "motion/react";
import "./AgentStepList.css";

// One progress step of a running request. A status other than "done" or
// "going" is a step still waiting.
export interface AgentStep {
  label: string;
  status: string;
  detail?: string;
}

function stepKind(status: string): "done" | "going" | "waiting" {
  return status === "done" || status === "going" ? status : "waiting";
}

export function AgentStepList({ steps }: { steps: readonly AgentStep[] }) {
  return (
    <div className="agent-steps">
      {steps.map((step, index) => {
        const kind = stepKind(step.status);
        return (
          <motion.div
            key={step.label}
            className={`agent-step agent-step-${kind}`}
            data-status={kind}
            initial={{ opacity: 0, x: -8 }}
            animate={{ opacity: 1, x: 0 }}
            transition={{ duration: 0.2, delay: 0.1 * index }}
          >
            <span className="agent-step-badge" aria-hidden="true">
              {kind === "done" && (
                <svg width="10" height="10" viewBox="0 0 12 12" fill="none">
                  <path d="M2.5 6.2 5 8.6l4.6-5" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round" />
                </svg>
              )}
              {kind === "going" && <span className="agent-step-dot" />}
              {kind === "waiting" && <span className="agent-step-ring" />}
            </span>
            <span className="agent-step-label">{step.label}</span>
            {kind === "done" && step.detail && <span className="agent-step-detail">{step.detail}</span>}
          </motion.div>
        );
      })}
    </div>
  );
}
