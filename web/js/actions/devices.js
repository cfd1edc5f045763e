// The registered devices: the list, the status round, adding, renaming, regrouping, removing
// and control actions on one device; also the health reply the header and discovery use.

import { ShownError } from '../errors.js';
import { badAddressText, isIpAddress } from '../messages.js';
import { api, messageOf } from '../api.js';
import { clamp, deviceRef, keyOf } from '../constants.js';
import { changeStamp, commit, deviceEntry, getState } from '../store.js';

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

/**
 * Reloads the stored records (no device is contacted). A record this page changed or removed
 * after the request went out stays as the page has it: the reply is older than that change.
 */
export async function loadDevices() {
  const asked = changeStamp();
  const reply = await api.devices();
  const { records: current, changes } = getState().devices;
  const local = new Map(current.map((record) => [keyOf(record), record]));
  const records = (Array.isArray(reply.devices) ? reply.devices : [])
    .filter((record) => !(changes.get(keyOf(record))?.removed > asked))
    .map((record) => {
      const key = keyOf(record);
      return changes.get(key)?.record > asked && local.has(key) ? local.get(key) : record;
    });
  const keys = new Set(records.map(keyOf));
  const statuses = new Map([...getState().devices.statuses].filter(([key]) => keys.has(key)));
  commit('devices', { records, statuses, loaded: true });
  return records;
}

/**
 * Notes that a change to a device succeeded just now: the status fields it set, that its
 * record was replaced or removed. Returns the new map of changes, for the commit that shows it.
 */
function noteChange(
  key,
  { fields = [], record = false, removed = false },
  base = getState().devices.changes,
) {
  const stamp = changeStamp();
  const changes = new Map(base);
  const entry = changes.get(key) || { fields: {} };
  const next = { ...entry, fields: { ...entry.fields } };
  for (const field of fields) next.fields[field] = stamp;
  if (record) next.record = stamp;
  if (removed) next.removed = stamp;
  changes.set(key, next);
  return changes;
}

/**
 * A status read that was asked for at `asked`, with the fields changed since then taken from
 * the page's status instead: the device's answer predates the change.
 */
function withLaterChanges(key, status, asked) {
  const { statuses, changes } = getState().devices;
  const fields = changes.get(key)?.fields;
  const current = statuses.get(key);
  if (!fields || !current || !status) return status;
  const kept = Object.keys(fields).filter((field) => fields[field] > asked && field in current);
  if (!kept.length) return status;
  return { ...status, ...Object.fromEntries(kept.map((field) => [field, current[field]])) };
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
      const asked = changeStamp();
      const reply = await api.devicesStatus();
      const matched = matchStatuses(
        getState().devices.records,
        Array.isArray(reply.devices) ? reply.devices : [],
      );
      // A change that succeeded while the round was under way is newer than its readings.
      patch.statuses = new Map(
        [...matched].map(([key, status]) => [key, withLaterChanges(key, status, asked)]),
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
  // A typo is said at once, with an example, instead of after a round trip to the server.
  if (!isIpAddress(ip)) throw new ShownError(badAddressText(ip));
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

export function storedEntry(key) {
  const entry = deviceEntry(key);
  if (!entry) throw new ShownError('设备列表中已没有这台设备，可能已被其他人删除');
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
  let changes = noteChange(keyOf(record), { record: true });
  // A list read before the change would bring the record back under the key it had.
  if (oldKey !== keyOf(record)) changes = noteChange(oldKey, { removed: true }, changes);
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
  commit('devices', { records: nextRecords, statuses: nextStatuses, changes });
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
      changes: noteChange(key, { removed: true }),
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
  const statuses = new Map(getState().devices.statuses);
  statuses.set(key, { ...status, brightness });
  commit('devices', { statuses, changes: noteChange(key, { fields: ['brightness'] }) });
}

/** Asks one listed device for its live status again. */
export async function refreshDevice(key) {
  const entry = storedEntry(key);
  const asked = changeStamp();
  const reply = await api.deviceStatus(entry.stored_id || entry.ip);
  if (deviceEntry(key)) setStatus(key, withLaterChanges(key, reply.device, asked));
  return reply.device;
}
