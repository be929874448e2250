// The running application's version, asked of the host once per view.

import { useEffect, useState } from "react";
import { getVersion, isInsideHost } from "../../bridge";

interface AppVersion {
  /** The version text, or null until known (and when asking failed). */
  version: string | null;
  failed: boolean;
}

export function useAppVersion(): AppVersion {
  const [state, setState] = useState<AppVersion>({ version: null, failed: false });
  useEffect(() => {
    if (!isInsideHost()) {
      setState({ version: null, failed: true });
      return;
    }
    let active = true;
    getVersion().then(
      (text) => active && setState({ version: String(text), failed: false }),
      () => active && setState({ version: null, failed: true }),
    );
    return () => {
      active = false;
    };
  }, []);
  return state;
}
