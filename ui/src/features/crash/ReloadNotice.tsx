// The line that tells the person why the window started over: the application loads the page again when the
// page's process crashed, or stopped answering and was ended. Asked once, when the page starts; shown until
// the person closes it.

import { Info } from "@phosphor-icons/react/dist/csr/Info";
import { X } from "@phosphor-icons/react/dist/csr/X";
import { useEffect, useRef, useState } from "react";
import { invokeCommand, isInsideHost, type CommandReply } from "../../bridge";
import "./crash.css";

// The native side names each reason (app/page_watch.h); the command list carries the names.
type PageReloadReason = NonNullable<CommandReply<"page_reload_reason">>;

/** The mark on the document element while the notice's strip is reserved (crash.css), and the strip's height. */
const RESERVED_MARK = "data-reload-notice";
const RESERVED_HEIGHT = "--reload-notice-height";

/** The one line for a page that the application loaded again; `projectKept` when a project is still open in it. */
function reloadNoticeText(reason: PageReloadReason, projectKept: boolean): string {
  const what =
    reason === "unresponsive"
      ? "The window stopped responding, so Reelvane reloaded it."
      : "The window's page stopped unexpectedly, so Reelvane reloaded it.";
  return projectKept ? `${what} Your project is still open.` : what;
}

export function ReloadNotice({ projectKept }: { projectKept: boolean }) {
  const [reason, setReason] = useState<PageReloadReason | null>(null);
  // Whether a project came through the reload is known at the page's first render.
  const [kept] = useState(projectKept);

  useEffect(() => {
    if (!isInsideHost()) return;
    let active = true;
    invokeCommand("page_reload_reason").then(
      (answer) => active && setReason(answer),
      (error: unknown) => console.error("[Reelvane] page_reload_reason failed:", error),
    );
    return () => {
      active = false;
    };
  }, []);

  // The notice stands in a strip of its own at the window's foot, which the screens give up while it shows: it
  // covers none of their controls (Review's footer, a page's buttons).
  const strip = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const element = strip.current;
    if (!reason || !element) return;
    const root = document.documentElement;
    const reserve = () => root.style.setProperty(RESERVED_HEIGHT, `${element.offsetHeight}px`);
    reserve();
    root.setAttribute(RESERVED_MARK, "");
    const observer = new ResizeObserver(reserve);
    observer.observe(element);
    return () => {
      observer.disconnect();
      root.removeAttribute(RESERVED_MARK);
      root.style.removeProperty(RESERVED_HEIGHT);
    };
  }, [reason]);

  if (!reason) return null;
  return (
    <div ref={strip} className="reload-notice" role="status" data-testid="reload-notice">
      <Info size={18} weight="fill" className="reload-notice-icon" aria-hidden="true" />
      <span className="reload-notice-text">{reloadNoticeText(reason, kept)}</span>
      <button type="button" className="btn-dismiss" aria-label="Close" title="Close" onClick={() => setReason(null)}>
        <X size={14} />
      </button>
    </div>
  );
}
