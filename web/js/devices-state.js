// The registered devices as the page knows them, shared by every view. The stored records come
// from GET /api/devices (fast, no device contacted); the live statuses from GET
// /api/devices/status arrive later and are matched to their records. Each entry keeps the
// stored ID as `key`: every later request (control, upload, rename, remove) is addressed by it,
// even when the device now reports a different ID than its record.

import { api } from './api.js';

const events = new EventTarget();

const state = {
  records: [], // stored records, store order
  statuses: new Map(), // key -> merged status
  checking: false,
  checkedAt: null, // text from the server
  statusError: null, // message of the last failed status round
  loaded: false,
};

let statusRound = null;

function emit() {
  events.dispatchEvent(new Event('change'));
}

export function onDevicesChange(listener) {
  events.addEventListener('change', listener);
}

export function keyOf(record) {
  return String(record.device_id ?? record.ip ?? '');
}

/** Entries for display: the record overlaid with its live status (when one has arrived). */
export function deviceEntries() {
  return state.records.map((record) => {
    const key = keyOf(record);
    const status = state.statuses.get(key);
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

export function devicesInfo() {
  return {
    checking: state.checking,
    checkedAt: state.checkedAt,
    statusError: state.statusError,
    loaded: state.loaded,
  };
}

export function groupsOf(entries = state.records) {
  const groups = [];
  for (const record of entries) {
    const group = record.group || '默认分组';
    if (!groups.includes(group)) groups.push(group);
  }
  return groups;
}

/** Reloads the stored records (no device is contacted). */
export async function loadRecords() {
  const reply = await api.devices();
  state.records = Array.isArray(reply.devices) ? reply.devices : [];
  const keys = new Set(state.records.map(keyOf));
  for (const key of [...state.statuses.keys()]) if (!keys.has(key)) state.statuses.delete(key);
  state.loaded = true;
  emit();
  return state.records;
}

/**
 * Reloads the records, then asks every device for its live status. A round already running is
 * joined rather than started twice. Rejects (after updating the state) when a request fails.
 */
export function refreshAll() {
  if (statusRound) return statusRound;
  statusRound = (async () => {
    state.checking = true;
    state.statusError = null;
    emit();
    try {
      await loadRecords();
      const reply = await api.devicesStatus();
      applyStatuses(Array.isArray(reply.devices) ? reply.devices : []);
      state.checkedAt = reply.checked_at || null;
    } catch (err) {
      state.statusError = err.message;
      throw err;
    } finally {
      state.checking = false;
      statusRound = null;
      emit();
    }
  })();
  return statusRound;
}

export function isChecking() {
  return state.checking;
}

function applyStatuses(statuses) {
  const next = new Map();
  const unmatched = [];
  const byId = new Map();
  const byIp = new Map();
  for (const record of state.records) {
    const key = keyOf(record);
    if (record.device_id && !byId.has(String(record.device_id).toUpperCase()))
      byId.set(String(record.device_id).toUpperCase(), key);
    if (record.ip && !byIp.has(record.ip)) byIp.set(record.ip, key);
  }
  // Match by ID first; a device that now reports another ID is found by its address.
  for (const status of statuses) {
    const key = status.device_id ? byId.get(String(status.device_id).toUpperCase()) : undefined;
    if (key !== undefined && !next.has(key)) next.set(key, status);
    else unmatched.push(status);
  }
  for (const status of unmatched) {
    const key = byIp.get(status.ip);
    if (key !== undefined && !next.has(key)) next.set(key, status);
  }
  state.statuses = next;
}

/** Replaces one record after an edit, keeping its place. */
export function replaceRecord(oldKey, record) {
  const index = state.records.findIndex((item) => keyOf(item) === oldKey);
  if (index >= 0) state.records[index] = { ...state.records[index], ...record };
  else state.records.push(record);
  const status = state.statuses.get(oldKey);
  if (status && oldKey !== keyOf(record)) {
    state.statuses.delete(oldKey);
    state.statuses.set(keyOf(record), status);
  }
  emit();
}

export function dropRecord(key) {
  state.records = state.records.filter((item) => keyOf(item) !== key);
  state.statuses.delete(key);
  emit();
}

/** Records a single device's live status (after adding it by IP). */
export function setStatus(key, status) {
  state.statuses.set(key, status);
  emit();
}
