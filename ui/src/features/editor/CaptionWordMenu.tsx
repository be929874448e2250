// The clip's caption words in the editor: a word is edited in place or deleted, and an emoji is added after a
// word from a small picker; the word being spoken is highlighted.

import { useEffect, useRef, useState } from "react";
import type { CaptionWord } from "../../bridge/records";
import { useEscapeLayer } from "../../components/layers";
import { CAPTION_EMOJIS, activeWordIndex, deleteWord, editWord, insertEmoji, isEmojiWord } from "./editorRules";

interface CaptionWordMenuProps {
  words: CaptionWord[];
  time: number;
  onChange: (words: CaptionWord[]) => void;
}

export function CaptionWordMenu({ words, time, onChange }: CaptionWordMenuProps) {
  const [editing, setEditing] = useState<{ at: number; text: string } | null>(null);
  const [picker, setPicker] = useState<{ at: number; anchor: DOMRect } | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const active = activeWordIndex(words, time);
  const commit = () => {
    if (!editing) return;
    const next = editWord(words, editing.at, editing.text);
    setEditing(null);
    if (next !== words) onChange(next);
  };
  return (
    <div className="caption-words" ref={box} data-testid="caption-words">
      {words.map((word, at) => {
        const emoji = isEmojiWord(word.word);
        if (editing?.at === at) {
          const width = Math.min(Math.max(40, editing.text.length * 8 + 12), box.current?.clientWidth ?? 360);
          return (
            <input
              key={at}
              autoFocus
              className="caption-word-input"
              aria-label="Caption word"
              style={{ width }}
              value={editing.text}
              onChange={(event) => setEditing({ at, text: event.target.value })}
              onBlur={commit}
              onKeyDown={(event) => {
                if (event.key === "Enter") commit();
                else if (event.key === "Escape") {
                  event.stopPropagation();
                  setEditing(null);
                }
              }}
            />
          );
        }
        return (
          <span key={at} className="caption-word-wrap">
            <button
              type="button"
              className={`caption-word${at === active ? " is-active" : ""}`}
              title={emoji ? "Click delete to remove" : "Click to edit"}
              onClick={() => !emoji && setEditing({ at, text: word.word })}
            >
              {word.word}
            </button>
            <span className="caption-word-tools">
              <button
                type="button"
                title="Add emoji after this word"
                aria-label={`Add emoji after ${word.word}`}
                onClick={(event) => setPicker({ at, anchor: event.currentTarget.getBoundingClientRect() })}
              >
                ☺
              </button>
              <button
                type="button"
                title="Delete this word"
                aria-label={`Delete ${word.word}`}
                onClick={() => onChange(deleteWord(words, at))}
              >
                ×
              </button>
            </span>
          </span>
        );
      })}
      {picker && (
        <CaptionEmojiPicker
          anchor={picker.anchor}
          onPick={(emoji) => {
            onChange(insertEmoji(words, picker.at, emoji));
            setPicker(null);
          }}
          onClose={() => setPicker(null)}
        />
      )}
    </div>
  );
}

function CaptionEmojiPicker({
  anchor,
  onPick,
  onClose,
}: {
  anchor: DOMRect;
  onPick: (emoji: string) => void;
  onClose: () => void;
}) {
  const panel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onDown = (event: MouseEvent) => {
      if (panel.current && !panel.current.contains(event.target as Node)) onClose();
    };
    document.addEventListener("mousedown", onDown, true);
    return () => document.removeEventListener("mousedown", onDown, true);
  }, [onClose]);
  const { z } = useEscapeLayer(true, onClose, 1200);
  const left = Math.min(anchor.left, window.innerWidth - 12 - 240);
  return (
    <div
      ref={panel}
      className="caption-emoji-picker"
      role="dialog"
      aria-label="Emoji"
      style={{ top: anchor.bottom + 6, left, zIndex: z }}
    >
      {CAPTION_EMOJIS.map((emoji) => (
        <button type="button" key={emoji} onClick={() => onPick(emoji)}>
          {emoji}
        </button>
      ))}
    </div>
  );
}
