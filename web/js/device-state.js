// Pieces that show one device's live state: the online/offline pill, the battery icon and the
// facts line. Used by the device cards and table, the control panel and the discovery results.

import { LOW_BATTERY_PERCENT } from './constants.js';
import { runtimeText } from './format.js';
import { el } from './ui.js';

export { isLowBattery } from './constants.js';

export function statusPill(entry, checking) {
  if (checking && !entry.status) return el('span', { class: 'status checking' }, '检测中…');
  const source = entry.status || (entry.online !== undefined ? entry : null);
  if (!source) return el('span', { class: 'status checking' }, '未检测');
  const pill = source.online
    ? el('span', { class: 'status online' }, '在线', latency(source))
    : el('span', { class: 'status offline' }, '离线');
  if (checking) {
    pill.classList.add('checking');
    pill.title = '正在重新检测';
  }
  return pill;
}

function latency(source) {
  return Number.isFinite(source.latency_ms)
    ? el('span', { class: 'latency' }, ` · ${source.latency_ms} ms`)
    : null;
}

/** Battery icon, percent and runtime; null when the device shows no battery snapshot. */
export function batteryBadge(source) {
  if (!source || !source.battery_visible) return null;
  const percent = Number(source.battery_percent);
  if (!Number.isFinite(percent)) return null;
  const level = percent < LOW_BATTERY_PERCENT ? 'low' : percent <= 50 ? 'mid' : 'high';
  const fill = Math.max(0, Math.min(100, percent));
  return el(
    'span',
    { class: `battery ${level}`, title: `电池电量 ${percent}%` },
    el(
      'span',
      { class: 'battery-icon', 'aria-hidden': 'true' },
      el('span', { style: { width: `${fill}%` } }),
    ),
    el('span', { class: 'percent' }, `${percent}%`),
    runtimeText(source.battery_runtime_min)
      ? el('span', { class: 'runtime' }, `剩余${runtimeText(source.battery_runtime_min)}`)
      : null,
  );
}

/** The brightness of an online sign; an offline one has no current value to show. */
export function brightnessFact(source) {
  if (!source || !source.online) return null;
  if (source.brightness === undefined || source.brightness === null) return null;
  return el('span', { class: 'brightness' }, `亮度 ${source.brightness}`);
}
