// The in-page signals between views: window `CustomEvent`s, named once here. A dialog mounted once (the
// Settings panel, the API keys dialog, the survey) opens on its event, so any view can open it without a
// reference to it.

export const WindowEvent = {
  openSettings: "reelvane:open-settings",
  closeSettings: "reelvane:close-settings",
  openApiKeys: "reelvane:open-api-keys",
  showApiDisclaimer: "reelvane:show-api-disclaimer",
  apiDisclaimerAcked: "reelvane:api-disclaimer-acked",
  apiPrefsChanged: "reelvane:api-prefs-changed",
  localAiDeviceChanged: "reelvane:local-ai-device-changed",
  activeLocalModelChanged: "reelvane:active-local-model-changed",
  hardwareDetected: "reelvane:hardware-detected",
  cudaStatusChanged: "reelvane:cuda-status-changed",
  openHelpSupport: "reelvane:open-help-support",
  openUninstall: "reelvane:open-uninstall",
  discoverySurvey: "reelvane:discovery-survey",
  youtubeStatusChanged: "reelvane:youtube-status-changed",
  instagramStatusChanged: "reelvane:instagram-status-changed",
} as const;

type WindowEventName = (typeof WindowEvent)[keyof typeof WindowEvent];

/** Dispatches an in-page event (with an optional detail). Never throws. */
export function dispatchWindowEvent(name: WindowEventName, detail?: unknown): void {
  try {
    window.dispatchEvent(new CustomEvent(name, { detail }));
  } catch (error) {
    console.error(`[events] ${name} failed:`, error);
  }
}

/** Listens to an in-page event; answers the function that stops listening. */
export function onWindowEvent<T = unknown>(name: WindowEventName, handler: (detail: T) => void): () => void {
  const listener = (event: Event) => handler((event as CustomEvent<T>).detail);
  window.addEventListener(name, listener);
  return () => window.removeEventListener(name, listener);
}
