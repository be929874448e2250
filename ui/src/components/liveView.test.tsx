// A view's controls take input once the frame that showed it has been drawn and the window's thread answered the
// round trips behind the person's earlier input (or, with no window to answer, two more frames): never before,
// whatever the frames' pace, and afresh for another view. A click whose press came while they were off does nothing.

import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";
import { renderView } from "../testing/render";
import { useLiveClicks, useLiveView } from "./liveView";

function Probe({ ready, shown, onLive }: { ready: boolean; shown: number; onLive: (value: boolean) => void }) {
  onLive(useLiveView(ready, shown));
  return null;
}

/** rAF held by the test: `draw()` runs the frame that is due. */
function heldFrames() {
  let frames: FrameRequestCallback[] = [];
  vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => frames.push(callback));
  vi.spyOn(window, "cancelAnimationFrame").mockImplementation(() => {});
  return {
    pending: () => frames.length,
    draw: async () => {
      const due = frames;
      frames = [];
      await act(async () => due.forEach((callback) => callback(0)));
    },
  };
}

const settle = () => act(async () => new Promise((done) => setTimeout(done, 0)));

describe("a live view", () => {
  afterEach(() => {
    vi.restoreAllMocks();
    removeFakeBridge();
  });

  it("comes on after the frame that showed it and the window's round trips, and afresh for another view", async () => {
    const answers: (() => void)[] = [];
    const fake = installFakeBridge({
      commands: { "shell:window.is_visible": () => new Promise<boolean>((done) => answers.push(() => done(true))) },
    });
    const frames = heldFrames();
    const seen: boolean[] = [];
    const root = createRoot(document.createElement("div"));
    const show = (ready: boolean, shown: number) =>
      act(() => root.render(<Probe ready={ready} shown={shown} onLive={(value) => seen.push(value)} />));
    const trips = () => fake.calls.filter((call) => call.name === "shell:window.is_visible").length;

    show(false, 0);
    expect(frames.pending()).toBe(0); // nothing waited for before the view is ready
    for (const shown of [0, 1]) {
      show(true, shown);
      await frames.draw(); // the frame that shows the view
      await settle();
      expect(trips(), "no round trip before the frame is drawn").toBe(shown * 3);
      await frames.draw(); // the next begins: the view's frame is drawn
      for (let trip = 1; trip <= 3; trip += 1) {
        await vi.waitFor(() => expect(answers).toHaveLength(1));
        expect(trips()).toBe(shown * 3 + trip); // one after the other
        expect(seen.at(-1)).toBe(false);
        await act(async () => answers.shift()!());
      }
      await vi.waitFor(() => expect(seen.at(-1)).toBe(true));
      expect(frames.pending()).toBe(0); // on, the page draws nothing more for it
    }
    // Not ready any more: off at once.
    show(false, 1);
    expect(seen.at(-1)).toBe(false);
    act(() => root.unmount());
  });

  it("stands two more frames in for the round trips where no window answers", async () => {
    installFakeBridge({ commands: { "shell:window.is_visible": { error: "the window does not exist" } } });
    const frames = heldFrames();
    const seen: boolean[] = [];
    const root = createRoot(document.createElement("div"));
    act(() => root.render(<Probe ready shown={0} onLive={(value) => seen.push(value)} />));
    for (let frame = 1; frame <= 3; frame += 1) {
      await vi.waitFor(() => expect(frames.pending()).toBe(1));
      await frames.draw();
      await settle();
      expect(seen.at(-1), `after frame ${frame}`).toBe(false);
    }
    await vi.waitFor(() => expect(frames.pending()).toBe(1));
    await frames.draw();
    await vi.waitFor(() => expect(seen.at(-1)).toBe(true));
    act(() => root.unmount());
  });
});

describe("live clicks", () => {
  function Button({ live, onClick }: { live: boolean; onClick: () => void }) {
    const clicks = useLiveClicks(live);
    return (
      <div {...clicks}>
        <button type="button" onClick={onClick}>
          Go
        </button>
      </div>
    );
  }

  it("takes a click only when its press came while live, and a click from the keyboard as it comes", async () => {
    let clicked = 0;
    const view = await renderView(<Button live={false} onClick={() => (clicked += 1)} />);
    const button = view.container.querySelector("button")!;
    const press = () => button.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
    const release = () => button.dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 1 }));
    const cases: { name: string; live: boolean; steps: () => void; clicked: number }[] = [
      { name: "pressed while off, released after it came on", live: true, steps: release, clicked: 0 },
      { name: "pressed and released while live", live: true, steps: () => (press(), release()), clicked: 1 },
      { name: "pressed while off", live: false, steps: press, clicked: 1 },
      { name: "released once on", live: true, steps: release, clicked: 1 },
      {
        name: "from the keyboard",
        live: true,
        steps: () => button.dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 0 })),
        clicked: 2,
      },
    ];
    for (const { name, live, steps, clicked: expected } of cases) {
      await view.rerender(<Button live={live} onClick={() => (clicked += 1)} />);
      await act(async () => steps());
      expect(clicked, name).toBe(expected);
    }
    await view.unmount();
  });
});
