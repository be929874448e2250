// The Settings sections storage, social accounts and account on the scripted bridge with a stand-in sign-in
// backend (jsdom).

import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AuthProvider } from "../auth/auth-context";
import type { AuthBackend, AuthUser } from "../auth/backend";
import {
  installFakeBridge,
  removeFakeBridge,
  type FakeBridgeControl,
  type FakeBridgeOptions,
} from "../../testing/fakeBridge";
import { renderView, type Rendered } from "../../testing/render";
import { AccountSection } from "./AccountSection";
import { SocialAccountsSection } from "./SocialAccountsSection";
import { StorageSection, sweepHint } from "./StorageSection";

let view: Rendered | null = null;
let fake: FakeBridgeControl;
afterEach(async () => {
  await view?.unmount();
  view = null;
  removeFakeBridge();
});

const text = () => view!.container.textContent ?? "";
const button = (label: string) => {
  const found = [...view!.container.querySelectorAll("button")].find((b) => b.textContent?.trim() === label);
  if (!found) throw new Error(`no button "${label}"`);
  return found;
};
const click = (label: string) => act(async () => button(label).click());
const calls = (name: string) => fake.calls.filter((c) => c.name === name).map((c) => c.args);

function backend(user: AuthUser, overrides: Partial<AuthBackend> = {}): AuthBackend {
  return {
    onAuthStateChanged(listener: (u: AuthUser | null) => void) {
      listener(user);
      return () => {};
    },
    stateKnown: () => false,
    currentUser: () => user,
    emailCredential: async (email: string, password: string) => ({ providerId: "password", email, password }),
    ...overrides,
  } as unknown as AuthBackend;
}

async function mount(node: React.ReactNode, commands: FakeBridgeOptions["commands"], auth?: AuthBackend) {
  vi.spyOn(globalThis, "fetch").mockImplementation(async () => new Response(JSON.stringify({ emailVerified: true })));
  fake = installFakeBridge({ commands });
  view = await renderView(auth ? <AuthProvider backend={auth}>{node}</AuthProvider> : node);
  await act(async () => {});
}

describe("storage", () => {
  it("changes the folder, offers reset, and words the sweeps", async () => {
    await mount(<StorageSection />, {
      get_storage_config: { result: {} },
      "shell:dialog.open": { result: "/mnt/big/reelvane" },
      set_storage_config: (args) => ({ models_root: args.modelsRoot ?? null }),
      cleanup_orphan_caches: {
        result: { recovery_folders_deleted: 2, legacy_temp_files_deleted: 3, bytes_freed: 1536 },
      },
    });
    expect(text()).toContain("Default location (your local app data folder)");
    expect(() => button("Reset")).toThrow();
    await click("Change");
    await vi.waitFor(() => expect(text()).toContain("/mnt/big/reelvane"));
    expect(text()).toContain("Storage path updated");
    expect(calls("set_storage_config")).toEqual([{ modelsRoot: "/mnt/big/reelvane" }]);
    fake.script("shell:dialog.ask", { result: false });
    await click("Reset");
    expect(calls("set_storage_config")).toHaveLength(1);
    await click("Run cleanup");
    await vi.waitFor(() => expect(text()).toContain("Last sweep freed 1.5 KB (2 recovery folders, 3 temp files)."));
    expect(sweepHint({ recovery_folders_deleted: 0, legacy_temp_files_deleted: 0, bytes_freed: 0 })).toBe(
      "Already clean, nothing to remove. Recovery folders only build up after crashes.",
    );
  });

  it("shows a failed change with the native text and keeps the setting", async () => {
    await mount(<StorageSection />, {
      get_storage_config: { result: { models_root: "/old" } },
      "shell:dialog.open": { result: "/readonly" },
      set_storage_config: { error: "[permission] folder is not writable" },
    });
    await click("Change");
    await vi.waitFor(() => expect(text()).toContain("Couldn't update storage: [permission] folder is not writable"));
    expect(text()).toContain("/old");
  });
});

describe("social accounts", () => {
  it("drops a cancelled connection silently, shows other failures, connects and disconnects", async () => {
    const changed = vi.fn();
    window.addEventListener("reelvane:youtube-status-changed", changed);
    await mount(<SocialAccountsSection />, {
      get_youtube_status: { error: "keyring locked" },
      start_youtube_oauth: { error: "Cancelled." },
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    await vi.waitFor(() => expect(text()).toContain("Not connected"));
    await click("Connect");
    await vi.waitFor(() => expect(() => button("Connect")).not.toThrow());
    expect(view!.container.querySelector('[role="alert"]')).toBeNull();
    fake.script("start_youtube_oauth", { error: "This Google account has no YouTube channel." });
    await click("Connect");
    await vi.waitFor(() => expect(text()).toContain("This Google account has no YouTube channel."));
    fake.script("start_youtube_oauth", { result: { connected: true, channel_id: "c1", channel_title: "My Channel" } });
    await click("Connect");
    await vi.waitFor(() => expect(text()).toContain("Connected as My Channel"));
    expect(changed).toHaveBeenCalledTimes(1);
    fake.script("shell:dialog.ask", { result: true });
    fake.script("disconnect_youtube", { result: null });
    fake.script("get_youtube_status", { result: { connected: false, channel_id: null, channel_title: null } });
    await click("Disconnect");
    await vi.waitFor(() => expect(text()).toContain("Not connected"));
    expect(changed).toHaveBeenCalledTimes(2);
    window.removeEventListener("reelvane:youtube-status-changed", changed);
  });
});

describe("account", () => {
  const googleUser: AuthUser = {
    uid: "u1",
    email: "me@example.com",
    displayName: "Me",
    providerData: [{ providerId: "google.com" }],
    getIdToken: async () => "id-token",
  };

  it("checks the password before any call, then links one to a Google-only account", async () => {
    const linkCredential = vi.fn(async () => ({ user: googleUser, isNewUser: false }));
    const auth = backend(googleUser, { linkCredential });
    await mount(
      <AccountSection backend={auth} />,
      { product_updates: { result: { email: "me@example.com", enabled: false, canSend: true } } },
      auth,
    );
    expect(text()).toContain("Linked: me@example.com");
    await click("Set a password");
    const [first, second] = [
      ...view!.container.querySelectorAll<HTMLInputElement>('input[autocomplete="new-password"]'),
    ];
    const type = async (input: HTMLInputElement, value: string) =>
      act(async () => {
        const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
        setter.call(input, value);
        input.dispatchEvent(new Event("input", { bubbles: true }));
      });
    await type(first, "1234567");
    await click("Set password");
    expect(text()).toContain("Password must be at least 8 characters.");
    await type(first, "12345678");
    await type(second, "12345679");
    await click("Set password");
    expect(text()).toContain("Passwords don't match.");
    expect(linkCredential).not.toHaveBeenCalled();
    await type(second, "12345678");
    await click("Set password");
    await vi.waitFor(() =>
      expect(text()).toContain(
        "Password set. You can now sign in with email + password on any device, no Google needed.",
      ),
    );
    expect(linkCredential).toHaveBeenCalledWith({
      providerId: "password",
      email: "me@example.com",
      password: "12345678",
    });
  });

  it("maps the sign-in service's refusals", async () => {
    const updatePassword = vi.fn(async () => {
      throw Object.assign(new Error("Firebase: error"), { code: "auth/requires-recent-login" });
    });
    const user = { ...googleUser, providerData: [{ providerId: "password" }] };
    const auth = backend(user, { updatePassword });
    await mount(<AccountSection backend={auth} />, { product_updates: { error: "offline" } }, auth);
    await vi.waitFor(() => expect(text()).toContain("Couldn't check right now. Try again."));
    await click("Change password");
    for (const input of view!.container.querySelectorAll<HTMLInputElement>('input[autocomplete="new-password"]')) {
      await act(async () => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, "longenough");
        input.dispatchEvent(new Event("input", { bubbles: true }));
      });
    }
    await click("Update password");
    await vi.waitFor(() =>
      expect(text()).toContain("For security, sign out and back in via Google before setting a password."),
    );
  });

  it("product updates: an address that cannot receive disables the switch; a refused change says it didn't save", async () => {
    await mount(
      <AccountSection />,
      { product_updates: { result: { email: "me@example.com", enabled: false, canSend: false } } },
      backend(googleUser),
    );
    await vi.waitFor(() => expect(text()).toContain("We can't send to this address. Write to"));
    const toggle = () => view!.container.querySelector<HTMLButtonElement>('[role="switch"]')!;
    expect(toggle().disabled).toBe(true);
    await view!.unmount();
    view = null;
    removeFakeBridge();
    await mount(
      <AccountSection />,
      {
        product_updates: (args) => ({ email: "me@example.com", enabled: false, canSend: true, asked: args.enabled }),
      },
      backend(googleUser),
    );
    await vi.waitFor(() => expect(toggle().disabled).toBe(false));
    await act(async () => toggle().click());
    await vi.waitFor(() => expect(text()).toContain("That didn't save. Check your connection and try again."));
    expect(toggle().getAttribute("aria-checked")).toBe("false");
    expect(calls("product_updates").map((c) => c.enabled)).toEqual([null, true]);
    expect(calls("product_updates")[1].firebaseIdToken).toBe("id-token");
  });
});
