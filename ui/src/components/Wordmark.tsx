// The product's two-part wordmark: the first half white, the second violet.

export function Wordmark({ className = "" }: { className?: string }) {
  return (
    <span className={`wordmark ${className}`.trim()} aria-label="Reelvane">
      <span className="wordmark-first" aria-hidden="true">
        Reel
      </span>
      <span className="wordmark-second" aria-hidden="true">
        vane
      </span>
    </span>
  );
}
