import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { SystemInfo } from "../../bridge/records";
import { installFakeBridge, removeFakeBridge } from "../../testing/fakeBridge";
import { cachedHardware, getHardware, resetAiCaches } from "./pageCaches";

beforeEach(() => resetAiCaches());
afterEach(() => removeFakeBridge());

const machine = (ram: number, cores: number): SystemInfo => ({
  cpu_name: "CPU",
  physical_cores: cores,
  logical_cores: 0,
  ram_gb: ram,
  gpu: null,
  drives: [],
  os: "Linux",
});

describe("caches", () => {
  it("shares one hardware call between callers and asks again after a failure", async () => {
    const fake = installFakeBridge({ commands: { detect_hardware: { error: "no dmi" } } });
    const [a, b] = await Promise.allSettled([getHardware(), getHardware()]);
    expect(a.status).toBe("rejected");
    expect(b.status).toBe("rejected");
    expect(fake.callNames().filter((n) => n === "detect_hardware")).toHaveLength(1);
    const info = machine(16, 8);
    fake.script("detect_hardware", { result: info });
    const heard: unknown[] = [];
    const on = (e: Event) => heard.push((e as CustomEvent).detail);
    window.addEventListener("reelvane:hardware-detected", on);
    const [c, d] = await Promise.all([getHardware(), getHardware()]);
    window.removeEventListener("reelvane:hardware-detected", on);
    expect(c).toEqual(info);
    expect(d).toEqual(info);
    expect(cachedHardware()).toEqual(info);
    expect(heard).toEqual([info]);
    await getHardware();
    expect(fake.callNames().filter((n) => n === "detect_hardware")).toHaveLength(2);
  });
});
