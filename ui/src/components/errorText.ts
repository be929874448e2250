// The text to show for a failure: a command's rejection is already its native error text; a thrown Error shows
// its message; anything else its string form.

export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  return error instanceof Error ? error.message : String(error);
}
