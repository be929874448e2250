import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge, type FakeBridgeControl } from "../testing/fakeBridge";
import { NOT_INSIDE_HOST, invoke, isInsideHost } from "./core";
import { invokeDeferred } from "./deferred";
import { emit, listen, listenPayload, type BridgeEvent } from "./event";

let fake: FakeBridgeControl;
beforeEach(() => {
  fake = installFakeBridge({
    commands: {
      get_memory_status: { result: { totalMb: 16000 } },
      broken: { error: "Command broken failed: disk full" },
    },
  });
});
afterEach(() => removeFakeBridge());

describe("command calls", () => {
  it("resolves with the result and rejects with the native error text", async () => {
    await expect(invoke("get_memory_status")).resolves.toEqual({ totalMb: 16000 });
    await expect(invoke("broken")).rejects.toBe("Command broken failed: disk full");
    await expect(invoke("nope", { a: 1 })).rejects.toBe("Command nope not found");
    expect(fake.calls.map((c) => c.args)).toEqual([{}, {}, { a: 1 }]);
  });

  it("fails with a clear text outside the application", async () => {
    removeFakeBridge();
    expect(isInsideHost()).toBe(false);
    await expect(invoke("get_memory_status")).rejects.toBe(NOT_INSIDE_HOST);
    await expect(invokeDeferred("get_memory_status")).rejects.toBe(NOT_INSIDE_HOST);
  });

  it("invokeDeferred loads the core on demand and returns the outcome unchanged", async () => {
    await expect(invokeDeferred("get_memory_status", {})).resolves.toEqual({ totalMb: 16000 });
    await expect(invokeDeferred("broken")).rejects.toBe("Command broken failed: disk full");
    await expect(invokeDeferred("detect", { deep: true })).rejects.toBe("Command detect not found");
    expect(fake.calls.at(-1)).toEqual({ name: "detect", args: { deep: true } });
  });
});

describe("events", () => {
  it("hands the handler each event record until stopped, then tells the shell", async () => {
    const heard: BridgeEvent<string>[] = [];
    const stop = await listen("menu-event", (e) => heard.push(e));
    const listenerId = fake.listeners[0].id;

    await fake.emit("menu-event", "file_open");
    await fake.emit("other-event", "ignored");
    await fake.emit("menu-event", "file_save");
    expect(heard).toEqual([
      { event: "menu-event", id: listenerId, payload: "file_open" },
      { event: "menu-event", id: listenerId, payload: "file_save" },
    ]);

    await stop();
    await stop();
    expect(fake.listeners).toEqual([]);
    expect(fake.callNames().filter((n) => n === "shell:event.unlisten")).toHaveLength(1);
    await fake.emit("menu-event", "file_close");
    expect(heard).toHaveLength(2);
  });

  it("stops delivery at once, even before the shell has answered the stop", async () => {
    const handler = vi.fn();
    const stop = await listen("transcription-progress", handler);
    const delivering = fake.emit("transcription-progress", { percent: 10 });
    const stopping = stop();
    await Promise.all([delivering, stopping]);
    expect(handler).not.toHaveBeenCalled();
  });

  it("keeps a window-targeted listener to its own window's events", async () => {
    const anywhere = vi.fn();
    const mainOnly = vi.fn();
    await listenPayload("render-progress", anywhere);
    await listenPayload("render-progress", mainOnly, { target: "main" });
    expect(fake.calls.at(-1)?.args).toMatchObject({ event: "render-progress", target: "main" });

    await fake.emit("render-progress", 1, "main");
    await fake.emit("render-progress", 2, "other");
    await fake.emit("render-progress", 3);
    expect(anywhere.mock.calls.map((c) => c[0])).toEqual([1, 2, 3]);
    expect(mainOnly.mock.calls.map((c) => c[0])).toEqual([1, 3]);
  });

  it("lets the page's own listeners hear what the page emits, like a native event", async () => {
    const payloads: unknown[] = [];
    await listenPayload("menu-event", (p) => payloads.push(p));
    await emit("menu-event", "help_about");
    await emit("menu-event");
    await vi.waitFor(() => expect(payloads).toEqual(["help_about", null]));
    expect(fake.calls.find((c) => c.name === "shell:event.emit")?.args).toEqual({
      event: "menu-event",
      payload: "help_about",
    });
  });

  it("take only the named events, and hand each handler its event's payload type", () => {
    const typeOnly = () => {
      // @ts-expect-error: no such event
      void listenPayload("no-such-event", () => {});
      // @ts-expect-error: the payload of "cuda-progress" has no `percent`
      void listenPayload("cuda-progress", (payload) => payload.percent);
      void listenPayload("cuda-progress", (payload) => payload.bytes_downloaded);
      // @ts-expect-error: "menu-event" carries a menu id, not a number
      void emit("menu-event", 3);
    };
    expect(typeof typeOnly).toBe("function");
  });

  it("frees the handler when the shell refuses the listener", async () => {
    fake.script("shell:event.listen", { error: "not allowed" });
    const handler = vi.fn();
    await expect(listen("menu-event", handler)).rejects.toBe("not allowed");
    // The handler's callback number is gone from the registry: a delivery to it reaches nobody.
    const handlerId = fake.calls.at(-1)?.args.handler as number;
    window.__REELVANE__?.__callback(handlerId, { event: "menu-event", id: 1, payload: "x" });
    expect(handler).not.toHaveBeenCalled();
  });
});
