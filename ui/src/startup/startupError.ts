// The start-up error page, drawn with plain elements and inline styles only, for when the interface cannot be
// loaded at all (a missing or damaged module).

import { SUPPORT_EMAIL } from "../config/settings";
import { captureError } from "./reporting";

export function showStartupError(error: unknown): void {
  console.error("[startup] Reelvane frontend failed to initialize:", error);
  captureError(error);
  const root = document.getElementById("root");
  if (!root) return;
  root.replaceChildren();

  const area = document.createElement("div");
  Object.assign(area.style, {
    minHeight: "100vh",
    display: "grid",
    placeItems: "center",
    padding: "32px",
    boxSizing: "border-box",
    background: "#08080b",
    color: "#f4f4f5",
    fontFamily: "system-ui, -apple-system, 'Segoe UI', sans-serif",
  });

  const block = document.createElement("div");
  Object.assign(block.style, { maxWidth: "520px", textAlign: "center" });

  const heading = document.createElement("h1");
  heading.textContent = "Reelvane couldn't start";
  Object.assign(heading.style, { fontSize: "28px", lineHeight: "1.2", margin: "0 0 12px" });

  const text = document.createElement("p");
  text.textContent =
    "The application installation is incomplete or damaged. Reinstall Reelvane from the official download. " +
    `If it still fails, email ${SUPPORT_EMAIL}.`;
  Object.assign(text.style, { color: "#a1a1aa", fontSize: "15px", lineHeight: "1.6", margin: "0" });

  block.append(heading, text);
  area.append(block);
  root.append(area);
}
