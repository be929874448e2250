const MIN_PHRASE_DURATION = 0.75;
const HOLD = 0.4, GAP = 0.12, TAIL = 0.5, HIDE = 0.2;
const ACTIVE_CLASS = "highlight";
const CLEAR_ON_PHRASE_START = true;
const transformWord = capitalized;
const ENTRY_SET = { opacity: 0, y: 20 };
const ENTRY_TWEENS = [[0, { opacity: 1, y: 0, duration: 0.25, ease: "back.out(1.8)" }]];
const WORD_TWEENS = [
  [0, { y: -24, duration: 0.1, ease: "power2.out" }],
  [0.1, { y: 0, duration: 0.18, ease: "bounce.out" }],
];
const EXIT_TWEEN = { opacity: 0, duration: 0.15, ease: "power2.out" };
