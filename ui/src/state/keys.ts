// Every key the interface keeps in the web view's storage, spelled once. Per-user keys end in the user id.

export const LocalKey = {
  aiMode: "reelvane_ai_mode",
  apiProvider: "reelvane_api_provider",
  apiModels: "reelvane_api_models",
  apiDisclaimerAcked: "reelvane_api_disclaimer_acked",
  apiDisclaimerOptinMigrated: "reelvane_api_disclaimer_optin_migrated_v2",
  localAiDevice: "reelvane_local_ai_device",
  activeLocalModel: "reelvane_active_local_model",
  /** Followed by the user id; "true" once that user finished onboarding on this computer. */
  onboardedPrefix: "reelvane_onboarded_",
  lastOpenProjectPath: "reelvane_last_open_project_path",
  /** Followed by the sign-in service's key and app name: the user the service keeps signed in. */
  signInUserPrefix: "firebase:authUser:",
  appNotices: "reelvane_app_notices_v1",
  dismissedBanners: "reelvane_dismissed_banners_v1",
  transcriptionLanguage: "reelvane_transcription_language",
  pricesCache: "reelvane_prices_cache_v1",
  updateMode: "reelvane_update_mode",
  skippedUpdateVersion: "reelvane_skipped_update_version",
  installId: "reelvane_sentry_install_id",
  /** Followed by the user id. */
  discoverySurveyPrefix: "reelvane_discovery_survey_v2_",
  /** The former survey state, one for every user; moved to the per-user key on first read. */
  discoverySurveyLegacy: "reelvane_discovery_survey_v1",
  /** Former keys, removed at sign-out. */
  legacyApiModel: "reelvane_api_model",
  legacyApiDisclaimerAck: "reelvane_api_disclaimer_ack",
  legacyOnboarded: "reelvane_onboarded",
  /** "1" once the sign-in service's IndexedDB store of earlier builds is gone (earlierSignInStore.ts). */
  earlierSignInStoreGone: "reelvane_earlier_signin_store_gone",
} as const;

export const SessionKey = {
  productRunId: "reelvane_product_run_id",
  signinNotice: "reelvane_signin_notice",
  signinMode: "reelvane_signin_mode",
  signinEmail: "reelvane_signin_email",
} as const;

/** The onboarded key of one user. */
export function onboardedKey(userId: string): string {
  return `${LocalKey.onboardedPrefix}${userId}`;
}

/** The discovery survey key of one user. */
export function discoverySurveyKey(userId: string): string {
  return `${LocalKey.discoverySurveyPrefix}${userId}`;
}
