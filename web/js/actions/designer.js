// The nameplate designer's state: the name list with its header row and columns, changes of
// single rows, the template (and the ones shared on the server) and which row goes to which
// device.

import { ShownError } from '../errors.js';
import { api, messageOf } from '../api.js';
import { MAX_LIST_BYTES, tooLargeText } from '../messages.js';
import { PRESETS } from '../presets.js';
import { commit, deviceEntry, filePersonOf, getState } from '../store.js';
import { updateDevice } from './devices.js';

// ---------- roster ----------

// The words by which the server recognises a header row; the page uses them to find a header
// below a title row.
const HEADER_KEYWORDS = /公司|单位|姓名|名字|职位|职务|部门|company|name|title/i;
// A title row is looked for above a header among the first rows only.
const HEADER_SEARCH_ROWS = 10;

// ---------- undo of the last roster change ----------
// One step back: the roster, its row changes and the assignments as they were before the last
// change of the roster (a new file, the header row, a row's texts). Kept until the next such
// change or until another meeting is opened.

/** Remembers the state before a roster change; `kind` merges repeated edits of one row. */
function keepUndo(label, kind = label) {
  const { roster, designer } = getState();
  // The first roster of a meeting replaces nothing that could be wanted back.
  if (!roster.source) {
    forgetUndo();
    return;
  }
  if (getState().undo.step?.kind === kind) return;
  const step = {
    label,
    kind,
    roster,
    designer: {
      assignments: designer.assignments,
      rowChanges: designer.rowChanges,
      matchReport: designer.matchReport,
    },
  };
  commit('undo', { step });
}

/** Forgets the undo step (another meeting is shown). */
export function forgetUndo() {
  if (getState().undo.step) commit('undo', { step: null });
}

/** Takes the last roster change back; resolves with its label, or '' when there was none. */
export function undoRosterChange() {
  const { step } = getState().undo;
  if (!step) return '';
  commit('undo', { step: null });
  commit('roster', { ...step.roster, message: { kind: 'ok', text: `已撤销：${step.label}。` } });
  commit('designer', step.designer);
  return step.label;
}

/** The message under the file picker when a file leaves the roster as it was. */
const unchanged = (fileName, why) => ({
  kind: 'error',
  text: `“${fileName}”${why}名单和分配都保持不变。`,
});

export async function loadRoster(fileName, bytes) {
  const size = bytes.byteLength ?? bytes.length ?? 0;
  if (!size) {
    commit('roster', {
      message: unchanged(fileName, '是空文件（0 字节），请确认选对了文件。'),
    });
    return;
  }
  if (size > MAX_LIST_BYTES) {
    commit('roster', {
      message: { kind: 'error', text: `${tooLargeText(fileName, size)}。名单和分配都保持不变。` },
    });
    return;
  }
  commit('roster', { message: { kind: '', text: `正在读取“${fileName}”…` } });
  let reply;
  try {
    reply = await api.parseTable(fileName, bytes);
  } catch (err) {
    commit('roster', {
      message: unchanged(fileName, `无法读取：${messageOf(err)}。请换用 XLSX 或 CSV 格式的名单。`),
    });
    return;
  }
  const source = {
    headers: Array.isArray(reply.headers) ? reply.headers.map(String) : [],
    rows: Array.isArray(reply.rows) ? reply.rows : [],
    count: Number(reply.count) || 0,
    has_header: reply.has_header,
  };
  if (!source.rows.length) {
    commit('roster', {
      message: unchanged(
        fileName,
        '中没有读到任何数据行：请确认姓名写在第一个工作表中，并且表头下面有内容。',
      ),
    });
    return;
  }
  keepUndo(`替换名单为“${fileName}”`);
  applyRoster({
    fileName,
    source,
    headerRow: 0,
    message: { kind: 'ok', text: `已读取“${fileName}”。` },
  });
  // Row numbers of the earlier table mean nothing for this one.
  commit('designer', { assignments: new Map(), rowChanges: new Map(), matchReport: null });
}

/**
 * Shows a roster (a new file, or a saved meeting's). `columns` given keeps the saved choice;
 * otherwise the columns are guessed from the headers.
 */
export function applyRoster({ fileName, source, headerRow, columns, message = null }) {
  const table = source ? tableWithHeaderAt(source, headerRow) : null;
  const offer = source ? titleRowOffer(source) : 0;
  const shownHeaderRow = table ? headerRow : 0;
  commit('roster', {
    fileName,
    source,
    headerRow: shownHeaderRow,
    offer,
    table,
    columns: columns
      ? { name: -1, title: -1, company: -1, seat: -1, ...columns }
      : guessColumns(table ? table.headers : [], table?.has_header === true),
    // While a header below a title is only offered, the preview starts at the first person
    // below it rather than showing the title (or the header) as one.
    selected:
      offer && !shownHeaderRow
        ? Math.min(offer - (source.has_header === true ? 1 : 0), table.rows.length - 1)
        : 0,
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
  keepUndo(row ? `表头改为第 ${row} 行` : '恢复原表头');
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
  keepUndo(`修改第 ${row + 1} 行`, `row ${row}`);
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
  if (!getState().designer.rowChanges.has(row)) return;
  keepUndo(`恢复第 ${row + 1} 行的名单原文`);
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
    commit('template', { logo: null, logoData: '', logoError: '', form: form + 1 });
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
  commit('template', { logo, logoData, logoError: '', form: getState().template.form + 1 });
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
  const data = typeof logoData === 'string' ? logoData : '';
  let logo = null;
  let logoError = '';
  if (data) {
    try {
      logo = await decodeLogo(data);
    } catch {
      // The logo is kept as it was saved (a later save must not drop it); the page says that
      // it cannot draw it, and the push names it before it starts.
      logoError = '已保存的 Logo 无法在此浏览器中显示：推送的桌牌将没有 Logo。请重新选择 Logo 图片';
    }
  }
  commit('template', {
    settings,
    logo,
    logoData: data,
    logoError,
    form: getState().template.form + 1,
  });
}

/** A logo's data URL as an image to draw, through an image element (data: images are allowed). */
async function decodeLogo(data) {
  if (!data.startsWith('data:image/')) throw new Error('not an image');
  const image = new Image();
  image.src = data;
  await image.decode();
  return createImageBitmap(image);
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
  if (!trimmed) throw new ShownError('请填写模板名称');
  await api.saveTemplate(trimmed, templateDocument());
  await loadTemplates();
  return trimmed;
}

export async function applySharedTemplate(name) {
  const saved = getState().templates.list.find((item) => item.name === name);
  if (!saved) throw new ShownError(`模板“${name}”已不存在，可能已被其他人删除`);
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

/** The number a seat or a sign's name ends with (A-07 → 7, 一号会议室-07 → 7), or null. */
export function numberOf(text) {
  const match = /(\d+)\D*$/.exec(String(text ?? ''));
  return match ? Number(match[1]) : null;
}

/**
 * Each device to the row whose cell in `column` equals the device's name (blanks and letter
 * case aside: 座位号 A-01 goes to the sign named A-01). A device whose name matches no cell is
 * proposed the row whose cell ends with the same number (A-07 → 一号会议室-07) when exactly one
 * such row and one such sign exist; the proposal waits for confirmNumberMatch. Resolves with
 * { column, assigned, proposal: [{ key, row }], rows: [{ row, reason }], signs: [{ key, reason }] }:
 * the rows and signs left without a partner, each with the reason.
 */
export function assignByColumn(keys, column) {
  const table = getState().roster.table;
  if (!table || column < 0) throw new ShownError('请先选择用来匹配设备名称的列');
  const cellOf = (row) => String(table.rows[row]?.[column] ?? '').trim();
  const byValue = new Map();
  table.rows.forEach((_, index) => {
    const value = matchText(cellOf(index));
    if (value && !byValue.has(value)) byValue.set(value, index);
  });
  const assignments = new Map(getState().designer.assignments);
  const used = new Set();
  const rest = [];
  for (const key of keys) {
    const row = byValue.get(matchText(deviceEntry(key)?.name));
    if (row === undefined || used.has(row)) {
      rest.push(key);
      continue;
    }
    assignments.set(key, row);
    used.add(row);
  }
  const assigned = used.size;

  // By the number: rows and signs without an exact partner, grouped by the number they end with.
  const rowsByNumber = new Map();
  table.rows.forEach((_, index) => {
    const number = used.has(index) ? null : numberOf(cellOf(index));
    if (number !== null) rowsByNumber.set(number, [...(rowsByNumber.get(number) || []), index]);
  });
  const signsByNumber = new Map();
  for (const key of rest) {
    const number = numberOf(deviceEntry(key)?.name);
    if (number !== null) signsByNumber.set(number, [...(signsByNumber.get(number) || []), key]);
  }
  const proposal = [];
  const signs = [];
  const padded = (number) => String(number).padStart(2, '0');
  for (const key of rest) {
    const entry = deviceEntry(key);
    const number = numberOf(entry?.name);
    const rows = number === null ? [] : rowsByNumber.get(number) || [];
    const twins = number === null ? [] : signsByNumber.get(number) || [];
    if (number === null) signs.push({ key, reason: '名称中没有编号，也没有与之相同的座位号' });
    else if (!rows.length) signs.push({ key, reason: `名单中没有编号为 ${padded(number)} 的座位` });
    else if (rows.length > 1)
      signs.push({
        key,
        reason: `编号 ${padded(number)} 在名单中出现 ${rows.length} 次（第 ${rows.map((r) => r + 1).join('、')} 行），请手动选择`,
      });
    else if (twins.length > 1)
      signs.push({
        key,
        reason: `${twins.length} 台设备的编号都是 ${padded(number)}，请先改名或手动选择`,
      });
    else proposal.push({ key, row: rows[0] });
  }
  const proposed = new Set(proposal.map((item) => item.row));
  const rows = [];
  table.rows.forEach((_, index) => {
    if (used.has(index) || proposed.has(index)) return;
    const value = cellOf(index);
    const number = numberOf(value);
    let reason;
    if (!value) reason = '此行的座位号为空';
    else if (number === null) reason = `没有名为 ${value} 的设备，座位号中也没有编号`;
    else if ((rowsByNumber.get(number) || []).length > 1)
      reason = `编号 ${padded(number)} 在名单中不止一行`;
    else if ((signsByNumber.get(number) || []).length > 1)
      reason = `有多台设备的编号都是 ${padded(number)}`;
    else reason = `没有名为 ${value} 或编号为 ${padded(number)} 的设备`;
    rows.push({ row: index, reason });
  });
  const report = { column, assigned, proposal, rows, signs };
  commit('designer', { assignments, matchReport: report });
  return report;
}

/**
 * Takes the proposal of the last assignment by a column (signs matched by their number); with
 * `rename`, each sign is also named after its seat (一号会议室-07 → A-07) in the same step.
 * Resolves with { assigned, renamed, failed: [{ key, error }] }.
 */
export async function confirmNumberMatch({ rename = false } = {}) {
  const report = getState().designer.matchReport;
  if (!report?.proposal?.length) return { assigned: 0, renamed: 0, failed: [] };
  const table = getState().roster.table;
  const failed = [];
  let renamed = 0;
  if (rename) {
    for (const { key, row } of report.proposal) {
      const seat = String(table.rows[row]?.[report.column] ?? '').trim();
      try {
        await updateDevice(key, { name: seat });
        renamed += 1;
      } catch (err) {
        failed.push({ key, error: messageOf(err) });
      }
    }
  }
  const assignments = new Map(getState().designer.assignments);
  for (const { key, row } of report.proposal) assignments.set(key, row);
  commit('designer', {
    assignments,
    matchReport: {
      ...report,
      assigned: report.assigned + report.proposal.length,
      byNumber: report.proposal.length,
      proposal: [],
    },
  });
  return { assigned: report.proposal.length, renamed, failed };
}

export function clearAssignments() {
  commit('designer', { assignments: new Map(), matchReport: null });
}

/** Ticks signs (a key or several) for "push the ticked ones", or takes the ticks away. */
export function pickForPush(keys, picked) {
  const next = new Set(getState().designer.picked);
  for (const key of [keys].flat()) {
    if (picked) next.add(key);
    else next.delete(key);
  }
  commit('designer', { picked: next });
}
