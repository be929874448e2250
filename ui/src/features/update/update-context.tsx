// The update store's module, loaded by the entry module beside the application. Until the updater is wired
// in, the provider passes its children through and the store reads "idle": no banner, no header indicator.

import type { ReactNode } from "react";
import type { UpdatePhase } from "./UpdateIndicator";

export interface UpdateState {
  phase: UpdatePhase;
  /** Opens the update banner. */
  openBanner: () => void;
}

const IDLE: UpdateState = { phase: "idle", openBanner: () => {} };

export function UpdateProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}

export function useUpdate(): UpdateState {
  return IDLE;
}
