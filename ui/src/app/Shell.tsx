// The shell: decides which screen shows and holds the window-wide listeners. Inside the application it takes
// the window's close requests (nothing to save yet, so a request always closes the window).

import { useEffect, useState } from "react";
import { currentWindow, getVersion, isInsideHost } from "../bridge";
import { FirstScreen } from "../features/start/FirstScreen";
import { holdListener } from "../state/listeners";

export function Shell() {
  const [version, setVersion] = useState<string | null>(null);
  const insideHost = isInsideHost();

  useEffect(() => {
    if (!insideHost) return;
    let active = true;
    getVersion().then(
      (text) => active && setVersion(text),
      (error: unknown) => console.error("[App] version:", error),
    );
    const stopClose = holdListener(currentWindow().onCloseRequested(() => {}), "App");
    return () => {
      active = false;
      stopClose();
    };
  }, [insideHost]);

  return <FirstScreen insideHost={insideHost} version={version} />;
}
