// Crash reporting. Reports go to the error-report service only when a project address (DSN) is configured and
// the page runs inside the application; every report passes `filterReport` before it leaves the machine. The
// other views report through `captureError` and `addBreadcrumb`, which do nothing while reporting is off. The
// reporting library is a module of its own, loaded only when reporting is on.

import { isInsideHost } from "../bridge";
import { APP_VERSION, SENTRY_DSN } from "../config/settings";
import { filterReport, installId, type ReportEvent } from "./reportFilter";

export { scrubErrorText } from "./scrub";

type ReportingLibrary = typeof import("./reportingLibrary");

/** The reporting library, once reporting is on. */
let library: ReportingLibrary | null = null;

/** Whether reporting is on: a project address is configured and the page runs inside the application. */
function reportingConfigured(dsn: string = SENTRY_DSN): boolean {
  return dsn !== "" && isInsideHost();
}

/**
 * Switches reporting on when it is configured, after loading the reporting library; called once, first thing at
 * start-up, and waited for before the interface loads.
 */
export async function startReporting(): Promise<void> {
  if (library || !reportingConfigured()) return;
  const Sentry = await import("./reportingLibrary");
  Sentry.init({
    dsn: SENTRY_DSN,
    environment: "production",
    release: APP_VERSION,
    tracesSampleRate: 0,
    replaysSessionSampleRate: 0,
    replaysOnErrorSampleRate: 0,
    // No personal data: no user details, cookies, headers, bodies or query parameters.
    dataCollection: { userInfo: false, cookies: false, httpHeaders: false, httpBodies: [], urlQueryParams: false },
    beforeSend: (event) => filterReport(event as ReportEvent) as typeof event | null,
  });
  Sentry.setUser({ id: installId() });
  library = Sentry;
}

interface CaptureOptions {
  /** The first element names the area: "pipeline", "analysis", "export", "online_import", ... */
  fingerprint?: string[];
  level?: "fatal" | "error" | "warning" | "info" | "debug";
  extra?: Record<string, unknown>;
  tags?: Record<string, string>;
  contexts?: Record<string, Record<string, unknown>>;
}

/** Reports an error (after the filter); nothing happens while reporting is off. */
export function captureError(error: unknown, options: CaptureOptions = {}): void {
  if (!library) return;
  try {
    library.captureException(error, options);
  } catch {
    // Reporting never breaks a view.
  }
}

interface Breadcrumb {
  category?: string;
  level?: "fatal" | "error" | "warning" | "info" | "debug";
  message?: string;
  data?: Record<string, unknown>;
}

/** Adds a breadcrumb to later reports; nothing happens while reporting is off. */
export function addBreadcrumb(crumb: Breadcrumb): void {
  if (!library) return;
  try {
    library.addBreadcrumb(crumb);
  } catch {
    // Reporting never breaks a view.
  }
}
