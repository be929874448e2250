import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { renderView, type Rendered } from "../../testing/render";
import { TimeRangeSlider } from "./TimeRangeSlider";

describe("the range slider", () => {
  let view: Rendered | null = null;
  afterEach(async () => {
    await view?.unmount();
    view = null;
  });

  it("places a dragged handle on the range in effect when the range changes during the drag", async () => {
    const onChange = vi.fn();
    // The Style page shows 15 minutes until the video's length is known, which may arrive while a handle moves.
    view = await renderView(<TimeRangeSlider min={0} max={900} start={0} end={900} onChange={onChange} />);
    const track = view.container.querySelector<HTMLDivElement>('[data-testid="range-track"]')!;
    vi.spyOn(track, "getBoundingClientRect").mockReturnValue(new DOMRect(100, 0, 400, 10));

    await act(async () => track.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, clientX: 500 })));
    expect(onChange).toHaveBeenLastCalledWith(0, 900);
    await view.rerender(<TimeRangeSlider min={0} max={60} start={0} end={60} onChange={onChange} />);
    await act(async () => window.dispatchEvent(new MouseEvent("mousemove", { clientX: 400 })));
    expect(onChange).toHaveBeenLastCalledWith(0, 45);
    await act(async () => window.dispatchEvent(new MouseEvent("mouseup")));
  });
});
