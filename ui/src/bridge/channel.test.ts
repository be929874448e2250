import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, removeFakeBridge, type FakeBridgeControl } from "../testing/fakeBridge";
import { Channel, invoke } from "./core";

let fake: FakeBridgeControl;
beforeEach(() => {
  fake = installFakeBridge({ commands: { start_download: { result: null } } });
});
afterEach(() => removeFakeBridge());

type Delivery = { index: number; message: string } | { index: number; end: true };
const msg = (index: number, message: string): Delivery => ({ index, message });
const end = (index: number): Delivery => ({ index, end: true });

describe("Channel", () => {
  it.each([
    { name: "in order", arrivals: [msg(0, "a"), msg(1, "b"), msg(2, "c"), end(3)], delivered: ["a", "b", "c"] },
    {
      name: "index 2 before index 1",
      arrivals: [msg(0, "a"), msg(2, "c"), msg(1, "b"), end(3)],
      delivered: ["a", "b", "c"],
    },
    { name: "fully reversed", arrivals: [end(3), msg(2, "c"), msg(1, "b"), msg(0, "a")], delivered: ["a", "b", "c"] },
    {
      name: "a repeated index keeps the first",
      arrivals: [msg(0, "a"), msg(0, "x"), msg(1, "b"), end(2)],
      delivered: ["a", "b"],
    },
    {
      name: "a message past the end marker is dropped",
      arrivals: [end(1), msg(1, "late"), msg(0, "a")],
      delivered: ["a"],
    },
    { name: "an empty channel", arrivals: [end(0)], delivered: [] },
  ])("delivers strictly by index: $name", ({ arrivals, delivered }) => {
    const received: string[] = [];
    const channel = new Channel<string>((m) => received.push(m));
    for (const arrival of arrivals) fake.deliver(channel.id, arrival);
    expect(received).toEqual(delivered);
    expect(channel.closed).toBe(true);
  });

  it("holds an early message until the lower indices arrive", () => {
    const received: string[] = [];
    const channel = new Channel<string>((m) => received.push(m));
    fake.deliver(channel.id, msg(2, "c"));
    fake.deliver(channel.id, msg(1, "b"));
    expect(received).toEqual([]);
    fake.deliver(channel.id, msg(0, "a"));
    expect(received).toEqual(["a", "b", "c"]);
    expect(channel.closed).toBe(false);
  });

  it("releases its callback after an early end marker only once the earlier messages are delivered", () => {
    const received: string[] = [];
    const channel = new Channel<string>((m) => received.push(m));
    fake.deliver(channel.id, msg(0, "a"));
    fake.deliver(channel.id, end(3));
    fake.deliver(channel.id, msg(2, "c"));
    expect(channel.closed).toBe(false);
    fake.deliver(channel.id, msg(1, "b"));
    expect(received).toEqual(["a", "b", "c"]);
    expect(channel.closed).toBe(true);
    // Released: the registry no longer knows the callback.
    fake.deliver(channel.id, msg(3, "after"));
    expect(received).toEqual(["a", "b", "c"]);
  });

  it("keeps delivering after a handler call fails", () => {
    const received: string[] = [];
    const errors: unknown[] = [];
    const original = console.error;
    console.error = (...args: unknown[]) => errors.push(args);
    try {
      const channel = new Channel<string>((m) => {
        if (m === "bad") throw new Error("handler broke");
        received.push(m);
      });
      fake.deliver(channel.id, msg(1, "bad"));
      fake.deliver(channel.id, msg(2, "c"));
      fake.deliver(channel.id, msg(0, "a"));
      fake.deliver(channel.id, end(3));
      expect(received).toEqual(["a", "c"]);
      expect(channel.closed).toBe(true);
      expect(errors).toHaveLength(1);
    } finally {
      console.error = original;
    }
  });

  it("ignores deliveries that are not channel messages", () => {
    const received: unknown[] = [];
    const channel = new Channel((m) => received.push(m));
    for (const junk of [
      null,
      7,
      "text",
      {},
      { index: -1, message: 1 },
      { index: 0.5, message: 1 },
      { index: "0", message: 1 },
    ]) {
      fake.deliver(channel.id, junk);
    }
    fake.deliver(channel.id, { index: 0, message: { ok: true } });
    expect(received).toEqual([{ ok: true }]);
  });

  it("travels as a command argument in its bridge form", async () => {
    const channel = new Channel();
    await invoke("start_download", { onEvent: channel });
    expect(fake.calls[0]).toEqual({ name: "start_download", args: { onEvent: { __channel: channel.id } } });
  });
});
