// The start page's markup of the interface for someone signed out, and of Home for someone the start note says is
// signed in, as the build makes it, taken over in place by the interface's first drawing inside the application
// (jsdom): no node is drawn anew.

import { act, useState } from "react";
import { hydrateRoot } from "react-dom/client";
import { renderToString } from "react-dom/server";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { AuthBackend } from "../features/auth/backend";
import { fillHomePicture } from "../features/home/homePictureFill";
import { keepFirstPicture } from "../startup/firstPicture";
import { PRESSED_ATTRIBUTE, openNewProject, placeOf } from "../startup/startPictureInput";
import { noteStartPicture, startPictureReplaced } from "../startup/startPicture";
import { installFakeBridge, removeFakeBridge, type ScriptedCommand } from "../testing/fakeBridge";
import "../testing/render";
import { AppTree } from "./App";
import {
  homePictureFillMarkup,
  startHomeMarkup,
  startNewProjectMarkup,
  startPictureMarkup,
} from "./startPictureMarkup";

const SIGNED_OUT = {
  stateKnown: () => true,
  currentUser: () => null,
  onAuthStateChanged: (listener: (user: null) => void) => {
    listener(null);
    return () => {};
  },
} as unknown as AuthBackend;

/** The sign-in service as a start the note says is signed in finds it: not read yet. */
const NOT_READ = {
  stateKnown: () => false,
  currentUser: () => null,
  onAuthStateChanged: () => () => {},
} as unknown as AuthBackend;

afterEach(() => {
  vi.restoreAllMocks();
  delete document.documentElement.dataset.start;
  document.documentElement.removeAttribute("data-start-clock");
  startPictureReplaced();
  removeFakeBridge();
  document.body.replaceChildren();
});

/** The start page as the application serves it to someone signed out, its body read: the root holds the markup. */
function startPage(): HTMLElement {
  // Made as the build makes it, where no application has told anything.
  const markup = startPictureMarkup();
  document.body.innerHTML = `<div id="root">\n  ${markup}\n  <div class="start-backdrop" data-start-backdrop></div>\n</div>`;
  const commands: Record<string, { result: unknown }> = { "shell:app.version": { result: "1.0.56" } };
  for (const name of ["detect_hardware", "check_cuda_status", "stop_llm_server"]) commands[name] = { result: null };
  installFakeBridge({ startScreen: "sign-in", commands });
  const root = document.getElementById("root")!;
  keepFirstPicture(root, "sign-in");
  return root;
}

/** Takes `root` over as the entry module does; answers what React reported and what was logged as an error. */
async function takeOver(
  root: HTMLElement,
  authBackend = SIGNED_OUT,
): Promise<{ errors: unknown[]; logged: unknown[] }> {
  const errors: unknown[] = [];
  const logged: unknown[] = [];
  const error = console.error;
  console.error = (...args: unknown[]) => logged.push(args);
  try {
    await act(async () => {
      hydrateRoot(root, <AppTree authBackend={authBackend} />, { onRecoverableError: (e) => errors.push(e) });
    });
  } finally {
    console.error = error;
  }
  return { errors, logged };
}

describe("the start page's markup of the sign-in screen", () => {
  it("is taken over in place by the interface's first drawing, node for node", async () => {
    const root = startPage();
    expect(root.childNodes).toHaveLength(3);
    expect(noteStartPicture(root)).toBe("sign-in");
    const screen = root.querySelector('[data-testid="sign-in-screen"]');
    const field = root.querySelector("input");
    expect(await takeOver(root)).toEqual({ errors: [], logged: [] });
    expect(root.querySelector('[data-testid="sign-in-screen"]')).toBe(screen);
    expect(root.querySelector("input")).toBe(field);
  });

  it("hands the text typed and the button pressed before to the screen that took it over", async () => {
    const root = startPage();
    const screen = root.querySelector<HTMLElement>("[data-start-picture]")!;
    const [address, password] = screen.querySelectorAll("input");
    address.value = "sam@example.com";
    password.value = "secret123";
    const createOne = [...screen.querySelectorAll("button")].find((b) => b.textContent === "Create one")!;
    // As the start page's inline script notes a press.
    screen.setAttribute(PRESSED_ATTRIBUTE, placeOf(createOne, screen));
    expect(noteStartPicture(root)).toBe("sign-in");
    expect(await takeOver(root)).toEqual({ errors: [], logged: [] });
    await vi.waitFor(() => expect(root.querySelector("h1")!.textContent).toBe("Create your account"));
    // The same field, its text held by the screen, which draws it as its own.
    expect(root.querySelector("input[type=email]")).toBe(address);
    expect(address.value).toBe("sam@example.com");
    expect(address.defaultValue).toBe("sam@example.com");
  });
});

describe("the start page's markup of Home", () => {
  const HOUR = 3_600_000;
  const CLOCK = Date.parse("2026-03-02T12:00:00Z");

  it("is taken over in place with what the fill drew, and does what was pressed on it before", async () => {
    // Made as the build makes it; the page holds every start's screens until its choice is made.
    const [signIn, home, fill] = [startPictureMarkup(), startHomeMarkup(), homePictureFillMarkup()];
    document.body.innerHTML = `<div id="root">\n  ${signIn}\n  <div class="start-backdrop" data-start-backdrop></div>\n  ${home}\n</div>`;
    // Told an hour less a minute before the fill's clock reading: told from a later one, it reads otherwise.
    const recentProjects = [
      { path: "/a.reelvane", name: "Talk", last_opened_at: new Date(CLOCK - HOUR + 60_000).toISOString() },
      { path: "/b.reelvane", name: "Old", last_opened_at: "not a time" },
    ].map((item) => ({ ...item, thumbnail_path: null }));
    // The project is made only once Home's take-over is checked: made, it opens in the workflow's frame.
    let make = () => {};
    const making = new Promise<void>((resolve) => (make = resolve));
    const commands: Record<string, ScriptedCommand> = {
      "shell:app.version": { result: "1.0.56" },
      list_recent_projects: { result: recentProjects },
      create_untitled_project: async () => {
        await making;
        return { path: "/u", cache_folder: "/u", untitled: true };
      },
    };
    const quiet = [
      "detect_hardware",
      "check_cuda_status",
      "check_crash_recovery",
      "stop_llm_server",
      "set_active_project_cache",
    ];
    for (const name of quiet) commands[name] = { result: null };
    const bridge = installFakeBridge({
      startScreen: "home",
      startHome: { recentProjects, address: "home@example.com" },
      commands,
    });
    document.documentElement.dataset.start = "home";
    const now = vi.spyOn(Date, "now").mockReturnValue(CLOCK);
    fillHomePicture(fill);
    const root = document.getElementById("root")!;
    keepFirstPicture(root, "home");
    const screen = root.querySelector<HTMLElement>('[data-testid="home-screen"]')!;
    const cards = [...root.querySelectorAll(".recent-card")];
    expect(cards.map((card) => card.textContent)).toEqual(["Talk 59 minutes ago", "Old "]);
    const newProject = [...screen.querySelectorAll("button")].find((b) => b.textContent?.includes("New Project"))!;
    // As the start page's inline script notes a press.
    screen.setAttribute(PRESSED_ATTRIBUTE, placeOf(newProject, screen));
    expect(noteStartPicture(root)).toBe("home");
    now.mockReturnValue(CLOCK + 2 * HOUR);
    expect(await takeOver(root, NOT_READ)).toEqual({ errors: [], logged: [] });
    expect(root.querySelector('[data-testid="home-screen"]')).toBe(screen);
    expect(screen.querySelector(".home-email")!.textContent).toBe("home@example.com");
    expect([...root.querySelectorAll(".recent-card")]).toEqual(cards);
    // The press reaches New Project, once Home is the interface's.
    await act(() => vi.waitFor(() => expect(bridge.callNames()).toContain("create_untitled_project")));
    expect(bridge.callNames().filter((name) => name === "create_untitled_project")).toHaveLength(1);
    await act(async () => make());
  });
});

describe("the start page's Import page, opened by New Project on its Home", () => {
  /** A signed-in start's page, its body read and Home's New Project pressed before the interface took it over. */
  function pressedNewProject(made: { result?: unknown; error?: string }) {
    const [home, newProject] = [startHomeMarkup(), startNewProjectMarkup()];
    document.body.innerHTML = `<div id="root">\n  <div class="start-backdrop" data-start-backdrop></div>\n  ${home}\n</div>`;
    const commands: Record<string, { result?: unknown; error?: string }> = {
      "shell:app.version": { result: "1.0.56" },
      list_recent_projects: { result: [] },
      create_untitled_project: made,
    };
    for (const name of ["detect_hardware", "check_cuda_status", "check_crash_recovery", "stop_llm_server"]) {
      commands[name] = { result: null };
    }
    commands.set_active_project_cache = { result: null };
    const bridge = installFakeBridge({ startScreen: "home", startHome: { recentProjects: [] }, commands });
    document.documentElement.dataset.start = "home";
    const root = document.getElementById("root")!;
    keepFirstPicture(root, "home");
    const screen = root.querySelector<HTMLElement>("[data-start-home-picture]")!;
    expect(openNewProject(screen, newProject)).toBe(true);
    return { root, bridge };
  }

  it("stands in Home's place at once, and is taken over in place while its project is made, once", async () => {
    const { root, bridge } = pressedNewProject({ result: { path: "/u", cache_folder: "/u", untitled: true } });
    expect(document.documentElement.dataset.start).toBe("new-project");
    expect(root.querySelector('[data-testid="home-screen"]')).toBeNull();
    const frame = root.querySelector('[data-testid="workflow-frame"]');
    const zone = root.querySelector('[data-testid="page-import"]');
    expect(frame).not.toBeNull();
    expect(zone).not.toBeNull();
    expect(noteStartPicture(root)).toBe("new-project");
    expect(await takeOver(root, NOT_READ)).toEqual({ errors: [], logged: [] });
    await act(() => vi.waitFor(() => expect(bridge.callNames()).toContain("set_active_project_cache")));
    expect(bridge.callNames().filter((name) => name === "create_untitled_project")).toHaveLength(1);
    // The same elements, the project made and open in them.
    expect(root.querySelector('[data-testid="workflow-frame"]')).toBe(frame);
    expect(root.querySelector('[data-testid="page-import"]')).toBe(zone);
  });

  it("says a project that cannot be made so, on Home", async () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    const { root } = pressedNewProject({ error: "no room on the disk" });
    expect(noteStartPicture(root)).toBe("new-project");
    await takeOver(root, NOT_READ);
    await act(() => vi.waitFor(() => expect(alert).toHaveBeenCalled()));
    expect(alert.mock.calls[0][0]).toMatch(/^Couldn't create a new project:\n.*no room on the disk/);
    await act(() => vi.waitFor(() => expect(root.querySelector('[data-testid="home-screen"]')).not.toBeNull()));
    expect(root.querySelector('[data-testid="workflow-frame"]')).toBeNull();
  });
});

describe("react-dom's hydration of a field typed into before it", () => {
  // Why the screen is told of the text: hydration keeps the text in the field but tells no change handler of it,
  // not even at the next input event (it takes the text it found as the field's last known value).
  it("keeps the text but reports no change", async () => {
    const changes: string[] = [];
    function Field() {
      const [value, setValue] = useState("");
      return (
        <input
          value={value}
          onChange={(event) => {
            changes.push(event.target.value);
            setValue(event.target.value);
          }}
        />
      );
    }
    document.body.innerHTML = `<div id="root">${renderToString(<Field />)}</div>`;
    const root = document.getElementById("root")!;
    const field = root.querySelector("input")!;
    field.value = "typed";
    await act(async () => {
      hydrateRoot(root, <Field />);
    });
    await act(async () => {
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(root.querySelector("input")).toBe(field);
    expect(field.value).toBe("typed");
    expect(changes).toEqual([]);
  });
});
