// The account status of the signed-in user, from the maker's account service: whether the e-mail address is
// verified. GET "/auth/status" with the user's ID token; the reply's `emailVerified` is read when it is a
// boolean. Never cached: a re-check always asks again.

import { ACCOUNT_SERVICE_BASE } from "../../config/settings";

const ACCOUNT_STATUS_PATH = "/auth/status";
const ACCOUNT_STATUS_TIMEOUT_MS = 10_000;

/** True or false from the service, or undefined when it could not tell. */
export async function fetchEmailVerified(
  idToken: string,
  base: string = ACCOUNT_SERVICE_BASE,
  timeoutMs: number = ACCOUNT_STATUS_TIMEOUT_MS,
): Promise<boolean | undefined> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    const response = await fetch(`${base}${ACCOUNT_STATUS_PATH}`, {
      method: "GET",
      headers: { Authorization: `Bearer ${idToken}` },
      cache: "no-store",
      redirect: "error",
      signal: controller.signal,
    });
    if (!response.ok) throw new Error(`account status: HTTP ${response.status}`);
    const reply = (await response.json()) as { emailVerified?: unknown };
    return typeof reply.emailVerified === "boolean" ? reply.emailVerified : undefined;
  } finally {
    clearTimeout(timer);
  }
}
