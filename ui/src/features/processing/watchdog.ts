// Stops an AI analysis that runs too long in all or too long without progress. Time the computer spent asleep
// (a gap of more than a minute between two ticks) counts neither way.

type WatchdogReason = "total" | "idle";

export interface WatchdogFiring {
  reason: WatchdogReason;
  secondsSinceProgress: number;
  secondsSuspended: number;
}

export interface Watchdog {
  markProgress(): void;
  stop(): void;
}

const LIMITS = {
  api: { totalMs: 20 * 60_000, idleMs: 210_000 },
  local: { totalMs: 240 * 60_000, idleMs: 30 * 60_000 },
};

export function startAnalysisWatchdog(
  mode: "local" | "api",
  onFire: (firing: WatchdogFiring) => void,
  now: () => number = Date.now,
): Watchdog {
  const limit = LIMITS[mode];
  const start = now();
  let lastProgress = start;
  let lastTick = start;
  let suspended = 0;
  let running = true;
  const timer = setInterval(() => {
    const at = now();
    const gap = at - lastTick;
    lastTick = at;
    if (gap > 60_000) {
      suspended += gap - 1000;
      lastProgress = at;
    }
    let reason: WatchdogReason | null = null;
    if (at - start - suspended >= limit.totalMs) reason = "total";
    else if (at - lastProgress >= limit.idleMs) reason = "idle";
    if (!reason) return;
    stop();
    onFire({
      reason,
      secondsSinceProgress: Math.round((at - lastProgress) / 1000),
      secondsSuspended: Math.round(suspended / 1000),
    });
  }, 1000);
  function stop() {
    running = false;
    clearInterval(timer);
  }
  return {
    markProgress() {
      if (running) lastProgress = now();
    },
    stop,
  };
}

/** The failure text of a fired watchdog. */
export function watchdogMessage(mode: "local" | "api", reason: WatchdogReason): string {
  if (mode === "local") {
    const minutes = reason === "idle" ? 30 : 240;
    return `Local AI did not finish within ${minutes} minutes. Reelvane stopped it instead of retrying indefinitely. Restart Reelvane and try a shorter section. If it repeats, open Help & Support and email the sanitized diagnostics.`;
  }
  return reason === "idle"
    ? "AI analysis timed out after 210s without provider progress."
    : "AI analysis timed out after 20 minutes. The provider or connection did not complete.";
}
