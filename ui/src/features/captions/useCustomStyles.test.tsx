// Deleting one of the user's caption styles through the fake bridge: only after a yes, the list read again, and the
// selection given to Karaoke when the style deleted is the one selected as the deletion is done.

import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { CustomTemplate } from "../../bridge/records";
import { installFakeBridge, removeFakeBridge } from "../../testing/fakeBridge";
import { renderView, type Rendered } from "../../testing/render";
import { useCustomStyles, type CustomStyles } from "./useCustomStyles";

const template = (slug: string): CustomTemplate => ({
  slug,
  name: slug.toUpperCase(),
  base_template: "karaoke",
  version: 1,
  params: {},
  created_at: 1,
  updated_at: 1,
});
const LOUD = template("loud");
const SOFT = template("soft");

let view: Rendered | null = null;
let styles: CustomStyles;
let picked: string[];
function Probe({ selected }: { selected: string }) {
  styles = useCustomStyles(selected, (id) => picked.push(id));
  return null;
}

afterEach(async () => {
  await view?.unmount();
  view = null;
  removeFakeBridge();
});

describe("deleting a custom caption style", () => {
  const cases: {
    name: string;
    selected: string;
    /** The selection when the question is answered (the user may choose another meanwhile). */
    selectedWhenAnswered?: string;
    answer: { result: boolean } | { error: string };
    deleted: boolean;
    picked: string[];
  }[] = [
    {
      name: "the selected one, confirmed",
      selected: "custom:loud",
      answer: { result: true },
      deleted: true,
      picked: ["karaoke"],
    },
    { name: "another one, confirmed", selected: "custom:soft", answer: { result: true }, deleted: true, picked: [] },
    {
      name: "one chosen while the question was open, confirmed",
      selected: "custom:soft",
      selectedWhenAnswered: "custom:loud",
      answer: { result: true },
      deleted: true,
      picked: ["karaoke"],
    },
    {
      name: "one chosen away from while the question was open, confirmed",
      selected: "custom:loud",
      selectedWhenAnswered: "grallo",
      answer: { result: true },
      deleted: true,
      picked: [],
    },
    { name: "declined", selected: "custom:loud", answer: { result: false }, deleted: false, picked: [] },
    {
      name: "a question that failed",
      selected: "custom:loud",
      answer: { error: "no dialog" },
      deleted: false,
      picked: [],
    },
  ];

  it.each(cases)("$name", async (row) => {
    picked = [];
    let answer: () => void = () => {};
    const answered = new Promise<void>((resolve) => (answer = resolve));
    let asked: () => void = () => {};
    const question = new Promise<void>((resolve) => (asked = resolve));
    const fake = installFakeBridge({
      commands: {
        list_custom_templates: { result: [LOUD, SOFT] },
        delete_custom_template: { result: null },
        "shell:dialog.ask": async () => {
          asked();
          await answered;
          if ("error" in row.answer) throw new Error(row.answer.error);
          return row.answer.result;
        },
      },
    });
    view = await renderView(<Probe selected={row.selected} />);
    await vi.waitFor(() => expect(styles.customs.map((style) => style.slug)).toEqual(["loud", "soft"]), {
      timeout: 10_000,
    });

    let removal: Promise<void> = Promise.resolve();
    await act(async () => {
      removal = styles.remove(LOUD);
      await question;
    });
    if (row.selectedWhenAnswered) await view.rerender(<Probe selected={row.selectedWhenAnswered} />);
    await act(async () => {
      answer();
      await removal;
    });

    const deletions = fake.calls.filter((call) => call.name === "delete_custom_template").map((call) => call.args);
    expect(deletions).toEqual(row.deleted ? [{ slug: "loud" }] : []);
    expect(fake.callNames().filter((name) => name === "list_custom_templates")).toHaveLength(row.deleted ? 2 : 1);
    expect(picked).toEqual(row.picked);
  });
});
