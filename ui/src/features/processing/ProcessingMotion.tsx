// The Processing page's moving parts: the colour glows, the elapsed-time line, the spinner, the steps' dots and the
// progress ring, with the stepped motion they share.

import type { Icon } from "@phosphor-icons/react";
import { FilmStrip } from "@phosphor-icons/react/dist/csr/FilmStrip";
import { Lightning } from "@phosphor-icons/react/dist/csr/Lightning";
import { MagicWand } from "@phosphor-icons/react/dist/csr/MagicWand";
import { Microphone } from "@phosphor-icons/react/dist/csr/Microphone";
import { Scissors } from "@phosphor-icons/react/dist/csr/Scissors";
import { Subtitles } from "@phosphor-icons/react/dist/csr/Subtitles";
import { Warning } from "@phosphor-icons/react/dist/csr/Warning";
import { useEffect, useState } from "react";
import { flushSync } from "react-dom";
import { MOTION_FRAME_MS } from "../../components/motion";
import { clockNow, frameFrom, onMotionClock, useSteppedMotion } from "../../components/steppedMotion";
import type { RunView } from "./run";

/** The icon of each of the six steps, in their order. */
export const STEP_ICONS: Icon[] = [Microphone, MagicWand, Scissors, Lightning, FilmStrip, Subtitles];

// The page's endless motion, stepped by script (components/steppedMotion.ts): the ring's turning arc in eighths,
// the active step's dot pulsing in 0.5 s steps, the spinner in eighths of a turn and the glows drifting one step
// every two seconds, all in the shared motion frames of 0.25 s. Drawn without a GPU, each frame costs about the same whatever it repaints, so everything that
// changes on this page changes on the ring's steps, in the ring's frames (the shared motion frames): every step lasts
// a whole number of the arc's, the elapsed line turns its second at the first step of the arc after it, and the
// header's update dot shows its steps in the same frames. The arc is drawn in each of its eight places and shown in
// one (a visibility, which only repaints): turned by a transform, it was laid out again at each step, and laid out in
// one frame with the elapsed line's new text, the two made the engine lay out the page, which repainted it from the
// ring down to its foot at its full width.
const ARC_STEP_MS = MOTION_FRAME_MS;
const ARC_STEPS = 8;
const DOT_STEP_MS = 2 * ARC_STEP_MS;
const DOT_STEPS = 4;
const SPINNER_STEP_MS = ARC_STEP_MS;
const SPINNER_STEPS = 8;
// A whole number of the arc's steps.
const DRIFT_STEP_MS = 8 * ARC_STEP_MS;
const DRIFT_STEPS = 24;

/** The two colour glows behind the page, drifting slowly there and back. */
export function Glows() {
  const [glows, setGlows] = useState<HTMLDivElement | null>(null);
  useSteppedMotion(glows, "processing-drift", DRIFT_STEP_MS, DRIFT_STEPS);
  return <div ref={setGlows} className="processing-glow" aria-hidden="true" />;
}

function elapsedText(seconds: number): string {
  return seconds < 60 ? `${seconds}s elapsed` : `${Math.floor(seconds / 60)}m ${seconds % 60}s elapsed`;
}

/**
 * The elapsed-time line: whole seconds since the active step or the error state last changed, counted while a step
 * is active and no error is set; shown from 1 s on. Only this line is drawn again as it counts.
 */
export function Elapsed({ view }: { view: RunView }) {
  const active = view.steps.findIndex((step) => step.status === "active");
  const counting = active >= 0 && view.error === null;
  const failed = view.error !== null;
  const [seconds, setSeconds] = useState(0);
  useEffect(() => {
    setSeconds(0);
    if (!counting) return;
    const start = clockNow();
    return onMotionClock(frameFrom(start + 1000, ARC_STEP_MS), (now) => {
      const whole = Math.floor((now - start) / 1000);
      flushSync(() => setSeconds(whole));
      return frameFrom(start + (whole + 1) * 1000, ARC_STEP_MS);
    });
  }, [active, counting, failed]);
  if (seconds <= 0) return null;
  return (
    <p className="processing-muted processing-elapsed" data-testid="elapsed">
      {elapsedText(seconds)}
    </p>
  );
}

function Spinner() {
  const [spinner, setSpinner] = useState<HTMLSpanElement | null>(null);
  useSteppedMotion(spinner, "processing-spinner", SPINNER_STEP_MS, SPINNER_STEPS);
  return <span ref={setSpinner} className="processing-spinner" />;
}

export function StepDot({ status, label, icon: StepIcon }: { status: string; label: string; icon: Icon }) {
  const [dot, setDot] = useState<HTMLSpanElement | null>(null);
  useSteppedMotion(status === "active" ? dot : null, "processing-pulse", DOT_STEP_MS, DOT_STEPS);
  return (
    <span ref={setDot} className={`processing-dot is-${status}`} title={label} data-status={status}>
      <StepIcon size={16} weight={status === "pending" ? "regular" : "fill"} />
    </span>
  );
}

const RING_RADIUS = 65;
// The turning piece, 0.16 of a turn from three o'clock on, clockwise, drawn as that piece alone rather than as a
// dashed whole circle: a step repaints the box around the piece where it was and where it is, not the whole ring with
// the page behind it.
const SPIN_TURN = 0.16 * 2 * Math.PI;
const SPIN_END = [Math.cos(SPIN_TURN), Math.sin(SPIN_TURN)].map((at) => (70 + RING_RADIUS * at).toFixed(2)).join(" ");
const SPIN_PATH = `M ${70 + RING_RADIUS} 70 A ${RING_RADIUS} ${RING_RADIUS} 0 0 1 ${SPIN_END}`;

export function Ring({ view }: { view: RunView }) {
  const done = view.steps.filter((step) => step.status === "done").length;
  const overall = Math.round(((done + (view.percent === null ? 0 : view.percent / 100)) / 6) * 100);
  const active = view.steps.findIndex((step) => step.status === "active");
  const indeterminate = active >= 0 && view.percent === null && view.error === null;
  const radius = RING_RADIUS;
  const circumference = 2 * Math.PI * radius;
  const CenterIcon = view.error ? Warning : active >= 0 ? STEP_ICONS[active] : null;
  const [arc, setArc] = useState<SVGGElement | null>(null);
  useSteppedMotion(indeterminate ? arc : null, "processing-turn", ARC_STEP_MS, ARC_STEPS);
  // The coloured arc: the value, and the turning piece while the step's share is not known.
  const arcStroke = {
    stroke: "url(#processing-ring-gradient)",
    strokeWidth: 5,
    fill: "none",
    strokeLinecap: "round",
  } as const;
  return (
    <div className="processing-ring" role="progressbar" aria-valuenow={overall} aria-valuemin={0} aria-valuemax={100}>
      <svg width={140} height={140} viewBox="0 0 140 140">
        <defs>
          {/* Laid over the ring's box in the drawing's own units, so that the turning piece, whose own box is small,
              takes the colours of the ring where it lies. */}
          <linearGradient
            id="processing-ring-gradient"
            gradientUnits="userSpaceOnUse"
            x1={70 - RING_RADIUS}
            y1={70 - RING_RADIUS}
            x2={70 + RING_RADIUS}
            y2={70 + RING_RADIUS}
          >
            <stop offset="0%" stopColor="#7c3aed" />
            <stop offset="100%" stopColor="#06b6d4" />
          </linearGradient>
        </defs>
        <circle cx={70} cy={70} r={radius} stroke="rgba(255,255,255,0.08)" strokeWidth={5} fill="none" />
        <circle
          className="processing-ring-value"
          cx={70}
          cy={70}
          r={radius}
          {...arcStroke}
          strokeDasharray={circumference}
          strokeDashoffset={circumference * (1 - overall / 100)}
          transform="rotate(-90 70 70)"
        />
        {/* The turning piece in each of its places, one of them shown (processing.css). */}
        {indeterminate && (
          <g ref={setArc} className="processing-ring-spin">
            {Array.from({ length: ARC_STEPS }, (_, at) => (
              <path key={at} d={SPIN_PATH} {...arcStroke} transform={`rotate(${at * 45} 70 70)`} />
            ))}
          </g>
        )}
      </svg>
      <div className={`processing-ring-center${view.error ? " is-error" : ""}`}>
        {CenterIcon ? <CenterIcon size={36} weight="fill" /> : <Spinner />}
      </div>
      <span className="processing-ring-figure" data-testid="overall-percent">
        {overall}%
      </span>
    </div>
  );
}
