// The writes into the open project's session that a save, a close or an open must come after: edits that wait for
// their timer (each holder sends its own when asked) and writes already sent whose answer has not come. The native
// side runs commands side by side, so a save sent while an edit's write is still under way could take the project
// without it, and a close could put the saved state back before the edit lands on it; the store settles these first.

/** The senders of writes that wait: each sends what it holds now and settles when those writes settled. */
const waitingSenders = new Set<() => Promise<void>>();
/** The writes sent and not answered yet. */
const running = new Set<Promise<unknown>>();

/** Keeps `send` among the writes settled before a save, a close or an open; the returned function takes it out. */
export function holdWaitingWrites(send: () => Promise<void>): () => void {
  waitingSenders.add(send);
  return () => void waitingSenders.delete(send);
}

/** Counts `write` as under way until it settles; answers it unchanged. */
export function trackProjectWrite<T>(write: Promise<T>): Promise<T> {
  running.add(write);
  const done = () => void running.delete(write);
  write.then(done, done);
  return write;
}

/** Sends every waiting write, then waits until every write under way has settled. Never fails. */
export async function settleProjectWrites(): Promise<void> {
  await Promise.all([...waitingSenders].map((send) => send().catch(() => undefined)));
  while (running.size > 0) await Promise.allSettled([...running]);
}
