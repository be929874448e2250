// The workflow header's update button: shown while an update is available, downloading or ready; it opens the
// update banner.

import { ArrowsClockwise, CircleNotch } from "@phosphor-icons/react";
import "./update.css";

export type UpdatePhase = "idle" | "checking" | "available" | "downloading" | "ready" | "error";

function shouldShowIndicator(phase: UpdatePhase): boolean {
  return phase === "available" || phase === "ready" || phase === "downloading";
}

function indicatorLabel(phase: UpdatePhase): string {
  if (phase === "ready") return "Update ready — click to relaunch";
  if (phase === "downloading") return "Update downloading…";
  return "Update available — click for details";
}

export function UpdateIndicator({ phase, onOpen }: { phase: UpdatePhase; onOpen: () => void }) {
  if (!shouldShowIndicator(phase)) return null;
  const label = indicatorLabel(phase);
  return (
    <button type="button" className="update-indicator" aria-label={label} title={label} onClick={onOpen}>
      {phase === "downloading" ? <CircleNotch size={18} className="update-spin" /> : <ArrowsClockwise size={18} />}
      {phase === "downloading" ? null : <span className="update-dot" aria-hidden="true" />}
    </button>
  );
}
