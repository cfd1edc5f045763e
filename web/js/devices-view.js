// The devices screen: the registered devices with their live status as cards or as a compact
// table, filter, grouping and sorting, selection for actions on many signs, inline rename and
// regroup, removal, adding by IP, refresh-all and auto-refresh.

import {
  addDevice as addDeviceAction,
  loadDevices,
  refreshStatuses,
  removeDevice as removeDeviceAction,
  selectDevices,
  updateDevice,
} from './actions.js';
import { messageOf } from './api.js';
import { initBulkView } from './bulk-view.js';
import { groupOf } from './constants.js';
import { batteryBadge, brightnessFact, isLowBattery, statusPill } from './device-card.js';
import { recall, remember, STORAGE_KEYS } from './storage.js';
import { deviceEntries, getState, groupsOf, subscribe } from './store.js';
import { openControlPanel } from './control-panel.js';
import { $, append, busy, clear, confirmAction, el, toast, toastError } from './ui.js';

const AUTO_REFRESH_MS = 30000;
const editing = new Set(); // keys of cards in edit mode

let autoTimer = null;
let mode = 'cards'; // or 'table'
let sort = { key: null, dir: 1 }; // the table keeps the list's order until a column is chosen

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

export function initDevicesView() {
  const filter = $('#device-filter');
  const groupFilter = $('#device-group-filter');
  const grouped = $('#device-grouped');
  const refreshButton = $('#device-refresh');
  const auto = $('#device-auto-refresh');

  filter.addEventListener('input', render);
  groupFilter.addEventListener('change', render);
  grouped.addEventListener('change', render);
  $('#device-low-battery').addEventListener('change', render);
  refreshButton.addEventListener('click', () => refreshStatuses().catch(toastError));

  // The compact table is the default on a phone, where cards take a screen for two signs.
  const saved = recall(STORAGE_KEYS.deviceView);
  mode =
    saved === 'table' || saved === 'cards'
      ? saved
      : matchMedia('(max-width: 520px)').matches
        ? 'table'
        : 'cards';
  for (const radio of document.querySelectorAll('#device-mode input')) {
    radio.checked = radio.value === mode;
    radio.addEventListener('change', () => {
      mode = radio.value;
      remember(STORAGE_KEYS.deviceView, mode);
      render();
    });
  }

  $('#device-select-all').addEventListener('change', (event) =>
    selectDevices(
      shownEntries().map((entry) => entry.key),
      event.target.checked,
    ),
  );

  auto.checked = recall(STORAGE_KEYS.autoRefresh) === '1';
  auto.addEventListener('change', () => {
    remember(STORAGE_KEYS.autoRefresh, auto.checked ? '1' : '0');
    scheduleAutoRefresh();
  });
  scheduleAutoRefresh();

  $('#add-device-form').addEventListener('submit', addDevice);
  subscribe(['devices', 'selection'], render);
  initBulkView(displayOrder);
  render();

  // The list first (no device contacted), then the live status of every device.
  loadDevices()
    .then(() => refreshStatuses())
    .catch(toastError);
}

function scheduleAutoRefresh() {
  clearInterval(autoTimer);
  autoTimer = null;
  if (!$('#device-auto-refresh').checked) return;
  autoTimer = setInterval(() => {
    if (document.hidden || getState().devices.checking) return;
    refreshStatuses().catch((err) => {
      // One toast per failed round would pile up; the summary line shows it as well.
      toastError(err);
    });
  }, AUTO_REFRESH_MS);
}

/** The entries that pass the filters, in the order in which the page shows them. */
function shownEntries(entries = deviceEntries()) {
  const text = $('#device-filter').value.trim().toLowerCase();
  const group = $('#device-group-filter').value;
  const lowOnly = $('#device-low-battery').checked;
  const shown = entries.filter((entry) => {
    if (group && groupOf(entry) !== group) return false;
    if (lowOnly && !isLowBattery(entry.status)) return false;
    if (!text) return true;
    return [entry.name, entry.device_id, entry.stored_id, entry.ip, entry.group].some((value) =>
      String(value ?? '')
        .toLowerCase()
        .includes(text),
    );
  });
  if (mode === 'table' && sort.key) {
    const value = SORTS[sort.key];
    const collator = new Intl.Collator('zh-CN', { numeric: true });
    return shown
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
  if ($('#device-grouped').checked) {
    return groupsOf(shown).flatMap((name) => shown.filter((entry) => groupOf(entry) === name));
  }
  return shown;
}

/** Keys in the order the page lists them; keys not shown follow in list order. */
function displayOrder(keys) {
  const position = new Map(shownEntries().map((entry, index) => [entry.key, index]));
  return [...keys]
    .map((key, index) => ({ key, rank: position.get(key) ?? position.size + index }))
    .sort((a, b) => a.rank - b.rank)
    .map((item) => item.key);
}

function render() {
  const info = getState().devices;
  const selected = getState().selection.keys;
  const entries = deviceEntries();
  const refreshButton = $('#device-refresh');
  refreshButton.disabled = info.checking;
  clear(
    refreshButton,
    info.checking ? el('span', { class: 'spinner', 'aria-hidden': 'true' }) : null,
    info.checking ? '正在检测…' : '刷新状态',
  );

  renderGroupOptions(entries);
  const shown = shownEntries(entries);

  const online = entries.filter((entry) => entry.status && entry.status.online).length;
  const withStatus = entries.filter((entry) => entry.status).length;
  const low = entries.filter((entry) => isLowBattery(entry.status)).length;
  const summary = [];
  if (!info.loaded) summary.push('正在读取设备列表…');
  else {
    summary.push(`共 ${entries.length} 台设备`);
    if (withStatus) summary.push(`在线 ${online} 台，离线 ${withStatus - online} 台`);
    if (low) summary.push(`低电量 ${low} 台`);
    if (shown.length !== entries.length) summary.push(`当前显示 ${shown.length} 台`);
    if (info.checking) summary.push('正在检测状态…');
    else if (info.checkedAt) summary.push(`上次检测 ${info.checkedAt.replace('T', ' ')}`);
  }
  const summaryNode = $('#device-summary');
  clear(summaryNode, summary.join('，'));
  if (info.statusError && !info.checking)
    summaryNode.append(el('span', { class: 'error-text' }, `　状态检测失败：${info.statusError}`));

  const all = $('#device-select-all');
  const shownSelected = shown.filter((entry) => selected.has(entry.key)).length;
  all.checked = shown.length > 0 && shownSelected === shown.length;
  all.indeterminate = shownSelected > 0 && shownSelected < shown.length;
  all.disabled = shown.length === 0;

  // Where the keyboard was, to put it back after the list is rebuilt.
  const focused = document.activeElement;
  const focusKey = focused?.closest?.('#device-list [data-key]')?.dataset.key;
  const focusRole = focused?.dataset?.role;
  const caret =
    typeof focused?.selectionStart === 'number'
      ? [focused.selectionStart, focused.selectionEnd, focused.selectionDirection]
      : null;

  const list = $('#device-list');
  list.classList.toggle('as-table', mode === 'table');
  const items = [];
  if (info.loaded && entries.length === 0) {
    items.push(
      el('div', { class: 'empty' }, '还没有设备。请到“发现设备”扫描局域网，或在下方按 IP 添加。'),
    );
  } else if (info.loaded && shown.length === 0) {
    items.push(el('div', { class: 'empty' }, '没有符合筛选条件的设备。'));
  } else if (mode === 'table') {
    items.push(deviceTable(shown, selected, info.checking));
  } else if ($('#device-grouped').checked) {
    for (const name of groupsOf(shown)) {
      const members = shown.filter((entry) => groupOf(entry) === name);
      items.push(groupHeading(name, members, selected));
      for (const entry of members) items.push(deviceCard(entry, info.checking, selected));
    }
  } else {
    for (const entry of shown) items.push(deviceCard(entry, info.checking, selected));
  }
  // Keep a card that is being edited, with whatever the user has typed into it.
  const keep = new Map();
  for (const node of list.querySelectorAll('.device-card.editing'))
    keep.set(node.dataset.key, node);
  clear(
    list,
    items.map(
      (item) => (item.classList?.contains('editing') && keep.get(item.dataset.key)) || item,
    ),
  );
  if (focusKey && focusRole && !list.contains(focused)) {
    list.querySelector(`[data-key="${CSS.escape(focusKey)}"] [data-role="${focusRole}"]`)?.focus();
  } else if (focused && list.contains(focused) && document.activeElement !== focused) {
    // A kept editor was taken out and put back: a status round must not end the typing.
    focused.focus({ preventScroll: true });
    if (caret) focused.setSelectionRange(...caret);
  }
}

function renderGroupOptions(entries) {
  const groups = groupsOf(entries);
  const select = $('#device-group-filter');
  const current = select.value;
  clear(
    select,
    el('option', { value: '' }, '全部分组'),
    groups.map((group) => el('option', { value: group }, group)),
  );
  select.value = groups.includes(current) ? current : '';
  clear(
    $('#group-options'),
    groups.map((group) => el('option', { value: group })),
  );
}

function selectBox(entry, selected) {
  const box = el('input', {
    type: 'checkbox',
    class: 'select',
    checked: selected.has(entry.key),
    dataset: { key: entry.key, role: 'select' },
    'aria-label': `选择 ${entry.name || entry.device_id || entry.ip}`,
  });
  box.addEventListener('change', () => selectDevices([entry.key], box.checked));
  return box;
}

function groupHeading(name, members, selected) {
  const count = members.filter((entry) => selected.has(entry.key)).length;
  const box = el('input', {
    type: 'checkbox',
    class: 'group-select',
    checked: count === members.length,
    dataset: { group: name },
    'aria-label': `选择“${name}”分组的全部设备`,
  });
  box.indeterminate = count > 0 && count < members.length;
  box.addEventListener('change', () =>
    selectDevices(
      members.map((entry) => entry.key),
      box.checked,
    ),
  );
  return el(
    'h3',
    { class: 'device-group' },
    el('label', { class: 'check' }, box, el('strong', {}, name), `（${members.length}）`),
  );
}

function controlButton(entry) {
  return el(
    'button',
    {
      type: 'button',
      class: 'btn btn-small btn-primary',
      dataset: { role: 'control' },
      onclick: () => openControlPanel(entry),
    },
    '控制',
  );
}

function deviceCard(entry, checking, selected) {
  const status = entry.status;
  const card = el('article', {
    class: `device-card${status ? (status.online ? ' is-online' : ' is-offline') : ''}${selected.has(entry.key) ? ' is-selected' : ''}`,
    dataset: { key: entry.key, ip: entry.ip || '' },
    'aria-label': entry.name || entry.device_id,
  });
  if (editing.has(entry.key)) {
    card.classList.add('editing');
    card.append(editForm(entry));
    return card;
  }
  append(
    card,
    el(
      'div',
      { class: 'top' },
      el('span', { class: 'top-left' }, selectBox(entry, selected), statusPill(entry, checking)),
      batteryBadge(status),
    ),
    el('div', { class: 'device-name' }, entry.name || entry.device_id || entry.ip),
    el('div', { class: 'device-meta' }, [entry.device_id, entry.ip].filter(Boolean).join(' · ')),
    el(
      'div',
      { class: 'device-facts' },
      el('span', { class: 'badge badge-group' }, groupOf(entry)),
      brightnessFact(status),
    ),
    status && !status.online
      ? el('div', { class: 'device-error' }, status.error || '未知错误')
      : null,
    el(
      'div',
      { class: 'device-actions' },
      controlButton(entry),
      el(
        'button',
        {
          type: 'button',
          class: 'btn btn-small',
          dataset: { role: 'edit' },
          onclick: () => startEditing(entry.key),
        },
        '改名 / 分组',
      ),
      el(
        'button',
        {
          type: 'button',
          class: 'btn btn-small btn-danger',
          dataset: { role: 'remove' },
          onclick: () => removeDevice(entry),
        },
        '删除',
      ),
    ),
  );
  return card;
}

/** Opens the editor of a sign with the keyboard in its name (or group) field, text selected. */
function startEditing(key, field = 'name') {
  editing.add(key);
  render();
  const input = $(`.device-card.editing[data-key="${CSS.escape(key)}"] input[name="${field}"]`);
  input?.focus();
  input?.select();
}

function stopEditing(key, { focus = true } = {}) {
  editing.delete(key);
  render();
  // The keyboard stays on the sign just edited, wherever the list has put it.
  if (focus) $(`#device-list [data-key="${CSS.escape(key)}"] [data-role="edit"]`)?.focus();
}

/** The sign shown `step` places after (or before) this one, or null at either end. */
function neighbourKey(key, step) {
  const keys = shownEntries().map((entry) => entry.key);
  const index = keys.indexOf(key);
  return index < 0 ? null : (keys[index + step] ?? null);
}

function deviceTable(shown, selected, checking) {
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
          onclick: () => {
            sort = { key, dir: sort.key === key ? -sort.dir : 1 };
            render();
          },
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

function editForm(entry) {
  const name = el('input', {
    name: 'name',
    value: entry.name || '',
    placeholder: entry.device_id || entry.ip,
    required: true,
  });
  const group = el('input', {
    name: 'group',
    value: groupOf(entry),
    list: 'group-options',
  });
  // A click into a pre-filled field replaces its text instead of adding to it: the text is
  // selected on focus, and the mouseup of the click that focused it must not undo that.
  for (const input of [name, group]) {
    let focusing = false;
    input.addEventListener('mousedown', () => {
      focusing = document.activeElement !== input;
    });
    input.addEventListener('mouseup', (event) => {
      if (focusing) event.preventDefault();
      focusing = false;
    });
    input.addEventListener('focus', () => input.select());
  }
  const message = el('p', { class: 'form-message error', 'aria-live': 'polite' });
  const save = el('button', { type: 'submit', class: 'btn btn-small btn-primary' }, '保存');
  const form = el(
    'form',
    { class: 'device-edit', autocomplete: 'off' },
    el('label', {}, '名称', name),
    el('label', {}, '分组', group),
    save,
    el(
      'button',
      { type: 'button', class: 'btn btn-small', onclick: () => stopEditing(entry.key) },
      '取消',
    ),
    message,
  );
  let saving = false;
  /** Saves what changed; resolves false (the message shown) when saving failed. */
  const store = async () => {
    const wanted = { name: name.value.trim(), group: group.value.trim() };
    if (wanted.name === (entry.name || '') && wanted.group === groupOf(entry)) return true;
    message.textContent = '';
    try {
      const device = await busy(save, () => updateDevice(entry.key, wanted));
      toast(`已保存“${device.name}”`, 'ok');
      return true;
    } catch (err) {
      message.textContent = messageOf(err);
      return false;
    }
  };
  // Enter or Tab in a field saves and goes on to the same field of the next sign in the order
  // shown, Shift+Tab to the previous one, so that a room is named without leaving the keys;
  // the last sign keeps the keyboard on itself.
  const saveAndMove = async (step, field) => {
    if (saving) return;
    saving = true;
    const next = neighbourKey(entry.key, step); // before saving: a new group may move the sign
    try {
      if (!(await store())) return;
    } finally {
      saving = false;
    }
    stopEditing(entry.key, { focus: !next });
    if (next) startEditing(next, field);
  };
  form.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      stopEditing(entry.key);
      return;
    }
    // An input method uses Enter to confirm the characters it composed.
    if (event.isComposing || event.keyCode === 229) return;
    const field = event.target.name;
    if ((field !== 'name' && field !== 'group') || (event.key !== 'Enter' && event.key !== 'Tab'))
      return;
    event.preventDefault();
    saveAndMove(event.key === 'Tab' && event.shiftKey ? -1 : 1, field);
  });
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    if (saving) return;
    saving = true;
    try {
      if (await store()) stopEditing(entry.key);
    } finally {
      saving = false;
    }
  });
  return el(
    'div',
    {},
    el('div', { class: 'device-meta' }, [entry.device_id, entry.ip].filter(Boolean).join(' · ')),
    form,
  );
}

async function removeDevice(entry) {
  const label = entry.name || entry.device_id || entry.ip;
  if (
    !(await confirmAction(
      `确定从设备列表中删除“${label}”吗？设备本身不受影响，之后可以重新扫描添加。`,
      '删除',
    ))
  )
    return;
  try {
    if (await removeDeviceAction(entry.key)) {
      toast(`已删除“${label}”`, 'ok');
    } else {
      toast(`设备列表中已没有“${label}”，可能已被其他人删除`, 'error');
      loadDevices().catch(toastError);
    }
  } catch (err) {
    toastError(err);
  }
}

async function addDevice(event) {
  event.preventDefault();
  const form = event.currentTarget;
  const message = $('#add-device-message');
  const button = form.querySelector('button[type="submit"]');
  message.className = 'form-message';
  message.textContent = '';
  const data = Object.fromEntries(new FormData(form));
  try {
    const device = await busy(button, () => addDeviceAction(data), '正在连接设备…');
    message.className = 'form-message ok';
    message.textContent = `已添加“${device.name || device.device_id}”（${device.ip}）`;
    form.reset();
  } catch (err) {
    message.className = 'form-message error';
    message.textContent = messageOf(err);
  }
}
