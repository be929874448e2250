// What a crash report may carry: the installation's anonymous id, and the filter that drops reports from pages
// that are not the interface's own and scrubs every text of the others before they leave the machine.

import { OWN_ORIGINS } from "../config/settings";
import { LocalKey } from "../state/keys";
import { BREADCRUMB_LIMIT, MESSAGE_LIMIT, scrubErrorText } from "./scrub";

/** How deep strings inside extra data and breadcrumb data are scrubbed. */
const MAX_SCRUB_DEPTH = 6;

/** The install id when storage cannot be used. */
const UNAVAILABLE_INSTALL_ID = "unavailable";

const INSTALL_ID_PATTERN = /^[0-9a-f-]{36}$/;

/** A random version-4 UUID in lower case. */
export function randomUuid(): string {
  if (typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/**
 * The installation's anonymous id: the stored one when it is 36 characters of 0-9, a-f and "-", else a new
 * one that is stored. Storage that throws gives "unavailable" and stores nothing. (Reads local storage
 * directly: a failure here must be told apart from a missing value.)
 */
export function installId(storage: () => Storage = () => window.localStorage): string {
  try {
    const store = storage();
    const stored = store.getItem(LocalKey.installId);
    if (stored !== null && INSTALL_ID_PATTERN.test(stored)) return stored;
    const fresh = randomUuid();
    store.setItem(LocalKey.installId, fresh);
    return fresh;
  } catch {
    return UNAVAILABLE_INSTALL_ID;
  }
}

/** The parts of a report that the filter reads and changes. */
export interface ReportEvent {
  message?: string;
  exception?: { values?: { value?: string }[] };
  extra?: Record<string, unknown>;
  breadcrumbs?: { message?: string; data?: Record<string, unknown> }[];
  request?: { url?: string };
  user?: { id?: string | number } & Record<string, unknown>;
}

/** Whether an address belongs to one of the interface's own origins. */
export function isOwnAddress(address: string, origins: readonly string[] = OWN_ORIGINS): boolean {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return false;
  }
  // The origin of a custom scheme reads "null": compare scheme and host instead.
  return origins.includes(`${url.protocol}//${url.host}`);
}

function scrubNested(value: unknown, depth: number): unknown {
  if (typeof value === "string") return scrubErrorText(value, MESSAGE_LIMIT);
  if (depth >= MAX_SCRUB_DEPTH || value === null || typeof value !== "object") return value;
  if (Array.isArray(value)) {
    for (let i = 0; i < value.length; i += 1) value[i] = scrubNested(value[i], depth + 1);
    return value;
  }
  const record = value as Record<string, unknown>;
  for (const key of Object.keys(record)) record[key] = scrubNested(record[key], depth + 1);
  return record;
}

/**
 * The filter every report passes before it is sent: null (dropped) when the page is not one of the interface's
 * own origins, else the report scrubbed in place.
 */
export function filterReport<T extends ReportEvent>(
  event: T,
  pageAddress: string = typeof window === "undefined" ? "" : window.location.href,
  origins: readonly string[] = OWN_ORIGINS,
): T | null {
  const address = event.request?.url || pageAddress;
  if (!isOwnAddress(address, origins)) return null;

  if (typeof event.message === "string") event.message = scrubErrorText(event.message, MESSAGE_LIMIT);
  for (const exception of event.exception?.values ?? []) {
    if (exception.value !== undefined) exception.value = scrubErrorText(exception.value, MESSAGE_LIMIT);
  }
  if (event.extra) scrubNested(event.extra, 0);
  for (const crumb of event.breadcrumbs ?? []) {
    if (crumb.message !== undefined) crumb.message = scrubErrorText(crumb.message, BREADCRUMB_LIMIT);
    if (crumb.data) scrubNested(crumb.data, 0);
  }
  if (event.request?.url) event.request.url = event.request.url.replace(/[?#][\s\S]*$/, "");
  if (event.user) {
    if (event.user.id !== undefined && event.user.id !== null && event.user.id !== "")
      event.user = { id: event.user.id };
    else delete event.user;
  }
  return event;
}
