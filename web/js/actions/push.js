// Push queues: render and upload with limited concurrency, one row per device; the check of
// the signs before a designer batch, and the report of its results.

import { ShownError } from '../errors.js';
import { api, messageOf } from '../api.js';
import { clamp, deviceRef, isLowBattery } from '../constants.js';
import { csvText } from '../csv.js';
import { bytesText } from '../format.js';
import { commit, deviceEntry, emptyQueue, getState } from '../store.js';
import { controlDevice } from './devices.js';

// ---------- push queues ----------
// A queue renders and uploads with limited concurrency. Every upload can be cancelled on its
// own; the batch then goes on with the next sign at once.

// The longest a sign can keep one upload waiting: the server gives the upload itself up to
// 180 s and then waits up to 120 s (plus one poll) for the sign to finish processing.
export const LONGEST_UPLOAD_WAIT_TEXT = '最长约 5 分钟';
// A status check before a batch waits this long for a sign before it counts as offline: the
// server's probe makes up to three requests of 2.5 s each.
const CHECK_TIMEOUT_MS = 8000;
const CHECK_CONCURRENCY = 4;

const controllers = new Map(); // `${queue}:${row id}` → AbortController of the running upload

function queueOf(name) {
  return getState().push[name] || emptyQueue();
}

function setQueue(name, patch) {
  commit('push', { [name]: { ...queueOf(name), ...patch } });
}

function setRow(name, id, patch) {
  const rows = queueOf(name).rows.map((row) => (row.id === id ? { ...row, ...patch } : row));
  setQueue(name, { rows });
}

/** The time of day as the results show it: 09:05:07. */
export function clockText(date = new Date()) {
  return date.toTimeString().slice(0, 8);
}

/**
 * jobs: [{ device, label, detail, render: async () => Blob, key?, signature?, person? }];
 * options from the push form ({ slot, save, showAfter, concurrency }). Resolves with the number
 * of devices that failed. A job with a `key` leaves its result with the designer's results.
 */
export async function startPush(name, jobs, options) {
  const queue = queueOf(name);
  if (queue.running) throw new ShownError('上一批推送还没有结束');
  const results = getState().designer.results;
  const rows = jobs.map((job, id) => {
    const last = job.key !== undefined ? results.get(job.key) : null;
    return {
      id,
      job,
      state: 'waiting',
      warn: false,
      text: '排队等待',
      started: 0,
      size: 0,
      // A sign whose last push failed counts its attempts on.
      attempt: last && !last.ok ? last.attempt : 0,
    };
  });
  setQueue(name, {
    batch: queue.batch + 1,
    options,
    rows,
    running: true,
    stopped: false,
    check: null,
  });
  return processQueue(
    name,
    rows.map((row) => row.id),
  );
}

/** Pushes the failed rows of the batch again, in place; the finished ones stay as they are. */
export function retryFailedPush(name) {
  const queue = queueOf(name);
  const ids = queue.rows.filter((row) => row.state === 'failed').map((row) => row.id);
  if (!ids.length || queue.running) return Promise.resolve(0);
  return processQueue(name, ids);
}

/** Nothing more is started, and the uploads under way are cancelled. */
export function stopPush(name) {
  setQueue(name, { stopped: true });
  for (const row of queueOf(name).rows) if (row.state === 'running') cancelPushRow(name, row.id);
}

/** Cancels one sign's upload (or its place in the queue); the batch goes on with the others. */
export function cancelPushRow(name, id) {
  const controller = controllers.get(`${name}:${id}`);
  if (controller) {
    controller.abort();
    return;
  }
  const row = queueOf(name).rows.find((item) => item.id === id);
  if (row?.state === 'waiting') setRow(name, id, { state: 'failed', text: '已取消，未推送' });
}

async function processQueue(name, ids) {
  setQueue(name, {
    running: true,
    stopped: false,
    rows: queueOf(name).rows.map((row) =>
      ids.includes(row.id) ? { ...row, state: 'waiting', warn: false, text: '排队等待' } : row,
    ),
  });
  const ticker = setInterval(() => tick(name), 1000);
  const { concurrency } = queueOf(name).options;
  let next = 0;
  // Images are drawn one ahead: while the signs receive theirs, the next one is ready for the
  // first upload that ends, so drawing never holds a sign up.
  const images = new Map(); // row id → Promise of its JPEG
  const waiting = (id) => queueOf(name).rows.find((row) => row.id === id)?.state === 'waiting';
  const imageOf = (id) => {
    if (!images.has(id)) {
      const image = queueOf(name)
        .rows.find((row) => row.id === id)
        .job.render();
      image.catch(() => {}); // a failure is reported when the row asks for its image
      images.set(id, image);
    }
    return images.get(id);
  };
  const drawAhead = () => {
    const id = ids.slice(next).find(waiting);
    if (id !== undefined) imageOf(id);
  };
  const worker = async () => {
    while (!queueOf(name).stopped && next < ids.length) {
      const id = ids[next];
      next += 1;
      // A row cancelled while it waited is not started.
      if (!waiting(id)) continue;
      await pushOne(name, id, { image: () => imageOf(id), drawAhead });
      images.delete(id);
    }
  };
  try {
    await Promise.all(Array.from({ length: Math.min(concurrency, ids.length) }, worker));
  } finally {
    clearInterval(ticker);
    setQueue(name, {
      running: false,
      rows: queueOf(name).rows.map((row) =>
        row.state === 'waiting' && ids.includes(row.id)
          ? { ...row, state: 'failed', text: '已取消，未推送' }
          : row,
      ),
    });
  }
  return queueOf(name).rows.filter((row) => row.state === 'failed').length;
}

function waitingText(row) {
  const seconds = Math.round((performance.now() - row.started) / 1000);
  return `正在上传 ${bytesText(row.size)} 并等待设备处理（${LONGEST_UPLOAD_WAIT_TEXT}，可随时取消）… 已等待 ${seconds} 秒`;
}

function tick(name) {
  for (const row of queueOf(name).rows) {
    if (row.state === 'running' && row.started && row.text.startsWith('正在上传'))
      setRow(name, row.id, { text: waitingText(row) });
  }
}

function recordResult(job, result) {
  if (job.key === undefined) return;
  const results = new Map(getState().designer.results);
  results.set(job.key, {
    ...result,
    label: job.label,
    person: job.detail || '',
    signature: result.ok ? job.signature : '',
  });
  commit('designer', { results });
}

async function pushOne(name, id, { image, drawAhead }) {
  const row = queueOf(name).rows.find((item) => item.id === id);
  const { job } = row;
  const attempt = row.attempt + 1;
  const { slot, save, showAfter } = queueOf(name).options;
  const update = (state, text, extra = {}) =>
    setRow(name, id, { state, text, warn: false, attempt, ...extra });
  const controller = new AbortController();
  controllers.set(`${name}:${id}`, controller);
  const finish = (ok, text, extra = {}) => {
    const at = new Date();
    update(ok ? 'done' : 'failed', text, extra);
    recordResult(job, { ok, text, attempt, at: at.toISOString() });
  };
  try {
    update('running', '正在生成图片…');
    const jpeg = await image();
    if (controller.signal.aborted) throw new DOMException('cancelled', 'AbortError');
    const started = performance.now();
    update('running', waitingText({ started, size: jpeg.size }), { started, size: jpeg.size });
    const upload = api.upload(deviceRef(job.device), { slot, save }, jpeg, {
      signal: controller.signal,
    });
    drawAhead();
    const reply = await upload;
    const parts = [
      `完成：已写入槽位 ${reply.slot ?? slot}`,
      bytesText(reply.bytes ?? jpeg.size),
      reply.save === false || !save ? '未保存' : '已保存',
    ];
    if (!showAfter) {
      finish(true, parts.join('，'));
      return;
    }
    update('running', `${parts.join('，')}；正在显示该槽位…`);
    try {
      await controlDevice(job.device, 'slot', { slot: reply.slot ?? slot });
      finish(true, `${parts.join('，')}，已显示`);
    } catch (err) {
      finish(true, `${parts.join('，')}；但显示失败：${messageOf(err)}`, { warn: true });
    }
  } catch (err) {
    const cancelled = controller.signal.aborted;
    const when = clockText();
    const again = attempt > 1 ? `第 ${attempt} 次推送仍然失败（${when}）` : `失败（${when}）`;
    finish(
      false,
      cancelled
        ? `已取消（第 ${attempt} 次推送，${when}）：设备可能仍在处理已发出的图片`
        : `${again}：${messageOf(err)}`,
    );
  } finally {
    controllers.delete(`${name}:${id}`);
  }
}

/**
 * The status of the signs of a batch, asked in parallel just before it: resolves with a Map
 * key → status ({ online, battery_percent, … }); a sign that does not answer in time counts
 * as offline. The device cards show the new statuses too.
 */
export async function checkSigns(keys) {
  // Statuses asked ahead (precheckSigns) count when they are fresh; the others are asked now.
  const now = performance.now();
  const ahead = new Map();
  for (const key of keys) {
    const early = prechecks.get(key);
    if (early && now - early.at < PRECHECK_FRESH_MS) ahead.set(key, early.status);
    prechecks.delete(key);
  }
  const [asked, early] = await Promise.all([
    askStatuses(keys.filter((key) => !ahead.has(key))),
    Promise.all([...ahead].map(async ([key, status]) => [key, await status])),
  ]);
  const found = new Map([...asked, ...early]);
  const statuses = new Map(getState().devices.statuses);
  for (const [key, status] of found) if (deviceEntry(key)) statuses.set(key, status);
  commit('devices', { statuses });
  return found;
}

// A status asked ahead of a push counts for this long: the user is still choosing, the push
// follows within seconds.
const PRECHECK_FRESH_MS = 20000;
const prechecks = new Map(); // key → { at, status: Promise of the status }

/**
 * Asks the status of the signs a push would take before the user starts it (the push button
 * pointed at or focused, the push scope chosen), so that the check before the push finds them
 * ready. Signs asked within the last seconds are not asked again.
 */
export function precheckSigns(keys) {
  const now = performance.now();
  const wanted = keys.filter((key) => {
    const early = prechecks.get(key);
    return !early || now - early.at >= PRECHECK_FRESH_MS;
  });
  if (!wanted.length) return;
  const asked = askStatuses(wanted);
  for (const key of wanted)
    prechecks.set(key, { at: now, status: asked.then((found) => found.get(key)) });
}

/** The statuses of the signs (key → status), at most CHECK_CONCURRENCY asked at a time. */
async function askStatuses(keys) {
  const found = new Map();
  let next = 0;
  const worker = async () => {
    while (next < keys.length) {
      const key = keys[next];
      next += 1;
      const entry = deviceEntry(key);
      if (!entry) continue;
      const controller = new AbortController();
      const timer = setTimeout(() => controller.abort(), CHECK_TIMEOUT_MS);
      try {
        const reply = await api.deviceStatus(entry.stored_id || entry.ip, {
          signal: controller.signal,
        });
        found.set(key, reply.device);
      } catch (err) {
        found.set(key, {
          ip: entry.ip,
          online: false,
          error: err.kind === 'abort' ? `${CHECK_TIMEOUT_MS / 1000} 秒内没有回应` : messageOf(err),
        });
      } finally {
        clearTimeout(timer);
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(CHECK_CONCURRENCY, keys.length) }, worker));
  return found;
}

/**
 * The designer's push: a status round of the batch's signs first. Signs that are offline, low
 * on battery or carry a cut name, and a logo that cannot be drawn, are listed for the user (the batch waits for confirmPush);
 * otherwise the batch starts at once. `cut(job)` tells whether a job's name had to be cut.
 * Resolves with the number of failed signs, or null when the batch waits for the user.
 */
export async function pushNameplates(jobs, options, cut) {
  const name = 'designer';
  if (queueOf(name).running || queueOf(name).check?.running)
    throw new ShownError('上一批推送还没有结束，请稍候');
  setQueue(name, { check: { running: true, count: jobs.length } });
  let statuses;
  try {
    statuses = await checkSigns(jobs.map((job) => job.key));
  } catch (err) {
    setQueue(name, { check: null });
    throw err;
  }
  const offline = [];
  const low = [];
  const cutNames = [];
  for (const job of jobs) {
    const status = statuses.get(job.key);
    if (!status || status.online === false)
      offline.push({ job, error: status?.error || '没有回应' });
    else if (isLowBattery(status)) low.push({ job, percent: Math.round(status.battery_percent) });
    if (cut(job)) cutNames.push({ job });
  }
  // A saved logo that this browser cannot draw would be missing from every sign.
  const logo = getState().template.logoError;
  if (!offline.length && !low.length && !cutNames.length && !logo)
    return startPush(name, jobs, options);
  setQueue(name, { check: { running: false, jobs, options, offline, low, cut: cutNames, logo } });
  return null;
}

/** Starts the batch that waited for the user: without the offline signs unless `withOffline`. */
export function confirmPush(withOffline) {
  const check = queueOf('designer').check;
  if (!check || check.running) return Promise.resolve(0);
  const skipped = new Set(withOffline ? [] : check.offline.map((item) => item.job.key));
  const jobs = check.jobs.filter((job) => !skipped.has(job.key));
  if (!jobs.length) {
    setQueue('designer', { check: null });
    return Promise.resolve(0);
  }
  return startPush('designer', jobs, check.options);
}

export function cancelPushCheck() {
  setQueue('designer', { check: null });
}

/** The designer's push results as a CSV file to download: sign, person, result, time. */
export function pushReport() {
  const lines = [['设备', '人员', '结果', '时间']];
  for (const result of getState().designer.results.values()) {
    const at = result.at ? new Date(result.at) : null;
    const time = at && !Number.isNaN(at.getTime()) ? `${localDate(at)} ${clockText(at)}` : '';
    lines.push([result.label, result.person, result.text, time]);
  }
  return {
    name: `推送报告-${localDate(new Date()).replaceAll('-', '')}.csv`,
    type: 'text/csv;charset=utf-8',
    text: csvText(lines),
  };
}

/** A date as 2026-03-01 in local time. */
export function localDate(date) {
  return [date.getFullYear(), date.getMonth() + 1, date.getDate()]
    .map((part) => String(part).padStart(2, '0'))
    .join('-');
}

/** The push form's values within their bounds. */
export function pushSettings({ slot, concurrency, save, showAfter }) {
  return {
    slot: clamp(slot, 1, 99, 1),
    concurrency: clamp(concurrency, 1, 4, 4),
    save: Boolean(save),
    showAfter: Boolean(showAfter),
  };
}
