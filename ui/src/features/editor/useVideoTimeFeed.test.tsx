// The video time feed against a stand-in video and display frames run by hand: a time that moved is handed on, one
// that did not is not, frames are asked for only while the video plays, and nothing is fed while inactive or after
// the view closed.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { renderView, type Rendered } from "../../testing/render";
import { useVideoTimeFeed } from "./useVideoTimeFeed";

/** The parts of a video the feed reads: its time, whether it is paused, and its events. */
class StandInVideo extends EventTarget {
  currentTime = 0;
  paused = true;
  /** Moves the time and sends `event`, as the engine does on a seek, a play or a pause. */
  move(event: string, time: number, paused = this.paused) {
    this.currentTime = time;
    this.paused = paused;
    this.dispatchEvent(new Event(event));
  }
}

let frames: Map<number, FrameRequestCallback>;
let nextFrame: number;
/** Runs the display frames asked for so far (not those they ask for in turn). */
const runFrames = () => {
  const due = [...frames.values()];
  frames.clear();
  for (const callback of due) callback(0);
};

let view: Rendered | null = null;
let sent: number[];
function Probe({ video, active }: { video: StandInVideo | null; active: boolean }) {
  useVideoTimeFeed(video as unknown as HTMLVideoElement | null, active, (time) => sent.push(time));
  return null;
}
const show = async (video: StandInVideo | null, active: boolean) => {
  if (view) await view.rerender(<Probe video={video} active={active} />);
  else view = await renderView(<Probe video={video} active={active} />);
};

beforeEach(() => {
  sent = [];
  frames = new Map();
  nextFrame = 1;
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => {
    frames.set(nextFrame, callback);
    return nextFrame++;
  });
  vi.stubGlobal("cancelAnimationFrame", (id: number) => frames.delete(id));
});
afterEach(async () => {
  await view?.unmount();
  view = null;
  vi.unstubAllGlobals();
});

describe("the video time feed", () => {
  it("hands on the time at once, then only times that moved, and asks for no frame while the video stands", async () => {
    const video = new StandInVideo();
    video.currentTime = 2;
    await show(video, true);
    expect(sent).toEqual([2]);
    const steps: [event: string, time: number, handedOn: number[]][] = [
      ["timeupdate", 2, []],
      ["timeupdate", 2.004, []],
      ["seeking", 7.5, [7.5]],
      ["seeked", 7.5, []],
      ["loadeddata", 0, [0]],
    ];
    for (const [event, time, handedOn] of steps) {
      sent = [];
      video.move(event, time);
      expect(sent, `${event} at ${time}`).toEqual(handedOn);
    }
    expect(frames.size).toBe(0);
  });

  it("follows a playing video once per frame, stops asking for frames once it pauses, and starts again on play", async () => {
    const video = new StandInVideo();
    await show(video, true);
    video.move("play", 0.5, false);
    expect(frames.size).toBe(1);
    // A second event while playing asks for no second frame.
    video.move("playing", 0.5, false);
    expect(frames.size).toBe(1);
    video.currentTime = 0.54;
    runFrames();
    video.currentTime = 0.58;
    runFrames();
    expect(sent).toEqual([0, 0.5, 0.54, 0.58]);
    expect(frames.size).toBe(1);
    video.move("pause", 0.6, true);
    runFrames();
    expect(frames.size).toBe(0);
    expect(sent.at(-1)).toBe(0.6);
    video.move("play", 0.6, false);
    expect(frames.size).toBe(1);
  });

  it("feeds nothing while inactive or without a video, and nothing after the view closed", async () => {
    const video = new StandInVideo();
    await show(video, false);
    await show(null, true);
    video.move("seeked", 3);
    expect(sent).toEqual([]);

    await show(video, true);
    video.move("play", 4, false);
    expect(sent).toEqual([3, 4]);
    await view!.unmount();
    view = null;
    expect(frames.size).toBe(0);
    video.move("seeked", 9);
    expect(sent).toEqual([3, 4]);
  });
});
