// Stand-ins for the remote services that the page talks to, answered through the browser's request routing:
// the sign-in service's REST API (what its web SDK calls), the maker's account service (account status) and
// the maker's API service (product events, discovery survey). Nothing leaves the machine.

import type { Page, Route } from "playwright-core";

export const ACCOUNT_SERVICE = "https://accounts.reelvane.app";
export const API_SERVICE = "https://api.reelvane.app";
const PROJECT_ID = "demo-reelvane";

interface Account {
  uid: string;
  email: string;
  password: string | null;
  google: boolean;
  createdAt: number;
}

export interface RecordedPost {
  path: string;
  body: Record<string, unknown>;
}

function base64url(value: unknown): string {
  return Buffer.from(JSON.stringify(value)).toString("base64url");
}

/** An unsigned token in the form the SDK reads (it checks only the claims, never the signature). */
export function fakeJwt(claims: Record<string, unknown>): string {
  return `${base64url({ alg: "RS256", typ: "JWT", kid: "fake" })}.${base64url(claims)}.c2lnbmF0dXJl`;
}

/** The ID token that the native Google sign-in hands back for an address. */
export function googleIdToken(email: string): string {
  const now = Math.floor(Date.now() / 1000);
  return fakeJwt({
    iss: "https://accounts.google.com",
    sub: `g-${email}`,
    email,
    email_verified: true,
    iat: now,
    exp: now + 3600,
  });
}

const CORS = {
  "access-control-allow-origin": "*",
  "access-control-allow-headers": "*",
  "access-control-allow-methods": "GET, POST, OPTIONS",
};

export class FakeServices {
  readonly accounts = new Map<string, Account>();
  /** Addresses the account service counts as verified. */
  readonly verified = new Set<string>();
  readonly resetMails: string[] = [];
  readonly productEvents: Record<string, unknown>[] = [];
  readonly discoveryAnswers: Record<string, unknown>[] = [];
  /** What the discovery endpoint answers next: a status and body. */
  discoveryReply: { status: number; body: unknown } = { status: 200, body: { ok: true } };
  readonly supportReports: Record<string, unknown>[] = [];
  /** What the support endpoint answers next. */
  supportReply: { status: number; body: unknown } = { status: 200, body: { status: "created", ticket: "T-1" } };
  private nextUid = 1;
  private statusHeld: Promise<void> | null = null;

  /** Holds every account-status answer until the returned function is called. */
  holdStatus(): () => void {
    let release!: () => void;
    this.statusHeld = new Promise<void>((done) => (release = done));
    return () => {
      this.statusHeld = null;
      release();
    };
  }

  addAccount(email: string, password: string | null, options: { verified?: boolean; google?: boolean } = {}): Account {
    const account: Account = {
      uid: `user${this.nextUid++}`,
      email,
      password,
      google: options.google ?? false,
      createdAt: Date.now(),
    };
    this.accounts.set(email, account);
    if (options.verified) this.verified.add(email);
    return account;
  }

  async install(page: Page): Promise<void> {
    await page.route(/^https:\/\/(identitytoolkit|securetoken)\.googleapis\.com\//, (route) =>
      this.signInService(route),
    );
    await page.route(`${ACCOUNT_SERVICE}/**`, (route) => this.accountService(route));
    await page.route(`${API_SERVICE}/**`, (route) => this.apiService(route));
  }

  private tokens(account: Account) {
    const now = Math.floor(Date.now() / 1000);
    const idToken = fakeJwt({
      iss: `https://securetoken.google.com/${PROJECT_ID}`,
      aud: PROJECT_ID,
      auth_time: now,
      user_id: account.uid,
      sub: account.uid,
      iat: now,
      exp: now + 3600,
      email: account.email,
      email_verified: this.verified.has(account.email),
      firebase: {
        identities: { email: [account.email] },
        sign_in_provider: account.google ? "google.com" : "password",
      },
    });
    return {
      idToken,
      refreshToken: `refresh-${account.uid}`,
      expiresIn: "3600",
      localId: account.uid,
      email: account.email,
    };
  }

  private byToken(idToken: unknown): Account | undefined {
    if (typeof idToken !== "string") return undefined;
    try {
      const claims = JSON.parse(Buffer.from(idToken.split(".")[1], "base64url").toString()) as { user_id?: string };
      return [...this.accounts.values()].find((a) => a.uid === claims.user_id);
    } catch {
      return undefined;
    }
  }

  private async signInService(route: Route): Promise<void> {
    const request = route.request();
    if (request.method() === "OPTIONS") return route.fulfill({ status: 204, headers: CORS });
    const url = new URL(request.url());
    const reply = (status: number, body: unknown) =>
      route.fulfill({ status, headers: { ...CORS, "content-type": "application/json" }, body: JSON.stringify(body) });
    const fail = (message: string) =>
      reply(400, { error: { code: 400, message, errors: [{ message, reason: "invalid" }] } });

    if (url.hostname === "securetoken.googleapis.com") {
      const form = new URLSearchParams(request.postData() ?? "");
      const account = [...this.accounts.values()].find((a) => `refresh-${a.uid}` === form.get("refresh_token"));
      if (!account) return fail("INVALID_REFRESH_TOKEN");
      const t = this.tokens(account);
      return reply(200, {
        access_token: t.idToken,
        id_token: t.idToken,
        refresh_token: t.refreshToken,
        expires_in: "3600",
        token_type: "Bearer",
        user_id: account.uid,
        project_id: PROJECT_ID,
      });
    }

    const body = (request.postDataJSON() ?? {}) as Record<string, unknown>;
    const operation = url.pathname.replace(/^\/v1\//, "");
    switch (operation) {
      case "accounts:signUp": {
        const email = String(body.email ?? "");
        if (this.accounts.has(email)) return fail("EMAIL_EXISTS");
        if (String(body.password ?? "").length < 6)
          return fail("WEAK_PASSWORD : Password should be at least 6 characters");
        const account = this.addAccount(email, String(body.password));
        return reply(200, { kind: "identitytoolkit#SignupNewUserResponse", ...this.tokens(account) });
      }
      case "accounts:signInWithPassword": {
        const account = this.accounts.get(String(body.email ?? ""));
        if (!account || account.password === null || account.password !== body.password)
          return fail("INVALID_LOGIN_CREDENTIALS");
        return reply(200, {
          kind: "identitytoolkit#VerifyPasswordResponse",
          registered: true,
          displayName: "",
          ...this.tokens(account),
        });
      }
      case "accounts:sendOobCode":
        this.resetMails.push(String(body.email ?? ""));
        return reply(200, { kind: "identitytoolkit#GetOobConfirmationCodeResponse", email: body.email });
      case "accounts:signInWithIdp": {
        const postBody = new URLSearchParams(String(body.postBody ?? ""));
        const idToken = postBody.get("id_token") ?? "";
        const email = JSON.parse(Buffer.from(idToken.split(".")[1] ?? "", "base64url").toString() || "{}")
          .email as string;
        if (!email) return fail("INVALID_IDP_RESPONSE");
        let account = this.accounts.get(email);
        const isNewUser = !account;
        if (!account) {
          account = this.addAccount(email, null, { google: true });
          this.verified.add(email);
        }
        return reply(200, {
          kind: "identitytoolkit#VerifyAssertionResponse",
          federatedId: `https://accounts.google.com/g-${email}`,
          providerId: "google.com",
          emailVerified: true,
          oauthIdToken: idToken,
          oauthAccessToken: postBody.get("access_token"),
          rawUserInfo: JSON.stringify({ email, email_verified: true }),
          isNewUser,
          ...this.tokens(account),
        });
      }
      case "accounts:lookup": {
        const account = this.byToken(body.idToken);
        if (!account) return fail("INVALID_ID_TOKEN");
        return reply(200, {
          kind: "identitytoolkit#GetAccountInfoResponse",
          users: [
            {
              localId: account.uid,
              email: account.email,
              emailVerified: this.verified.has(account.email),
              providerUserInfo: [
                account.google
                  ? {
                      providerId: "google.com",
                      email: account.email,
                      federatedId: `g-${account.email}`,
                      rawId: `g-${account.email}`,
                    }
                  : { providerId: "password", email: account.email, federatedId: account.email, rawId: account.email },
              ],
              createdAt: String(account.createdAt),
              lastLoginAt: String(Date.now()),
            },
          ],
        });
      }
      default:
        return fail(`UNEXPECTED_OPERATION ${operation}`);
    }
  }

  private async accountService(route: Route): Promise<void> {
    const request = route.request();
    if (request.method() === "OPTIONS") return route.fulfill({ status: 204, headers: CORS });
    if (this.statusHeld) await this.statusHeld;
    const token = (request.headers()["authorization"] ?? "").replace(/^Bearer /, "");
    const account = this.byToken(token);
    if (new URL(request.url()).pathname !== "/auth/status" || !account)
      return route.fulfill({ status: 401, headers: CORS });
    return route.fulfill({
      status: 200,
      headers: { ...CORS, "content-type": "application/json" },
      body: JSON.stringify({ emailVerified: this.verified.has(account.email) }),
    });
  }

  private async apiService(route: Route): Promise<void> {
    const request = route.request();
    if (request.method() === "OPTIONS") return route.fulfill({ status: 204, headers: CORS });
    const path = new URL(request.url()).pathname;
    const body = (request.postDataJSON() ?? {}) as Record<string, unknown>;
    if (path === "/analytics/product-event") {
      this.productEvents.push(body);
      return route.fulfill({ status: 204, headers: CORS });
    }
    if (path === "/analytics/discovery") {
      this.discoveryAnswers.push(body);
      const { status, body: replyBody } = this.discoveryReply;
      return route.fulfill({
        status,
        headers: { ...CORS, "content-type": "application/json" },
        body: JSON.stringify(replyBody),
      });
    }
    if (path === "/support/report") {
      this.supportReports.push(body);
      const { status, body: replyBody } = this.supportReply;
      return route.fulfill({
        status,
        headers: { ...CORS, "content-type": "application/json" },
        body: JSON.stringify(replyBody),
      });
    }
    return route.fulfill({ status: 404, headers: CORS });
  }
}
