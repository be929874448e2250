// The full-window frame of the sign-in screens: the dark page with its two colour glows (glows.json) and a centred
// column that slides up and fades in (not when it takes the place of the start page's picture of it). The page
// scrolls only when the column is taller than the window: the glows lie in a layer of the window's size that clips
// them, so they never widen what can be scrolled.

import { useContext, useState, type ReactNode } from "react";
import { StartDrawingContext } from "../../startup/startDrawing";
import { replacingStartPicture } from "../../startup/startPicture";
import { GLOWS, glowStyle } from "./glows";
import "./auth.css";

export function AuthPage({
  testId,
  centered = false,
  children,
}: {
  testId: string;
  centered?: boolean;
  children: ReactNode;
}) {
  // None for the start page's picture of the screen, drawn at build time, nor for a screen that takes its place.
  const drawing = useContext(StartDrawingContext);
  const [entrance] = useState(() => drawing === null && !replacingStartPicture());
  return (
    <div className="auth-page" data-testid={testId}>
      <div className="auth-glows" aria-hidden="true">
        {GLOWS.map((glow) => (
          <div key={glow.name} className={`auth-glow auth-glow-${glow.name}`} style={glowStyle(glow)} />
        ))}
      </div>
      <div className={`auth-column${entrance ? " auth-column-enter" : ""}${centered ? " auth-centered" : ""}`}>
        {children}
      </div>
    </div>
  );
}
