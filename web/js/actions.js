// The named actions of the page: the only code that talks to the local API (through api.js)
// and the only code that changes the state (through commit). Views call these and subscribe to
// the slices of the store; an action resolves with what the caller needs to word its message,
// and rejects with an error whose message is ready to show.

import { api, messageOf } from './api.js';
import { clamp, deviceLabel, deviceRef, keyOf } from './constants.js';
import { answerText, bytesText } from './format.js';
import { PRESETS } from './presets.js';
import { commit, deviceEntries, deviceEntry, emptyQueue, filePersonOf, getState } from './store.js';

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

// The words by which the server recognises a header row; the page uses them to find a header
// below a title row.
const HEADER_KEYWORDS = /公司|单位|姓名|名字|职位|职务|部门|company|name|title/i;
// A title row is looked for above a header among the first rows only.
const HEADER_SEARCH_ROWS = 10;

export async function loadRoster(fileName, bytes) {
  commit('roster', { message: { kind: '', text: `正在读取“${fileName}”…` } });
  try {
    const reply = await api.parseTable(fileName, bytes);
    const source = {
      headers: Array.isArray(reply.headers) ? reply.headers.map(String) : [],
      rows: Array.isArray(reply.rows) ? reply.rows : [],
      count: Number(reply.count) || 0,
      has_header: reply.has_header,
    };
    const message = source.rows.length
      ? { kind: 'ok', text: `已读取“${fileName}”。` }
      : { kind: 'error', text: `“${fileName}”中没有读到任何数据行，请检查文件内容。` };
    applyRoster({ fileName, source, headerRow: 0, message });
  } catch (err) {
    commit('roster', {
      message: { kind: 'error', text: `无法读取“${fileName}”：${messageOf(err)}` },
    });
  }
}

/**
 * Shows a roster (a new file, or a saved meeting's). `columns` given keeps the saved choice;
 * otherwise the columns are guessed from the headers.
 */
export function applyRoster({ fileName, source, headerRow, columns, message = null }) {
  const table = source ? tableWithHeaderAt(source, headerRow) : null;
  commit('roster', {
    fileName,
    source,
    headerRow: table ? headerRow : 0,
    offer: source ? titleRowOffer(source) : 0,
    table,
    columns: columns
      ? { name: -1, title: -1, company: -1, seat: -1, ...columns }
      : guessColumns(table ? table.headers : [], table?.has_header === true),
    selected: 0,
    message,
  });
}

/** Every row of the file as the server read it, the header row included. */
function fileRows(source) {
  return source.has_header === true ? [source.headers, ...source.rows] : source.rows;
}

/** The table with the headers taken from row `headerRow` of the file (0: as the server read it). */
function tableWithHeaderAt(source, headerRow) {
  const rows = fileRows(source);
  if (!headerRow || headerRow > rows.length) return source;
  const width = Math.max(...rows.map((row) => row.length), 0);
  const headers = Array.from({ length: width }, (_, i) => String(rows[headerRow - 1][i] ?? ''));
  const total = source.count + (source.has_header === true ? 1 : 0);
  return {
    headers,
    rows: rows.slice(headerRow),
    count: Math.max(0, total - headerRow),
    has_header: true,
  };
}

/**
 * The row (1-based) that holds the headers when the first row is a title: a first row with a
 * single filled cell, or without any header word while a later row among the first ten has
 * one. 0 when there is nothing to offer.
 */
export function titleRowOffer(source) {
  const rows = fileRows(source);
  const filled = (row) => row.filter((cell) => String(cell ?? '').trim()).length;
  const hasKeyword = (row) => row.some((cell) => HEADER_KEYWORDS.test(String(cell ?? '')));
  if (rows.length < 2) return 0;
  const later = rows.slice(1, HEADER_SEARCH_ROWS).findIndex(hasKeyword);
  if (later < 0) return 0;
  if (filled(rows[0]) === 1 || !hasKeyword(rows[0])) return later + 2;
  return 0;
}

/** Takes the headers from row `row` of the file (0: as the server read them). */
export function setHeaderRow(row) {
  const { source, fileName } = getState().roster;
  if (!source) return;
  applyRoster({
    fileName,
    source,
    headerRow: row,
    message: {
      kind: 'ok',
      text: row ? `已把第 ${row} 行作为表头，其上方的行不再作为名单。` : '已恢复原来的表头。',
    },
  });
  // Row numbers of the earlier table mean nothing for this one.
  commit('designer', { assignments: new Map(), rowChanges: new Map(), matchReport: null });
}

/** Picks the name, title, company and seat columns from header keywords, else by position. */
function guessColumns(headers, hasHeader) {
  const find = (pattern) => (hasHeader ? headers.findIndex((header) => pattern.test(header)) : -1);
  let name = find(/姓名|名字|name/i);
  let title = find(/职位|职务|头衔|title|position/i);
  let company = find(/公司|单位|机构|company|organi[sz]ation/i);
  const seat = find(/座位|座号|桌号|席位|seat|table/i);
  const width = headers.length;
  if (name < 0) name = width > 0 ? 0 : -1;
  if (title < 0 && !hasHeader && width > 1) title = 1;
  if (company < 0 && !hasHeader && width > 2) company = 2;
  return { name, title, company, seat };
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

// ---------- changes of single rows ----------

const ROW_FIELDS = ['name', 'title', 'company'];

/**
 * Changes one row's texts or name size without touching the file: a text equal to the file's
 * (or a size of 0) drops that change again.
 */
export function setRowChange(row, patch) {
  const original = filePersonOf(row);
  if (!original) return;
  const change = { ...(getState().designer.rowChanges.get(row) || {}), ...patch };
  for (const field of ROW_FIELDS)
    if (field in change && change[field] === original[field]) delete change[field];
  if (!(Number(change.nameSize) > 0)) delete change.nameSize;
  const rowChanges = new Map(getState().designer.rowChanges);
  if (Object.keys(change).length) rowChanges.set(row, change);
  else rowChanges.delete(row);
  commit('designer', { rowChanges });
}

export function clearRowChange(row) {
  const rowChanges = new Map(getState().designer.rowChanges);
  rowChanges.delete(row);
  commit('designer', { rowChanges });
}

// ---------- template ----------

function replaceTemplate(settings) {
  const { form } = getState().template;
  commit('template', { settings, form: form + 1 });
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
}

// A logo is kept at most this large: plenty for a nameplate, and small enough to be saved with
// every meeting and template.
const LOGO_MAX_SIDE = 512;

/** Takes a picked image file as the logo (scaled down, kept as PNG), or null to remove it. */
export async function setTemplateLogo(file) {
  const { form } = getState().template;
  if (!file) {
    commit('template', { logo: null, logoData: '', form: form + 1 });
    return null;
  }
  const picked = await createImageBitmap(file);
  const scale = Math.min(1, LOGO_MAX_SIDE / Math.max(picked.width, picked.height));
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(picked.width * scale));
  canvas.height = Math.max(1, Math.round(picked.height * scale));
  canvas.getContext('2d').drawImage(picked, 0, 0, canvas.width, canvas.height);
  const logoData = canvas.toDataURL('image/png');
  const logo = await createImageBitmap(canvas);
  commit('template', { logo, logoData, form: getState().template.form + 1 });
  return logo;
}

/** A template as it is saved: the settings and the logo as a data URL (when there is one). */
export function templateDocument({ settings, logoData } = getState().template) {
  return logoData ? { ...settings, logo: logoData } : { ...settings };
}

/** Shows a saved template (from a meeting or the shared list). */
export async function applyTemplateDocument(document) {
  const { logo: logoData = '', ...saved } =
    document && typeof document === 'object' ? document : {};
  const preset = PRESETS[saved.preset] ? saved.preset : 'classic';
  const settings = { ...PRESETS[preset], ...saved, preset };
  let logo = null;
  if (typeof logoData === 'string' && logoData.startsWith('data:image/')) {
    try {
      logo = await createImageBitmap(await (await fetch(logoData)).blob());
    } catch {
      logo = null;
    }
  }
  commit('template', {
    settings,
    logo,
    logoData: logo ? logoData : '',
    form: getState().template.form + 1,
  });
}

export async function loadTemplates() {
  try {
    const reply = await api.templates();
    commit('templates', {
      list: Array.isArray(reply.templates) ? reply.templates : [],
      error: null,
    });
  } catch (err) {
    commit('templates', { error: messageOf(err) });
  }
}

/** Saves the current template on the server under a name, for every browser. */
export async function saveSharedTemplate(name) {
  const trimmed = String(name ?? '').trim();
  if (!trimmed) throw new Error('请填写模板名称');
  await api.saveTemplate(trimmed, templateDocument());
  await loadTemplates();
  return trimmed;
}

export async function applySharedTemplate(name) {
  const saved = getState().templates.list.find((item) => item.name === name);
  if (!saved) throw new Error(`模板“${name}”已不存在，可能已被其他人删除`);
  await applyTemplateDocument(saved.template);
}

export async function removeSharedTemplate(name) {
  await api.removeTemplate(name);
  await loadTemplates();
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
  commit('designer', { assignments, matchReport: null });
  if (start < rows) selectRosterRow(start);
  return assigned;
}

const matchText = (value) =>
  String(value ?? '')
    .replace(/\s+/g, ' ')
    .trim()
    .toUpperCase();

/**
 * Each device to the row whose cell in `column` equals the device's name (blanks and letter
 * case aside: 座位号 A-01 goes to the sign named A-01). Resolves with
 * { assigned, rows: [row index without a sign], signs: [key without a row] }.
 */
export function assignByColumn(keys, column) {
  const table = getState().roster.table;
  if (!table || column < 0) throw new Error('请先选择用来匹配设备名称的列');
  const byValue = new Map();
  table.rows.forEach((row, index) => {
    const value = matchText(row[column]);
    if (value && !byValue.has(value)) byValue.set(value, index);
  });
  const assignments = new Map(getState().designer.assignments);
  const used = new Set();
  const signs = [];
  for (const key of keys) {
    const entry = deviceEntry(key);
    const row = byValue.get(matchText(entry?.name));
    if (row === undefined) {
      signs.push(key);
      continue;
    }
    assignments.set(key, row);
    used.add(row);
  }
  const rows = table.rows.map((_, index) => index).filter((index) => !used.has(index));
  const report = { column, assigned: used.size, rows, signs };
  commit('designer', { assignments, matchReport: report });
  return report;
}

export function clearAssignments() {
  commit('designer', { assignments: new Map(), matchReport: null });
}

/** Ticks a sign for "push the ticked ones", or takes the tick away. */
export function pickForPush(key, picked) {
  const next = new Set(getState().designer.picked);
  if (picked) next.add(key);
  else next.delete(key);
  commit('designer', { picked: next });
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
// A queue renders and uploads with limited concurrency. Every upload can be cancelled on its
// own; the batch then goes on with the next sign at once.

// The longest a sign can keep one upload waiting: the server gives the upload itself up to
// 180 s and then waits up to 120 s (plus one poll) for the sign to finish processing.
export const LONGEST_UPLOAD_WAIT_TEXT = '最长约 5 分钟';
// A status check before a batch waits this long for a sign before it counts as offline: the
// server's probe makes up to three requests of 2.5 s each.
const CHECK_TIMEOUT_MS = 8000;
const CHECK_CONCURRENCY = 4;
/** Below this battery level a sign is named before a push. */
export const LOW_BATTERY_PERCENT = 15;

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
  if (queue.running) throw new Error('上一批推送还没有结束');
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
  const worker = async () => {
    while (!queueOf(name).stopped && next < ids.length) {
      const id = ids[next];
      next += 1;
      // A row cancelled while it waited is not started.
      if (queueOf(name).rows.find((row) => row.id === id)?.state !== 'waiting') continue;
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

async function pushOne(name, id) {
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
    const jpeg = await job.render();
    if (controller.signal.aborted) throw new DOMException('cancelled', 'AbortError');
    const started = performance.now();
    update('running', waitingText({ started, size: jpeg.size }), { started, size: jpeg.size });
    const reply = await api.upload(deviceRef(job.device), { slot, save }, jpeg, {
      signal: controller.signal,
    });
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
  const statuses = new Map(getState().devices.statuses);
  for (const [key, status] of found) if (deviceEntry(key)) statuses.set(key, status);
  commit('devices', { statuses });
  return found;
}

/**
 * The designer's push: a status round of the batch's signs first. Signs that are offline, low
 * on battery or carry a cut name are listed for the user (the batch waits for confirmPush);
 * otherwise the batch starts at once. `cut(job)` tells whether a job's name had to be cut.
 * Resolves with the number of failed signs, or null when the batch waits for the user.
 */
export async function pushNameplates(jobs, options, cut) {
  const name = 'designer';
  if (queueOf(name).running || queueOf(name).check?.running)
    throw new Error('上一批推送还没有结束，请稍候');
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
    else if (
      Number.isFinite(status.battery_percent) &&
      status.battery_percent < LOW_BATTERY_PERCENT
    )
      low.push({ job, percent: Math.round(status.battery_percent) });
    if (cut(job)) cutNames.push({ job });
  }
  if (!offline.length && !low.length && !cutNames.length) return startPush(name, jobs, options);
  setQueue(name, { check: { running: false, jobs, options, offline, low, cut: cutNames } });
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
  const cell = (value) => {
    const text = String(value ?? '');
    return /[",\r\n]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text;
  };
  const lines = [['设备', '人员', '结果', '时间']];
  for (const result of getState().designer.results.values()) {
    const at = result.at ? new Date(result.at) : null;
    const time = at && !Number.isNaN(at.getTime()) ? `${localDate(at)} ${clockText(at)}` : '';
    lines.push([result.label, result.person, result.text, time]);
  }
  return {
    name: `推送报告-${localDate(new Date()).replaceAll('-', '')}.csv`,
    type: 'text/csv;charset=utf-8',
    text: `\ufeff${lines.map((line) => line.map(cell).join(',')).join('\r\n')}\r\n`,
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
    concurrency: clamp(concurrency, 1, 4, 3),
    save: Boolean(save),
    showAfter: Boolean(showAfter),
  };
}
