// Which of the start page's screens a drawing at build time makes (app/startPictureMarkup.tsx draws the interface
// inside `StartDrawingContext`). The screens read it where, drawn in the page, they read what the start page shows
// (features/auth/AuthPage.tsx, app/startNote.ts); a drawing in the page is none.

import { createContext } from "react";

/** The start page's screen drawn: the sign-in screen, Home, or the Import page that New Project opens from Home. */
export type StartScreenDrawn = "sign-in" | "home" | "new-project";

export const StartDrawingContext = createContext<StartScreenDrawn | null>(null);
