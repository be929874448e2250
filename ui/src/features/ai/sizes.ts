// Sizes as the AI settings and the processing dialogs show them: bytes, megabytes and memory.

const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;

export function formatBytes(bytes: number): string {
  if (bytes < KB) return `${bytes} B`;
  if (bytes < MB) return `${(bytes / KB).toFixed(1)} KB`;
  if (bytes < GB) return `${(bytes / MB).toFixed(1)} MB`;
  return `${(bytes / GB).toFixed(2)} GB`;
}

export function mbToBytes(mb: number): number {
  return mb * MB;
}

export function formatMemory(bytes: number): string {
  const g = bytes / GB;
  if (g >= 10) return `${g.toFixed(0)} GB`;
  if (g >= 1) return `${g.toFixed(1)} GB`;
  return `${Math.max(1, Math.round(bytes / MB))} MB`;
}
