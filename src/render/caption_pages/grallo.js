const MIN_PHRASE_DURATION = 0.7;
const HOLD = 0.35, GAP = 0.12, TAIL = 0.5, HIDE = 0.18;
const ACTIVE_CLASS = "hot";
const CLEAR_ON_PHRASE_START = true;
const transformWord = upperCase;
const ENTRY_SET = { opacity: 0, y: 70, rotationX: -35, scale: 0.85 };
const ENTRY_TWEENS = [
  [0, { opacity: 1, y: 0, rotationX: 0, scale: 1, duration: 0.28, ease: "back.out(2.8)" }],
  [0.28, { x: -6, duration: 0.03, ease: "none" }],
  [0.31, { x: 6, duration: 0.04, ease: "none" }],
  [0.35, { x: 0, duration: 0.04, ease: "power2.out" }],
];
const WORD_TWEENS = [
  [0, { rotation: 6, scale: 1.35, duration: 0.06, ease: "none" }, { rotation: -6, scale: 1.35 }],
  [0.06, { rotation: 0, scale: 1, duration: 0.18, ease: "back.out(2.2)" }],
];
const EXIT_TWEEN = { opacity: 0, y: -24, scale: 0.95, duration: 0.16, ease: "power3.in" };
