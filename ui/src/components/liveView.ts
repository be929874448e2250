// Whether the controls of a view just drawn take the person's input. While the page is held up (drawing a heavy
// view on a loaded machine), the person's clicks and keys wait in the queue and are handed to the page only once it
// is free again, each to whatever then stands under the pointer or holds the focus: a control drawn meanwhile would
// take a click that was aimed at what stood there before it. The web view's event times cannot tell such a click
// apart (WebKitGTK's mouse events carry times that are not the page's clock). So a view's controls take input once
// everything the person did before the view was on screen has been handed out:
// - the frame that shows the view has been drawn: the frame after it has begun;
// - then the window's thread has answered round trips (bridge/window.ts, windowRoundTrips): it is the thread that
//   took the person's clicks and keys from the display and forwarded them to the page over the same ordered
//   connection as its answers, so whatever was made before the view was on screen reached the page first;
// - without a window to answer (the page tests' browser), a further two frames stand in: a browser hands the input
//   waiting for the page to it before it draws the next frame.
// None of this waits for a calm page: a page that draws slowly takes input a few of its frames after it showed the
// view. Until then the controls are off and look it (greyed, without tooltips, a wait cursor), and a click whose
// press came while they were off does nothing when its release comes after (useLiveClicks).

import { useEffect, useLayoutEffect, useRef, useState, type MouseEvent, type PointerEvent } from "react";
import { windowRoundTrips } from "../bridge";

/** Frames until the one that showed the view has been drawn: it, and the start of the next. */
const SHOWN_FRAMES = 2;
/** Frames that stand in for the window's answers where there is no window. */
const STAND_IN_FRAMES = 2;

/**
 * True once the view drawn for `key` while `ready` has been on screen and the input made before it was handed out;
 * false again for a new `key` (or when no longer ready) until the same holds for it. Without frames (a hidden page)
 * it stays false: nobody can click there.
 */
export function useLiveView(ready: boolean, key: string | number): boolean {
  const [liveFor, setLiveFor] = useState<string | number | null>(null);
  useEffect(() => {
    if (!ready) return;
    let ended = false;
    let request = 0;
    const frames = (count: number) =>
      new Promise<void>((done) => {
        let left = count;
        const frame = () => {
          left -= 1;
          if (left <= 0) done();
          else request = requestAnimationFrame(frame);
        };
        request = requestAnimationFrame(frame);
      });
    void (async () => {
      await frames(SHOWN_FRAMES);
      if (ended) return;
      const answered = await windowRoundTrips();
      if (ended) return;
      if (!answered) await frames(STAND_IN_FRAMES);
      if (!ended) setLiveFor(key);
    })();
    return () => {
      ended = true;
      cancelAnimationFrame(request);
      // Whatever comes next (another key, or the same one after a while not ready) waits afresh.
      setLiveFor(null);
    };
  }, [ready, key]);
  return ready && liveFor === key;
}

interface LiveClicks {
  onPointerDownCapture: (event: PointerEvent) => void;
  onClickCapture: (event: MouseEvent) => void;
}

/**
 * Handlers for an element holding controls that are live only while `live`: a pointer click counts only when its
 * press came while they were live, so a press made while they were off, whose release is handed out after they came
 * on, does nothing. A click made from the keyboard (no press) is left to the controls' own disabled state.
 */
export function useLiveClicks(live: boolean): LiveClicks {
  const liveNow = useRef(live);
  const pressedLive = useRef(false);
  // In the commit that shows the change, before any event can reach what it drew.
  useLayoutEffect(() => {
    liveNow.current = live;
    if (!live) pressedLive.current = false;
  }, [live]);
  return {
    onPointerDownCapture: () => {
      pressedLive.current = liveNow.current;
    },
    onClickCapture: (event) => {
      if (event.detail === 0 || pressedLive.current) return;
      event.preventDefault();
      event.stopPropagation();
    },
  };
}
