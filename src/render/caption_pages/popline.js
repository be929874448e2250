const MIN_PHRASE_DURATION = 0.7;
const HOLD = 0.35, GAP = 0.12, TAIL = 0.5, HIDE = 0.15;
const ACTIVE_CLASS = "highlight";
const CLEAR_ON_PHRASE_START = true;
const transformWord = upperCase;
const ENTRY_SET = { opacity: 0, scale: 1.1 };
const ENTRY_TWEENS = [[0, { opacity: 1, scale: 1, duration: 0.18, ease: "back.out(2)" }]];
const WORD_TWEENS = [
  [0, { scale: 1.12, duration: 0.08, ease: "back.out(3)" }],
  [0.1, { scale: 1, duration: 0.14, ease: "power2.out" }],
];
const EXIT_TWEEN = { opacity: 0, duration: 0.12, ease: "power2.out" };
