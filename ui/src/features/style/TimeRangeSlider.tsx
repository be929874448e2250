// "Process only this range": two handles on one track, whole seconds, always at least one step apart.

import { forwardRef, useCallback, useEffect, useImperativeHandle, useRef, useState } from "react";
import { minutesSeconds } from "./styleRules";

interface TimeRangeSliderProps {
  min: number;
  max: number;
  start: number;
  end: number;
  onChange(start: number, end: number): void;
}

export interface TimeRangeSliderHandle {
  focusEnd(): void;
}

const STEP = 1;

/** Where a pointer fraction lands: clamped to the track and rounded to the nearest whole step. */
export function valueAt(fraction: number, min: number, max: number): number {
  const clamped = Math.min(1, Math.max(0, fraction));
  return Math.round((min + clamped * (max - min)) / STEP) * STEP;
}

function fractionOf(track: HTMLDivElement | null, clientX: number): number {
  const box = track?.getBoundingClientRect();
  if (!box || box.width === 0) return 0;
  return (clientX - box.left) / box.width;
}

export function moveStart(value: number, end: number, min: number): number {
  return Math.max(min, Math.min(value, end - STEP));
}

export function moveEnd(value: number, start: number, max: number): number {
  return Math.min(max, Math.max(value, start + STEP));
}

export const TimeRangeSlider = forwardRef<TimeRangeSliderHandle, TimeRangeSliderProps>(function TimeRangeSlider(
  { min, max, start, end, onChange },
  handle,
) {
  const track = useRef<HTMLDivElement>(null);
  const endHandle = useRef<HTMLButtonElement>(null);
  const [dragging, setDragging] = useState<"start" | "end" | null>(null);
  const latest = useRef({ start, end, onChange });
  latest.current = { start, end, onChange };
  useImperativeHandle(handle, () => ({ focusEnd: () => endHandle.current?.focus({ preventScroll: true }) }), []);

  const span = max - min === 0 ? 1 : max - min;
  // A drag goes on over a range that changes under it (the video's length arrives): the handle follows the
  // range of the latest render.
  const place = useCallback(
    (which: "start" | "end", clientX: number) => {
      const value = valueAt(fractionOf(track.current, clientX), min, max);
      const { start: s, end: e, onChange: change } = latest.current;
      if (which === "start") change(moveStart(value, e, min), e);
      else change(s, moveEnd(value, s, max));
    },
    [min, max],
  );

  useEffect(() => {
    if (!dragging) return;
    const move = (event: MouseEvent) => place(dragging, event.clientX);
    const up = () => setDragging(null);
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
    return () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    };
  }, [dragging, place]);

  const onTrackDown = (event: React.MouseEvent) => {
    event.preventDefault();
    const value = valueAt(fractionOf(track.current, event.clientX), min, max);
    const which = Math.abs(value - start) < Math.abs(value - end) ? "start" : "end";
    place(which, event.clientX);
    setDragging(which);
  };

  const onKey = (which: "start" | "end") => (event: React.KeyboardEvent) => {
    const delta = event.key === "ArrowLeft" ? -STEP : event.key === "ArrowRight" ? STEP : 0;
    if (delta === 0) return;
    event.preventDefault();
    if (which === "start") onChange(moveStart(start + delta, end, min), end);
    else onChange(start, moveEnd(end + delta, start, max));
  };

  const pct = (value: number) => `${((value - min) / span) * 100}%`;
  return (
    <div className="range-slider">
      <div className="range-track" ref={track} onMouseDown={onTrackDown} data-testid="range-track">
        <div className="range-fill" style={{ left: pct(start), width: `calc(${pct(end)} - ${pct(start)})` }} />
        {(["start", "end"] as const).map((which) => (
          <button
            key={which}
            type="button"
            ref={which === "end" ? endHandle : undefined}
            className="range-handle"
            style={{ left: pct(which === "start" ? start : end) }}
            aria-label={which === "start" ? "Range start" : "Range end"}
            aria-valuemin={min}
            aria-valuemax={max}
            aria-valuenow={which === "start" ? start : end}
            role="slider"
            onKeyDown={onKey(which)}
          />
        ))}
      </div>
      <div className="range-values">
        <span>{minutesSeconds(start)}</span>
        <span>{minutesSeconds(end)}</span>
      </div>
    </div>
  );
});
