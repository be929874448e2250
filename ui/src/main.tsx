// The page's entry module: loads the application module and draws it into #root. When a module cannot be
// loaded, or drawing fails to start, the start-up error page is shown instead.

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { showStartupError } from "./startup/startupError";

async function start(): Promise<void> {
  try {
    const [{ default: App }] = await Promise.all([import("./app/App")]);
    const root = document.getElementById("root");
    if (!root) throw new Error('The page has no element "root"');
    createRoot(root).render(
      <StrictMode>
        <App />
      </StrictMode>,
    );
  } catch (error) {
    showStartupError(error);
  }
}

void start();
