const MIN_PHRASE_DURATION = 0.9;
const HOLD = 0.5, GAP = 0.15, TAIL = 0.6, HIDE = 0.25;
const ACTIVE_CLASS = "highlight";
const CLEAR_ON_PHRASE_START = false;
const transformWord = sentenceCase;
const ENTRY_SET = { opacity: 0, y: 12 };
const ENTRY_TWEENS = [[0, { opacity: 1, y: 0, duration: 0.3, ease: "power2.out" }]];
const WORD_TWEENS = [];
const EXIT_TWEEN = { opacity: 0, y: -8, duration: 0.25, ease: "power2.in" };
