// The wizard's download bar: the percentage, or a pulse before any progress.

export function ProgressBar({ percent }: { percent: number }) {
  const indeterminate = !(percent > 0);
  return (
    <div
      className="onb-progress"
      role="progressbar"
      aria-valuenow={indeterminate ? undefined : Math.round(percent)}
      aria-valuemin={0}
      aria-valuemax={100}
    >
      <div
        className={`onb-progress-fill${indeterminate ? " pulse" : ""}`}
        style={{ width: indeterminate ? "100%" : `${Math.min(100, percent)}%` }}
      />
    </div>
  );
}
