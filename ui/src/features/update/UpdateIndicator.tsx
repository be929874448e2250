// The workflow header's update button: shown while an update is available, downloading or ready; it opens the
// update banner.

import { ArrowsClockwise } from "@phosphor-icons/react/dist/csr/ArrowsClockwise";
import { CircleNotch } from "@phosphor-icons/react/dist/csr/CircleNotch";
import { useState } from "react";
import { MOTION_FRAME_MS } from "../../components/motion";
import { useSteppedMotion } from "../../components/steppedMotion";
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

// The dot pulses in four steps of two shared motion frames (0.85, 0.925, 1 and 0.925 of its size), stepped by the
// page's script: a CSS animation, even one in steps, keeps the web view's frame clock waking both of its processes at
// every display refresh. Each step is shown in the shared motion frames (the Processing ring's frames), and its sizes are drawn pictures of the dot (update.css): a
// change of size that only repaints, where a scaled dot would be laid out again with the ring's arc.
const PULSE_STEP_MS = 2 * MOTION_FRAME_MS;
const PULSE_STEPS = 4;

function UpdateDot() {
  const [dot, setDot] = useState<HTMLSpanElement | null>(null);
  useSteppedMotion(dot, "update-pulse", PULSE_STEP_MS, PULSE_STEPS, MOTION_FRAME_MS);
  return <span ref={setDot} className="update-dot" aria-hidden="true" />;
}

export function UpdateIndicator({ phase, onOpen }: { phase: UpdatePhase; onOpen: () => void }) {
  if (!shouldShowIndicator(phase)) return null;
  const label = indicatorLabel(phase);
  return (
    <button type="button" className="update-indicator" aria-label={label} title={label} onClick={onOpen}>
      {phase === "downloading" ? <CircleNotch size={18} className="update-spin" /> : <ArrowsClockwise size={18} />}
      {phase === "downloading" ? null : <UpdateDot />}
    </button>
  );
}
