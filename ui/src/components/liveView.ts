// Whether the controls of a view just drawn take the person's input. While the page is held up (drawing a heavy
// view on a loaded machine), the person's clicks and keys wait in the queue and are handed to the page only once it
// is free again, each to whatever then stands under the pointer or holds the focus: a control drawn meanwhile would
// take a click that was aimed at what stood there before it, however many of them wait. So a control takes a press
// or a key only when it was made after the control was on screen and live, by the person's clock:
// - where the display stamps its input with the machine's clock (bridge/window.ts, inputTimesOnPageClock), each
//   input event carries, as its `timeStamp`, the time the display took it, on the page's own clock. The view's
//   controls come on once the frame that shows the view has been drawn (the frame after it has begun), and take what
//   was made from the frame that draws them on; whatever was made before does nothing, however late it reaches the
//   page;
// - where the times say nothing (a display with a clock of its own, or the page tests' browser with no window), the
//   controls come on once what the person did before the view was on screen has been handed out, as far as the page
//   can tell: after that frame, the window's thread has answered round trips (bridge/window.ts, windowRoundTrips: it
//   forwards the person's input over the same ordered connection as its answers), or, with no window to answer, two
//   more frames have begun (a browser hands the input waiting for the page to it before it draws the next frame).
// None of this waits for a calm page. Until then the controls are off and look it (greyed, without tooltips, a wait
// cursor), and a press or a key made while they were off does nothing when it reaches them after (useLiveClicks).
// Whether the display stamps its input is asked of the window once, by the first view drawn: the answer holds for
// the window's life, and each ask is a round trip to the window's thread.
//
// A page whose views share their controls (the clip editor: one clip shown at a time, and every control that acts
// on it) makes one view and hands it down through LiveViewContext: each group of its controls (LiveControls) and
// each control on its own (useLiveViewContext) is off, and takes input, by the same view.

import {
  createContext,
  createElement,
  useContext,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ComponentPropsWithoutRef,
  type KeyboardEvent,
  type MouseEvent,
  type PointerEvent,
} from "react";
import { inputTimesOnPageClock, windowRoundTrips } from "../bridge";

/** Frames until the one that showed the view has been drawn: it, and the start of the next. */
const SHOWN_FRAMES = 2;
/** Frames that stand in for the window's answers where there is no window. */
const STAND_IN_FRAMES = 2;

/** A view's controls: whether they are on, and which of the person's input they take. */
export interface LiveView {
  /** The controls are on, and look it. */
  readonly on: boolean;
  /** Whether an input made at `madeAt` (its event's `timeStamp`) acts on them: made while they were live. */
  takes(madeAt: number): boolean;
}

/** Controls that are always on and take every input. */
const ALWAYS_LIVE: LiveView = { on: true, takes: () => true };

/** The display's answer to whether it stamps its input with the page's clock: asked once for the window. */
let inputClock: Promise<boolean> | null = null;

function displayStampsInput(): Promise<boolean> {
  inputClock ??= inputTimesOnPageClock();
  return inputClock;
}

/** Forgets the display's answer, so that the next view asks again (tests, each with a display of its own). */
export function forgetDisplayStamps(): void {
  inputClock = null;
}

/**
 * The controls of the view drawn for `key` while `ready`: on once the view has been on screen (and, where input times
 * say nothing, the input made before it handed out); off again for a new `key` (or when no longer ready) until the
 * same holds for it. Without frames (a hidden page) they stay off: nobody can click there.
 */
export function useLiveView(ready: boolean, key: string | number): LiveView {
  const [liveFor, setLiveFor] = useState<string | number | null>(null);
  // The page time from which input counts: never while off, and from the start when the times say nothing (what
  // reaches the controls once on was handed out after the view was on screen).
  const since = useRef(Infinity);
  const stamped = useRef(false);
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
      // Asked (the first time) while the view's frame is drawn.
      const stamping = displayStampsInput();
      await frames(SHOWN_FRAMES);
      if (ended) return;
      stamped.current = await stamping;
      if (ended) return;
      if (!stamped.current) {
        const answered = await windowRoundTrips();
        if (ended) return;
        if (!answered) await frames(STAND_IN_FRAMES);
        if (ended) return;
        since.current = -Infinity;
      }
      setLiveFor(key);
    })();
    return () => {
      ended = true;
      cancelAnimationFrame(request);
      since.current = Infinity;
      // Whatever comes next (another key, or the same one after a while not ready) waits afresh.
      setLiveFor(null);
    };
  }, [ready, key]);
  const on = ready && liveFor === key;
  // Where input times tell, the controls take what was made from the frame that draws them on: neither while they
  // looked off, nor before.
  useLayoutEffect(() => {
    if (!on || !stamped.current) return;
    const request = requestAnimationFrame(() => {
      since.current = performance.now();
    });
    return () => cancelAnimationFrame(request);
  }, [on]);
  return { on, takes: (madeAt) => madeAt >= since.current };
}

interface LiveClicks {
  onPointerDownCapture: (event: PointerEvent) => void;
  onMouseDownCapture: (event: MouseEvent) => void;
  onClickCapture: (event: MouseEvent) => void;
  onKeyDownCapture: (event: KeyboardEvent) => void;
}

/**
 * Handlers for an element holding controls of `view`: a press counts only when it was made while they were live,
 * so a press made while they were off does nothing (neither its click, nor the tick of a box it changes, nor a drag,
 * a focus or a selection it would start), whenever it reaches them; the same for a key made while they were off.
 */
export function useLiveClicks(view: LiveView): LiveClicks {
  const current = useRef(view);
  const pressedLive = useRef(false);
  // In the commit that shows the change, before any event can reach what it drew.
  useLayoutEffect(() => {
    current.current = view;
    if (!view.on) pressedLive.current = false;
  });
  const taken = (event: { timeStamp: number }) => current.current.on && current.current.takes(event.timeStamp);
  const refuse = (event: { preventDefault(): void; stopPropagation(): void }) => {
    event.preventDefault();
    event.stopPropagation();
  };
  return {
    onPointerDownCapture: (event) => {
      pressedLive.current = taken(event);
      if (!pressedLive.current) refuse(event);
    },
    onMouseDownCapture: (event) => {
      if (!pressedLive.current) refuse(event);
    },
    onClickCapture: (event) => {
      // A click made from the keyboard (no press) went through onKeyDownCapture.
      if (event.detail === 0 || pressedLive.current) return;
      refuse(event);
    },
    onKeyDownCapture: (event) => {
      if (!taken(event)) refuse(event);
    },
  };
}

/**
 * The view whose controls lie below: what LiveControls and useLiveViewContext go by. Without a provider, controls
 * that are always on.
 */
export const LiveViewContext = createContext<LiveView>(ALWAYS_LIVE);

/** The view of LiveViewContext, for a control that is off and takes input by it on its own. */
export function useLiveViewContext(): LiveView {
  return useContext(LiveViewContext);
}

type LiveControlsProps = Omit<ComponentPropsWithoutRef<"fieldset">, "disabled">;

/**
 * A group of controls of the view of LiveViewContext: a fieldset, off as one while the view is not live (disabled,
 * so that nothing in it is pressed, focused or typed into, and marked busy; "live-controls" gives the page's look of
 * that), taking only a press or a key made while it was live (useLiveClicks).
 */
export function LiveControls({ className, children, ...rest }: LiveControlsProps) {
  const view = useLiveViewContext();
  const clicks = useLiveClicks(view);
  return createElement(
    "fieldset",
    {
      ...rest,
      className: className ? `live-controls ${className}` : "live-controls",
      disabled: !view.on,
      "aria-busy": !view.on || undefined,
      ...clicks,
    },
    children,
  );
}
