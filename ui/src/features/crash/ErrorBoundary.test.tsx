import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setSessionUser } from "../../state/session";
import {
  installFakeBridge,
  removeFakeBridge,
  type FakeBridgeControl,
  type FakeBridgeOptions,
} from "../../testing/fakeBridge";
import { renderView, type Rendered } from "../../testing/render";
import { ErrorBoundary } from "./ErrorBoundary";

function Boom({ message }: { message: string }): never {
  throw new Error(message);
}

let view: Rendered;
let container: HTMLDivElement;
let fake: FakeBridgeControl;

async function crash(message: string, commands: FakeBridgeOptions["commands"] = {}) {
  fake = installFakeBridge({
    commands: {
      get_debug_info: { result: { app_version: "1.0.56", os: "Debian" } },
      get_crash_log: { result: "[ERROR] something failed" },
      save_crash_report: { result: "/home/me/.config/reelvane/crashes/crash-20260102-030405.txt" },
      ...commands,
    },
  });
  view = await renderView(
    <ErrorBoundary>
      <Boom message={message} />
    </ErrorBoundary>,
  );
  container = view.container;
}

const text = () => container.textContent ?? "";
const button = (label: RegExp) =>
  [...container.querySelectorAll("button")].find((b) => label.test(b.textContent ?? ""))!;

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(async () => {
  await view.unmount();
  removeFakeBridge();
  setSessionUser(null);
});

describe("the crash screen", () => {
  it("replaces the screen, saves the full report at once and shows at most 300 characters of the error", async () => {
    const long = `boom ${"x".repeat(400)}`;
    await crash(long);
    expect(text()).toContain("Reelvane crashed");
    expect(text()).toContain("An unexpected error occurred. Your video files are safe.");
    expect(container.querySelector(".crash-error")?.textContent).toBe(long.slice(0, 300));
    await vi.waitFor(() => expect(text()).toContain("Crash report saved"));
    expect(text()).toContain("Folder: /home/me/.config/reelvane/crashes");
    const saved = fake.calls.find((c) => c.name === "save_crash_report")!.args.content as string;
    expect(saved).toContain(long);
    expect(saved).toContain("--- Component Stack ---");
    expect(saved).toContain("[ERROR] something failed");
    expect(fake.callNames().slice(0, 3)).toEqual(["get_debug_info", "get_crash_log", "save_crash_report"]);
  });

  it("shows at most 200 characters of a failed save", async () => {
    await crash("boom", { save_crash_report: { error: `mkdir: ${"e".repeat(300)}` } });
    await vi.waitFor(() => expect(text()).toContain("Auto-save failed: "));
    expect(container.querySelector(".crash-failed")?.textContent).toBe(
      `Auto-save failed: ${`mkdir: ${"e".repeat(300)}`.slice(0, 200)}`,
    );
  });

  it("sends one report per press, and a retry after a failure reuses the same key", async () => {
    setSessionUser({ uid: "u1", email: "me@example.com", getIdToken: async () => "token" });
    const bodies: Record<string, unknown>[] = [];
    let answer = 500;
    vi.spyOn(globalThis, "fetch").mockImplementation(async (_url, init) => {
      bodies.push(JSON.parse(String(init?.body)));
      return new Response(JSON.stringify(answer === 201 ? { status: "created", ticket: "T-9" } : {}), {
        status: answer,
      });
    });
    await crash("boom");
    await act(async () => {
      button(/Send report/).click();
      button(/Send report|Sending/).click();
    });
    await vi.waitFor(() => expect(text()).toContain("The report couldn't be sent from here."));
    expect(bodies).toHaveLength(1);
    answer = 201;
    await act(async () => button(/Send report/).click());
    await vi.waitFor(() => expect(text()).toContain("Report sent. Your ticket is T-9."));
    expect(bodies).toHaveLength(2);
    expect(bodies[1].idempotencyKey).toBe(bodies[0].idempotencyKey);
    expect(bodies[0]).toMatchObject({
      subject: "Reelvane crash screen",
      message: "The app showed the crash screen.",
      appVersion: "",
      platform: "",
    });
    expect(button(/Report sent/).disabled).toBe(true);
  });
});
