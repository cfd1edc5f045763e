// Draws nameplates and pictures onto canvases of the devices' size, 1024 × 600. The same code
// draws the small previews (on a scaled context) and the images that are pushed.

import { FONT_STACK, loadGlyphs, missingGlyphs } from './fonts.js';

export { FONT_STACK };

export const WIDTH = 1024;
export const HEIGHT = 600;

// The band's company line is set bold: the bundled font ships the regular and the bold weight.
const BAND_COMPANY_WEIGHT = 700;

/** A canvas of the device's size (or a scaled preview of it) with a context in device units. */
export function deviceCanvas(scale = 1, canvas = document.createElement('canvas')) {
  canvas.width = Math.round(WIDTH * scale);
  canvas.height = Math.round(HEIGHT * scale);
  const ctx = canvas.getContext('2d');
  ctx.setTransform(scale, 0, 0, scale, 0, 0);
  return { canvas, ctx };
}

/**
 * Draws one nameplate. `person` holds name, title and company texts (any may be empty; a line
 * break in the name forces two lines) and may hold its own `nameSize`; `template` is a template
 * object (see template.js); `logo` an image source or null. Returns { cut }: whether the name
 * had to be cut.
 */
export function drawNameplate(ctx, template, person, logo = null) {
  const t = template;
  let fit = { cut: false };
  ctx.save();
  ctx.fillStyle = t.background;
  ctx.fillRect(0, 0, WIDTH, HEIGHT);
  ctx.textBaseline = 'middle';

  const name = clean(person.name);
  const title = clean(person.title);
  const company = clean(person.company);
  const margin = 64;

  if (t.layout === 'band') {
    const band = 132;
    ctx.fillStyle = t.accent;
    ctx.fillRect(0, 0, WIDTH, band);
    let textLeft = margin;
    if (logo)
      textLeft =
        drawLogo(ctx, logo, margin, band / 2, Math.min(t.logoSize, band - 36), 'left-middle') + 28;
    if (company) {
      ctx.fillStyle = t.bandText;
      ctx.textAlign = logo ? 'left' : 'center';
      const x = logo ? textLeft : WIDTH / 2;
      setFont(
        ctx,
        t,
        fitSize(
          ctx,
          t,
          company,
          Math.min(t.companySize, 64),
          WIDTH - textLeft - margin,
          BAND_COMPANY_WEIGHT,
        ),
        BAND_COMPANY_WEIGHT,
      );
      ctx.fillText(ellipsize(ctx, company, WIDTH - textLeft - margin), x, band / 2);
    }
    fit = centeredBlock(
      ctx,
      t,
      person,
      name,
      title,
      WIDTH / 2,
      band + (HEIGHT - band) / 2,
      WIDTH - 2 * margin,
      'center',
    );
  } else if (t.layout === 'left') {
    const bar = 28;
    ctx.fillStyle = t.accent;
    ctx.fillRect(0, 0, bar, HEIGHT);
    const left = bar + 72;
    const right = margin;
    if (logo) drawLogo(ctx, logo, WIDTH - right, 48, t.logoSize, 'right-top');
    const companyY = HEIGHT - 78;
    if (company) {
      ctx.fillStyle = t.subColor;
      ctx.textAlign = 'left';
      setFont(ctx, t, fitSize(ctx, t, company, t.companySize, WIDTH - left - right, 400), 400);
      ctx.fillText(ellipsize(ctx, company, WIDTH - left - right), left, companyY);
      ctx.fillStyle = t.accent;
      ctx.fillRect(left, companyY - t.companySize / 2 - 28, 96, 6);
    }
    const areaTop = logo ? 48 + Math.min(t.logoSize, 120) : 40;
    const areaBottom = company ? companyY - t.companySize / 2 - 50 : HEIGHT - 40;
    fit = centeredBlock(
      ctx,
      t,
      person,
      name,
      title,
      left,
      (areaTop + areaBottom) / 2,
      WIDTH - left - right,
      'left',
    );
  } else {
    // "center": logo above, name and title in the middle, company near the bottom, accent bar.
    const bar = 22;
    ctx.fillStyle = t.accent;
    ctx.fillRect(0, HEIGHT - bar, WIDTH, bar);
    let areaTop = 36;
    if (logo) areaTop = drawLogo(ctx, logo, WIDTH / 2, 40, t.logoSize, 'center-top') + 12;
    let areaBottom = HEIGHT - bar - 28;
    if (company) {
      const y = HEIGHT - bar - 36 - t.companySize / 2;
      ctx.fillStyle = t.subColor;
      ctx.textAlign = 'center';
      setFont(ctx, t, fitSize(ctx, t, company, t.companySize, WIDTH - 2 * margin, 400), 400);
      ctx.fillText(ellipsize(ctx, company, WIDTH - 2 * margin), WIDTH / 2, y);
      areaBottom = y - t.companySize / 2 - 24;
    }
    fit = centeredBlock(
      ctx,
      t,
      person,
      name,
      title,
      WIDTH / 2,
      (areaTop + areaBottom) / 2,
      WIDTH - 2 * margin,
      'center',
    );
  }
  ctx.restore();
  return { cut: fit.cut };
}

let measuring = null;

/** Whether the name of this nameplate had to be cut to fit (laid out off screen). */
export function nameIsCut(template, person) {
  measuring ??= deviceCanvas(1).ctx;
  return drawNameplate(measuring, template, person, null).cut;
}

/** The texts of a nameplate with the weight each is drawn in (the ellipsis may be drawn too). */
export function nameplateRuns(template, person) {
  const runs = [
    { text: clean(person.name), weight: template.nameWeight },
    { text: clean(person.title), weight: 400 },
    {
      text: clean(person.company),
      weight: template.layout === 'band' ? BAND_COMPANY_WEIGHT : 400,
    },
  ].filter((run) => run.text);
  return runs.map((run) => ({ ...run, text: `${run.text}…` }));
}

/**
 * Waits until the glyphs of the nameplate's texts are loaded, so that drawing it right after
 * uses the bundled font; resolves with the characters that no font can draw (empty when fine).
 */
export async function prepareNameplate(template, person) {
  const runs = nameplateRuns(template, person);
  await loadGlyphs(runs);
  return missingGlyphs(runs);
}

// A name first shrinks down to this share of its size, then takes two lines, and only when it
// does not fit even so is it cut.
const NAME_FLOOR = 0.45;
const LINE_GAP = 0.12;

/** Name (one or two lines) with the title under it, the block centred vertically on y. */
function centeredBlock(ctx, t, person, name, title, x, y, maxWidth, align) {
  ctx.textAlign = align;
  const layout = name ? nameLayout(ctx, t, person, maxWidth) : { lines: [], size: 0, cut: false };
  const nameSize = layout.size;
  const nameHeight =
    layout.lines.length * nameSize + (layout.lines.length - 1) * nameSize * LINE_GAP;
  const titleSize = title ? fitSize(ctx, t, title, t.titleSize, maxWidth, 400) : 0;
  const gap = name && title ? Math.max(18, titleSize * 0.45) : 0;
  const total = nameHeight + gap + titleSize;
  let cursor = y - total / 2;
  if (name) {
    ctx.fillStyle = t.nameColor;
    setFont(ctx, t, nameSize, t.nameWeight);
    for (const line of layout.lines) {
      ctx.fillText(line, x, cursor + nameSize / 2);
      cursor += nameSize * (1 + LINE_GAP);
    }
    cursor += gap - nameSize * LINE_GAP;
  }
  if (title) {
    ctx.fillStyle = t.subColor;
    setFont(ctx, t, titleSize, 400);
    ctx.fillText(ellipsize(ctx, title, maxWidth), x, cursor + titleSize / 2);
  }
  return layout;
}

/**
 * How the name is set: { lines, size, cut }. One line at the largest size down to the floor;
 * else two lines (a forced break where the text has one, otherwise the most even break at a
 * blank, after a hyphen or between CJK characters); else cut with an ellipsis.
 */
function nameLayout(ctx, t, person, maxWidth) {
  const full = Number(person.nameSize) > 0 ? Number(person.nameSize) : t.nameSize;
  const floor = Math.max(24, full * NAME_FLOOR);
  const weight = t.nameWeight;
  const forced = String(person.name ?? '')
    .split('\n')
    .map(clean)
    .filter(Boolean);
  const width = (text, size) => {
    setFont(ctx, t, size, weight);
    return ctx.measureText(text).width;
  };
  let pairs;
  if (forced.length >= 2) {
    pairs = [[forced[0], forced.slice(1).join(' ')]];
  } else {
    const name = forced[0] || '';
    const size = fitSize(ctx, t, name, full, maxWidth, weight, floor);
    if (width(name, size) <= maxWidth) return { lines: [name], size, cut: false };
    pairs = breaks(name);
    if (!pairs.length) return cutLines(ctx, t, [name], floor, maxWidth, weight);
  }
  // The break whose longer line is shortest, then the largest size at which both lines fit.
  let best = null;
  let bestWidth = Infinity;
  for (const pair of pairs) {
    const widest = Math.max(width(pair[0], full), width(pair[1], full));
    if (widest < bestWidth) {
      best = pair;
      bestWidth = widest;
    }
  }
  const size = Math.max(floor, Math.min(full, (full * maxWidth) / bestWidth));
  let fitted = size;
  while (fitted > floor && Math.max(width(best[0], fitted), width(best[1], fitted)) > maxWidth)
    fitted = Math.max(floor, fitted * 0.97);
  if (Math.max(width(best[0], fitted), width(best[1], fitted)) <= maxWidth)
    return { lines: best, size: fitted, cut: false };
  return cutLines(ctx, t, best, floor, maxWidth, weight);
}

function cutLines(ctx, t, lines, size, maxWidth, weight) {
  setFont(ctx, t, size, weight);
  return { lines: lines.map((line) => ellipsize(ctx, line, maxWidth)), size, cut: true };
}

const CJK = /[\u2e80-\u9fff\uac00-\ud7af\uf900-\ufaff\uff00-\uffef]/u;

/** The ways to set a name on two lines: at blanks, after hyphens, next to a CJK character. */
function breaks(name) {
  const chars = [...name];
  const pairs = [];
  for (let i = 1; i < chars.length; i += 1) {
    const before = chars[i - 1];
    const here = chars[i];
    if (here === ' ') {
      const first = chars.slice(0, i).join('').trim();
      const second = chars
        .slice(i + 1)
        .join('')
        .trim();
      if (first && second) pairs.push([first, second]);
    } else if (
      (before === '-' || before === '\u2010' || CJK.test(before) || CJK.test(here)) &&
      before !== ' '
    ) {
      pairs.push([chars.slice(0, i).join('').trim(), chars.slice(i).join('').trim()]);
    }
  }
  return pairs.filter(([first, second]) => first && second);
}

function setFont(ctx, t, size, weight) {
  ctx.font = `${weight} ${Math.round(size)}px ${t.fontFamily || FONT_STACK}`;
}

/** The largest size up to `size` (not below the floor, 40 % of it by default) at which the text fits. */
function fitSize(ctx, t, text, size, maxWidth, weight, floor = Math.max(12, size * 0.4)) {
  let current = size;
  const smallest = floor;
  setFont(ctx, t, current, weight);
  while (current > smallest && ctx.measureText(text).width > maxWidth) {
    current = Math.max(smallest, current * 0.92);
    setFont(ctx, t, current, weight);
  }
  return current;
}

function ellipsize(ctx, text, maxWidth) {
  if (ctx.measureText(text).width <= maxWidth) return text;
  const chars = [...text];
  while (chars.length > 1 && ctx.measureText(`${chars.join('')}…`).width > maxWidth) chars.pop();
  return `${chars.join('')}…`;
}

/** Draws the logo scaled to the height `size`; returns its far edge (right x or bottom y). */
function drawLogo(ctx, logo, x, y, size, anchor) {
  const ratio = (logo.width || 1) / (logo.height || 1);
  let h = size;
  let w = h * ratio;
  const maxW = WIDTH * 0.4;
  if (w > maxW) {
    w = maxW;
    h = w / ratio;
  }
  let left = x;
  let top = y;
  if (anchor === 'left-middle') top = y - h / 2;
  if (anchor === 'center-top') left = x - w / 2;
  if (anchor === 'right-top') left = x - w;
  ctx.drawImage(logo, left, top, w, h);
  if (anchor === 'left-middle') return left + w;
  return top + h;
}

function clean(value) {
  return String(value ?? '')
    .replace(/\s+/g, ' ')
    .trim();
}

/**
 * Draws a picture onto the whole device area: "contain" shows all of it on the background
 * colour, "cover" fills the area and crops what sticks out (centred).
 */
export function drawPicture(ctx, image, fit = 'contain', background = '#ffffff') {
  ctx.save();
  ctx.fillStyle = background;
  ctx.fillRect(0, 0, WIDTH, HEIGHT);
  const iw = image.width;
  const ih = image.height;
  if (iw > 0 && ih > 0) {
    const scale =
      fit === 'cover' ? Math.max(WIDTH / iw, HEIGHT / ih) : Math.min(WIDTH / iw, HEIGHT / ih);
    const w = iw * scale;
    const h = ih * scale;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(image, (WIDTH - w) / 2, (HEIGHT - h) / 2, w, h);
  }
  ctx.restore();
}
