// Hands a video's time on whenever it moved: once per display frame while the video plays, and at each seek,
// pause or load while it stands (no frame is asked for then), so a view that follows the video does no work while
// it stands still.

import { useLayoutEffect, useRef } from "react";

/** Time changes smaller than this (seconds) are not handed on. */
const TIME_STEP_S = 0.005;

/** Calls `onTime` (the latest one given) with the time of `video` as it moves, while `active`. */
export function useVideoTimeFeed(video: HTMLVideoElement | null, active: boolean, onTime: (time: number) => void) {
  const latest = useRef(onTime);
  latest.current = onTime;
  useLayoutEffect(() => {
    if (!active || !video) return;
    let last: number | null = null;
    let request = 0;
    const send = () => {
      const time = video.currentTime;
      if (last === null || Math.abs(time - last) > TIME_STEP_S) {
        last = time;
        latest.current(time);
      }
    };
    const tick = () => {
      send();
      request = video.paused ? 0 : requestAnimationFrame(tick);
    };
    const follow = () => {
      send();
      if (request === 0 && !video.paused) request = requestAnimationFrame(tick);
    };
    const events = ["play", "playing", "pause", "seeking", "seeked", "timeupdate", "loadeddata", "ended"];
    for (const name of events) video.addEventListener(name, follow);
    follow();
    return () => {
      cancelAnimationFrame(request);
      for (const name of events) video.removeEventListener(name, follow);
    };
  }, [active, video]);
}
