@INCLUDE karaoke.js@
const makeWord = outlinedWord;
