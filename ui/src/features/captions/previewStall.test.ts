// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { STALL_CHECKS, STALL_CHECK_MS, watchForStall } from "./previewStall";

interface Reading {
  time: number;
  paused?: boolean;
  ended?: boolean;
  ready?: number;
}

const playing = (...times: number[]): Reading[] => times.map((time) => ({ time }));

// Each case: what the video shows at each reading of the watch (at the watch's start as at its first reading), and
// how many times the watch has called its stall handler after that reading.
const CASES: { name: string; readings: Reading[]; calls: number[] }[] = [
  { name: "a video that plays on", readings: playing(1, 2, 3, 4, 5, 6, 0.5, 1.5), calls: [0, 0, 0, 0, 0, 0, 0, 0] },
  {
    name: "one that stands still while it says it plays, again and again",
    readings: playing(5.8, 5.8, 5.8, 5.8, 5.8, 5.8, 5.8),
    calls: [0, 0, 1, 1, 1, 2, 2],
  },
  {
    name: "one that stands a reading short of the limit, then moves on",
    readings: playing(2, 2, 2.1, 2.1, 2.1, 2.5),
    calls: [0, 0, 0, 0, 0, 0],
  },
  { name: "a paused one", readings: [1, 1, 1, 1, 1].map((time) => ({ time, paused: true })), calls: [0, 0, 0, 0, 0] },
  {
    name: "an ended one",
    readings: [6.33, 6.33, 6.33, 6.33].map((time) => ({ time, ended: true })),
    calls: [0, 0, 0, 0],
  },
  {
    name: "one still loading its first frame",
    readings: [0, 0, 0, 0, 0].map((time) => ({ time, ready: 1 })),
    calls: [0, 0, 0, 0, 0],
  },
  {
    name: "a pause in between starts the count again",
    readings: [{ time: 4 }, { time: 4 }, { time: 4, paused: true }, { time: 4 }, { time: 4 }, { time: 4 }],
    calls: [0, 0, 0, 0, 0, 1],
  },
];

describe("the stall watch of a looping preview", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it.each(CASES)("$name", ({ readings, calls }) => {
    const video = { currentTime: readings[0].time, paused: false, ended: false, readyState: 4 };
    const onStall = vi.fn();
    const stop = watchForStall(video, onStall);
    const seen = readings.map((reading) => {
      Object.assign(video, {
        currentTime: reading.time,
        paused: reading.paused ?? false,
        ended: reading.ended ?? false,
        readyState: reading.ready ?? 4,
      });
      vi.advanceTimersByTime(STALL_CHECK_MS);
      return onStall.mock.calls.length;
    });
    expect(seen).toEqual(calls);
    stop();
  });

  it("a preview taken back to its start at a stall plays on without another call, and a stopped watch calls nothing", () => {
    const video = { currentTime: 5.8, paused: false, ended: false, readyState: 4 };
    const onStall = vi.fn(() => {
      video.currentTime = 0;
    });
    const stop = watchForStall(video, onStall);
    vi.advanceTimersByTime(STALL_CHECKS * STALL_CHECK_MS);
    expect(onStall).toHaveBeenCalledTimes(1);
    for (let second = 1; second <= 5; second += 1) {
      video.currentTime = second;
      vi.advanceTimersByTime(STALL_CHECK_MS);
    }
    expect(onStall).toHaveBeenCalledTimes(1);
    stop();
    vi.advanceTimersByTime(10 * STALL_CHECKS * STALL_CHECK_MS);
    expect(onStall).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(0);
  });
});
