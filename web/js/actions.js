// The named actions of the page: the only code that talks to the local API (through api.js)
// and the only code that changes the state (through commit). Views call these and subscribe to
// the slices of the store; an action resolves with what the caller needs to word its message,
// and rejects with an error whose message is ready to show.

import { api, messageOf } from './api.js';
import { clamp, deviceLabel, deviceRef, keyOf } from './constants.js';
import { answerText, bytesText } from './format.js';
import { PRESETS } from './presets.js';
import { commit, deviceEntries, deviceEntry, emptyQueue, getState } from './store.js';

// ---------- health ----------

export async function loadHealth() {
  try {
    const info = await api.health();
    commit('health', { info, error: null });
    return info;
  } catch (err) {
    commit('health', { error: messageOf(err) });
    throw err;
  }
}

// ---------- devices ----------

/** Reloads the stored records (no device is contacted). */
export async function loadDevices() {
  const reply = await api.devices();
  const records = Array.isArray(reply.devices) ? reply.devices : [];
  const keys = new Set(records.map(keyOf));
  const statuses = new Map([...getState().devices.statuses].filter(([key]) => keys.has(key)));
  commit('devices', { records, statuses, loaded: true });
  return records;
}

let statusRound = null;

/**
 * The status round: reloads the records, then asks every device for its live status. A round
 * already running is joined rather than started twice. Rejects (after updating the state) when
 * a request fails.
 */
export function refreshStatuses() {
  if (statusRound) return statusRound;
  statusRound = (async () => {
    commit('devices', { checking: true, statusError: null });
    const patch = { checking: false };
    try {
      await loadDevices();
      const reply = await api.devicesStatus();
      patch.statuses = matchStatuses(
        getState().devices.records,
        Array.isArray(reply.devices) ? reply.devices : [],
      );
      patch.checkedAt = reply.checked_at || null;
    } catch (err) {
      patch.statusError = err.message;
      throw err;
    } finally {
      statusRound = null;
      commit('devices', patch);
    }
  })();
  return statusRound;
}

/** Gives each live status to its record: by device ID first, then by address. */
function matchStatuses(records, statuses) {
  const next = new Map();
  const unmatched = [];
  const byId = new Map();
  const byIp = new Map();
  for (const record of records) {
    const key = keyOf(record);
    if (record.device_id && !byId.has(String(record.device_id).toUpperCase()))
      byId.set(String(record.device_id).toUpperCase(), key);
    if (record.ip && !byIp.has(record.ip)) byIp.set(record.ip, key);
  }
  // A device that now reports another ID is found by its address.
  for (const status of statuses) {
    const key = status.device_id ? byId.get(String(status.device_id).toUpperCase()) : undefined;
    if (key !== undefined && !next.has(key)) next.set(key, status);
    else unmatched.push(status);
  }
  for (const status of unmatched) {
    const key = byIp.get(status.ip);
    if (key !== undefined && !next.has(key)) next.set(key, status);
  }
  return next;
}

/** Probes the address and registers the device; resolves with the device as the server saw it. */
export async function addDevice({ ip, name, group }) {
  const reply = await api.addDevice({ ip, name, group });
  const device = reply.device;
  await loadDevices();
  setStatus(keyOf(device), device);
  return device;
}

function setStatus(key, status) {
  const statuses = new Map(getState().devices.statuses);
  statuses.set(key, status);
  commit('devices', { statuses });
}

function storedEntry(key) {
  const entry = deviceEntry(key);
  if (!entry) throw new Error('设备列表中已没有这台设备，可能已被其他人删除');
  return entry;
}

/**
 * Saves a new name and/or group (an empty or absent one stays as it is) without contacting the
 * device; the record keeps its place in the list. Resolves with the stored record.
 */
export async function updateDevice(key, { name, group }) {
  const entry = storedEntry(key);
  const reply = await api.updateDevice({ ...deviceRef(entry), name, group });
  replaceRecord(key, reply.device);
  return reply.device;
}

export const renameDevice = (key, name) => updateDevice(key, { name });
export const regroupDevice = (key, group) => updateDevice(key, { group });

function replaceRecord(oldKey, record) {
  const { records, statuses } = getState().devices;
  const index = records.findIndex((item) => keyOf(item) === oldKey);
  const nextRecords = [...records];
  if (index >= 0) nextRecords[index] = { ...records[index], ...record };
  else nextRecords.push(record);
  const nextStatuses = new Map(statuses);
  const status = statuses.get(oldKey);
  if (status && oldKey !== keyOf(record)) {
    nextStatuses.delete(oldKey);
    nextStatuses.set(keyOf(record), status);
  }
  commit('devices', { records: nextRecords, statuses: nextStatuses });
}

/** Resolves true when the record was removed, false when the server no longer had it. */
export async function removeDevice(key) {
  const entry = storedEntry(key);
  const removed = await api.removeDevice(entry.stored_id || entry.ip);
  if (removed) {
    const { records, statuses } = getState().devices;
    const nextStatuses = new Map(statuses);
    nextStatuses.delete(key);
    commit('devices', {
      records: records.filter((item) => keyOf(item) !== key),
      statuses: nextStatuses,
    });
  }
  return removed;
}

/**
 * One control action on a device (an entry, a record or a device reference). When it succeeds
 * on a listed device, what it changed shows on its card at once.
 */
export async function controlDevice(device, action, args = {}) {
  const reply = await api.control(deviceRef(device), action, args);
  if (device.key !== undefined) applyControl(device.key, action, args, reply.response);
  return reply;
}

function applyControl(key, action, args, response) {
  if (action !== 'brightness') return;
  const status = getState().devices.statuses.get(key);
  if (!status) return;
  const answered = Number(response?.brightness);
  const brightness = Number.isFinite(answered) ? answered : clamp(args.value ?? 120, 1, 255);
  setStatus(key, { ...status, brightness });
}

/** Asks one listed device for its live status again. */
export async function refreshDevice(key) {
  const entry = storedEntry(key);
  const reply = await api.deviceStatus(entry.stored_id || entry.ip);
  if (deviceEntry(key)) setStatus(key, reply.device);
  return reply.device;
}

// ---------- selection and actions on many devices ----------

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
  if (getState().bulk.running) throw new Error('上一批操作还没有结束，请稍候');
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
    if (!(await removeDevice(key))) throw new Error('设备列表中已没有这台设备');
    return '已从列表删除';
  });
  selectDevices(keys, false);
  return result;
}

// ---------- discovery ----------

/**
 * Scans a subnet. The server registers what it finds; the devices' status round follows, and
 * its failure is reported through the notices.
 */
export async function discover(subnet) {
  if (getState().discovery.scanning) return null;
  const before = deviceEntries();
  const known = new Set();
  for (const entry of before) {
    if (entry.device_id) known.add(String(entry.device_id).toUpperCase());
    if (entry.stored_id) known.add(String(entry.stored_id).toUpperCase());
  }
  const startedAt = performance.now();
  commit('discovery', { scanning: true, subnet, startedAt, known, error: null });
  try {
    const reply = await api.discover(subnet);
    const devices = Array.isArray(reply.devices) ? reply.devices : [];
    const seconds = (performance.now() - startedAt) / 1000;
    // Registered signs in the scanned network that did not answer this time.
    const found = new Set(devices.map((device) => String(device.device_id).toUpperCase()));
    const foundIps = new Set(devices.map((device) => device.ip));
    const silent = before.filter(
      (entry) =>
        ipInSubnet(entry.ip, subnet) &&
        !foundIps.has(entry.ip) &&
        !found.has(String(entry.stored_id ?? '').toUpperCase()),
    );
    commit('discovery', { scanning: false, result: { ...reply, devices, seconds, silent } });
    refreshStatuses().catch(notifyError);
    return reply;
  } catch (err) {
    commit('discovery', { scanning: false, error: messageOf(err) });
    return null;
  }
}

function ipv4Number(text) {
  const parts = String(text ?? '')
    .trim()
    .split('.');
  if (parts.length !== 4 || parts.some((part) => !/^\d{1,3}$/.test(part) || Number(part) > 255))
    return null;
  return parts.reduce((value, part) => value * 256 + Number(part), 0);
}

/** Whether an IPv4 address lies in a network written as a.b.c.d/n (host bits allowed). */
export function ipInSubnet(ip, subnet) {
  const [network, prefixText = '32'] = String(subnet ?? '').split('/');
  const address = ipv4Number(ip);
  const base = ipv4Number(network);
  const prefix = Number(prefixText);
  if (address === null || base === null || !Number.isInteger(prefix) || prefix < 0 || prefix > 32)
    return false;
  const size = 2 ** (32 - prefix);
  return Math.floor(address / size) === Math.floor(base / size);
}

// ---------- export and import of the device list ----------

const EXPORT_KEYS = ['device_id', 'ip', 'name', 'group'];
const CSV_HEADERS = ['设备 ID', 'IP', '名称', '分组'];
// Header texts that name each column on import, in either language.
const IMPORT_HEADERS = {
  device_id: /^(device_?id|设备\s*id|设备编号|id)$/i,
  ip: /^(ip|ip\s*地址|地址)$/i,
  name: /^(name|名称|名字|显示名称)$/i,
  group: /^(group|分组|组)$/i,
};

/** The registry as a file to download: { name, type, text }. */
export function exportDevices(format) {
  const records = getState().devices.records;
  const date = new Date();
  const stamp = [date.getFullYear(), date.getMonth() + 1, date.getDate()]
    .map((part) => String(part).padStart(2, '0'))
    .join('');
  if (format === 'csv') {
    const cell = (value) => {
      const text = String(value ?? '');
      return /[",\r\n]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text;
    };
    const lines = [CSV_HEADERS, ...records.map((record) => EXPORT_KEYS.map((key) => record[key]))];
    return {
      name: `设备列表-${stamp}.csv`,
      type: 'text/csv;charset=utf-8',
      // The byte-order mark lets spreadsheet programs read the Chinese text as UTF-8.
      text: `\ufeff${lines.map((line) => line.map(cell).join(',')).join('\r\n')}\r\n`,
    };
  }
  return {
    name: `设备列表-${stamp}.json`,
    type: 'application/json',
    text: `${JSON.stringify({ devices: records.map((record) => pick(record)) }, null, 2)}\n`,
  };
}

function pick(record) {
  const out = {};
  for (const key of EXPORT_KEYS) if (record[key] != null) out[key] = String(record[key]);
  return out;
}

/** The records of an exported file: JSON read here, CSV read by the server's table parser. */
async function readDeviceFile(fileName, bytes) {
  if (/\.json$/i.test(fileName)) {
    let data;
    try {
      data = JSON.parse(new TextDecoder().decode(bytes).replace(/^\ufeff/, ''));
    } catch {
      throw new Error(`“${fileName}”不是有效的 JSON 文件`);
    }
    const list = Array.isArray(data) ? data : data?.devices;
    if (!Array.isArray(list)) throw new Error(`“${fileName}”中没有设备列表（devices）`);
    return list.filter((item) => item && typeof item === 'object').map(pick);
  }
  const table = await api.parseTable(fileName, bytes);
  const headers = (table.headers || []).map((header) => String(header).trim());
  let rows = Array.isArray(table.rows) ? table.rows : [];
  let names = headers;
  if (!Object.values(IMPORT_HEADERS).some((pattern) => headers.some((h) => pattern.test(h)))) {
    // No header row recognised: the first row may still be ours, else the export's order.
    const first = (rows[0] || []).map((cell) => String(cell).trim());
    if (first.some((cell) => Object.values(IMPORT_HEADERS).some((p) => p.test(cell)))) {
      names = first;
      rows = rows.slice(1);
    } else {
      names = CSV_HEADERS;
    }
  }
  const column = {};
  for (const [key, pattern] of Object.entries(IMPORT_HEADERS))
    column[key] = names.findIndex((name) => pattern.test(String(name).trim()));
  if (column.ip < 0) column.ip = 1;
  return rows.map((row) => {
    const record = {};
    for (const key of EXPORT_KEYS) {
      const value = column[key] >= 0 ? String(row[column[key]] ?? '').trim() : '';
      if (value) record[key] = value;
    }
    return record;
  });
}

/**
 * Loads an exported device list: every entry is saved through the update route, one after
 * another so that the list keeps the file's order. Resolves with
 * { added, updated, failed: [{ label, error }] }.
 */
export async function importDevices(fileName, bytes) {
  const records = await readDeviceFile(fileName, bytes);
  if (!records.length) throw new Error(`“${fileName}”中没有找到任何设备`);
  const before = getState().devices.records;
  const ids = new Set(before.map((record) => String(record.device_id ?? '').toUpperCase()));
  const ips = new Set(before.map((record) => record.ip));
  const result = { added: 0, updated: 0, failed: [] };
  for (const record of records) {
    const label = record.name || record.device_id || record.ip || '（无名称）';
    if (!record.ip) {
      result.failed.push({ label, error: '缺少设备 IP' });
      continue;
    }
    const known = ids.has(String(record.device_id ?? '').toUpperCase()) || ips.has(record.ip);
    try {
      await api.updateDevice(record);
      if (known) result.updated += 1;
      else result.added += 1;
    } catch (err) {
      result.failed.push({ label, error: messageOf(err) });
    }
  }
  await loadDevices();
  refreshStatuses().catch(notifyError);
  return result;
}

// ---------- notices ----------

const noticeListeners = new Set();

/** Messages of work that no view waits for (a status round after a scan, for example). */
export function onNotice(listener) {
  noticeListeners.add(listener);
}

function notifyError(err) {
  for (const listener of noticeListeners) listener(messageOf(err), 'error');
}

// ---------- roster ----------

export async function loadRoster(fileName, bytes) {
  commit('roster', { message: { kind: '', text: `正在读取“${fileName}”…` } });
  try {
    const reply = await api.parseTable(fileName, bytes);
    const table = {
      headers: Array.isArray(reply.headers) ? reply.headers.map(String) : [],
      rows: Array.isArray(reply.rows) ? reply.rows : [],
      count: Number(reply.count) || 0,
      has_header: reply.has_header,
    };
    const message = table.rows.length
      ? { kind: 'ok', text: `已读取“${fileName}”。` }
      : { kind: 'error', text: `“${fileName}”中没有读到任何数据行，请检查文件内容。` };
    commit('roster', {
      fileName,
      table,
      columns: guessColumns(table.headers, table.has_header === true),
      selected: 0,
      message,
    });
    // Row numbers of the earlier table mean nothing for this one.
    commit('designer', { assignments: new Map() });
  } catch (err) {
    commit('roster', {
      message: { kind: 'error', text: `无法读取“${fileName}”：${messageOf(err)}` },
    });
  }
}

/** Picks the name, title and company columns from header keywords, else by position. */
function guessColumns(headers, hasHeader) {
  const find = (pattern) => (hasHeader ? headers.findIndex((header) => pattern.test(header)) : -1);
  let name = find(/姓名|名字|name/i);
  let title = find(/职位|职务|头衔|title|position/i);
  let company = find(/公司|单位|机构|company|organi[sz]ation/i);
  const width = headers.length;
  if (name < 0) name = width > 0 ? 0 : -1;
  if (title < 0 && !hasHeader && width > 1) title = 1;
  if (company < 0 && !hasHeader && width > 2) company = 2;
  return { name, title, company };
}

export function setRosterColumn(field, index) {
  commit('roster', { columns: { ...getState().roster.columns, [field]: index } });
}

/** Shows a row in the large preview; the index wraps around at both ends. */
export function selectRosterRow(index) {
  const count = getState().roster.table?.rows.length || 0;
  if (!count) return;
  commit('roster', { selected: ((index % count) + count) % count });
}

// ---------- template ----------

const TEMPLATE_KEY = 'tavik.template';

/** The template saved by an earlier visit, if any. */
export function restoreTemplate() {
  try {
    const saved = JSON.parse(localStorage.getItem(TEMPLATE_KEY) || 'null');
    if (saved && PRESETS[saved.preset])
      replaceTemplate({ ...PRESETS[saved.preset], ...saved }, false);
  } catch {
    // A damaged entry leaves the first preset.
  }
}

function replaceTemplate(settings, save = true) {
  const { form } = getState().template;
  commit('template', { settings, form: form + 1 });
  if (save) saveTemplate();
}

function saveTemplate() {
  try {
    localStorage.setItem(TEMPLATE_KEY, JSON.stringify(getState().template.settings));
  } catch {
    // Storage may be full or off (private mode); the template still works for this visit.
  }
}

export function chooseTemplatePreset(id) {
  replaceTemplate({ preset: id, ...PRESETS[id] });
}

export function resetTemplate() {
  const { preset } = getState().template.settings;
  replaceTemplate({ preset, ...PRESETS[preset] });
}

/** One value of the template (a size, a colour); the controls stay as they are. */
export function setTemplateValue(key, value) {
  commit('template', { settings: { ...getState().template.settings, [key]: value } });
  saveTemplate();
}

/** The logo, or null to remove it; it is not kept between visits. */
export function setTemplateLogo(logo) {
  const { form } = getState().template;
  commit('template', { logo, form: form + 1 });
}

// ---------- assignment of roster rows to devices ----------

export function assignRow(key, row) {
  const rows = getState().roster.table?.rows.length || 0;
  const assignments = new Map(getState().designer.assignments);
  if (row < 0 || row >= rows) assignments.delete(key);
  else assignments.set(key, row);
  commit('designer', { assignments });
  if (row >= 0 && row < rows) selectRosterRow(row);
}

/** Rows start, start+1, … to the devices in their order; resolves with the number assigned. */
export function assignInOrder(keys, start) {
  const rows = getState().roster.table?.rows.length || 0;
  const assignments = new Map(getState().designer.assignments);
  let assigned = 0;
  keys.forEach((key, offset) => {
    const row = start + offset;
    if (row < rows) {
      assignments.set(key, row);
      assigned += 1;
    } else {
      assignments.delete(key);
    }
  });
  commit('designer', { assignments });
  if (start < rows) selectRosterRow(start);
  return assigned;
}

export function clearAssignments() {
  commit('designer', { assignments: new Map() });
}

// ---------- the picture path ----------

export async function pickPicture(file) {
  try {
    const image = await createImageBitmap(file);
    commit('picture', {
      image,
      imageName: file.name,
      message: { kind: 'ok', text: `已选择“${file.name}”（${image.width} × ${image.height}）` },
    });
  } catch {
    commit('picture', {
      image: null,
      message: {
        kind: 'error',
        text: `无法读取图片“${file.name}”，请选择 JPEG、PNG 等常见图片格式。`,
      },
    });
  }
}

export function setPictureFit(fit) {
  commit('picture', { fit });
}

export function setPictureBackground(background) {
  commit('picture', { background });
}

/** Adds the devices to the picture's targets, or takes them out. */
export function choosePictureDevices(keys, chosen) {
  const next = new Set(getState().picture.chosen);
  for (const key of keys) {
    if (chosen) next.add(key);
    else next.delete(key);
  }
  commit('picture', { chosen: next });
}

// ---------- push queues ----------
// A queue renders and uploads with limited concurrency. A device takes up to about two minutes
// to process an image, so each running row shows how long it has been waiting.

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
