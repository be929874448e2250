// The Review page's keys, heard anywhere in the window unless the user types in a field, holds a modifier or a
// modal dialog is open: I and O set the trim's points at the playhead, Space plays and pauses, the arrows step five
// seconds inside the trim, Home and End jump to the in- and out-point.

import { useEffect, useRef } from "react";

type EditorShortcut = "setIn" | "setOut" | "toggle" | "back" | "forward" | "jumpIn" | "jumpOut";

const KEYS: Record<string, EditorShortcut> = {
  i: "setIn",
  I: "setIn",
  o: "setOut",
  O: "setOut",
  " ": "toggle",
  ArrowLeft: "back",
  ArrowRight: "forward",
  Home: "jumpIn",
  End: "jumpOut",
};

function isTyping(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  const tag = target.tagName;
  return (
    (tag === "INPUT" && (target as HTMLInputElement).type !== "range") || tag === "TEXTAREA" || target.isContentEditable
  );
}

/** A modal dialog is open somewhere in the window (a closed dialog kept mounted is hidden and inert). */
function modalOpen(): boolean {
  return [...document.querySelectorAll('[aria-modal="true"]')].some(
    (dialog) => dialog.closest('[aria-hidden="true"], [inert]') === null,
  );
}

/** The shortcut a key press stands for, or null when the page leaves the key alone. */
export function editorShortcut(
  event: Pick<KeyboardEvent, "key" | "metaKey" | "ctrlKey" | "altKey" | "target">,
): EditorShortcut | null {
  if (!Object.prototype.hasOwnProperty.call(KEYS, event.key)) return null;
  if (event.metaKey || event.ctrlKey || event.altKey || isTyping(event.target) || modalOpen()) return null;
  return KEYS[event.key];
}

/**
 * Listens for the page's keys while mounted; `handlers` is read at each key press, so it may change every render.
 * Each gets the key's event (its time tells when the key was made).
 */
export function useEditorShortcuts(handlers: Record<EditorShortcut, (key: KeyboardEvent) => void>): void {
  const latest = useRef(handlers);
  latest.current = handlers;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const shortcut = editorShortcut(event);
      if (shortcut === null) return;
      latest.current[shortcut](event);
      event.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}
