// The page's one state tree. Views read it (directly or through the selectors below) and
// subscribe to the slices they show; only the actions (actions.js, by domain in actions/)
// change it, through commit(). Every commit replaces the slice object, so a view can tell by
// identity whether anything it shows has changed. A new feature adds its slice here, its
// actions in a file of actions/, and views that subscribe to the slice.

import { groupOf, keyOf } from './constants.js';
import { PRESETS } from './presets.js';

/** One push queue (the designer's or the picture path's); see the push actions. */
export function emptyQueue() {
  return {
    batch: 0, // counts the batches; a new one means new rows
    running: false,
    stopped: false,
    options: null, // { slot, save, showAfter, concurrency } of the batch
    rows: [], // { id, job, state: waiting|running|done|failed, warn, text, started, size, attempt }
    // The check before a designer batch: null, { running: true }, or the signs that need a word
    // from the user ({ jobs, options, offline, low, cut }) before the batch starts.
    check: null,
  };
}

const state = {
  // GET /api/health: { info } once read, or the message of the failure.
  health: { info: null, error: null },

  // GET /api/access: { info: { local, open_lan, key } } once read; `renewing` while a new key
  // is being made.
  access: { info: null, error: null, renewing: false },

  // The registered devices. `records` are the stored records in store order (GET
  // /api/devices); `statuses` maps a record's key to its merged status from the last status
  // round (GET /api/devices/status) or from adding it.
  devices: {
    records: [],
    statuses: new Map(),
    loaded: false,
    checking: false,
    checkedAt: null, // the server's timestamp text of the last round
    statusError: null, // message of the last failed round
    // key → { fields: { field: stamp }, record: stamp, removed: stamp }: when a change made
    // from this page last succeeded (stamps from changeStamp()). A reading requested before
    // that moment is older than the change and must not undo it.
    changes: new Map(),
  },

  // The devices ticked on the devices page (their keys).
  selection: { keys: new Set() },

  // The last action on many devices at once: one row per device with its outcome, and the
  // task that runs for one device (kept so that the failed ones can be retried).
  bulk: { batch: 0, running: false, title: '', rows: [], task: null },

  // The last scan: `known` holds the IDs registered before it started, to mark the new ones.
  discovery: { scanning: false, subnet: '', startedAt: 0, result: null, known: null, error: null },

  // The name list: `source` is the table as the server read it ({ headers, rows, count,
  // has_header }), `headerRow` the row of the file that holds the headers when the user moved
  // it (0: as the server read it), `table` the table the page works with. Then the columns used
  // for name, title, company and seat, the row shown in the large preview, the last read's
  // outcome, and the header row the page offers when the first row looks like a title.
  roster: {
    fileName: '',
    source: null,
    headerRow: 0,
    offer: 0,
    table: null,
    columns: { name: -1, title: -1, company: -1, seat: -1 },
    selected: 0,
    message: null, // { kind: ''|'ok'|'error', text }
  },

  // The one step back of the roster (see undoRosterChange): { label, kind, roster, designer }.
  undo: { step: null },

  // The nameplate template of the meeting. `logo` is the image drawn, `logoData` the same as a
  // data URL (what is saved); `form` changes whenever the whole template is replaced, so that
  // the controls showing it are built anew.
  template: {
    settings: { preset: 'classic', ...PRESETS.classic },
    logo: null,
    logoData: '',
    logoError: '', // why a saved logo (logoData) cannot be drawn
    form: 0,
  },

  // The templates kept on the server for every browser: [{ name, template, updated_at }].
  templates: { list: [], error: null },

  // Which roster row goes to which device (device key → row index); changes of single rows
  // (row → { name, title, company, nameSize }) that leave the file as it is; the signs ticked
  // for a push; the last push result per sign (key → { ok, text, attempt, at, signature,
  // person }); the outcome of the last assignment by a column.
  designer: {
    assignments: new Map(),
    rowChanges: new Map(),
    picked: new Set(),
    results: new Map(),
    matchReport: null,
  },

  // The meeting being worked on, kept on the server: its ID (empty until the first save), name,
  // date and revision; `saving` is 'saved' | 'dirty' | 'saving' | 'error' with `error` the
  // message; `list` the meetings on the server (GET /api/meetings).
  meeting: {
    id: '',
    name: '',
    date: '',
    revision: 0,
    saving: 'saved',
    error: null,
    list: [],
    listError: null,
    opening: false,
  },

  // The plain picture path: the picked image and how it is fitted, and the chosen devices.
  picture: {
    image: null,
    imageName: '',
    fit: 'contain',
    background: '#ffffff',
    chosen: new Set(),
    message: null,
  },

  // The push queues by name ('designer', 'picture').
  push: { designer: emptyQueue(), picture: emptyQueue() },
};

const listeners = new Map(); // slice name → Set of listeners
let stamps = 0;

/** A number larger than every one given before: orders requests and changes in time. */
export function changeStamp() {
  stamps += 1;
  return stamps;
}

export function getState() {
  return state;
}

/**
 * Calls listener(state) after every commit to one of the named slices; returns the function
 * that ends the subscription.
 */
export function subscribe(slices, listener) {
  const names = Array.isArray(slices) ? slices : [slices];
  for (const name of names) {
    if (!(name in state)) throw new Error(`unknown state slice ${name}`);
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(listener);
  }
  return () => {
    for (const name of names) listeners.get(name)?.delete(listener);
  };
}

/** Replaces a slice by itself overlaid with the patch, then tells its subscribers. */
export function commit(slice, patch) {
  state[slice] = { ...state[slice], ...patch };
  const called = new Set();
  for (const listener of listeners.get(slice) || []) {
    if (called.has(listener)) continue;
    called.add(listener);
    try {
      listener(state);
    } catch (err) {
      // A failing view must not stop the others or the action that committed; the page's
      // error handler still shows it.
      setTimeout(() => {
        throw err;
      });
    }
  }
}

// ---------- selectors ----------

/**
 * The devices for display: each record overlaid with its live status (when one has arrived).
 * `key` and `stored_id` keep the record's own identity; `status` is the live status or null.
 */
export function deviceEntries(devices = state.devices) {
  return devices.records.map((record) => {
    const key = keyOf(record);
    const status = devices.statuses.get(key);
    return {
      ...record,
      ...(status || {}),
      name: record.name || status?.name,
      group: record.group,
      key,
      stored_id: record.device_id,
      status: status || null,
    };
  });
}

export function deviceEntry(key) {
  return deviceEntries().find((entry) => entry.key === key) || null;
}

/** The group names in order of first appearance. */
export function groupsOf(entries = state.devices.records) {
  const groups = [];
  for (const record of entries) {
    const group = groupOf(record);
    if (!groups.includes(group)) groups.push(group);
  }
  return groups;
}

export function rosterRows(roster = state.roster) {
  return roster.table ? roster.table.rows : [];
}

/** The person of one data row as the file has it, by the chosen columns; null past the end. */
export function filePersonOf(index, roster = state.roster) {
  const row = rosterRows(roster)[index];
  if (!row) return null;
  const cell = (column) => (column >= 0 ? String(row[column] ?? '') : '');
  return {
    name: cell(roster.columns.name),
    title: cell(roster.columns.title),
    company: cell(roster.columns.company),
  };
}

/** The person of one data row with the changes made to that row on the page. */
export function personOf(index, roster = state.roster, changes = state.designer.rowChanges) {
  const person = filePersonOf(index, roster);
  if (!person) return null;
  return { ...person, ...(changes.get(index) || {}) };
}

export function rowLabel(index, roster = state.roster) {
  const person = personOf(index, roster);
  if (!person) return '';
  const name = person.name.replace(/\s+/g, ' ').trim();
  return [name || '（无姓名）', person.title].filter(Boolean).join(' · ');
}
