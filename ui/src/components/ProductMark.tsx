// The product mark drawn in the page itself: a screen shows it with its first drawing, without an image to fetch and
// decode. What it draws is the mark's one drawing, public/reelvane-icon.svg (the page's icon, from which the build
// also makes the window's, cmake/product_mark.py), taken in as text when the interface is built. The start page's
// picture of the sign-in screen is made from the screen's markup (app/startPictureMarkup.tsx), this mark's with it.
import drawingFile from "../../public/reelvane-icon.svg?raw";

/** The drawing's view box and what its root element holds; a file without them fails the build and the tests. */
export function readDrawing(file: string): { viewBox: string; inner: string } {
  const root = /<svg\b[^>]*>/.exec(file);
  const viewBox = root && /\sviewBox="([^"]+)"/.exec(root[0]);
  const end = file.lastIndexOf("</svg>");
  if (!root || !viewBox || end < root.index) {
    throw new Error('public/reelvane-icon.svg holds no <svg viewBox="..."> element to draw the product mark from');
  }
  return { viewBox: viewBox[1], inner: file.slice(root.index + root[0].length, end).trim() };
}

const DRAWING = readDrawing(drawingFile);

export function ProductMark({ size, className }: { size: number; className?: string }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox={DRAWING.viewBox}
      fill="none"
      className={className}
      aria-hidden="true"
      focusable="false"
      dangerouslySetInnerHTML={{ __html: DRAWING.inner }}
    />
  );
}
