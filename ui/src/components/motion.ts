// Endless animations hold still while the window is hidden or minimised (see motion.css): the document carries
// data-window-hidden for as long as the page is not visible.

import "./motion.css";

/** Keeps data-window-hidden on the document in step with its visibility; returns the function that stops it. */
export function watchWindowVisibility(): () => void {
  const root = document.documentElement;
  const update = () => root.toggleAttribute("data-window-hidden", document.visibilityState === "hidden");
  update();
  document.addEventListener("visibilitychange", update);
  return () => {
    document.removeEventListener("visibilitychange", update);
    root.removeAttribute("data-window-hidden");
  };
}
