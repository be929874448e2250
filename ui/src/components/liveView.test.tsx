// A view's controls come on once the frame that showed it has been drawn. Where input events carry the display's
// times they take only what was made from then on, however late it arrives; elsewhere they come on once the window's
// thread answered the round trips behind the person's earlier input (or, with no window, two more frames). Never
// before, whatever the frames' pace, and afresh for another view; the display is asked once for the window whether
// it stamps its input. A press or a key made while they were off does nothing, nor the tick of a box a refused click
// changes; a group of controls handed the view through its context is off, and takes input, by it.

import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";
import { renderView } from "../testing/render";
import {
  forgetDisplayStamps,
  LiveControls,
  LiveViewContext,
  useLiveClicks,
  useLiveView,
  type LiveView,
} from "./liveView";

function Probe({ ready, shown, onLive }: { ready: boolean; shown: number; onLive: (view: LiveView) => void }) {
  onLive(useLiveView(ready, shown));
  return null;
}

/** rAF held by the test: `draw()` runs the frame that is due, once the view asked for one. */
function heldFrames() {
  let frames: FrameRequestCallback[] = [];
  vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => frames.push(callback));
  vi.spyOn(window, "cancelAnimationFrame").mockImplementation(() => {});
  return {
    pending: () => frames.length,
    draw: async () => {
      await vi.waitFor(() => expect(frames.length).toBeGreaterThan(0));
      const due = frames;
      frames = [];
      await act(async () => due.forEach((callback) => callback(0)));
    },
  };
}

const settle = () => act(async () => new Promise((done) => setTimeout(done, 0)));
const CLOCK = "shell:window.input_times_on_page_clock";
const TRIP = "shell:window.is_visible";

/** Mounts a probe; `show` renders it, `views` are what it returned, in order. */
function probe() {
  const views: LiveView[] = [];
  const root = createRoot(document.createElement("div"));
  const show = (ready: boolean, shown: number) =>
    act(() => root.render(<Probe ready={ready} shown={shown} onLive={(view) => views.push(view)} />));
  return { views, show, last: () => views.at(-1)!, unmount: () => act(() => root.unmount()) };
}

describe("a live view", () => {
  afterEach(() => {
    vi.restoreAllMocks();
    removeFakeBridge();
    forgetDisplayStamps();
  });

  it("where input carries the display's times, takes only what was made from the frame that draws it on", async () => {
    const fake = installFakeBridge({ commands: { [CLOCK]: { result: true } } });
    const frames = heldFrames();
    const view = probe();
    view.show(false, 0);
    expect(frames.pending()).toBe(0); // nothing waited for before the view is ready
    const madeEarlier = performance.now();
    for (const shown of [0, 1]) {
      view.show(true, shown);
      const madeWhileDrawn = performance.now();
      await frames.draw(); // the frame that shows the view
      await settle();
      expect(view.last().on).toBe(false);
      expect(view.last().takes(performance.now())).toBe(false);
      await frames.draw(); // the next begins: the view's frame is drawn
      await vi.waitFor(() => expect(view.last().on).toBe(true));
      const live = view.last();
      const madeBeforeDrawnOn = performance.now();
      expect(live.takes(madeBeforeDrawnOn)).toBe(false);
      await frames.draw(); // the frame that draws them on
      // Input made before, however late it comes, does nothing; input made from now on acts.
      for (const before of [madeEarlier, madeWhileDrawn, madeBeforeDrawnOn]) expect(live.takes(before)).toBe(false);
      expect(live.takes(performance.now())).toBe(true);
      expect(frames.pending()).toBe(0); // on, the page draws nothing more for it
      if (shown === 0) {
        // Another view: off at once, and what the one before took counts for nothing.
        view.show(true, 1);
        expect(view.last().on).toBe(false);
        expect(live.takes(performance.now())).toBe(false);
        view.show(true, 0);
      }
    }
    expect(fake.calls.filter((call) => call.name === TRIP)).toEqual([]); // no round trip needed
    view.show(false, 1);
    expect(view.last().on).toBe(false);
    expect(view.last().takes(performance.now())).toBe(false);
    view.unmount();
  });

  it("where input times say nothing, comes on after that frame and the window's round trips, one after the other", async () => {
    const answers: (() => void)[] = [];
    for (const clock of [{ result: false }, { error: "not in this shell" }]) {
      const fake = installFakeBridge({
        commands: {
          [CLOCK]: clock,
          [TRIP]: () => new Promise<boolean>((done) => answers.push(() => done(true))),
        },
      });
      const frames = heldFrames();
      const view = probe();
      view.show(true, 0);
      await frames.draw();
      await settle();
      const trips = () => fake.calls.filter((call) => call.name === TRIP).length;
      expect(trips(), "no round trip before the frame is drawn").toBe(0);
      await frames.draw();
      for (let trip = 1; trip <= 3; trip += 1) {
        await vi.waitFor(() => expect(answers).toHaveLength(1));
        expect(trips()).toBe(trip);
        expect(view.last().on).toBe(false);
        await act(async () => answers.shift()!());
      }
      await vi.waitFor(() => expect(view.last().on).toBe(true));
      // What reaches the controls once on was handed out after the view was on screen.
      expect(view.last().takes(0)).toBe(true);
      view.show(false, 0);
      expect(view.last().takes(performance.now())).toBe(false);
      view.unmount();
      vi.restoreAllMocks();
      removeFakeBridge();
      forgetDisplayStamps();
    }
  });

  it("asks the display whether it stamps its input once for the window, whatever views come and go", async () => {
    for (const stamps of [true, false]) {
      const fake = installFakeBridge({
        commands: { [CLOCK]: { result: stamps }, [TRIP]: { result: true } },
      });
      const frames = heldFrames();
      // Two views, one after the other, as a page that leaves and comes back; several keys in each.
      for (let mounted = 0; mounted < 2; mounted += 1) {
        const view = probe();
        for (const shown of [0, 1, 2, 1]) {
          view.show(true, shown);
          // Frames drawn until the view is on (the window answering at once meanwhile).
          for (let turn = 0; !view.last().on; turn += 1) {
            expect(turn, `view ${shown} comes on`).toBeLessThan(20);
            if (frames.pending() > 0) await frames.draw();
            else await settle();
          }
        }
        view.show(false, 1);
        view.unmount();
      }
      expect(fake.calls.filter((call) => call.name === CLOCK)).toHaveLength(1);
      expect(fake.calls.some((call) => call.name === TRIP)).toBe(!stamps);
      vi.restoreAllMocks();
      removeFakeBridge();
      forgetDisplayStamps();
    }
  });

  it("stands two more frames in for the round trips where no window answers", async () => {
    installFakeBridge({
      commands: { [CLOCK]: { error: "no window" }, [TRIP]: { error: "the window does not exist" } },
    });
    const frames = heldFrames();
    const view = probe();
    view.show(true, 0);
    for (let frame = 1; frame <= 3; frame += 1) {
      await frames.draw();
      await settle();
      expect(view.last().on, `after frame ${frame}`).toBe(false);
    }
    await frames.draw();
    await vi.waitFor(() => expect(view.last().on).toBe(true));
    view.unmount();
  });
});

describe("live clicks", () => {
  function Controls({ view, onClick, onKey }: { view: LiveView; onClick: () => void; onKey: () => void }) {
    const clicks = useLiveClicks(view);
    return (
      <div {...clicks}>
        <button type="button" onClick={onClick} onKeyDown={onKey}>
          Go
        </button>
      </div>
    );
  }

  /** An event whose time says it was made at `madeAt` on the page's clock. */
  function madeAt<E extends Event>(event: E, at: number): E {
    Object.defineProperty(event, "timeStamp", { value: at });
    return event;
  }

  it("takes a press or a key only when made while live, whenever it arrives", async () => {
    let clicked = 0;
    let keys = 0;
    // Live for input made from time 100 on, as where the display's times reach the page.
    const liveFrom = (on: boolean): LiveView => ({ on, takes: (at) => on && at >= 100 });
    const render = (on: boolean) =>
      view.rerender(<Controls view={liveFrom(on)} onClick={() => (clicked += 1)} onKey={() => (keys += 1)} />);
    const view = await renderView(
      <Controls view={liveFrom(false)} onClick={() => (clicked += 1)} onKey={() => (keys += 1)} />,
    );
    const button = view.container.querySelector("button")!;
    const events: Record<string, Event> = {};
    const send = (name: string, event: Event) => {
      events[name] = event;
      button.dispatchEvent(event);
    };
    const press = (at: number) => {
      send("pointerdown", madeAt(new PointerEvent("pointerdown", { bubbles: true, cancelable: true }), at));
      send("mousedown", madeAt(new MouseEvent("mousedown", { bubbles: true, cancelable: true }), at));
    };
    const release = (at: number) =>
      send("click", madeAt(new MouseEvent("click", { bubbles: true, cancelable: true, detail: 1 }), at));
    const key = (at: number) =>
      send("keydown", madeAt(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }), at));
    const cases: {
      name: string;
      on: boolean;
      steps: () => void;
      clicked: number;
      keys: number;
      refused: string[];
    }[] = [
      {
        name: "pressed while off",
        on: false,
        steps: () => press(50),
        clicked: 0,
        keys: 0,
        refused: ["pointerdown", "mousedown"],
      },
      { name: "released once on", on: true, steps: () => release(150), clicked: 0, keys: 0, refused: ["click"] },
      {
        name: "made before it was live, arriving once on",
        on: true,
        steps: () => (press(60), release(70)),
        clicked: 0,
        keys: 0,
        refused: ["pointerdown", "mousedown", "click"],
      },
      {
        name: "a key made before, arriving once on",
        on: true,
        steps: () => key(80),
        clicked: 0,
        keys: 0,
        refused: ["keydown"],
      },
      {
        name: "pressed and released while live",
        on: true,
        steps: () => (press(120), release(130)),
        clicked: 1,
        keys: 0,
        refused: [],
      },
      { name: "a key made while live", on: true, steps: () => key(140), clicked: 1, keys: 1, refused: [] },
      {
        name: "a click from the keyboard",
        on: true,
        steps: () => send("click", new MouseEvent("click", { bubbles: true, cancelable: true, detail: 0 })),
        clicked: 2,
        keys: 1,
        refused: [],
      },
      {
        name: "a key made while live, once off",
        on: false,
        steps: () => key(160),
        clicked: 2,
        keys: 1,
        refused: ["keydown"],
      },
    ];
    for (const { name, on, steps, clicked: expectedClicks, keys: expectedKeys, refused } of cases) {
      await render(on);
      for (const event of Object.keys(events)) delete events[event];
      await act(async () => steps());
      expect([clicked, keys], name).toEqual([expectedClicks, expectedKeys]);
      const prevented = Object.entries(events)
        .filter(([, event]) => event.defaultPrevented)
        .map(([event]) => event);
      expect(prevented, name).toEqual(refused);
    }
    await view.unmount();
  });
});

describe("a group of live controls", () => {
  /** An event made at `at` on the page's clock. */
  const madeAt = <E extends Event>(event: E, at: number): E => {
    Object.defineProperty(event, "timeStamp", { value: at });
    return event;
  };

  it("is off as one by the view its context hands it, and ticks no box for a click made before it was live", async () => {
    const ticks: boolean[] = [];
    // Live for input made from time 100 on, as where the display's times reach the page.
    const liveFrom = (on: boolean): LiveView => ({ on, takes: (at) => on && at >= 100 });
    const Group = ({ on, ticked }: { on: boolean; ticked: boolean }) => (
      <LiveViewContext value={liveFrom(on)}>
        <LiveControls className="own" data-testid="group">
          <input
            type="checkbox"
            aria-label="Pick"
            checked={ticked}
            onChange={(event) => ticks.push(event.target.checked)}
          />
        </LiveControls>
      </LiveViewContext>
    );
    const view = await renderView(<Group on={false} ticked={false} />);
    const group = view.container.querySelector("fieldset")!;
    const box = view.container.querySelector("input")!;
    expect([group.disabled, group.getAttribute("aria-busy"), group.className]).toEqual([
      true,
      "true",
      "live-controls own",
    ]);
    await view.rerender(<Group on ticked={false} />);
    expect([group.disabled, group.getAttribute("aria-busy")]).toEqual([false, null]);
    const click = (at: number) =>
      act(async () => {
        for (const event of [
          new PointerEvent("pointerdown", { bubbles: true, cancelable: true }),
          new MouseEvent("mousedown", { bubbles: true, cancelable: true }),
          new MouseEvent("click", { bubbles: true, cancelable: true, detail: 1 }),
        ]) {
          box.dispatchEvent(madeAt(event, at));
        }
      });
    await click(50);
    expect(ticks).toEqual([]);
    expect(box.checked).toBe(false);
    await click(150);
    expect(ticks).toEqual([true]);
    await view.unmount();
  });
});
