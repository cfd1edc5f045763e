// Push queues: render and upload with limited concurrency, one row per device. A device takes
// up to about two minutes to process an image, so each running row shows how long it has been
// waiting.

import { api, messageOf } from '../api.js';
import { clamp, deviceRef } from '../constants.js';
import { bytesText } from '../format.js';
import { commit, emptyQueue, getState } from '../store.js';
import { controlDevice } from './devices.js';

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

/**
 * jobs: [{ device, label, detail, render: async () => Blob }]; options from the push form
 * ({ slot, save, showAfter, concurrency }). Resolves with the number of devices that failed.
 */
export async function startPush(name, jobs, options) {
  const queue = queueOf(name);
  if (queue.running) throw new Error('上一批推送还没有结束');
  const rows = jobs.map((job, id) => ({
    id,
    job,
    state: 'waiting',
    warn: false,
    text: '排队等待',
    started: 0,
    size: 0,
  }));
  setQueue(name, { batch: queue.batch + 1, options, rows, running: true, stopped: false });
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

/** Queued rows are not started any more; the running ones finish. */
export function stopPush(name) {
  setQueue(name, { stopped: true });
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
  const worker = async () => {
    while (!queueOf(name).stopped && next < ids.length) {
      const id = ids[next];
      next += 1;
      await pushOne(name, id);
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
  return `正在上传 ${bytesText(row.size)} 并等待设备处理（最长约 2 分钟）… 已等待 ${seconds} 秒`;
}

function tick(name) {
  for (const row of queueOf(name).rows) {
    if (row.state === 'running' && row.started && row.text.startsWith('正在上传'))
      setRow(name, row.id, { text: waitingText(row) });
  }
}

async function pushOne(name, id) {
  const { job } = queueOf(name).rows.find((row) => row.id === id);
  const { slot, save, showAfter } = queueOf(name).options;
  const update = (state, text, extra = {}) =>
    setRow(name, id, { state, text, warn: false, ...extra });
  try {
    update('running', '正在生成图片…');
    const jpeg = await job.render();
    const started = performance.now();
    update('running', waitingText({ started, size: jpeg.size }), { started, size: jpeg.size });
    const reply = await api.upload(deviceRef(job.device), { slot, save }, jpeg);
    const parts = [
      `完成：已写入槽位 ${reply.slot ?? slot}`,
      bytesText(reply.bytes ?? jpeg.size),
      reply.save === false || !save ? '未保存' : '已保存',
    ];
    if (!showAfter) {
      update('done', parts.join('，'));
      return;
    }
    update('running', `${parts.join('，')}；正在显示该槽位…`);
    try {
      await controlDevice(job.device, 'slot', { slot: reply.slot ?? slot });
      update('done', `${parts.join('，')}，已显示`);
    } catch (err) {
      update('done', `${parts.join('，')}；但显示失败：${messageOf(err)}`, { warn: true });
    }
  } catch (err) {
    update('failed', `失败：${messageOf(err)}`);
  }
}

/** The push form's values within their bounds. */
export function pushSettings({ slot, concurrency, save, showAfter }) {
  return {
    slot: clamp(slot, 1, 99, 1),
    concurrency: clamp(concurrency, 1, 4, 3),
    save: Boolean(save),
    showAfter: Boolean(showAfter),
  };
}
