// The maker's addresses and the build settings, in one place. Each can be set when the package is built
// (VITE_* variables); the defaults are the product's own addresses and a local demo sign-in project. The
// services' addresses can also be replaced for one run: the native side hands them over as
// `window.__REELVANE__.settings` (from its REELVANE_* environment; `make run` without settings points them at
// local stand-ins), and a value handed over wins over the build's.

const env = import.meta.env;

function setting(value: unknown, fallback: string): string {
  const text = typeof value === "string" ? value.trim() : "";
  return text === "" ? fallback : text;
}

type Fields = Record<string, unknown>;

function fields(value: unknown): Fields {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Fields) : {};
}

/** What the native side handed over for this run ({} outside the application). */
export function readRuntimeSettings(
  source: unknown = typeof window === "undefined" ? undefined : window.__REELVANE__,
): {
  page: Fields;
  firebase: Fields;
} {
  try {
    const page = fields(fields(source).settings);
    return { page, firebase: fields(page.firebase) };
  } catch {
    return { page: {}, firebase: {} };
  }
}

const runtime = readRuntimeSettings();

/** A service setting: the run's value, else the build's, else the default. */
function service(runtimeValue: unknown, buildValue: string | undefined, fallback: string): string {
  return setting(runtimeValue, setting(buildValue, fallback));
}

/** The product version the package was built for. */
export const APP_VERSION = "1.0.56";

/** The maker's contact address, shown on the start-up error page and in support texts. */
export const SUPPORT_EMAIL = setting(env.VITE_SUPPORT_EMAIL, "support@reelvane.app");
/** The maker's web site; the support page, FAQ, terms and change log live under it. */
export const WEB_SITE = setting(env.VITE_WEB_SITE, "https://reelvane.app");
export const SUPPORT_PAGE_URL = `${WEB_SITE}/support`;
export const FAQ_URL = `${WEB_SITE}/#faq`;
export const TERMS_URL = `${WEB_SITE}/terms`;
export const CHANGELOG_URL = `${WEB_SITE}/changelog`;

/** The maker's API service (product events, discovery survey, support reports, prices). No trailing slash. */
export const API_BASE = service(runtime.page.apiBase, env.VITE_API_BASE, "https://api.reelvane.app").replace(
  /\/+$/,
  "",
);
/** The maker's account service (account status). No trailing slash. */
export const ACCOUNT_SERVICE_BASE = service(
  runtime.page.accountServiceBase,
  env.VITE_ACCOUNT_SERVICE_BASE,
  "https://accounts.reelvane.app",
).replace(/\/+$/, "");

/** The crash-report project address; reporting stays off while it is empty (nothing leaves the machine). */
export const SENTRY_DSN = setting(env.VITE_SENTRY_DSN, "");

/**
 * The origins under which the shell serves the package: the application scheme's own form and the http and
 * https forms with the scheme's name under the loopback host name. Reports from any other page are dropped.
 */
export const OWN_ORIGINS: readonly string[] = [
  "reelvane://localhost",
  "http://reelvane.localhost",
  "https://reelvane.localhost",
];

/** The sign-in service's web configuration. */
export interface FirebaseWebConfig {
  apiKey: string;
  authDomain: string;
  projectId: string;
  storageBucket: string;
  messagingSenderId: string;
  appId: string;
  measurementId: string;
}

/** The build setting that provides each key of the web configuration. */
export const FIREBASE_SETTING_NAMES: Record<keyof FirebaseWebConfig, string> = {
  apiKey: "VITE_FIREBASE_API_KEY",
  authDomain: "VITE_FIREBASE_AUTH_DOMAIN",
  projectId: "VITE_FIREBASE_PROJECT_ID",
  storageBucket: "VITE_FIREBASE_STORAGE_BUCKET",
  messagingSenderId: "VITE_FIREBASE_MESSAGING_SENDER_ID",
  appId: "VITE_FIREBASE_APP_ID",
  measurementId: "VITE_FIREBASE_MEASUREMENT_ID",
};

// A "demo-" project: the sign-in service's local emulator accepts it without any account at the maker.
export const FIREBASE_CONFIG: FirebaseWebConfig = {
  apiKey: service(runtime.firebase.apiKey, env.VITE_FIREBASE_API_KEY, "AIzaDemoReelvaneLocalSignInProjectKey00"),
  authDomain: service(runtime.firebase.authDomain, env.VITE_FIREBASE_AUTH_DOMAIN, "demo-reelvane.firebaseapp.com"),
  projectId: service(runtime.firebase.projectId, env.VITE_FIREBASE_PROJECT_ID, "demo-reelvane"),
  storageBucket: service(runtime.firebase.storageBucket, env.VITE_FIREBASE_STORAGE_BUCKET, "demo-reelvane.appspot.com"),
  messagingSenderId: service(runtime.firebase.messagingSenderId, env.VITE_FIREBASE_MESSAGING_SENDER_ID, "000000000000"),
  appId: service(runtime.firebase.appId, env.VITE_FIREBASE_APP_ID, "1:000000000000:web:0000000000000000000000"),
  measurementId: service(runtime.firebase.measurementId, env.VITE_FIREBASE_MEASUREMENT_ID, "G-0000000000"),
};

/** The sign-in service's local emulator ("http://127.0.0.1:9099"), when the build points at one. */
export const FIREBASE_AUTH_EMULATOR = service(runtime.page.firebaseAuthEmulator, env.VITE_FIREBASE_AUTH_EMULATOR, "");

/** The maker's handle and profile page on X (the follow button of About). */
export const X_HANDLE = setting(env.VITE_X_HANDLE, "reelvaneapp");
export const X_PROFILE_URL = `https://x.com/${X_HANDLE}`;
