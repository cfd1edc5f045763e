// The device list as a file: exported as JSON or CSV, imported through the update route.

import { ShownError } from '../errors.js';
import { isIpAddress, MAX_LIST_BYTES, tooLargeText } from '../messages.js';
import { api, messageOf } from '../api.js';
import { csvCellValue, csvText } from '../csv.js';
import { getState } from '../store.js';
import { loadDevices, refreshStatuses } from './devices.js';
import { notifyError } from './notices.js';

const EXPORT_KEYS = ['device_id', 'ip', 'name', 'group'];
const CSV_HEADERS = ['设备 ID', 'IP', '名称', '分组'];
// Header texts that name each column on import, in either language.
const IMPORT_HEADERS = {
  device_id: /^(device_?id|设备\s*id|设备编号|id)$/i,
  ip: /^(ip|ip\s*地址|地址)$/i,
  name: /^(name|名称|名字|显示名称)$/i,
  group: /^(group|分组|组)$/i,
};

// Header words of a name list (people, not devices).
const ROSTER_HEADERS = /^(姓名|名字|职务|职位|公司|单位|部门|座位号?|name|title|company)$/i;

/** The registry as a file to download: { name, type, text }. */
export function exportDevices(format) {
  const records = getState().devices.records;
  const date = new Date();
  const stamp = [date.getFullYear(), date.getMonth() + 1, date.getDate()]
    .map((part) => String(part).padStart(2, '0'))
    .join('');
  if (format === 'csv') {
    const lines = [CSV_HEADERS, ...records.map((record) => EXPORT_KEYS.map((key) => record[key]))];
    return {
      name: `设备列表-${stamp}.csv`,
      type: 'text/csv;charset=utf-8',
      text: csvText(lines),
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
      throw new ShownError(`“${fileName}”不是有效的 JSON 文件`);
    }
    const list = Array.isArray(data) ? data : data?.devices;
    if (!Array.isArray(list)) throw new ShownError(`“${fileName}”中没有设备列表（devices）`);
    return list.filter((item) => item && typeof item === 'object').map(pick);
  }
  if (bytes.byteLength > MAX_LIST_BYTES)
    throw new ShownError(tooLargeText(fileName, bytes.byteLength));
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
  // A name list picked here by mistake: said as such, instead of one failure per person.
  const firstWords = [...headers, ...(table.rows?.[0] || []).map((cell) => String(cell).trim())];
  if (
    !firstWords.some((text) => IMPORT_HEADERS.ip.test(text)) &&
    firstWords.some((text) => ROSTER_HEADERS.test(text))
  )
    throw new ShownError(
      `“${fileName}”是名单文件，不是设备列表：名单请在“桌牌设计”第 1 步导入。这里导入的是本页“导出 JSON”或“导出 CSV”保存的设备列表`,
    );
  if (column.ip < 0) column.ip = 1;
  return rows.map((row) => {
    const record = {};
    for (const key of EXPORT_KEYS) {
      const value = column[key] >= 0 ? csvCellValue(String(row[column[key]] ?? '').trim()) : '';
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
  if (!records.length) throw new ShownError(`“${fileName}”中没有找到任何设备`);
  if (!records.some((record) => isIpAddress(record.ip)))
    throw new ShownError(
      `“${fileName}”中没有一行含有设备 IP，它不像是设备列表。请选择本页“导出 JSON”或“导出 CSV”保存的文件`,
    );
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
