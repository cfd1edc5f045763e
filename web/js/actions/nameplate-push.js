// What the designer's push takes: which assigned signs a push scope covers, whether a sign shows
// what it was last sent, and the jobs that draw each sign's nameplate for the push queue.

import { deviceLabel } from '../constants.js';
import { MissingGlyphsError } from '../errors.js';
import { canvasToJpeg } from '../jpeg.js';
import { deviceCanvas, drawNameplate, nameIsCut, prepareNameplate } from '../renderer.js';
import { getState, personOf } from '../store.js';
import { pushNameplates } from './push.js';

/** The last push result of a sign ({ ok, text, attempt, at, signature, person }), or null. */
export function lastPushResult(key) {
  return getState().designer.results.get(key) || null;
}

/** A short fingerprint of what a sign would show: tells a change since its last push. */
function fingerprint(text) {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i += 1) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return `${text.length.toString(36)}-${hash.toString(36)}`;
}

// The logo's data URL is large and rarely changes: its fingerprint is kept until it does.
let logoPrint = { data: null, print: '' };

/** The fingerprint of the nameplate a sign would be sent now. */
export function signatureOf(key) {
  const row = getState().designer.assignments.get(key);
  const { settings, logoData } = getState().template;
  if (logoPrint.data !== logoData)
    logoPrint = { data: logoData, print: fingerprint(logoData || '') };
  return fingerprint(JSON.stringify([settings, logoPrint.print, personOf(row)]));
}

/** Whether a sign would show something else than its last successful push. */
export function changedSincePush(key) {
  const result = lastPushResult(key);
  return !result || !result.ok || result.signature !== signatureOf(key);
}

/**
 * The entries (in their order) with a row assigned that the push scope takes: 'all', 'picked'
 * (ticked for a push), 'failed' (the last push failed), else those changed since their last
 * push.
 */
export function pushCandidates(entries, scope) {
  const { assignments, picked } = getState().designer;
  return entries.filter((entry) => {
    if (!assignments.has(entry.key)) return false;
    if (scope === 'all') return true;
    if (scope === 'picked') return picked.has(entry.key);
    if (scope === 'failed') return lastPushResult(entry.key)?.ok === false;
    return changedSincePush(entry.key);
  });
}

/**
 * One push job per entry, each drawing the nameplate of the entry's assigned row. Everything is
 * taken now: edits made while the queue runs do not change queued images.
 */
export function nameplateJobs(entries) {
  const { settings, logo } = getState().template;
  const { assignments } = getState().designer;
  return entries.map((entry) => {
    const row = assignments.get(entry.key);
    const person = { ...personOf(row) };
    return {
      device: entry,
      key: entry.key,
      label: deviceLabel(entry),
      detail: person.name.replace(/\s+/g, ' ').trim() || `第 ${row + 1} 行`,
      signature: signatureOf(entry.key),
      person,
      settings,
      render: async () => {
        const missing = await prepareNameplate(settings, person);
        if (missing.length) throw new MissingGlyphsError(missing);
        const { canvas, ctx } = deviceCanvas(1);
        drawNameplate(ctx, settings, person, logo);
        return canvasToJpeg(canvas);
      },
    };
  });
}

/**
 * Pushes nameplate jobs through the designer's queue, with the check of the signs first (see
 * pushNameplates): resolves with the number of failed signs, or null while the check waits for
 * the user.
 */
export async function pushNameplateJobs(jobs, options) {
  // The names are measured in the font they are pushed in.
  await Promise.all(jobs.map((job) => prepareNameplate(job.settings, job.person)));
  return pushNameplates(jobs, options, (job) => nameIsCut(job.settings, job.person));
}
