// The one modal primitive: a layer over the window with a backdrop and a card. When it opens, the focus goes to
// the element marked data-autofocus (the primary button, or what the dialog names), Tab and Shift+Tab stay
// inside and wrap, Escape asks the dialog to close, and when it closes the focus goes back where it was. An open
// modal is a layer of the window's layer stack (./layers): only the top one hears the keys, so one Escape closes
// one dialog (unless the dialog passes its Escape on to the layer it belongs to), and a dialog opened over another is drawn above it.

import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { openLayer } from "./layers";
import "./Modal.css";

const FOCUSABLE =
  'button:not([disabled]), select:not([disabled]), input:not([disabled]), textarea:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])';

interface ModalProps {
  open: boolean;
  /** Escape (and a backdrop click when `closeOnBackdrop`); not called while `busy`. */
  onClose: () => void;
  /** Stacking level (z-index); a dialog opened over another is drawn above it all the same. */
  layer?: number;
  /** Backdrop opacity, 0 to 1. */
  backdrop?: number;
  closeOnBackdrop?: boolean;
  /** While true, Escape and the backdrop do nothing (a save is running). */
  busy?: boolean;
  labelledBy?: string;
  className?: string;
  /** Stays in the page while closed, hidden and out of reach (pointer, focus, assistive technology). */
  keepMounted?: boolean;
  /** Drawn at the end of the document body, above everything else. */
  portal?: boolean;
  /** The dialog's name in the window's layer stack (see ./layers). */
  layerName?: string;
  /** Escape also closes the layer directly below when that layer has this name (see ./layers). */
  escapeAlsoTo?: string;
  children: ReactNode;
}

/** Subscribes to nothing: what useSyncExternalStore reads never changes once the page runs. */
const noChanges = () => () => {};

export function Modal({
  open,
  onClose,
  layer = 1000,
  backdrop = 0.7,
  closeOnBackdrop = false,
  busy = false,
  labelledBy,
  className = "",
  keepMounted = false,
  portal = false,
  layerName,
  escapeAlsoTo,
  children,
}: ModalProps) {
  const card = useRef<HTMLDivElement>(null);
  const latest = useRef({ onClose, busy });
  useEffect(() => {
    latest.current = { onClose, busy };
  });
  const [z, setZ] = useState(layer);
  const [covered, setCovered] = useState(false);
  // False in markup made at build time (the start page's) and in the drawing that takes that markup over, true after.
  const inPage = useSyncExternalStore(
    noChanges,
    () => true,
    () => false,
  );

  // Before the first paint: the layer joins the stack and takes its place in the drawing order at once.
  useLayoutEffect(() => {
    if (!open) return;
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    // At the next frame, once the card's contents are drawn.
    const frame = requestAnimationFrame(() => {
      const root = card.current;
      if (!root) return;
      const target = root.querySelector<HTMLElement>("[data-autofocus]") ?? root.querySelector<HTMLElement>(FOCUSABLE);
      target?.focus();
    });
    const onKey = (event: KeyboardEvent) => {
      const root = card.current;
      if (!root) return;
      if (event.key === "Escape") {
        event.preventDefault();
        if (!latest.current.busy) latest.current.onClose();
        return;
      }
      if (event.key !== "Tab") return;
      const items = [...root.querySelectorAll<HTMLElement>(FOCUSABLE)];
      if (items.length === 0) {
        event.preventDefault();
        return;
      }
      const first = items[0];
      const last = items[items.length - 1];
      const at = items.indexOf(document.activeElement as HTMLElement);
      if (event.shiftKey && at <= 0) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && (at === -1 || at === items.length - 1)) {
        event.preventDefault();
        first.focus();
      }
    };
    const closeLayer = openLayer(onKey, {
      level: layer,
      onZ: setZ,
      name: layerName,
      escapeAlsoTo,
      covers: true,
      onCovered: setCovered,
    });
    return () => {
      cancelAnimationFrame(frame);
      closeLayer();
      setCovered(false);
      if (previous && previous.isConnected) previous.focus();
    };
    // A dialog's layer, name and Escape target are fixed for it: the layer is entered once per opening (entering
    // it again would move the focus and the drawing order under the user).
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per opening
  }, [open]);

  if (!open && !keepMounted) return null;
  const layerElement = (
    <div
      className={`modal-layer${open ? ` covering-layer${covered ? " is-covered" : ""}` : " modal-hidden"}`}
      style={{ zIndex: open ? z : layer, background: `rgba(0, 0, 0, ${backdrop})` }}
      aria-hidden={open ? undefined : true}
      inert={open ? undefined : true}
      onMouseDown={(event) => {
        if (open && closeOnBackdrop && event.target === event.currentTarget && !busy) onClose();
      }}
    >
      <div
        ref={card}
        className={`modal-card ${className}`.trim()}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
      >
        {children}
      </div>
    </div>
  );
  // A layer kept in the body is not in the start page's markup, which holds the root alone: it joins the body once
  // the page has taken the markup over.
  if (portal && !inPage) return null;
  return portal ? createPortal(layerElement, document.body) : layerElement;
}
