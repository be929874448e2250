// The trim bar under the player: the clip's frames side by side, the trimmed-off parts darkened, the played
// part, two handles and the playhead knob. Pressing the bar seeks; dragging a handle moves its trim point. While the
// clip's trim is being read the bar has no handles and marks nothing as cut.

import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import type { ClipTrim } from "../../bridge/records";
import { useLiveViewContext } from "../../components/liveView";
import { clipTime, setInAt, setOutAt, withinTrim } from "./editorRules";

interface TrimBarProps {
  duration: number;
  trim: ClipTrim;
  time: number;
  frames: string[] | null;
  /** The clip's trim is still being read: `trim` is no value of the clip's. */
  loading?: boolean;
  onSeek: (time: number) => void;
  onTrim: (trim: ClipTrim) => void;
}

type Drag = "playhead" | "in" | "out";

export function TrimBar({ duration, trim, time, frames, loading = false, onSeek, onTrim }: TrimBarProps) {
  // The handles take a drag pressed while the view of the page is live (liveView.ts); while off they show it and a
  // press on them does nothing. Seeking goes on meanwhile.
  const live = useLiveViewContext();
  const bar = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  const drag = useRef<Drag | null>(null);
  const latest = useRef({ trim, time, duration, loading, onSeek, onTrim });
  latest.current = { trim, time, duration, loading, onSeek, onTrim };

  useEffect(() => {
    const element = bar.current;
    if (!element) return;
    setWidth(element.clientWidth);
    const observer = new ResizeObserver(() => setWidth(element.clientWidth));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const d = Math.max(0.001, duration);
  const perSecond = width / d;
  const playX = Math.min(width, Math.max(0, time * perSecond));
  const inX = trim.start_offset * perSecond;
  const outX = width - trim.end_offset * perSecond;
  const trimmed = trim.start_offset > 0 || trim.end_offset > 0;

  const timeAt = (clientX: number) => {
    const rect = bar.current?.getBoundingClientRect();
    if (!rect || rect.width === 0) return 0;
    return (
      (Math.min(rect.width, Math.max(0, clientX - rect.left)) / rect.width) * Math.max(0.001, latest.current.duration)
    );
  };

  const move = (clientX: number) => {
    const {
      trim: current,
      time: shown,
      duration: length,
      onSeek: seek,
      onTrim: write,
      loading: reading,
    } = latest.current;
    const t = timeAt(clientX);
    if (drag.current === "playhead") seek(withinTrim(t, current, length));
    else if (reading) return;
    else if (drag.current === "in") {
      const next = setInAt(current, length, t);
      write(next);
      if (shown < next.start_offset) seek(next.start_offset);
    } else if (drag.current === "out") {
      const next = setOutAt(current, length, t);
      write(next);
      if (shown > length - next.end_offset) seek(length - next.end_offset);
    }
  };

  useEffect(() => {
    const onMove = (event: PointerEvent) => drag.current && move(event.clientX);
    const onUp = () => {
      drag.current = null;
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
    return () => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the listeners stay for the bar's life; `move` reads the latest properties through `latest`
  }, []);

  const start = (kind: Drag) => (event: ReactPointerEvent) => {
    event.stopPropagation();
    event.preventDefault();
    if (kind !== "playhead" && !(live.on && live.takes(event.timeStamp))) return;
    drag.current = kind;
  };

  return (
    <div
      ref={bar}
      className="trim-bar"
      data-testid="trim-bar"
      aria-busy={loading || undefined}
      onPointerDown={(event) => {
        event.preventDefault();
        drag.current = "playhead";
        onSeek(withinTrim(timeAt(event.clientX), trim, duration));
      }}
    >
      <div className="trim-frames">
        {(frames ?? []).map((frame, at) => (
          <img key={at} src={frame} alt="" draggable={false} />
        ))}
      </div>
      {trimmed && !loading && (
        <>
          <div className="trim-cut is-start" style={{ width: inX }} />
          <div className="trim-cut is-end" style={{ left: outX, width: Math.max(0, width - outX) }} />
        </>
      )}
      <div className="trim-played" style={{ left: inX, width: Math.max(0, Math.min(playX, outX) - inX) }} />
      {!loading && (
        <>
          <div
            className={live.on ? "trim-handle" : "trim-handle is-off"}
            data-testid="trim-in"
            aria-disabled={!live.on || undefined}
            title={live.on ? `In: ${clipTime(trim.start_offset)}` : undefined}
            style={{ left: Math.max(0, inX - 6) }}
            onPointerDown={start("in")}
          />
          <div
            className={live.on ? "trim-handle" : "trim-handle is-off"}
            data-testid="trim-out"
            aria-disabled={!live.on || undefined}
            title={live.on ? `Out: ${clipTime(d - trim.end_offset)}` : undefined}
            style={{ left: Math.min(width - 12, outX - 6) }}
            onPointerDown={start("out")}
          />
        </>
      )}
      <div className="trim-playhead" style={{ left: playX }} onPointerDown={start("playhead")}>
        <span />
      </div>
    </div>
  );
}
