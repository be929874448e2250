// Names of the native commands that sign-in and sign-out call.

export const AuthCommand = {
  startGoogleOauth: "start_google_oauth",
  sendVerificationEmail: "send_verification_email",
  verifyEmailOtp: "verify_email_otp",
  disconnectYoutube: "disconnect_youtube",
  disconnectTiktok: "disconnect_tiktok",
  disconnectInstagram: "disconnect_instagram",
  listApiKeyProviders: "list_api_key_providers",
  deleteApiKey: "delete_api_key",
  purgeAllRecoverySessions: "purge_all_recovery_sessions",
} as const;
