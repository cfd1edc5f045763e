// Values and small helpers that several modules need, written once.

/** The group a record without one belongs to; the server stores it as this text as well. */
export const DEFAULT_GROUP = '默认分组';

/**
 * Below this battery percentage a sign is low: marked on the device page, kept by its filter,
 * noted on its assignment card and named before a push. 20 %: a sign starts a meeting day
 * on what it has, and below a fifth of its charge it may go dark before the day ends.
 */
export const LOW_BATTERY_PERCENT = 20;

/** Whether a live status is of an online sign that shows a battery below the limit. */
export function isLowBattery(status) {
  if (!status || !status.online || !status.battery_visible) return false;
  const percent = Number(status.battery_percent);
  return Number.isFinite(percent) && percent < LOW_BATTERY_PERCENT;
}

export function groupOf(device) {
  return device.group || DEFAULT_GROUP;
}

/**
 * The key of a stored record in the page's state. A record keeps it for its whole life, even
 * when the device at its address now reports another ID.
 */
export function keyOf(record) {
  return String(record.device_id ?? record.ip ?? '');
}

/**
 * How a request addresses a device: its stored ID (which finds the record even when the device
 * now reports another one), and its IP. Accepts a device entry, a record or a live status.
 */
export function deviceRef(device) {
  const ref = {};
  const id = device.stored_id ?? device.device_id;
  if (id) ref.device_id = id;
  if (device.ip) ref.ip = device.ip;
  return ref;
}

export function deviceLabel(device) {
  return device.name || device.device_id || device.ip || '未命名设备';
}

/** An integer within low…high; text that is no number gives the fallback. */
export function clamp(value, low, high, fallback = low) {
  const number = Math.trunc(Number(value));
  if (!Number.isFinite(number)) return fallback;
  return Math.min(high, Math.max(low, number));
}
