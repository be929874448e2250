// The Settings section "updates" on a fake updater: version, behaviour choice, manual check outcomes.

import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge } from "../../testing/fakeBridge";
import { renderView, type Rendered } from "../../testing/render";
import { UpdateProvider, type Updater } from "./update-context";
import { UpdatesSection } from "./UpdatesSection";

let view: Rendered | null = null;
afterEach(async () => {
  await view?.unmount();
  view = null;
  removeFakeBridge();
  localStorage.clear();
});

const text = () => view!.container.textContent ?? "";
const button = (label: string) =>
  [...view!.container.querySelectorAll("button")].find((b) => b.textContent?.includes(label))!;

async function mount(
  answers: (() => Promise<{ version: string } | null>)[],
  version: { result?: string; error?: string },
) {
  installFakeBridge({ commands: { "shell:app.version": version } });
  const updater: Updater = {
    insideHost: () => true,
    check: async () => {
      const next = answers.shift();
      const offered = next ? await next() : null;
      return offered ? { ...offered, downloadAndInstall: async () => {} } : null;
    },
    relaunch: async () => {},
  };
  view = await renderView(
    <UpdateProvider updater={updater}>
      <UpdatesSection />
    </UpdateProvider>,
  );
  await act(async () => {});
}

describe("the updates section", () => {
  it("shows the version, the latest-version line, a failed check's whole text, then an offered update", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const long = `manifest refused ${"y".repeat(250)}`;
    await mount(
      [
        async () => null,
        async () => {
          throw new Error(long);
        },
        async () => ({ version: "2.0.0" }),
      ],
      { result: "1.0.56" },
    );
    await vi.waitFor(() => expect(text()).toContain("v1.0.56"));
    expect(text()).toContain("You're on the latest version.");
    await act(async () => button("Check for updates now").click());
    await vi.waitFor(() => expect(text()).toContain(`Check failed: ${long}`));
    expect(text()).not.toContain("You're on the latest version.");
    await act(async () => button("Check for updates now").click());
    await vi.waitFor(() => expect(text()).toContain("v2.0.0 is ready to install."));
    expect(text()).not.toContain("Check failed");
  });

  it("says that the launch check failed, never that the version is the latest, until a check answers", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    await mount(
      [
        async () => {
          throw new Error("update manifest unreachable");
        },
        async () => null,
      ],
      { result: "1.0.56" },
    );
    await vi.waitFor(() => expect(text()).toContain("Check failed: update manifest unreachable"));
    expect(text()).not.toContain("You're on the latest version.");
    // The button beside the failure checks again; a check that answers replaces the failure.
    await act(async () => button("Check for updates now").click());
    await vi.waitFor(() => expect(text()).toContain("You're on the latest version."));
    expect(text()).not.toContain("Check failed");
  });

  it("marks the chosen behaviour and stores it; an unknown version reads ?", async () => {
    await mount([], { error: "no version" });
    await vi.waitFor(() => expect(text()).toContain("v?"));
    const checked = () =>
      [...view!.container.querySelectorAll('[role="radio"][aria-checked="true"]')].map((e) => e.textContent);
    expect(checked()).toEqual(["Notify meCheck at launch. Show a banner; install only when I click."]);
    await act(async () => button("Manual only").click());
    expect(checked()[0]).toContain("Manual only");
    expect(localStorage.getItem("reelvane_update_mode")).toBe("manual");
  });
});
