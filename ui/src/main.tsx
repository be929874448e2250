// The page's entry module: switches on crash reporting (when configured), loads the application, sign-in and
// update modules side by side and draws them into #root: the sign-in store around the update store around
// the application. When a module cannot be loaded, or drawing fails to start, the start-up error page is shown.

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { startReporting } from "./startup/reporting";
import { showStartupError } from "./startup/startupError";

async function start(): Promise<void> {
  try {
    startReporting();
  } catch (error) {
    console.error("[startup] crash reporting could not start:", error);
  }
  try {
    const [{ default: AppRoot }, { AuthProvider }, { UpdateProvider }] = await Promise.all([
      import("./app/App"),
      import("./features/auth/auth-context"),
      import("./features/update/update-context"),
    ]);
    const root = document.getElementById("root");
    if (!root) throw new Error('The page has no element "root"');
    createRoot(root).render(
      <StrictMode>
        <AuthProvider>
          <UpdateProvider>
            <AppRoot />
          </UpdateProvider>
        </AuthProvider>
      </StrictMode>,
    );
  } catch (error) {
    showStartupError(error);
  }
}

void start();
