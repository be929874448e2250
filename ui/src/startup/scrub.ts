// Scrubbing of texts that go into a crash report: model output, quoted titles, e-mail addresses, web and file
// addresses, local paths (Windows, network, macOS and Linux homes), user names, IP addresses, keys and tokens
// are replaced by markers, white space is tidied and long texts are cut in the middle.

/** Longest message, exception value or extra-data string in a report. */
export const MESSAGE_LIMIT = 1500;
/** Longest breadcrumb message. */
export const BREADCRUMB_LIMIT = 300;

/** The replacement rules, applied in this order, each to every match. */
const SCRUB_RULES: readonly { pattern: RegExp; replace: string | ((whole: string, label: string) => string) }[] = [
  // Model output: the label, its colon and everything after it.
  {
    pattern: /(response as JSON|raw response|LLM response|model output)\s*:[\s\S]*$/gi,
    replace: (_whole, label) => `${label}: [model output removed]`,
  },
  // A quoted title in parentheses.
  { pattern: /\(\s*"[^"\r\n]{1,200}"\s*\)/g, replace: '("[title]")' },
  { pattern: /[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}/gi, replace: "[email]" },
  { pattern: /\b(?:https?|file|ftp):\/\/[^\s"'<>)]*/gi, replace: "[url]" },
  // A Windows drive path (optionally with the long-path prefix); folder names may hold spaces, the last name not.
  {
    pattern: /(?:\\\\\?\\)?[A-Za-z]:\\(?:[^\\\r\n"'<>|:*?]+\\)*[^\\\r\n"'<>|:*?\s,;)]+/g,
    replace: "[path]",
  },
  // A network path.
  { pattern: /\\\\[^\\\s"']+\\[^\s"']*/g, replace: "[path]" },
  // Home and temporary folders of macOS and Linux.
  { pattern: /\/(?:Users|home|private\/var|var\/folders)\/[^\s"'<>),;]*/g, replace: "[path]" },
  { pattern: /Users[/\\]+[^/\\\s"']+(?:\s[^/\\\s"']+)?/gi, replace: "Users/[user]" },
  { pattern: /\b\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}\b/g, replace: "[ip]" },
  { pattern: /\b(?:sk|pk|rk|key|token)[-_][A-Za-z0-9_-]{12,}\b/g, replace: "[secret]" },
  { pattern: /\b[A-Za-z0-9+/_-]{40,}={0,2}\b/g, replace: "[token]" },
];

/** The text form of anything a report may carry. */
function textOf(value: unknown): string {
  if (value === undefined || value === null) return "";
  if (value instanceof Error) return `${value.name}: ${value.message}`;
  return String(value);
}

/** Scrubs one value's text for a report and cuts it to `limit` characters (30 % head, 70 % tail). */
export function scrubErrorText(value: unknown, limit: number = MESSAGE_LIMIT): string {
  let text = textOf(value);
  for (const rule of SCRUB_RULES) {
    const replace = rule.replace;
    text = typeof replace === "string" ? text.replace(rule.pattern, replace) : text.replace(rule.pattern, replace);
  }
  text = text.replace(/[ \t]+/g, " ").trim();
  if (text.length > limit) {
    const head = Math.floor(limit * 0.3);
    const tail = Math.floor(limit * 0.7);
    text = `${text.slice(0, head)}\n[...]\n${text.slice(text.length - tail)}`;
  }
  return text;
}
