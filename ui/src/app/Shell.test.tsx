// The shell's gate, project actions, menu, close key and quit guard, on the scripted bridge with a stand-in
// sign-in backend (jsdom).

import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ProjectInfo } from "../bridge/records";
import { AuthProvider } from "../features/auth/auth-context";
import type { AuthBackend, AuthUser } from "../features/auth/backend";
import { ProjectProvider, useProject, type ProjectStore } from "../features/projects/project-store";
import {
  installFakeBridge,
  removeFakeBridge,
  type FakeBridgeControl,
  type FakeBridgeOptions,
} from "../testing/fakeBridge";
import { renderView, type Rendered } from "../testing/render";
import { NavigationProvider } from "./navigation";
import { Shell } from "./Shell";
import { WindowTitleSync } from "./App";
import { invokeCommand } from "../bridge";
import { holdWaitingWrites, trackProjectWrite } from "../features/projects/projectWrites";
import { UpdateProvider, type Updater } from "../features/update/update-context";
import { dispatchWindowEvent, WindowEvent } from "../state/windowEvents";

/** Waits for `check` to pass. The shell loads its later screens as modules of their own, which a busy machine can take
 *  seconds to bring in: the bound is wide, the wait ends as soon as the check passes. */
function waitFor<T>(check: () => T | Promise<T>): Promise<T> {
  return vi.waitFor(check, { timeout: 15_000 });
}

const user: AuthUser = { uid: "u1", email: "me@example.com", providerData: [], getIdToken: async () => "token" };

function signedInBackend(): AuthBackend {
  return {
    onAuthStateChanged(listener: (user: AuthUser | null) => void) {
      listener(user);
      return () => {};
    },
    stateKnown: () => false,
    currentUser: () => user,
    signOut: async () => {},
  } as unknown as AuthBackend;
}

const untitled: ProjectInfo = {
  path: "/tmp/reelvane/recovery/s1",
  cache_folder: "/tmp/reelvane/recovery/s1",
  project_id: "p1",
  untitled: true,
  name: "Untitled",
  modified_at: "2026-01-01T00:00:00Z",
};
const saved: ProjectInfo = { ...untitled, path: "/home/me/Demo.reelvane", untitled: false, name: "Demo" };

let store: ProjectStore;
function StoreProbe() {
  store = useProject();
  return null;
}

let view: Rendered;
let container: HTMLDivElement;
let fake: FakeBridgeControl;

async function mount(
  commands: FakeBridgeOptions["commands"] = {},
  {
    onboarded = true,
    ready = "home-screen",
    updater,
    openProject,
    keptChanges,
  }: {
    onboarded?: boolean;
    ready?: string;
    updater?: Updater;
    openProject?: FakeBridgeOptions["openProject"];
    keptChanges?: string[];
  } = {},
) {
  if (onboarded) localStorage.setItem("reelvane_onboarded_u1", "true");
  fake = installFakeBridge({
    openProject,
    keptChanges,
    commands: {
      "shell:app.version": { result: "1.0.56" },
      set_active_project_cache: { result: null },
      create_untitled_project: { result: untitled },
      close_project: { result: null },
      save_project: { result: null },
      inspect_project_state: { result: { last_phase: "import", source_video_path: null, rendered_clips: [] } },
      ...commands,
    },
  });
  const app = (
    <ProjectProvider>
      <WindowTitleSync />
      <StoreProbe />
      <NavigationProvider>
        <Shell />
      </NavigationProvider>
    </ProjectProvider>
  );
  view = await renderView(
    <AuthProvider backend={signedInBackend()}>
      {updater ? <UpdateProvider updater={updater}>{app}</UpdateProvider> : app}
    </AuthProvider>,
  );
  container = view.container;
  await waitFor(() => expect(container.querySelector(`[data-testid="${ready}"]`)).not.toBeNull());
}

const text = () => document.body.textContent ?? "";
const calls = (name: string) => fake.calls.filter((c) => c.name === name);
const button = (label: string) => {
  const found = [...document.querySelectorAll("button")].find(
    (b) => b.textContent?.trim() === label && !b.closest(".modal-hidden"),
  );
  if (!found) throw new Error(`no button "${label}"`);
  return found;
};
/** Clicks the button once it shows (a question shows once the project's writes have landed). */
async function click(label: string) {
  const shown = await waitFor(() => button(label));
  await act(async () => shown.click());
}
/** The native side's mark of the open project turned on (a write landed in its session) or off (a save took it). */
async function markChanged(dirty = true) {
  await act(async () => fake.markOpenProject(dirty));
}
async function menu(id: string) {
  await act(async () => fake.emit("menu-event", id));
}
async function newProject(info: ProjectInfo = untitled) {
  fake.script("create_untitled_project", { result: info });
  await click("New Project");
  await waitFor(() => expect(container.querySelector('[data-testid="workflow-frame"]')).not.toBeNull());
}

beforeEach(() => {
  vi.spyOn(globalThis, "fetch").mockImplementation(async () => new Response(JSON.stringify({ emailVerified: true })));
  localStorage.clear();
  sessionStorage.clear();
});

afterEach(async () => {
  await view.unmount();
  removeFakeBridge();
});

describe("the gate and the title", () => {
  it("shows home without a project, the frame with one, and keeps the title in step", async () => {
    await mount();
    await newProject();
    expect(container.querySelector('[data-testid="page-import"]')).not.toBeNull();
    await waitFor(() => expect(fake.title).toBe("Untitled - Reelvane"));
    await markChanged();
    await waitFor(() => expect(fake.title).toBe("● Untitled - Reelvane"));
    expect(calls("set_active_project_cache").map((c) => c.args)).toEqual([{ cacheFolder: untitled.cache_folder }]);
    expect(localStorage.getItem("reelvane_last_open_project_path")).toBeNull();
  });

  it("shows Home's backdrop, not an empty window, until the account service has answered", async () => {
    let answer: (response: Response) => void = () => {};
    vi.mocked(fetch).mockImplementation(() => new Promise<Response>((resolve) => (answer = resolve)));
    await mount({}, { ready: "start-backdrop" });
    expect(container.querySelector('[data-testid="home-screen"]')).toBeNull();
    await act(async () => answer(new Response(JSON.stringify({ emailVerified: true }))));
    await waitFor(() => expect(container.querySelector('[data-testid="home-screen"]')).not.toBeNull());
    expect(container.querySelector('[data-testid="start-backdrop"]')).toBeNull();
  });

  it("marks a session taken back from crash recovery changed from its opening, until it is saved", async () => {
    await mount({ open_project: { result: untitled } });
    // A saved project opens clean; an untitled session can only be opened from crash recovery, and holds work.
    for (const [opened, title] of [
      [saved, "Demo - Reelvane"],
      [untitled, "● Untitled - Reelvane"],
    ] as const) {
      fake.script("open_project", { result: opened });
      await act(async () => {
        await store.openProject(opened.path);
      });
      await waitFor(() => expect(fake.title).toBe(title));
      expect(store.isDirty).toBe(false);
    }
    fake.script("save_project_as", { result: saved });
    await act(async () => {
      await store.saveAs(saved.path);
    });
    await waitFor(() => expect(fake.title).toBe("Demo - Reelvane"));
  });
});

describe("a start the start note says is signed in", () => {
  afterEach(() => {
    delete document.documentElement.dataset.start;
  });

  // Home from the first drawing, the sign-in service not read yet; New Project pressed there or not; then the service
  // answers with the person, or nobody, and the person's set-up on this computer.
  it.each([
    { pressed: false, answer: user, onboarded: true, lands: "home-screen" },
    { pressed: true, answer: user, onboarded: true, lands: "page-import" },
    { pressed: true, answer: null, onboarded: true, lands: "sign-in-screen" },
    { pressed: false, answer: null, onboarded: true, lands: "sign-in-screen" },
    { pressed: true, answer: user, onboarded: false, lands: "onboarding" },
  ])(
    "shows Home at once; pressed $pressed, signed in $answer.uid, onboarded $onboarded: $lands",
    async ({ pressed, answer, onboarded, lands }) => {
      if (onboarded) localStorage.setItem("reelvane_onboarded_u1", "true");
      document.documentElement.dataset.start = "home";
      fake = installFakeBridge({
        startScreen: "home",
        commands: {
          "shell:app.version": { result: "1.0.56" },
          set_active_project_cache: { result: null },
          create_untitled_project: { result: untitled },
        },
      });
      let tell: (user: AuthUser | null) => void = () => {};
      const unread = {
        onAuthStateChanged(listener: (user: AuthUser | null) => void) {
          tell = listener;
          return () => {};
        },
        stateKnown: () => false,
        currentUser: () => null,
        signOut: async () => {},
      } as unknown as AuthBackend;
      view = await renderView(
        <AuthProvider backend={unread}>
          <ProjectProvider>
            <NavigationProvider>
              <Shell />
            </NavigationProvider>
          </ProjectProvider>
        </AuthProvider>,
      );
      container = view.container;
      expect(container.querySelector('[data-testid="home-screen"]')).not.toBeNull();
      if (pressed) {
        await click("New Project");
        await waitFor(() => expect(container.querySelector('[data-testid="page-import"]')).not.toBeNull());
      }
      // Nothing is noted for the next start before the checks have answered.
      expect(calls("note_sign_in_state")).toEqual([]);
      await act(async () => tell(answer));
      const shown = lands === "onboarding" ? ".onboarding-page" : `[data-testid="${lands}"]`;
      await waitFor(() => expect(container.querySelector(shown)).not.toBeNull());
    },
  );
});

describe("changes an earlier run kept", () => {
  // A saved project whose session the end of an earlier run kept with unsaved changes opens from that session: the
  // native side holds it changed from its opening, and the page shows it so until a save takes it.
  it("brings the project reopened at start back changed, under its name, until it is saved", async () => {
    localStorage.setItem("reelvane_last_open_project_path", saved.path);
    await mount({ open_project: { result: saved } }, { ready: "workflow-frame", keptChanges: [saved.path] });
    await waitFor(() => expect(fake.title).toBe("● Demo - Reelvane"));
    expect(store.current).toEqual(saved);
    expect(store.isDirty).toBe(true);
    expect(store.recovered).toBe(false);
    expect(fake.openProject?.dirty).toBe(true);

    await act(async () => store.save());
    await waitFor(() => expect(fake.title).toBe("Demo - Reelvane"));
    expect(calls("save_project").map((c) => c.args)).toEqual([{ path: saved.path }]);
    expect(fake.openProject?.dirty).toBe(false);

    // Saved, it opens clean again.
    await act(async () => store.close(true));
    await act(async () => {
      await store.openProject(saved.path);
    });
    await waitFor(() => expect(fake.title).toBe("Demo - Reelvane"));
    expect(store.isDirty).toBe(false);
  });
});

describe("what the native side knows of the open project", () => {
  // The native side knows which project is open from its own commands (the fake records it as the shell does), and
  // whether it is changed from the writes that land in its session and the saves that take it: the page follows its
  // word (its project-changed events, and what get_open_project says after an open and a save), never its own.
  it("knows the open project from its own commands, and marks it changed and clean itself", async () => {
    await mount({ open_project: { result: untitled } });
    await newProject();
    expect(fake.openProject).toEqual({ project: untitled, dirty: false, recovered: false });
    await markChanged();
    await waitFor(() => expect(fake.title).toBe("● Untitled - Reelvane"));
    await act(async () => store.save());
    expect(fake.openProject?.dirty).toBe(false);
    await waitFor(() => expect(fake.title).toBe("Untitled - Reelvane"));
    await act(async () => store.close(true));
    expect(fake.openProject).toBeNull();
    // A session taken back from crash recovery holds work even before it is changed: the native side knows it from
    // where it opened it.
    await act(async () => {
      await store.openProject(untitled.path);
    });
    expect(fake.openProject).toEqual({ project: untitled, dirty: false, recovered: true });
    fake.script("save_project_as", { result: saved });
    await act(async () => {
      await store.saveAs(saved.path);
    });
    expect(fake.openProject).toEqual({ project: saved, dirty: false, recovered: false });
    await waitFor(() => expect(fake.title).toBe("Demo - Reelvane"));
  });

  it("shows the mark as the native side's events and its answers after a save say, for the open project only", async () => {
    await mount({ open_project: { result: saved } });
    await act(async () => {
      await store.openProject(saved.path);
    });
    await waitFor(() => expect(fake.title).toBe("Demo - Reelvane"));
    await act(async () => fake.emit("project-changed", { path: saved.path, dirty: true }));
    await waitFor(() => expect(fake.title).toBe("● Demo - Reelvane"));
    // A word about a project that is not the open one changes nothing.
    await act(async () => fake.emit("project-changed", { path: "/home/me/Other.reelvane", dirty: false }));
    expect(store.isDirty).toBe(true);
    // A write landed while the save ran: the native side still holds the project changed after it, and the page
    // reads that instead of taking a finished save for clean.
    fake.script("get_open_project", { result: { project: saved, dirty: true, recovered: false } });
    await act(async () => store.save());
    expect(calls("save_project").map((c) => c.args)).toEqual([{ path: saved.path }]);
    expect(calls("get_open_project").length).toBeGreaterThan(0);
    expect(store.isDirty).toBe(true);
    await waitFor(() => expect(fake.title).toBe("● Demo - Reelvane"));
    await act(async () => fake.emit("project-changed", { path: saved.path, dirty: false }));
    await waitFor(() => expect(fake.title).toBe("Demo - Reelvane"));
  });

  it("a page loaded again takes up the project the native side has open, with its unsaved work", async () => {
    const recovered = { ...untitled, name: "0b9e5c1a-4f7d-4c1e-9a53-2d6f0e8b7c41" };
    await mount(
      {},
      {
        ready: "workflow-frame",
        openProject: { project: recovered, dirty: true, recovered: true },
      },
    );
    expect(store.current).toEqual(recovered);
    expect(store.isDirty).toBe(true);
    expect(store.recovered).toBe(true);
    await waitFor(() => expect(fake.title).toBe("● Untitled - Reelvane"));
    expect(calls("open_project")).toEqual([]);
    expect(calls("create_untitled_project")).toEqual([]);
    expect(calls("check_crash_recovery")).toEqual([]);
  });
});

describe("onboarding in the gate", () => {
  it("shows onboarding to a user who has not finished it on this computer", async () => {
    await mount(
      { detect_hardware: { error: "no hardware" }, check_model: { result: { downloaded: false, path: null } } },
      {
        onboarded: false,
        ready: "onboarding",
      },
    );
    expect(container.querySelector('[data-testid="home-screen"]')).toBeNull();
  });

  it("brings onboarding back only after three missing checks 1.5 s and 3 s apart", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    try {
      await mount({ check_model: { result: { downloaded: false, path: null } } });
      await waitFor(() => expect(calls("check_model")).toHaveLength(1));
      await act(async () => vi.advanceTimersByTimeAsync(1500));
      await waitFor(() => expect(calls("check_model")).toHaveLength(2));
      expect(container.querySelector('[data-testid="home-screen"]')).not.toBeNull();
      await act(async () => vi.advanceTimersByTimeAsync(3000));
      await waitFor(() => expect(container.querySelector('[data-testid="onboarding"]')).not.toBeNull());
      expect(calls("check_model")).toHaveLength(3 + 1); // the wizard's own check follows
      expect(localStorage.getItem("reelvane_onboarded_u1")).toBeNull();
      expect(warn).toHaveBeenCalledWith(
        "[App] onboarded=true but prereqs missing on every check, forcing re-onboarding",
      );
    } finally {
      vi.useRealTimers();
    }
  });

  it("keeps the workflow after one good check, and in API mode without a stored provider", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      let n = 0;
      await mount({
        check_model: () => ({ downloaded: (n += 1) > 1, path: null }),
        check_local_ai_model: { result: { found: true, model_name: "qwen-1.5b", size_mb: 1100 } },
      });
      await act(async () => vi.advanceTimersByTimeAsync(6000));
      expect(calls("check_model")).toHaveLength(2);
      expect(localStorage.getItem("reelvane_onboarded_u1")).toBe("true");
      await view.unmount();
      removeFakeBridge();
      localStorage.setItem("reelvane_ai_mode", "api");
      await mount({ check_model: { result: { downloaded: true, path: null } } });
      await act(async () => vi.advanceTimersByTimeAsync(6000));
      expect(calls("check_model")).toHaveLength(1);
      expect(calls("load_api_key")).toHaveLength(0);
      expect(container.querySelector('[data-testid="home-screen"]')).not.toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it("derives API mode from the stored provider and key, migrates a retired model, and shows the badge", async () => {
    localStorage.setItem("reelvane_api_provider", "groq");
    localStorage.setItem("reelvane_api_models", JSON.stringify({ groq: "groq/compound", openai: "gpt-4o" }));
    await mount({
      check_model: { result: { downloaded: true, path: null } },
      load_api_key: { result: "gsk_secret" },
      stop_llm_server: { result: null },
    });
    await newProject();
    await waitFor(() =>
      expect(container.querySelector('[data-testid="api-badge"]')?.textContent).toBe("API: groqopenai/gpt-oss-20b"),
    );
    expect(container.querySelector('[data-testid="api-badge"]')?.getAttribute("title")).toBe(
      "groq · openai/gpt-oss-20b",
    );
    expect(JSON.parse(localStorage.getItem("reelvane_api_models")!)).toEqual({
      groq: "openai/gpt-oss-20b",
      openai: "gpt-4o",
    });
    expect(calls("stop_llm_server").map((c) => c.args)).toContainEqual({ reason: "ai_mode_changed", ifIdle: true });
    // Removing the key falls back to local mode: the badge goes.
    fake.script("load_api_key", { result: "" });
    await act(async () => window.dispatchEvent(new CustomEvent("reelvane:api-prefs-changed")));
    await waitFor(() => expect(container.querySelector('[data-testid="api-badge"]')).toBeNull());
  });
});

describe("closing", () => {
  it("closes a clean project at once, discarding an untitled one, and clears the active cache", async () => {
    await mount();
    await newProject();
    await menu("file_close");
    await waitFor(() => expect(container.querySelector('[data-testid="home-screen"]')).not.toBeNull());
    expect(calls("close_project").map((c) => c.args)).toEqual([{ path: untitled.path, discardIfUntitled: true }]);
    expect(calls("set_active_project_cache").at(-1)?.args).toEqual({ cacheFolder: "" });
  });

  it("asks the page's process for one collection each time Home replaces a project, never at the first start", async () => {
    // Two frames drawn: the page's own requests of the frames before them have run.
    const twoFrames = () =>
      act(() => new Promise<void>((drawn) => requestAnimationFrame(() => requestAnimationFrame(() => drawn()))));
    await mount();
    await twoFrames();
    expect(calls("collect_page_garbage")).toEqual([]);
    await newProject();
    await twoFrames();
    expect(calls("collect_page_garbage")).toEqual([]);
    for (const closes of [1, 2]) {
      await menu("file_close");
      await waitFor(() => expect(calls("collect_page_garbage")).toHaveLength(closes));
      expect(container.querySelector('[data-testid="home-screen"]')).not.toBeNull();
      const names = fake.callNames();
      expect(names.lastIndexOf("close_project")).toBeLessThan(names.lastIndexOf("collect_page_garbage"));
      // Home drawn again (a question opened over it and dismissed) asks nothing more.
      await act(async () => dispatchWindowEvent(WindowEvent.discoverySurvey));
      await waitFor(() => expect(document.querySelector(".survey-close")).not.toBeNull());
      await act(async () => (document.querySelector(".survey-close") as HTMLButtonElement).click());
      await twoFrames();
      expect(calls("collect_page_garbage")).toHaveLength(closes);
      if (closes === 1) await newProject();
    }
  });

  it("asks before closing a dirty project; Cancel keeps it, Don't save discards it", async () => {
    await mount();
    await newProject();
    await markChanged();
    await menu("file_close");
    await waitFor(() => expect(text()).toContain("Save changes to your project?"));
    expect(text()).toContain(
      "Untitled has unsaved changes. If you continue with closing this project without saving, you'll lose them.",
    );
    await click("Cancel");
    expect(calls("close_project")).toEqual([]);
    // Ctrl+W asks the same.
    await act(async () => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "w", ctrlKey: true, bubbles: true, cancelable: true }));
    });
    await click("Don't save");
    await waitFor(() => expect(calls("close_project")).toHaveLength(1));
    expect(calls("close_project")[0].args).toEqual({ path: untitled.path, discardIfUntitled: true });
  });

  // The native side marks the project changed when an edit's write lands: the question waits for the writes under
  // way, so that an edit made a moment before the close is asked about, not closed away.
  it("asks about an edit whose write had not landed when the close was asked for", async () => {
    let land: (() => void) | undefined;
    await mount({ write_clip_copy: () => new Promise((resolve) => (land = () => resolve(null))) });
    await newProject();
    const copy = { spoken_hook: "", post_caption: "Now", alternatives: [] };
    void trackProjectWrite(
      invokeCommand("write_clip_copy", { cacheFolder: untitled.cache_folder, clipIndex: 1, copy }),
    );
    await waitFor(() => expect(land).toBeDefined());
    expect(store.isDirty).toBe(false);
    await menu("file_close");
    expect(calls("close_project")).toEqual([]);
    await act(async () => land!());
    await click("Don't save");
    await waitFor(() => expect(calls("close_project")).toHaveLength(1));
    const names = fake.callNames();
    expect(names.indexOf("write_clip_copy")).toBeLessThan(names.indexOf("close_project"));
  });

  it("Save on an untitled project with a cancelled save dialog keeps it open and forgets the action", async () => {
    await mount({ "shell:dialog.save": { result: null } });
    await newProject();
    await markChanged();
    await menu("file_new");
    await waitFor(() => expect(text()).toContain("Save before starting a new project?"));
    await click("Save");
    await waitFor(() => expect(calls("shell:dialog.save")).toHaveLength(1));
    expect(calls("shell:dialog.save")[0].args).toMatchObject({ defaultPath: "Untitled.reelvane" });
    expect(calls("close_project")).toEqual([]);
    expect(calls("create_untitled_project")).toHaveLength(1);
    expect(store.current).toEqual(untitled);
  });

  it("Ctrl+W without a project is swallowed and does nothing", async () => {
    await mount();
    const event = new KeyboardEvent("keydown", { key: "W", ctrlKey: true, bubbles: true, cancelable: true });
    await act(async () => {
      window.dispatchEvent(event);
    });
    expect(event.defaultPrevented).toBe(true);
    expect(calls("close_project")).toEqual([]);
  });
});

describe("switching projects never loses work", () => {
  it("opens the new project before closing the old one; a failed open keeps the old one", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    await mount({
      "shell:dialog.open": { result: "/home/me/Demo.reelvane" },
      open_project: { error: "project.json unreadable" },
    });
    await newProject();
    await menu("file_open");
    await waitFor(() => expect(calls("open_project")).toHaveLength(1));
    await act(async () => {});
    expect(calls("close_project")).toEqual([]);
    expect(store.current).toEqual(untitled);

    const other = { ...saved, cache_folder: "/tmp/reelvane/recovery/s2" };
    fake.script("open_project", { result: other });
    await menu("file_open");
    await waitFor(() => expect(store.current).toEqual(other));
    const order = fake.calls.map((c) => c.name).filter((n) => n === "open_project" || n === "close_project");
    expect(order).toEqual(["open_project", "open_project", "close_project"]);
    expect(calls("close_project")[0].args).toEqual({ path: untitled.path, discardIfUntitled: true });
  });

  it("asks before a recovered session is discarded, even without changes", async () => {
    await mount({
      open_project: {
        result: { ...untitled, path: "/tmp/reelvane/recovery/s9", cache_folder: "/tmp/reelvane/recovery/s9" },
      },
    });
    await act(async () => {
      await store.openProject("/tmp/reelvane/recovery/s9");
    });
    expect(store.isDirty).toBe(false);
    await menu("view_home");
    await waitFor(() => expect(text()).toContain("Save before returning home?"));
    await click("Cancel");
    expect(calls("close_project")).toEqual([]);
    await menu("view_home");
    await click("Don't save");
    await waitFor(() => expect(calls("close_project")).toHaveLength(1));
  });
});

describe("saving from the menu", () => {
  it("shows the failing save-as text and keeps the project as it was", async () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    await mount({
      "shell:dialog.save": { result: "/home/me/clip.mp4" },
      save_project_as: { error: "a file already exists at: /home/me/clip.mp4.reelvane" },
    });
    await newProject();
    await markChanged();
    await menu("file_save_as");
    await waitFor(() => expect(alert).toHaveBeenCalled());
    expect(calls("save_project_as")[0].args).toEqual({
      currentFolder: untitled.cache_folder,
      targetPath: "/home/me/clip.mp4.reelvane",
    });
    expect(alert).toHaveBeenCalledWith("Couldn't save project:\na file already exists at: /home/me/clip.mp4.reelvane");
    expect(store.current).toEqual(untitled);
    expect(store.isDirty).toBe(true);
  });

  it("saves a saved project in place and a save-as adopts the new file", async () => {
    await mount({
      "shell:dialog.save": { result: "/home/me/Demo.reelvane" },
      save_project_as: { result: saved },
    });
    await newProject();
    await markChanged();
    await menu("file_save");
    await waitFor(() => expect(store.current).toEqual(saved));
    expect(store.isDirty).toBe(false);
    expect(localStorage.getItem("reelvane_last_open_project_path")).toBe(saved.path);
    await markChanged();
    await menu("file_save");
    await waitFor(() => expect(calls("save_project").map((c) => c.args)).toEqual([{ path: saved.path }]));
    await waitFor(() => expect(store.isDirty).toBe(false));
  });
});

describe("the quit guard", () => {
  const guardListening = () =>
    waitFor(() => expect(fake.listeners.some((l) => l.event === "reelvane://close-requested")).toBe(true));
  const openSaved = () =>
    act(async () => {
      await store.openProject(saved.path);
    });
  // Changes the open project and asks the window to close: the guard asks whether to save first.
  const closeWithChanges = async () => {
    await markChanged();
    await act(async () => fake.emit("reelvane://close-requested", null, "main"));
    await waitFor(() => expect(text()).toContain("Save changes to your project?"));
  };

  it("a dirty window asks, and Don't save discards the project before the window goes", async () => {
    await mount();
    await guardListening();
    await newProject();
    await closeWithChanges();
    expect(fake.destroyed).toBe(false);
    await click("Don't save");
    await waitFor(() => expect(fake.destroyed).toBe(true));
    // The discarded session is removed with it, so the next start never offers it back as a crash.
    expect(calls("close_project").map((c) => c.args)).toEqual([{ path: untitled.path, discardIfUntitled: true }]);
  });

  it("Don't save on a saved project closes it, so its session is not left open, and the window goes", async () => {
    await mount({ open_project: { result: saved } });
    await guardListening();
    await openSaved();
    await closeWithChanges();
    await click("Don't save");
    await waitFor(() => expect(fake.destroyed).toBe(true));
    expect(calls("close_project").map((c) => c.args)).toEqual([{ path: saved.path, discardIfUntitled: true }]);
    expect(calls("save_project")).toEqual([]);
    // Only the changes were discarded: the saved project is still the one the next start reopens.
    expect(localStorage.getItem("reelvane_last_open_project_path")).toBe(saved.path);
  });

  it("a failed discard still lets the window go", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    await mount({ close_project: { error: "busy" } });
    await guardListening();
    await newProject();
    await closeWithChanges();
    await click("Don't save");
    await waitFor(() => expect(fake.destroyed).toBe(true));
  });

  it("stays open when the save before quitting fails", async () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    await mount({ save_project: { error: "disk full" }, open_project: { result: saved } });
    await guardListening();
    await openSaved();
    await closeWithChanges();
    await click("Save");
    await waitFor(() => expect(alert).toHaveBeenCalled());
    expect(alert).toHaveBeenCalledWith(
      "Couldn't save project:\ndisk full\n\nThe app will stay open so you don't lose changes.",
    );
    expect(fake.destroyed).toBe(false);
  });

  it("an update relaunch asks like quitting: Cancel keeps the app running, Don't save restarts it", async () => {
    let relaunches = 0;
    const updater: Updater = {
      insideHost: () => true,
      check: async () => ({ version: "9.9.9", downloadAndInstall: async () => {} }),
      relaunch: async () => {
        relaunches += 1;
      },
    };
    await mount({}, { updater });
    await newProject();
    await markChanged();
    await waitFor(() => expect(container.ownerDocument.querySelector('[data-testid="update-banner"]')).not.toBeNull());
    await click("Install update");
    await waitFor(() => expect(text()).toContain("Update ready"));
    await click("Restart now");
    await waitFor(() => expect(text()).toContain("Save changes to your project?"));
    await click("Cancel");
    expect(relaunches).toBe(0);
    await click("Restart now");
    await waitFor(() => expect(button("Don't save")).toBeTruthy());
    await click("Don't save");
    await waitFor(() => expect(relaunches).toBe(1));
    expect(calls("close_project").map((c) => c.args)).toEqual([{ path: untitled.path, discardIfUntitled: true }]);
  });

  it.each([
    ["an untitled one is discarded with its session", untitled],
    ["a saved one is closed and still the one reopened at the next start", saved],
  ])("a clean project is closed before the window goes: %s", async (_, info) => {
    await mount({ open_project: { result: info } });
    await guardListening();
    if (info.untitled) await newProject(info);
    else await openSaved();
    await act(async () => fake.emit("reelvane://close-requested", null, "main"));
    await waitFor(() => expect(fake.destroyed).toBe(true));
    expect(calls("close_project").map((c) => c.args)).toEqual([{ path: info.path, discardIfUntitled: true }]);
    expect(localStorage.getItem("reelvane_last_open_project_path")).toBe(info.untitled ? null : info.path);
  });

  it("a recovered session asks before the window goes, and Save closes the project it saved", async () => {
    await mount({ open_project: { result: untitled } });
    await guardListening();
    await act(async () => {
      await store.openProject(untitled.path);
    });
    expect(store.recovered).toBe(true);
    await act(async () => fake.emit("reelvane://close-requested", null, "main"));
    await waitFor(() => expect(text()).toContain("Save changes to your project?"));
    expect(fake.destroyed).toBe(false);
    await click("Cancel");
    expect(calls("close_project")).toEqual([]);

    fake.script("open_project", { result: saved });
    await openSaved();
    await closeWithChanges();
    await click("Save");
    await waitFor(() => expect(fake.destroyed).toBe(true));
    expect(calls("save_project").map((c) => c.args)).toEqual([{ path: saved.path }]);
    expect(calls("close_project").map((c) => c.args)).toEqual([{ path: saved.path, discardIfUntitled: true }]);
  });

  it.each([
    [
      "a clean untitled project is discarded with its session",
      "clean",
      [{ path: untitled.path, discardIfUntitled: true }],
      null,
    ],
    [
      "a changed project keeps its session for recovery",
      "changed",
      [],
      { project: untitled, dirty: true, recovered: false },
    ],
    ["a recovered session stays for recovery", "recovered", [], { project: untitled, dirty: false, recovered: true }],
  ] as const)("an ending by signal asks nothing and the window goes: %s", async (_, state, closed, leftOpen) => {
    await mount({ open_project: { result: untitled } });
    await guardListening();
    if (state === "recovered") {
      await act(async () => {
        await store.openProject(untitled.path);
      });
    } else {
      await newProject();
    }
    if (state === "changed") await markChanged();
    await act(async () => fake.emit("reelvane://close-requested", { ending: true }, "main"));
    await waitFor(() => expect(fake.destroyed).toBe(true));
    expect(() => button("Don't save")).toThrow(); // no question showed
    expect(calls("close_project").map((c) => c.args)).toEqual(closed);
    // What the native side keeps open once the window has gone, as its own mark left it.
    expect(fake.openProject).toEqual(leftOpen);
  });

  // A page that is destroyed runs neither the editor's write timers nor its unmount: a caption word edited just
  // before the window goes would be lost.
  it.each([
    ["a clean project's close", null, "close_project"],
    ["an ending with changes", { ending: true }, "shell:window.destroy"],
  ] as const)("the editor's waiting clip edits are sent before the window goes: %s", async (_, payload, next) => {
    await mount({ open_project: { result: saved } });
    await guardListening();
    await openSaved();
    if (payload) await markChanged();
    // A write that waits until the test sends it; asked again once it was sent, nothing waits.
    let sent!: () => void;
    let waiting = true;
    const release = holdWaitingWrites(() => {
      if (!waiting) return Promise.resolve();
      waiting = false;
      return new Promise<void>((resolve) => {
        sent = resolve;
      });
    });
    try {
      const before = calls(next).length;
      await act(async () => fake.emit("reelvane://close-requested", payload, "main"));
      await waitFor(() => expect(sent).toBeDefined());
      expect(calls(next)).toHaveLength(before);
      expect(fake.destroyed).toBe(false);
      await act(async () => sent());
      await waitFor(() => expect(fake.destroyed).toBe(true));
      expect(calls(next)).toHaveLength(before + 1);
    } finally {
      release();
    }
  });

  it("a clean project lets the close request through", async () => {
    await mount();
    await guardListening();
    await newProject();
    await act(async () => fake.emit("reelvane://close-requested", null, "main"));
    await waitFor(() => expect(fake.destroyed).toBe(true));
  });
});

describe("the store", () => {
  it("refuses save and save-as without a project, and close calls nothing", async () => {
    await mount();
    await expect(store.save()).rejects.toThrow("no current project");
    await expect(store.saveAs("/x.reelvane")).rejects.toThrow("no current project");
    await store.close(true);
    expect(calls("save_project").length + calls("save_project_as").length + calls("close_project").length).toBe(0);
  });

  it("restores the last saved project at start; a failed restore keeps the key", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    localStorage.setItem("reelvane_last_open_project_path", "/home/me/Gone.reelvane");
    await mount({ open_project: { error: "project file missing" } });
    await waitFor(() => expect(calls("open_project")).toHaveLength(1));
    expect(localStorage.getItem("reelvane_last_open_project_path")).toBe("/home/me/Gone.reelvane");
    expect(store.current).toBeNull();
  });

  it.each([
    ["editor", "page-editor", null],
    [
      "processing",
      "page-import",
      "Your project's render didn't finish last time. Your video is loaded — click Continue to run it again.",
    ],
  ])("enters the project restored at start where it stands (last phase %s)", async (phase, page, notice) => {
    localStorage.setItem("reelvane_last_open_project_path", saved.path);
    await mount(
      {
        open_project: { result: saved },
        inspect_project_state: {
          result: { last_phase: phase, source_video_path: "/videos/talk.mp4", rendered_clips: [] },
        },
      },
      { ready: page },
    );
    expect(calls("inspect_project_state").map((c) => c.args)).toEqual([{ cacheFolder: saved.cache_folder }]);
    if (notice) await waitFor(() => expect(text()).toContain(notice));
    expect(store.isDirty).toBe(false);
    // Entered once: what the user does next is not undone by the restore.
    await menu("file_close");
    await waitFor(() => expect(container.querySelector('[data-testid="home-screen"]')).not.toBeNull());
    expect(calls("inspect_project_state")).toHaveLength(1);
  });
});

describe("the source's specs", () => {
  it("are read for an entered project's source when the Style page opens", async () => {
    await mount({
      "shell:dialog.open": { result: saved.path },
      open_project: { result: saved },
      inspect_project_state: {
        result: { last_phase: "editor", source_video_path: "/videos/talk.mp4", rendered_clips: [] },
      },
      detect_source: { result: { width: 1920, height: 1080, fps: 30, duration_secs: 95.5 } },
    });
    await menu("file_open");
    await waitFor(() => expect(container.querySelector('[data-testid="page-editor"]')).not.toBeNull());
    expect(calls("detect_source")).toHaveLength(0);
    await click("Style");
    await waitFor(() => expect(calls("detect_source")).toHaveLength(1));
    expect(calls("detect_source")[0].args).toEqual({ filePath: "/videos/talk.mp4" });
    // The Style page now knows the video's length (1:35) from the reply.
    await waitFor(() => expect(text()).toContain("1:35"));
    await act(async () => {});
    expect(calls("detect_source")).toHaveLength(1);
  });
});

describe("entering a project", () => {
  const demoCard = { path: saved.path, name: "Demo", last_opened_at: new Date().toISOString(), thumbnail_path: null };
  const REVIEW = { last_phase: "editor", source_video_path: "/videos/talk.mp4", rendered_clips: [] };

  /**
   * Records every screen the window shows from now on, as it shows it: "home", the start backdrop with its words, or
   * the open project's file and the workflow page shown for it.
   */
  function recordScreens(): string[] {
    const shown: string[] = [];
    const look = () => {
      const page = container.querySelector('[data-testid^="page-"]')?.getAttribute("data-testid");
      const backdrop = container.querySelector('[data-testid="start-backdrop"]');
      const screen = container.querySelector('[data-testid="home-screen"]')
        ? "home"
        : page
          ? `${store.current?.path}: ${page}`
          : backdrop
            ? `backdrop: ${backdrop.textContent}`
            : "other";
      if (shown.at(-1) !== screen) shown.push(screen);
    };
    look();
    new MutationObserver(look).observe(container, {
      childList: true,
      subtree: true,
      characterData: true,
      attributes: true,
      attributeFilter: ["data-testid"],
    });
    return shown;
  }

  /** Holds `name` until the test answers it; `answer` resolves once the page asked. */
  function held() {
    let answer: ((value: unknown) => void) | undefined;
    let fail: ((error: Error) => void) | undefined;
    const command = () =>
      new Promise((resolve, reject) => {
        answer = resolve;
        fail = reject;
      });
    const asked = () => waitFor(() => expect(answer).toBeDefined());
    return {
      command,
      release: async (value: unknown) => {
        await asked();
        await act(async () => answer!(value));
      },
      refuse: async (error: string) => {
        await asked();
        await act(async () => fail!(new Error(error)));
      },
      asked,
    };
  }

  /** The recent card of the project named `name` on Home. */
  const card = (name: string) => {
    const found = [...container.querySelectorAll<HTMLButtonElement>(".recent-card")].find(
      (item) => item.querySelector(".recent-name")?.textContent === name,
    );
    if (!found) throw new Error(`no recent card "${name}"`);
    return found;
  };
  const openDemo = async () => {
    const shown = await waitFor(() => card("Demo"));
    await act(async () => shown.click());
  };
  const WAYS: [string, () => Promise<void>, string][] = [
    ["a recent card on Home", openDemo, "home"],
    ["Open Project… on Home", () => click("Open Project…"), "home"],
    ["the menu's Open on Home", () => menu("file_open"), "home"],
    [
      "the menu's Open in another project",
      async () => {
        await newProject();
        await menu("file_open");
      },
      `${untitled.path}: page-import`,
    ],
  ];
  it.each(WAYS)(
    "opened from %s, a project that lands in Review shows nothing of it before Review",
    async (_way, open, before) => {
      const inspect = held();
      await mount({
        list_recent_projects: { result: [demoCard] },
        "shell:dialog.open": { result: saved.path },
        open_project: { result: saved },
        inspect_project_state: inspect.command,
      });
      await waitFor(() => card("Demo"));
      const shown = recordScreens();
      await open();
      await inspect.asked();
      // The open has answered; where the project stands has not: what showed before stays.
      await act(async () => {});
      expect(shown.at(-1)).toBe(before);
      expect(store.current?.path).not.toBe(saved.path);
      await inspect.release(REVIEW);
      await waitFor(() => expect(container.querySelector('[data-testid="page-editor"]')).not.toBeNull());
      expect(shown.slice(shown.indexOf(before))).toEqual([before, `${saved.path}: page-editor`]);
      expect(calls("inspect_project_state").map((c) => c.args)).toEqual([{ cacheFolder: saved.cache_folder }]);
    },
  );

  it("enters a project whose state cannot be read on Import, straight from Home", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const inspect = held();
    await mount({
      list_recent_projects: { result: [demoCard] },
      open_project: { result: saved },
      inspect_project_state: inspect.command,
    });
    await waitFor(() => card("Demo"));
    const shown = recordScreens();
    await openDemo();
    await inspect.refuse("project.json unreadable");
    await waitFor(() => expect(container.querySelector('[data-testid="page-import"]')).not.toBeNull());
    expect(shown).toEqual(["home", `${saved.path}: page-import`]);
  });

  it("takes up a recovered session on its page from Home", async () => {
    const folder = "/tmp/reelvane/recovery/s7";
    const inspect = held();
    await mount({
      check_crash_recovery: { result: { untitled_recoveries: [{ modified_at: new Date().toISOString(), folder }] } },
      open_project: { result: { ...untitled, path: folder, cache_folder: folder } },
      inspect_project_state: inspect.command,
    });
    await click("1 unsaved session from a previous crash, click to review");
    const shown = recordScreens();
    await click("Open");
    await inspect.release(REVIEW);
    await waitFor(() => expect(container.querySelector('[data-testid="page-editor"]')).not.toBeNull());
    expect(shown).toEqual(["home", `${folder}: page-editor`]);
    expect(calls("inspect_project_state").map((c) => c.args)).toEqual([{ cacheFolder: folder }]);
    expect(store.recovered).toBe(true);
  });

  // The start reopens the last saved project: the backdrop names it until its page shows, as the recent list names it.
  it.each([
    ["/home/me/Demo.reelvane", "Demo"],
    ["/home/me/talks/Q3 review.final.reelvane", "Q3 review.final"],
  ])("a start that reopens %s says it opens %s, then shows its page", async (path, name) => {
    const open = held();
    const inspect = held();
    localStorage.setItem("reelvane_last_open_project_path", path);
    await mount({ open_project: open.command, inspect_project_state: inspect.command }, { ready: "start-backdrop" });
    const shown = recordScreens();
    const line = () => container.querySelector('[role="status"]')?.textContent;
    expect(line()).toBe(`Opening ${name}…`);
    await open.release({ ...saved, path, name });
    // Open, its page not known yet: still the line.
    await inspect.asked();
    await act(async () => {});
    expect(line()).toBe(`Opening ${name}…`);
    await inspect.release(REVIEW);
    await waitFor(() => expect(container.querySelector('[data-testid="page-editor"]')).not.toBeNull());
    expect(container.querySelector('[role="status"]')).toBeNull();
    expect(shown).toEqual([`backdrop: Opening ${name}…`, `${path}: page-editor`]);
    expect(calls("open_project").map((c) => c.args)).toEqual([{ path }]);
  });

  it("a start whose last project cannot be opened says so no longer once Home shows", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const open = held();
    localStorage.setItem("reelvane_last_open_project_path", saved.path);
    await mount({ open_project: open.command }, { ready: "start-backdrop" });
    const shown = recordScreens();
    await open.refuse("project file missing");
    await waitFor(() => expect(container.querySelector('[data-testid="home-screen"]')).not.toBeNull());
    expect(shown).toEqual(["backdrop: Opening Demo…", "home"]);
    expect(container.querySelector('[role="status"]')).toBeNull();
  });

  it("a start that reopens nothing shows a bare backdrop", async () => {
    let answer: (response: Response) => void = () => {};
    vi.mocked(fetch).mockImplementation(() => new Promise<Response>((resolve) => (answer = resolve)));
    await mount({}, { ready: "start-backdrop" });
    const backdrop = container.querySelector('[data-testid="start-backdrop"]')!;
    expect(backdrop.textContent).toBe("");
    expect(backdrop.getAttribute("aria-hidden")).toBe("true");
    await act(async () => answer(new Response(JSON.stringify({ emailVerified: true }))));
    await waitFor(() => expect(container.querySelector('[data-testid="home-screen"]')).not.toBeNull());
  });
});
