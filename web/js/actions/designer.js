// The nameplate designer's state: the name list, the template and which row goes to which
// device.

import { api, messageOf } from '../api.js';
import { PRESETS } from '../presets.js';
import { commit, getState } from '../store.js';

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
