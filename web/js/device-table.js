// The compact table of the devices page: one row per sign, columns sortable by a click on
// their header.

import { groupOf } from './constants.js';
import { isLowBattery, statusPill } from './device-state.js';
import { controlButton, selectBox } from './device-controls.js';
import { el } from './ui.js';

// How the table sorts: a value per entry, compared as numbers or as texts.
const SORTS = {
  name: (entry) => entry.name || entry.device_id || entry.ip || '',
  group: (entry) => groupOf(entry),
  ip: (entry) =>
    String(entry.ip || '')
      .split('.')
      .map((part) => part.padStart(3, '0'))
      .join('.'),
  state: (entry) => (entry.status ? (entry.status.online ? 0 : 1) : 2),
  battery: (entry) =>
    entry.status?.battery_visible && Number.isFinite(Number(entry.status.battery_percent))
      ? Number(entry.status.battery_percent)
      : -1,
  brightness: (entry) =>
    entry.status?.online && Number.isFinite(Number(entry.status.brightness))
      ? Number(entry.status.brightness)
      : -1,
};

/**
 * The entries in the order of `sort` ({ key, dir: 1 | -1 }); equal ones, and all of them while
 * no column is chosen, keep the order given.
 */
export function sortedEntries(entries, sort) {
  if (!sort.key) return entries;
  const value = SORTS[sort.key];
  const collator = new Intl.Collator('zh-CN', { numeric: true });
  return entries
    .map((entry, index) => ({ entry, index, value: value(entry) }))
    .sort((a, b) => {
      const order =
        typeof a.value === 'number'
          ? a.value - b.value
          : collator.compare(String(a.value), String(b.value));
      return order * sort.dir || a.index - b.index;
    })
    .map((item) => item.entry);
}

/** The sort that a click on a column's header gives: that column, or the other direction. */
export function nextSort(sort, key) {
  return { key, dir: sort.key === key ? -sort.dir : 1 };
}

/**
 * The table of the shown entries. `sort` ({ key, dir }) marks the sorted column; a click on a
 * column's header calls onSort(key).
 */
export function deviceTable(shown, { selected, checking, sort, onSort }) {
  const header = (key, text, extra = '') =>
    el(
      'th',
      {
        class: extra,
        'aria-sort': sort.key === key ? (sort.dir > 0 ? 'ascending' : 'descending') : null,
      },
      el(
        'button',
        {
          type: 'button',
          class: 'sort',
          dataset: { sort: key },
          onclick: () => onSort(key),
        },
        text,
        sort.key === key ? el('span', { 'aria-hidden': 'true' }, sort.dir > 0 ? ' ▲' : ' ▼') : '',
      ),
    );
  const rows = shown.map((entry) => {
    const status = entry.status;
    const percent = status?.battery_visible ? Number(status.battery_percent) : NaN;
    return el(
      'tr',
      {
        class: `${status ? (status.online ? 'is-online' : 'is-offline') : ''}${selected.has(entry.key) ? ' is-selected' : ''}`,
        dataset: { key: entry.key, ip: entry.ip || '' },
      },
      el('td', { class: 'col-select' }, selectBox(entry, selected)),
      el(
        'td',
        { class: 'col-name' },
        el('span', { class: 'name' }, entry.name || entry.device_id || entry.ip),
        el('span', { class: 'sub' }, [groupOf(entry), entry.ip].filter(Boolean).join(' · ')),
      ),
      el('td', { class: 'col-group' }, groupOf(entry)),
      el('td', { class: 'col-ip' }, entry.ip || ''),
      el('td', { class: 'col-state' }, statusPill(entry, checking)),
      el(
        'td',
        { class: `col-battery${isLowBattery(status) ? ' low' : ''}` },
        Number.isFinite(percent) ? `${percent}%` : '—',
      ),
      el(
        'td',
        { class: 'col-brightness' },
        status?.online && status.brightness != null ? String(status.brightness) : '—',
      ),
      el('td', { class: 'col-actions' }, controlButton(entry)),
    );
  });
  return el(
    'div',
    { class: 'table-wrap device-table-wrap' },
    el(
      'table',
      { class: 'device-table', id: 'device-table' },
      el(
        'thead',
        {},
        el(
          'tr',
          {},
          el('th', { class: 'col-select' }),
          header('name', '名称', 'col-name'),
          header('group', '分组', 'col-group'),
          header('ip', 'IP', 'col-ip'),
          header('state', '状态', 'col-state'),
          header('battery', '电量', 'col-battery'),
          header('brightness', '亮度', 'col-brightness'),
          el('th', { class: 'col-actions' }),
        ),
      ),
      el('tbody', {}, rows),
    ),
  );
}
