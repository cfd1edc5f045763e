// The actions of meetings kept on the server: the designer's whole work (name and date, the
// roster with its header row and columns, the template with its logo, the assignments, the
// changes of single rows and the last push result per sign) is one meeting. It is saved on its
// own shortly after every change, opened again after a reload (the last one of this browser,
// else the last one saved anywhere), and can be switched, copied for the next day, deleted,
// exported and imported as one file.

import { ShownError } from '../errors.js';
import { api, messageOf } from '../api.js';
import { PRESETS } from '../presets.js';
import { recall, remember, STORAGE_KEYS } from '../storage.js';
import { commit, getState, subscribe } from '../store.js';
import {
  applyRoster,
  applyTemplateDocument,
  forgetUndo,
  loadTemplates,
  templateDocument,
} from './designer.js';
import { localDate } from './push.js';

const SAVE_DELAY_MS = 800;
export const DEFAULT_MEETING_NAME = '未命名会议';
/** The members of an exported meeting file that say what it is. */
const EXPORT_KIND = 'tavik-meeting';

let applying = true; // a meeting being shown is no change to save; nothing is until one is open
let timer = 0;
let saving = null; // the save under way
let seen = null; // the parts of the state that the last save or open had

function parts(state = getState()) {
  const { roster, template, designer, meeting } = state;
  return [
    roster.source,
    roster.headerRow,
    roster.columns,
    roster.fileName,
    template.settings,
    template.logoData,
    designer.assignments,
    designer.rowChanges,
    designer.results,
    meeting.name,
    meeting.date,
  ];
}

const changed = () => {
  const now = parts();
  return !seen || now.some((part, index) => part !== seen[index]);
};

/** Starts the autosave and opens the meeting to continue with. */
export async function initMeetings() {
  seen = parts();
  subscribe(['roster', 'template', 'designer', 'meeting'], () => {
    if (applying || !changed()) return;
    seen = parts();
    if (getState().meeting.saving !== 'dirty') commit('meeting', { saving: 'dirty', error: null });
    clearTimeout(timer);
    timer = setTimeout(() => saveMeeting().catch(() => {}), SAVE_DELAY_MS);
  });
  loadTemplates();
  // Without one remembered here (or with storage off), the last one saved anywhere is opened.
  let id = recall(STORAGE_KEYS.lastMeeting) || '';
  const list = await loadMeetings();
  if (!id && list.length) id = list[0].id;
  if (id) {
    try {
      await openMeeting(id);
      return;
    } catch {
      // Gone or unreadable: a new meeting (the list shows what is left).
    }
  }
  await newMeeting();
}

/** Whether something has not reached the server yet (the page asks before it is left). */
export function hasUnsavedChanges() {
  const { saving } = getState().meeting;
  return saving === 'dirty' || saving === 'saving' || saving === 'error';
}

export async function loadMeetings() {
  try {
    const reply = await api.meetings();
    const list = Array.isArray(reply.meetings) ? reply.meetings : [];
    commit('meeting', { list, listError: null });
    return list;
  } catch (err) {
    commit('meeting', { listError: messageOf(err) });
    return [];
  }
}

/** The current meeting as the server keeps it. */
export function meetingDocument() {
  const { roster, template, designer, meeting } = getState();
  return {
    id: meeting.id || '',
    revision: meeting.revision || undefined,
    name: meeting.name.trim() || DEFAULT_MEETING_NAME,
    date: meeting.date,
    roster: roster.source ? { ...roster.source, file_name: roster.fileName } : {},
    header_row: roster.headerRow,
    columns: { ...roster.columns },
    template: templateDocument(template),
    assignments: [...designer.assignments].map(([device_id, row]) => ({ row, device_id })),
    row_changes: [...designer.rowChanges].map(([row, { nameSize, ...texts }]) =>
      nameSize ? { row, ...texts, name_size: nameSize } : { row, ...texts },
    ),
    push_results: [...designer.results].map(([device_id, result]) => ({
      device_id,
      ok: result.ok,
      error: result.ok ? undefined : result.text,
      text: result.text,
      attempt: result.attempt,
      at: result.at,
      label: result.label,
      person: result.person,
      signature: result.signature,
    })),
  };
}

/** Saves now (the autosave calls it); resolves when the server has the meeting. */
export async function saveMeeting() {
  clearTimeout(timer);
  if (saving) {
    // One save at a time: the changes made meanwhile follow in the next one.
    await saving.catch(() => {});
    if (getState().meeting.saving !== 'dirty') return;
  }
  const document = meetingDocument();
  const before = parts();
  commit('meeting', { saving: 'saving', error: null });
  saving = (async () => {
    const reply = await api.saveMeeting(document);
    remember(STORAGE_KEYS.lastMeeting, reply.id);
    const still = parts().every((part, index) => part === before[index]);
    commit('meeting', {
      id: reply.id,
      revision: reply.revision,
      saving: still ? 'saved' : 'dirty',
      savedAt: reply.updated_at,
    });
    if (!still) timer = setTimeout(() => saveMeeting().catch(() => {}), SAVE_DELAY_MS);
    loadMeetings();
  })();
  try {
    await saving;
  } catch (err) {
    commit('meeting', { saving: 'error', error: messageOf(err) });
    throw err;
  } finally {
    saving = null;
  }
}

/** Shows a meeting document (from the server or a file) as the current meeting. */
async function showMeeting(document, { id = '', revision = 0 } = {}) {
  applying = true;
  try {
    forgetUndo();
    const roster = document.roster && Array.isArray(document.roster.rows) ? document.roster : null;
    const source = roster
      ? {
          headers: Array.isArray(roster.headers) ? roster.headers.map(String) : [],
          rows: roster.rows,
          count: Number(roster.count) || roster.rows.length,
          has_header: roster.has_header,
        }
      : null;
    applyRoster({
      fileName: roster?.file_name || '',
      source,
      headerRow: Number(document.header_row) || 0,
      columns: document.columns && typeof document.columns === 'object' ? document.columns : null,
      message: source
        ? { kind: 'ok', text: `名单来自会议“${document.name || DEFAULT_MEETING_NAME}”。` }
        : null,
    });
    await applyTemplateDocument(document.template || { preset: 'classic', ...PRESETS.classic });
    const list = (value) => (Array.isArray(value) ? value : []);
    const assignments = new Map();
    for (const item of list(document.assignments))
      if (item && item.device_id && Number.isInteger(item.row))
        assignments.set(String(item.device_id), item.row);
    const rowChanges = new Map();
    for (const item of list(document.row_changes)) {
      if (!item || !Number.isInteger(item.row)) continue;
      const change = {};
      for (const field of ['name', 'title', 'company'])
        if (typeof item[field] === 'string') change[field] = item[field];
      if (Number(item.name_size) > 0) change.nameSize = Number(item.name_size);
      rowChanges.set(item.row, change);
    }
    const results = new Map();
    for (const item of list(document.push_results)) {
      if (!item || !item.device_id) continue;
      results.set(String(item.device_id), {
        ok: item.ok === true,
        text: String(item.text ?? item.error ?? ''),
        attempt: Number(item.attempt) || 1,
        at: item.at || '',
        label: String(item.label ?? item.device_id),
        person: String(item.person ?? ''),
        signature: String(item.signature ?? ''),
      });
    }
    commit('designer', {
      assignments,
      rowChanges,
      results,
      picked: new Set(),
      matchReport: null,
    });
    commit('meeting', {
      id,
      revision,
      name: String(document.name ?? ''),
      date: String(document.date ?? ''),
      saving: 'saved',
      error: null,
    });
    seen = parts();
  } finally {
    applying = false;
  }
}

/** Opens a meeting kept on the server (what is unsaved of the current one is saved first). */
export async function openMeeting(id) {
  await flush();
  commit('meeting', { opening: true });
  try {
    const reply = await api.meeting(id);
    const meeting = reply.meeting || {};
    await showMeeting(meeting, { id: meeting.id || id, revision: meeting.revision || 0 });
    remember(STORAGE_KEYS.lastMeeting, meeting.id || id);
    loadMeetings();
    return meeting;
  } finally {
    commit('meeting', { opening: false });
  }
}

async function flush() {
  if (hasUnsavedChanges()) await saveMeeting();
}

/** Starts an empty meeting of today (saved with its first change). */
export async function newMeeting() {
  await flush();
  const keepTemplate = templateDocument();
  await showMeeting({ name: '', date: localDate(new Date()), template: keepTemplate });
  remember(STORAGE_KEYS.lastMeeting, '');
}

export function setMeetingInfo({ name, date }) {
  const patch = {};
  if (name !== undefined) patch.name = String(name);
  if (date !== undefined) patch.date = String(date);
  commit('meeting', patch);
}

function nextDay(text) {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(text ?? ''));
  const date = match
    ? new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3]))
    : new Date();
  date.setDate(date.getDate() + 1);
  return localDate(date);
}

/**
 * "明天同一场": a copy of a meeting (the current one without an ID) dated a day later, with
 * the same roster, template, assignments and row changes but no push results; it is saved and
 * opened.
 */
export async function duplicateMeeting(id = getState().meeting.id) {
  await flush();
  const source = id ? (await api.meeting(id)).meeting : meetingDocument();
  const copy = {
    ...source,
    id: '',
    revision: undefined,
    created_at: undefined,
    updated_at: undefined,
    date: nextDay(source.date),
    push_results: [],
  };
  const reply = await api.saveMeeting(copy);
  return openMeeting(reply.id);
}

/** Deletes a meeting; when it is the current one, an empty meeting takes its place. */
export async function removeMeeting(id) {
  await api.removeMeeting(id);
  if (id === getState().meeting.id) {
    commit('meeting', { id: '', revision: 0, saving: 'saved' });
    remember(STORAGE_KEYS.lastMeeting, '');
    await newMeeting();
  }
  await loadMeetings();
}

/** The current meeting as one file to download: { name, type, text }. */
export function exportMeeting() {
  // The ID and revision belong to this server; an import gets its own.
  const { id: _id, revision: _revision, ...meeting } = meetingDocument();
  const safe = (meeting.name || DEFAULT_MEETING_NAME).replace(/[\\/:*?"<>|\s]+/g, '_');
  return {
    name: `${safe}-${meeting.date || localDate(new Date())}.meeting.json`,
    type: 'application/json',
    text: `${JSON.stringify({ kind: EXPORT_KIND, version: 1, meeting })}\n`,
  };
}

/** Reads an exported meeting file, saves it as a new meeting and opens it. */
export async function importMeeting(fileName, text) {
  const wanted = '请选择本程序“导出”按钮保存的 ….meeting.json 文件';
  if (/\.(xlsx|xls|csv|tsv|txt)$/i.test(fileName) || String(text).startsWith('PK'))
    throw new ShownError(
      `“${fileName}”是名单文件，不是会议文件：名单请在第 1 步“选择名单文件”中导入。${wanted}`,
    );
  let data;
  try {
    data = JSON.parse(String(text).replace(/^\ufeff/, ''));
  } catch {
    throw new ShownError(
      `“${fileName}”不是会议文件：其中的内容无法作为 JSON 读取，可能已损坏。${wanted}`,
    );
  }
  if (data && Array.isArray(data.devices))
    throw new ShownError(`“${fileName}”是设备列表，不是会议文件：请在“设备”页导入。${wanted}`);
  const meeting = data && data.kind === EXPORT_KIND ? data.meeting : null;
  if (!meeting || typeof meeting !== 'object')
    throw new ShownError(`“${fileName}”不是本程序导出的会议文件。${wanted}`);
  await flush();
  const reply = await api.saveMeeting({ ...meeting, id: '', revision: undefined });
  return openMeeting(reply.id);
}
