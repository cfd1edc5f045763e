// The nameplate designer's state: the name list with its header row and columns, changes of
// single rows, the template (and the ones shared on the server) and which row goes to which
// device.

import { api, messageOf } from '../api.js';
import { PRESETS } from '../presets.js';
import { commit, deviceEntry, filePersonOf, getState } from '../store.js';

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
    // Row numbers of the earlier table mean nothing for this one.
    commit('designer', { assignments: new Map(), rowChanges: new Map(), matchReport: null });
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
