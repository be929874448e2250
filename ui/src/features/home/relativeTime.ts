// Relative times of the home screen: the recent cards and the recovery rows.

/** "N unit(s) ago". */
function plural(count: number, unit: string): string {
  return `${count} ${unit}${count === 1 ? "" : "s"} ago`;
}

/** "just now", "N minute(s) ago", "N hour(s) ago", "N day(s) ago", else the date in the user's locale. */
export function recentTime(iso: string, now: number = Date.now()): string {
  const then = Date.parse(iso);
  if (Number.isNaN(then)) return "";
  const minutes = Math.floor((now - then) / 60_000);
  const hours = Math.floor(minutes / 60);
  const days = Math.floor(hours / 24);
  if (minutes < 1) return "just now";
  if (minutes < 60) return plural(minutes, "minute");
  if (hours < 24) return plural(hours, "hour");
  if (days < 7) return plural(days, "day");
  return new Date(then).toLocaleDateString();
}

/** "N min ago", "N hour(s) ago", else the date and time in the user's locale. */
export function recoveryTime(iso: string, now: number = Date.now()): string {
  const then = Date.parse(iso);
  if (Number.isNaN(then)) return "";
  const minutes = Math.max(0, Math.floor((now - then) / 60_000));
  const hours = Math.floor(minutes / 60);
  if (hours < 1) return `${minutes} min ago`;
  if (hours < 24) return plural(hours, "hour");
  return new Date(then).toLocaleString();
}
