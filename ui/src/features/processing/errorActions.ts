// The plan of the failure panel: a failed run's error text (and a little context) turned into a title, a body,
// at most two recovery actions, how prominent the report is, and the tone.

import { cleanErrorText, providerDisplayName } from "../failures/categories";

export type ActionKind =
  "retry" | "back" | "use_local_ai" | "open_api_keys" | "open_settings" | "open_billing" | "open_key_page";

export interface PlanAction {
  kind: ActionKind;
  label: string;
}

interface ErrorPlan {
  title: string;
  body: string;
  actions: PlanAction[];
  reportProminent: boolean;
  tone: "notice" | "failure";
}

export interface ErrorContext {
  aiMode: "local" | "api";
  apiProvider: string | null;
  providerReason?: string | null;
  providerStatus?: number | null;
  /** The failure's category as the run reported it (e.g. "local_server_busy"); decides before the text does. */
  failureCode?: string | null;
}

const TRY_AGAIN: PlanAction = { kind: "retry", label: "Try again" };
const USE_LOCAL: PlanAction = { kind: "use_local_ai", label: "Use Local AI instead" };
const USE_KEY: PlanAction = { kind: "open_api_keys", label: "Use an API key" };
const SHORTER: PlanAction = { kind: "back", label: "Process a shorter section" };
const STORAGE: PlanAction = { kind: "open_settings", label: "Open Storage settings" };

function keyReason(reason: string | null | undefined, status: number | null | undefined): string | null {
  const r = (reason ?? "").toLowerCase();
  if (
    ["api_key_service_blocked", "api_key_http_referrer_blocked", "permission", "forbidden"].some((p) =>
      r.includes(p),
    ) ||
    status === 403
  ) {
    return "The key exists, but it isn't allowed to make this kind of request. Check the key's permissions on the provider's site, or create a new key.";
  }
  if (r.includes("expired")) return "The key has expired.";
  if (
    ["invalid", "incorrect", "unauthorized", "unauthorised", "authentication", "api_key"].some((p) => r.includes(p)) ||
    status === 401
  ) {
    return "The key is mistyped, was deleted, or belongs to a different provider.";
  }
  return null;
}

const plan = (
  title: string,
  body: string,
  actions: PlanAction[],
  reportProminent = false,
  tone: ErrorPlan["tone"] = "notice",
): ErrorPlan => ({ title, body, actions, reportProminent, tone });

export function analysisErrorActions(
  error: string,
  context: ErrorContext = { aiMode: "local", apiProvider: null },
): ErrorPlan {
  const p = providerDisplayName(context.apiProvider);
  const api = context.aiMode === "api";
  const t = error.toLowerCase();
  const has = (...phrases: string[]) => phrases.some((phrase) => t.includes(phrase.toLowerCase()));
  const cleaned = () => cleanErrorText(error);

  // A server that answers busy started well: it serves other requests, and a later try finds it free.
  if (context.failureCode ? context.failureCode === "local_server_busy" : has("(code: local_server_busy)")) {
    return plan(
      "The local AI is busy",
      `${cleaned() || "The local AI is busy with other requests."} Your transcript is saved.`,
      [TRY_AGAIN],
    );
  }
  if (has("run out of API credit or quota")) {
    return plan(
      `Your ${p} account is out of credit`,
      `${p} refused the request, so Reelvane couldn't find clips. Your transcript is saved, so nothing needs redoing. Add credit to that account, or let this computer do the AI step.`,
      [{ kind: "open_billing", label: `Open ${p} billing` }, USE_LOCAL],
    );
  }
  if (has("rejected this API key")) {
    const reason =
      keyReason(context.providerReason, context.providerStatus) ??
      "The key is mistyped, was deleted, or belongs to a different provider.";
    return plan(
      `${p} didn't accept your API key`,
      `${reason} Your transcript is saved. Paste a working key and try again.`,
      [
        { kind: "open_api_keys", label: "Replace the key" },
        { kind: "open_key_page", label: `Get a key from ${p}` },
      ],
    );
  }
  const minutes = /asks to wait about (\d+) minutes/i.exec(error)?.[1];
  if (minutes || has("rate limit was reached", "too many requests")) {
    const body = minutes
      ? `${p} asked Reelvane to wait about ${minutes} minutes before sending more. That limit belongs to your ${p} account, usually a free plan. Try again after that, or let this computer do the AI step.`
      : `${p} stopped accepting requests for a while. That limit belongs to your ${p} account, usually a free plan. Wait a few minutes and try again, or let this computer do the AI step.`;
    return plan(`${p} is limiting your account right now`, body, [TRY_AGAIN, USE_LOCAL]);
  }
  if (has("isn't offered in your country")) {
    return plan(
      `${p} isn't available in your country`,
      `${p} refused the request because of where you are. Choose another AI provider, or let this computer do the AI step.`,
      [{ kind: "open_api_keys", label: "Choose another provider" }, USE_LOCAL],
    );
  }
  if (
    api &&
    has(
      "no longer available from this provider",
      "deprecated or no longer available",
      "rejected this request",
      "too large for the current model",
    )
  ) {
    return plan(
      `${p} couldn't run this with the chosen model`,
      `${cleaned()} Choosing a different model usually fixes it.`,
      [{ kind: "open_api_keys", label: "Choose another model" }, TRY_AGAIN],
      true,
      "failure",
    );
  }
  if (has("stopped making progress (prompt_stalled)", "too slow for this video", "did not finish within")) {
    return plan(
      "Local AI is too slow for this video on this computer",
      "This computer needed too long to read the transcript, so Reelvane stopped. Your transcript is saved. Process a shorter section of the video, or use an API key for the AI step.",
      [SHORTER, USE_KEY],
    );
  }
  if (has("ran out of memory", "not enough memory", "local_memory_exhausted")) {
    return plan(
      "This computer ran out of memory",
      "Reelvane needed more memory than this computer had free. Close your browser and other apps, then process a shorter section of the video.",
      [SHORTER, api ? TRY_AGAIN : USE_KEY],
    );
  }
  if (has("enough free disk space")) {
    return plan(
      "The drive Reelvane works on is full",
      "There isn't enough free space to finish your clips. Free up some space, or choose a drive with more room in Settings > Storage.",
      [STORAGE, TRY_AGAIN],
    );
  }
  if (has("isn't allowed to write to its working folder")) {
    return plan(
      "Reelvane can't write to its working folder",
      "Choose a folder you own, for example one in Documents, in Settings > Storage.",
      [STORAGE, TRY_AGAIN],
    );
  }
  if (has("can't find your video anymore")) {
    return plan(
      "Reelvane can't find your video anymore",
      "It may have been moved, renamed or deleted, or it was on a drive that is no longer connected. Import the video again.",
      [{ kind: "back", label: "Go back and import it again" }],
    );
  }
  if (has("couldn't turn the speech in this video into reliable text")) {
    return plan(
      "Reelvane couldn't transcribe this video's language",
      cleaned().replace(/Reelvane couldn't turn the speech in this video into reliable text:\s*/i, "The text "),
      [{ kind: "back", label: "Choose the spoken language" }],
    );
  }
  if (has("Windows blocked one of Reelvane's files", "WinError 4551", "Application Control policy has blocked")) {
    return plan(
      "Windows blocked one of Reelvane's files",
      "Windows Smart App Control stopped a file Reelvane needs, so this step can't run on this PC right now. Restarting or reinstalling won't change this. Send a report and we'll help.",
      [],
      true,
      "failure",
    );
  }
  if (has("local_port_in_use")) {
    return plan(
      "Another program is in the way of Reelvane's local AI",
      "Another program on this computer is using the connection Reelvane's local AI needs. Close other local AI tools, or restart your computer, then try again. Your transcript is saved.",
      [TRY_AGAIN, USE_KEY],
    );
  }
  if (
    has(
      "local ai engine closed",
      "local ai stopped before",
      "local ai server is unreachable",
      "local ai model took too long",
      "local ai model could not load",
      "local_server_",
      "local_model_",
    )
  ) {
    return plan(
      "The local AI engine didn't start properly",
      `${cleaned()} A smaller model in Settings > AI provider is the most reliable fix on computers with little memory.`,
      [TRY_AGAIN, { kind: "open_settings", label: "Choose a smaller model" }],
      true,
      "failure",
    );
  }
  if (
    api &&
    has(
      "urlopen error",
      "getaddrinfo",
      "name or service not known",
      "network is unreachable",
      "connection refused",
      "connection reset",
      "connection aborted",
      "curl failed",
      "timed out",
    )
  ) {
    return plan(
      `Reelvane couldn't reach ${p}`,
      `The request to ${p} didn't get through. Check your internet connection and try again, or let this computer do the AI step.`,
      [TRY_AGAIN, USE_LOCAL],
    );
  }
  return plan(
    "Something went wrong",
    cleaned() || "Reelvane hit a problem it didn't expect.",
    [TRY_AGAIN],
    true,
    "failure",
  );
}
