// The tables of the About and Shortcuts dialogs, and the platform tests they use.

/** One open-source licence row of the About dialog. */
export interface LicenceRow {
  name: string;
  licence: string;
  url: string | null;
}

export const LICENCE_ROWS: readonly LicenceRow[] = [
  { name: "GTK and WebKitGTK", licence: "LGPL-2.1+", url: "https://webkitgtk.org/" },
  { name: "React", licence: "MIT", url: "https://github.com/facebook/react/blob/main/LICENSE" },
  { name: "ffmpeg", licence: "LGPL-2.1+ (build-only)", url: "https://ffmpeg.org/legal.html" },
  { name: "yt-dlp", licence: "Public Domain (Unlicense)", url: "https://github.com/yt-dlp/yt-dlp/blob/master/LICENSE" },
  {
    name: "bgutil-ytdlp-pot-provider",
    licence: "GPL-3.0",
    url: "https://github.com/Brainicism/bgutil-ytdlp-pot-provider/blob/master/LICENSE",
  },
  { name: "Whisper (OpenAI)", licence: "MIT", url: "https://github.com/openai/whisper/blob/main/LICENSE" },
  { name: "faster-whisper", licence: "MIT", url: "https://github.com/SYSTRAN/faster-whisper/blob/master/LICENSE" },
  { name: "MediaPipe", licence: "Apache-2.0", url: "https://github.com/google-ai-edge/mediapipe/blob/master/LICENSE" },
  { name: "Hyperframes", licence: "MIT", url: "https://www.npmjs.com/package/hyperframes" },
  { name: "Pillow", licence: "MIT-CMU", url: "https://github.com/python-pillow/Pillow/blob/main/LICENSE" },
  { name: "Phosphor Icons", licence: "MIT", url: "https://github.com/phosphor-icons/homepage/blob/master/LICENSE" },
];

/** Licences of the local AI model families, keyed by the family name the model check reports. */
const MODEL_LICENCES: Readonly<Record<string, LicenceRow>> = {
  Qwen: {
    name: "Qwen 2.5",
    licence: "Apache-2.0",
    url: "https://huggingface.co/Qwen/Qwen2.5-7B-Instruct/blob/main/LICENSE",
  },
  Gemma: { name: "Gemma 2", licence: "Gemma Terms of Use", url: "https://ai.google.dev/gemma/terms" },
  "Gemma 3": { name: "Gemma 3", licence: "Gemma Terms of Use", url: "https://ai.google.dev/gemma/terms" },
  "Gemma 4": { name: "Gemma 4", licence: "Gemma Terms of Use", url: "https://ai.google.dev/gemma/terms" },
  Llama: { name: "Llama 3.1", licence: "Llama 3.1 Community License", url: "https://www.llama.com/llama3_1/license/" },
  Mistral: { name: "Mistral", licence: "Apache-2.0", url: "https://mistral.ai/" },
  DeepSeek: {
    name: "DeepSeek",
    licence: "DeepSeek License",
    url: "https://github.com/deepseek-ai/DeepSeek-LLM/blob/main/LICENSE-MODEL",
  },
  Phi: {
    name: "Phi",
    licence: "MIT",
    url: "https://huggingface.co/microsoft/Phi-3-mini-4k-instruct/blob/main/LICENSE",
  },
};

/** The licence row of an installed model family, or null for a family the table does not know. */
export function modelLicence(modelName: string | null): LicenceRow | null {
  if (!modelName || !Object.prototype.hasOwnProperty.call(MODEL_LICENCES, modelName)) return null;
  return MODEL_LICENCES[modelName];
}

/** The web view's platform name ("" when unreadable). */
function platformName(): string {
  try {
    return typeof navigator === "undefined" ? "" : (navigator.platform ?? "");
  } catch {
    return "";
  }
}

export function isMacPlatform(platform: string = platformName()): boolean {
  return platform.toLowerCase().includes("mac");
}

/** The modifier key's name in the shortcuts table. */
export function modifierKey(platform: string = platformName()): "Cmd" | "Ctrl" {
  return /Mac|iPhone|iPad/.test(platform) ? "Cmd" : "Ctrl";
}

interface ShortcutGroup {
  name: string;
  rows: { label: string; keys: string[] }[];
}

export function shortcutGroups(mod: string): ShortcutGroup[] {
  return [
    {
      name: "Project",
      rows: [
        { label: "New Project", keys: [mod, "N"] },
        { label: "Open Project", keys: [mod, "O"] },
        { label: "Save", keys: [mod, "S"] },
        { label: "Save As", keys: [mod, "Shift", "S"] },
        { label: "Close Project", keys: [mod, "W"] },
      ],
    },
    {
      name: "Review",
      rows: [
        { label: "Play or pause", keys: ["Space"] },
        { label: "Back 5 seconds", keys: ["←"] },
        { label: "Forward 5 seconds", keys: ["→"] },
        { label: "Set in point", keys: ["I"] },
        { label: "Set out point", keys: ["O"] },
        { label: "Go to in point", keys: ["Home"] },
        { label: "Go to out point", keys: ["End"] },
      ],
    },
    { name: "App", rows: [{ label: "Close any open dialog", keys: ["Esc"] }] },
  ];
}

/** What the uninstall dialog says will happen to the application, by platform. */
export function uninstallLine(platform: string = platformName()): string {
  return isMacPlatform(platform)
    ? "Reelvane will close and move the application to Trash. Choose what should happen to its local data."
    : "Reelvane will close and remove the application from this computer. Choose what should happen to its local data.";
}
