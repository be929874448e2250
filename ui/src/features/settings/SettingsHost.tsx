// The host of the Settings panel, mounted once: it opens the panel on "reelvane:open-settings" and closes it on
// "reelvane:close-settings", the panel's back button, Escape, or when nobody is signed in any more. The panel itself
// is a part the first screen does not show (components/deferred.ts).

import { Suspense, useEffect, useState } from "react";
import { deferred } from "../../components/deferred";
import { useAuth } from "../auth/auth-context";
import { WindowEvent, onWindowEvent } from "../../state/windowEvents";

const Settings = deferred(() => import("./Settings").then((module) => module.Settings));

export function SettingsHost() {
  const [open, setOpen] = useState(false);
  const { user } = useAuth();
  useEffect(() => {
    const stopOpen = onWindowEvent(WindowEvent.openSettings, () => setOpen(true));
    const stopClose = onWindowEvent(WindowEvent.closeSettings, () => setOpen(false));
    return () => {
      stopOpen();
      stopClose();
    };
  }, []);
  useEffect(() => {
    if (!user) setOpen(false);
  }, [user]);
  if (!open || !user) return null;
  return (
    <Suspense fallback={null}>
      <Settings onClose={() => setOpen(false)} />
    </Suspense>
  );
}
