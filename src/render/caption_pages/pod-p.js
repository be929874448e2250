const MIN_PHRASE_DURATION = 0.75;
const HOLD = 0.4, GAP = 0.12, TAIL = 0.5, HIDE = 0.2;
const ACTIVE_CLASS = "highlight";
const CLEAR_ON_PHRASE_START = true;
const transformWord = lowerCase;
const ENTRY_SET = { opacity: 0, scale: 0.92 };
const ENTRY_TWEENS = [[0, { opacity: 1, scale: 1, duration: 0.22, ease: "power2.out" }]];
const WORD_TWEENS = [
  [0, { scale: 1.1, duration: 0.1, ease: "power2.out" }],
  [0.1, { scale: 1, duration: 0.15, ease: "power2.out" }],
];
const EXIT_TWEEN = { opacity: 0, duration: 0.15, ease: "power2.out" };
