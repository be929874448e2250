// The announcements for a view that shows them: the cached ones at once (none if the cache cannot be read), then
// the fresh ones once the account service answers. A failed fetch keeps what was shown; an answer that comes
// after the view closed is dropped.

import { useEffect, useState } from "react";
import { EMPTY_NOTICES, loadAppNotices, readCachedNotices, type AppNoticesInfo } from "./notices";

export function useAppNotices(): AppNoticesInfo {
  const [notices, setNotices] = useState<AppNoticesInfo>(() => {
    try {
      return readCachedNotices();
    } catch {
      return EMPTY_NOTICES;
    }
  });
  useEffect(() => {
    let open = true;
    loadAppNotices().then(
      (fresh) => open && setNotices(fresh),
      () => {},
    );
    return () => {
      open = false;
    };
  }, []);
  return notices;
}
