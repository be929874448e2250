// The application module's root. Until the real screens arrive it shows a placeholder first screen: the product
// mark, its name and the running version. Inside the application it also takes the window's close requests
// (nothing to save yet, so a request always closes the window).

import { useEffect, useState } from "react";
import { currentWindow, getVersion, isInsideHost, type StopListening } from "./bridge";
import "./App.css";

export default function App() {
  const [version, setVersion] = useState<string | null>(null);
  const insideHost = isInsideHost();

  useEffect(() => {
    if (!insideHost) return;
    let active = true;
    let stop: StopListening | null = null;

    getVersion().then(
      (text) => active && setVersion(text),
      (error: unknown) => console.error("[App] version:", error),
    );
    currentWindow()
      .onCloseRequested(() => {})
      .then(
        (stopListening) => {
          if (active) stop = stopListening;
          else void stopListening();
        },
        (error: unknown) => console.error("[App] close request:", error),
      );

    return () => {
      active = false;
      if (stop) void stop().catch(() => {});
    };
  }, [insideHost]);

  return (
    <main className="placeholder" data-testid="first-screen">
      <img className="placeholder-mark" src="/reelvane-icon.svg" alt="" width={96} height={96} />
      <h1>Reelvane</h1>
      <p className="placeholder-line">Turn long videos into short vertical clips.</p>
      <p className="placeholder-version" data-testid="version">
        {insideHost ? (version ? `v${version}` : "…") : "Open Reelvane from the desktop application."}
      </p>
    </main>
  );
}
