// The update store's module, loaded by the entry module beside the application. It holds no update state yet:
// the provider only passes its children through.

import type { ReactNode } from "react";

export function UpdateProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}
