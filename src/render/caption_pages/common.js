const WORDS = typeof __WORDS_JSON__ !== "undefined" ? __WORDS_JSON__ : null;
const MAX_WORDS_PER_PHRASE = typeof __MAX_WORDS__ !== "undefined" ? __MAX_WORDS__ : 3;
const MIN_GAP = 0.25;
// Float sums such as 1.1 + 0.25 must still count as a full gap.
const GAP_EPSILON = 1e-9;

// Live overrides set by the "reelvane:captions" message.
var __WORDS_OVERRIDE__ = null;
var __MAX_WORDS_OVERRIDE__ = null;

function upperCase(text) { return text.toUpperCase(); }
function lowerCase(text) { return text.toLowerCase(); }
function sentenceCase(text, indexInPhrase) {
  const lower = text.toLowerCase();
  if (indexInPhrase !== 0) return lower;
  const chars = Array.from(lower);
  return chars.length ? chars[0].toUpperCase() + chars.slice(1).join("") : lower;
}
function capitalized(text) {
  const chars = Array.from(text);
  return chars.length ? chars[0].toUpperCase() + chars.slice(1).join("").toLowerCase() : text;
}

// Word elements: the text only ever goes in as text, never as markup.
function plainWord(text) {
  const span = document.createElement("span");
  span.className = "word";
  span.textContent = text;
  return span;
}
function outlinedWord(text) {
  const span = document.createElement("span");
  span.className = "word";
  span.setAttribute("data-text", text);
  const fill = document.createElement("span");
  fill.className = "fill";
  fill.textContent = text;
  span.appendChild(fill);
  return span;
}

// A page whose words need more than their text declares `makeWord`.
function wordElement(text) {
  return typeof makeWord === "function" ? makeWord(text) : plainWord(text);
}

function wordsInEffect() {
  return __WORDS_OVERRIDE__ !== null ? __WORDS_OVERRIDE__ : WORDS;
}

function phraseLimit() {
  const live = Number(__MAX_WORDS_OVERRIDE__);
  if (__MAX_WORDS_OVERRIDE__ !== null && Number.isInteger(live) && live > 0) return live;
  return MAX_WORDS_PER_PHRASE;
}

function groupPhrases(words, limit) {
  const phrases = [];
  let current = [];
  for (let i = 0; i < words.length; i += 1) {
    const word = words[i];
    const next = words[i + 1];
    current.push(word);
    if (!next || next.start - word.end >= MIN_GAP - GAP_EPSILON || current.length >= limit) {
      phrases.push(current);
      current = [];
    }
  }
  return phrases;
}

function phraseTimes(phrases) {
  return phrases.map((phrase, i) => {
    const start = phrase[0].start;
    const lastEnd = phrase[phrase.length - 1].end;
    const next = phrases[i + 1];
    let end = next ? Math.min(lastEnd + HOLD, next[0].start - GAP) : lastEnd + TAIL;
    end = Math.max(end, start + MIN_PHRASE_DURATION);
    if (next) end = Math.min(end, next[0].start - GAP);
    return { start, end };
  });
}

// The highlight as part of the timeline: at `time` the phrase's words take their classes with `active` (or none)
// highlighted, and going back before `time` gives them the classes they had. So a word's look at any time is the
// same however the timeline got there, and the renderer may seek the page in any order (and capture a frame that
// does not change only once).
function highlightAt(tl, elements, active, time) {
  for (const element of elements) {
    const plain = element.className;
    tl.set(element, { attr: { class: element === active ? plain + " " + ACTIVE_CLASS : plain } }, time);
  }
}

function build() {
  const words = wordsInEffect();
  if (!Array.isArray(words) || words.length === 0) return;
  const root = document.getElementById("root");
  const phrases = groupPhrases(words, phraseLimit());
  const times = phraseTimes(phrases);
  const tl = gsap.timeline({ paused: true });
  phrases.forEach((phrase, phraseIndex) => {
    const phraseEl = document.createElement("div");
    phraseEl.className = "caption-phrase";
    phraseEl.dataset.phraseIndex = String(phraseIndex);
    const wordEls = phrase.map((word, i) => phraseEl.appendChild(wordElement(transformWord(String(word.word), i))));
    root.appendChild(phraseEl);
    const { start, end } = times[phraseIndex];
    if (CLEAR_ON_PHRASE_START) highlightAt(tl, wordEls, null, start);
    tl.set(phraseEl, Object.assign({}, ENTRY_SET, { visibility: "visible", xPercent: -50 }), start);
    for (const [offset, vars] of ENTRY_TWEENS) tl.to(phraseEl, Object.assign({}, vars), start + offset);
    phrase.forEach((word, i) => {
      const wordEl = wordEls[i];
      highlightAt(tl, wordEls, wordEl, word.start);
      for (const [offset, vars, from] of WORD_TWEENS) {
        if (from) tl.fromTo(wordEl, Object.assign({}, from), Object.assign({}, vars), word.start + offset);
        else tl.to(wordEl, Object.assign({}, vars), word.start + offset);
      }
    });
    tl.to(phraseEl, Object.assign({}, EXIT_TWEEN), end);
    tl.set(phraseEl, { visibility: "hidden" }, end + HIDE);
  });
  window.__timelines = window.__timelines || {};
  window.__timelines["main"] = tl;
}

// Page messages from the host frame: the library, the captions and the playback time. Only the parent window
// is listened to, and errors go only to it.
(function listen() {
  let ready = typeof gsap !== "undefined";
  // Captions and time that arrived before the library: only the latest of each counts.
  let storedCaptions = null;
  let hasStoredCaptions = false;
  let liveTimeline = null;
  // The last time the player asked for (shown, or to be shown once the library is in): new captions are drawn at
  // it, since a paused player posts no new time.
  let shownTime = null;

  function report(label, error) {
    try {
      const message = error && error.message ? String(error.message) : "unknown";
      const stack = error && error.stack ? String(error.stack) : null;
      window.parent.postMessage({ type: "reelvane:error", message: label + ": " + message, stack }, "*");
    } catch (_) {
      // Nobody to tell.
    }
  }

  function currentTimeline() {
    return liveTimeline || (window.__timelines && window.__timelines["main"]) || null;
  }

  function rebuild(captions) {
    const previous = currentTimeline();
    if (previous) previous.kill();
    liveTimeline = null;
    if (window.__timelines) delete window.__timelines["main"];
    const root = document.getElementById("root");
    while (root.firstChild) root.removeChild(root.firstChild);
    const words = captions && Array.isArray(captions.words) ? captions.words : [];
    __WORDS_OVERRIDE__ = words;
    __MAX_WORDS_OVERRIDE__ = captions && captions.max_words !== undefined ? captions.max_words : null;
    build();
    liveTimeline = (window.__timelines && window.__timelines["main"]) || null;
  }

  function seek(time) {
    const seconds = Number(time);
    if (!Number.isFinite(seconds)) throw new Error("invalid time " + String(time));
    shownTime = seconds;
    const tl = currentTimeline();
    if (tl) tl.seek(seconds);
    const words = wordsInEffect() || [];
    const active = words.findIndex((word) => word.start <= seconds && seconds < word.end);
    const elements = document.querySelectorAll("#root .word");
    elements.forEach((element, i) => element.classList.toggle(ACTIVE_CLASS, i === active));
  }

  function attempt(label, action) {
    try {
      action();
      return true;
    } catch (error) {
      report(label, error);
      return false;
    }
  }

  // New captions are drawn at the time last asked for: a paused player posts no new time.
  function redraw(captions) {
    if (attempt("rebuild", () => rebuild(captions)) && shownTime !== null) attempt("seek", () => seek(shownTime));
  }

  function injectLibrary(source) {
    const script = document.createElement("script");
    script.textContent = String(source === undefined || source === null ? "" : source);
    document.head.appendChild(script);
    if (typeof gsap === "undefined") throw new Error("the animation library did not load");
    ready = true;
    if (!hasStoredCaptions) return;
    const captions = storedCaptions;
    hasStoredCaptions = false;
    storedCaptions = null;
    redraw(captions);
  }

  window.addEventListener("message", (event) => {
    if (event.source !== window.parent) return;
    const data = event.data;
    if (!data || typeof data !== "object") return;
    if (data.type === "reelvane:gsap") {
      if (!ready) attempt("inject_gsap", () => injectLibrary(data.source));
    } else if (data.type === "reelvane:captions") {
      if (ready) {
        redraw(data.captions);
      } else {
        storedCaptions = data.captions;
        hasStoredCaptions = true;
      }
    } else if (data.type === "reelvane:time") {
      if (ready) attempt("seek", () => seek(data.time));
      else shownTime = data.time;
    }
  });

  window.addEventListener("error", (event) => {
    report("uncaught", event.error || { message: event.message });
  });
})();

build();
