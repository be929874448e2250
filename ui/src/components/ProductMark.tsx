// The product mark (the shape and gradient of public/reelvane-icon.svg) drawn in the page itself: a screen shows it
// with its first drawing, without an image to fetch and decode. The start page's picture of the sign-in screen is
// made from the screen's markup (app/startPictureMarkup.tsx), this mark's with it.

export function ProductMark({ size, className }: { size: number; className?: string }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 64 64"
      fill="none"
      className={className}
      aria-hidden="true"
      focusable="false"
    >
      <defs>
        <linearGradient id="reelvane-icon-fill" x1="0" y1="0" x2="64" y2="64" gradientUnits="userSpaceOnUse">
          <stop offset="0" stopColor="#7C3AED" />
          <stop offset="1" stopColor="#06B6D4" />
        </linearGradient>
      </defs>
      <path fill="url(#reelvane-icon-fill)" fillRule="evenodd" d="M12 8L52 32L12 56Z M28 24L52 32L28 40Z" />
    </svg>
  );
}
