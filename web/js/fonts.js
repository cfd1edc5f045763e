// The font every nameplate is drawn with: Noto Sans SC, shipped in web/vendor/noto-sans-sc as
// subsets by unicode-range, so that a nameplate looks the same on every computer, with or
// without Chinese fonts of its own. The computer's fonts only step in for characters the
// bundled font lacks; a character that no font has is reported instead of pushed as a box.

export const FONT_STACK =
  '"Noto Sans SC", "PingFang SC", "Hiragino Sans GB", "Microsoft YaHei", "Noto Sans CJK SC", "Source Han Sans SC", "WenQuanYi Micro Hei", sans-serif';

/**
 * Loads the subsets of the bundled font that the texts need, each run in its weight.
 * runs: [{ text, weight }]. A subset that fails to load is not an error here: the glyph check
 * then finds out whether another font can draw those characters.
 */
export async function loadGlyphs(runs) {
  await Promise.all(
    runs.map(async ({ text, weight }) => {
      try {
        // The blank pulls in the Latin subset too: it holds the glyph that stands for a missing
        // character, which the check below compares against.
        await document.fonts.load(`${weight} 40px ${FONT_STACK}`, ` ${text}`);
      } catch {
        // See above.
      }
    }),
  );
}

// Characters that draw nothing on purpose: blanks, controls, joiners, variation selectors.
const INVISIBLE = /[\s\p{Cc}\p{Default_Ignorable_Code_Point}]/u;
// Code points no font draws: one unassigned, one private use in plane 16. A character that
// renders exactly like either of them is drawn with the stand-in glyph of a missing character.
const NOWHERE = ['\u0378', '\u{10FFFD}'];
const PROBE = 48;
const drawable = new Set(); // `${weight} ${character}` known to have a glyph
let probe = null;

function pixels(ctx, character) {
  ctx.clearRect(0, 0, PROBE, PROBE);
  ctx.fillText(character, 4, 4);
  return ctx.getImageData(0, 0, PROBE, PROBE).data;
}

function samePixels(a, b) {
  for (let i = 0; i < a.length; i += 1) if (a[i] !== b[i]) return false;
  return true;
}

/**
 * The characters of the runs (each listed once, in order) that neither the bundled font nor
 * a font of this computer can draw. Call it after loadGlyphs() for the same runs.
 */
export function missingGlyphs(runs) {
  if (!probe) {
    const canvas = document.createElement('canvas');
    canvas.width = PROBE;
    canvas.height = PROBE;
    probe = canvas.getContext('2d', { willReadFrequently: true });
  }
  const ctx = probe;
  const missing = [];
  for (const { text, weight } of runs) {
    ctx.font = `${weight} 36px ${FONT_STACK}`;
    ctx.textBaseline = 'top';
    ctx.textAlign = 'left';
    ctx.fillStyle = '#000';
    // Drawn anew for every run, in the same task as the characters: the stand-in glyph
    // belongs to the first font available, which a finished download may change.
    let references = null;
    for (const character of new Set(text)) {
      const key = `${weight} ${character}`;
      if (INVISIBLE.test(character) || drawable.has(key) || missing.includes(character)) continue;
      references ??= NOWHERE.map((c) => pixels(ctx, c));
      const drawn = pixels(ctx, character);
      if (references.some((reference) => samePixels(drawn, reference))) missing.push(character);
      else drawable.add(key);
    }
  }
  return missing;
}

// The page's own text is drawn in the computer's fonts first and the bundled one after them. On
// a computer without a Chinese font, Chromium keeps text that it shaped while the subset holding
// its characters was still loading as boxes, even after the subset has arrived. So the page is
// not laid out (app.css) until the subsets for its own text have loaded; those for the texts
// the scripts write later (messages, notes) follow at once in the background.
const PAGE_WEIGHTS = [400, 700];
const PAGE_FONT_WAIT_MS = 3000;
const HAN = /[\u2e80-\u9fff\uf900-\ufaff\uff00-\uffef]/gu;

/** Every text of the page's markup that is shown: contents, placeholders, labels, titles. */
function pageText(root) {
  const parts = [document.title, root.textContent];
  for (const node of root.querySelectorAll('[placeholder], [aria-label], [title]'))
    parts.push(node.getAttribute('placeholder'), node.getAttribute('aria-label'), node.title);
  return [...new Set(parts.join('').replace(/\s+/g, ''))].join('');
}

function loadPageGlyphs(text) {
  return Promise.all(
    PAGE_WEIGHTS.map((weight) =>
      document.fonts.load(`${weight} 16px "Noto Sans SC"`, text).catch(() => []),
    ),
  );
}

/** The Chinese characters of the front end's own scripts (already in the browser's cache). */
async function scriptText() {
  const scripts = performance
    .getEntriesByType('resource')
    .map((entry) => entry.name)
    .filter((url) => url.startsWith(location.origin) && url.endsWith('.js'));
  const texts = await Promise.all(
    scripts.map((url) =>
      fetch(url)
        .then((response) => response.text())
        .catch(() => ''),
    ),
  );
  return [...new Set(texts.join('').match(HAN) || [])].join('');
}

// The page's own fonts before the bundled one (app.css), for the test below.
const COMPUTER_FONTS =
  'system-ui, -apple-system, "PingFang SC", "Hiragino Sans GB", "Microsoft YaHei", "Noto Sans CJK SC", "Source Han Sans SC", "WenQuanYi Micro Hei", sans-serif';

/** Whether a font of this computer draws Chinese (then nothing needs to wait for ours). */
function computerDrawsChinese() {
  const canvas = document.createElement('canvas');
  canvas.width = PROBE;
  canvas.height = PROBE;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  ctx.font = `36px ${COMPUTER_FONTS}`;
  ctx.textBaseline = 'top';
  ctx.fillStyle = '#000';
  const drawn = pixels(ctx, '设');
  return !NOWHERE.some((character) => samePixels(drawn, pixels(ctx, character)));
}

/**
 * Resolves once the bundled font's subsets for the page's own text have loaded, or after a few
 * seconds at most (the page is then shown as it is); at once when the computer has a Chinese
 * font of its own, which the page's text then uses (the nameplates load their glyphs anyway).
 */
export async function preparePageFont(root = document.body) {
  if (computerDrawsChinese()) return;
  await Promise.race([
    loadPageGlyphs(pageText(root)),
    new Promise((resolve) => setTimeout(resolve, PAGE_FONT_WAIT_MS)),
  ]);
  scriptText()
    .then(loadPageGlyphs)
    .catch(() => {});
}
