// Selection on the devices page and actions on many devices at once, with bounded
// concurrency, one result per device and a retry of the failed ones.

import { ShownError } from '../errors.js';
import { messageOf } from '../api.js';
import { deviceLabel, keyOf } from '../constants.js';
import { answerText } from '../format.js';
import { commit, deviceEntry, getState } from '../store.js';
import { controlDevice, removeDevice, storedEntry, updateDevice } from './devices.js';

/** At most this many device requests of one bulk action are under way at a time. */
export const BULK_CONCURRENCY = 8;

export function selectDevices(keys, selected) {
  const next = new Set(getState().selection.keys);
  for (const key of keys) {
    if (selected) next.add(key);
    else next.delete(key);
  }
  commit('selection', { keys: next });
}

export function clearSelection() {
  commit('selection', { keys: new Set() });
}

/** The selected keys that are still listed, in list order. */
export function selectedKeys() {
  const { keys } = getState().selection;
  return getState()
    .devices.records.map(keyOf)
    .filter((key) => keys.has(key));
}

function setBulkRow(id, patch) {
  const rows = getState().bulk.rows.map((row) => (row.id === id ? { ...row, ...patch } : row));
  commit('bulk', { rows });
}

/**
 * Runs task(key) for every device, at most BULK_CONCURRENCY at a time, with one result row per
 * device: the task's text when it succeeds, the error's words when it fails. Resolves with
 * { done, failed }.
 */
export async function runBulk(title, keys, task) {
  if (getState().bulk.running) throw new ShownError('上一批操作还没有结束，请稍候');
  const rows = keys.map((key, id) => {
    const entry = deviceEntry(key);
    return {
      id,
      key,
      ip: entry?.ip || '',
      label: entry ? deviceLabel(entry) : key,
      state: 'waiting',
      text: '排队等待',
    };
  });
  commit('bulk', { batch: getState().bulk.batch + 1, running: true, title, rows, task });
  return processBulk(rows.map((row) => row.id));
}

/** Runs the last bulk action again on the devices where it failed. */
export function retryFailedBulk() {
  const { rows, running } = getState().bulk;
  const ids = rows.filter((row) => row.state === 'failed').map((row) => row.id);
  if (running || !ids.length) return Promise.resolve({ done: 0, failed: 0 });
  commit('bulk', {
    running: true,
    rows: rows.map((row) =>
      ids.includes(row.id) ? { ...row, state: 'waiting', text: '排队等待' } : row,
    ),
  });
  return processBulk(ids);
}

async function processBulk(ids) {
  const { task } = getState().bulk;
  let next = 0;
  const worker = async () => {
    while (next < ids.length) {
      const id = ids[next];
      next += 1;
      const row = getState().bulk.rows.find((item) => item.id === id);
      setBulkRow(id, { state: 'running', text: '正在执行…' });
      try {
        setBulkRow(id, { state: 'done', text: (await task(row.key)) || '完成' });
      } catch (err) {
        setBulkRow(id, { state: 'failed', text: messageOf(err) });
      }
    }
  };
  try {
    await Promise.all(Array.from({ length: Math.min(BULK_CONCURRENCY, ids.length) }, worker));
  } finally {
    commit('bulk', { running: false });
  }
  const rows = getState().bulk.rows;
  return {
    done: rows.filter((row) => row.state === 'done').length,
    failed: rows.filter((row) => row.state === 'failed').length,
  };
}

/** The words of the control actions, for titles and results. */
export const ACTION_TITLES = {
  brightness: '设置亮度',
  sync_time: '同步时间',
  home: '回到主页',
  refresh: '刷新屏幕',
  slot: '显示图片槽位',
  delete_slot: '删除图片槽位',
  clear_images: '清空所有图片',
  power: '设置电源模式',
  lan_mode: '局域网模式',
  find: '查找设备',
};

/**
 * One control action on many devices. `args` may be a function, called for each device just
 * before its request (the time of a time sync is taken then).
 */
export function controlDevices(keys, action, args = {}, title = ACTION_TITLES[action] || action) {
  return runBulk(title, keys, async (key) => {
    const reply = await controlDevice(
      storedEntry(key),
      action,
      typeof args === 'function' ? args() : args,
    );
    return answerText(reply.response);
  });
}

export function regroupDevices(keys, group) {
  return runBulk(`移到分组“${group}”`, keys, async (key) => {
    const record = await updateDevice(key, { group });
    return `已移到“${record.group}”`;
  });
}

/** names: Map of key → new name. */
export function renameDevices(names) {
  return runBulk('批量命名', [...names.keys()], async (key) => {
    const record = await updateDevice(key, { name: names.get(key) });
    return `已命名为“${record.name}”`;
  });
}

export async function removeDevices(keys) {
  const result = await runBulk('从列表删除', keys, async (key) => {
    if (!(await removeDevice(key))) throw new ShownError('设备列表中已没有这台设备');
    return '已从列表删除';
  });
  selectDevices(keys, false);
  return result;
}
