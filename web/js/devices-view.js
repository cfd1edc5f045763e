// The devices screen: the registered devices with their live status, filter and grouping,
// inline rename and regroup, removal, adding by IP, refresh-all and auto-refresh.

import {
  addDevice as addDeviceAction,
  loadDevices,
  refreshStatuses,
  removeDevice as removeDeviceAction,
  updateDevice,
} from './actions.js';
import { messageOf } from './api.js';
import { groupOf } from './constants.js';
import { batteryBadge, brightnessFact, statusPill } from './device-card.js';
import { deviceEntries, getState, groupsOf, subscribe } from './store.js';
import { openControlPanel } from './control-panel.js';
import { $, append, busy, clear, confirmAction, el, toast, toastError } from './ui.js';

const AUTO_REFRESH_MS = 30000;
const editing = new Set(); // keys of cards in edit mode

let autoTimer = null;

export function initDevicesView() {
  const filter = $('#device-filter');
  const groupFilter = $('#device-group-filter');
  const grouped = $('#device-grouped');
  const refreshButton = $('#device-refresh');
  const auto = $('#device-auto-refresh');

  filter.addEventListener('input', render);
  groupFilter.addEventListener('change', render);
  grouped.addEventListener('change', render);
  refreshButton.addEventListener('click', () => refreshStatuses().catch(toastError));

  auto.checked = localStorage.getItem('tavik.autoRefresh') === '1';
  auto.addEventListener('change', () => {
    localStorage.setItem('tavik.autoRefresh', auto.checked ? '1' : '0');
    scheduleAutoRefresh();
  });
  scheduleAutoRefresh();

  $('#add-device-form').addEventListener('submit', addDevice);
  subscribe('devices', render);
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

function render() {
  const info = getState().devices;
  const entries = deviceEntries();
  const refreshButton = $('#device-refresh');
  refreshButton.disabled = info.checking;
  clear(
    refreshButton,
    info.checking ? el('span', { class: 'spinner', 'aria-hidden': 'true' }) : null,
    info.checking ? '正在检测…' : '刷新状态',
  );

  renderGroupOptions(entries);

  const text = $('#device-filter').value.trim().toLowerCase();
  const group = $('#device-group-filter').value;
  const shown = entries.filter((entry) => {
    if (group && groupOf(entry) !== group) return false;
    if (!text) return true;
    return [entry.name, entry.device_id, entry.stored_id, entry.ip, entry.group].some((value) =>
      String(value ?? '')
        .toLowerCase()
        .includes(text),
    );
  });

  const online = entries.filter((entry) => entry.status && entry.status.online).length;
  const withStatus = entries.filter((entry) => entry.status).length;
  const summary = [];
  if (!info.loaded) summary.push('正在读取设备列表…');
  else {
    summary.push(`共 ${entries.length} 台设备`);
    if (withStatus) summary.push(`在线 ${online} 台，离线 ${withStatus - online} 台`);
    if (shown.length !== entries.length) summary.push(`当前显示 ${shown.length} 台`);
    if (info.checking) summary.push('正在检测状态…');
    else if (info.checkedAt) summary.push(`上次检测 ${info.checkedAt.replace('T', ' ')}`);
  }
  const summaryNode = $('#device-summary');
  clear(summaryNode, summary.join('，'));
  if (info.statusError && !info.checking)
    summaryNode.append(el('span', { class: 'error-text' }, `　状态检测失败：${info.statusError}`));

  const list = $('#device-list');
  const cards = [];
  if (info.loaded && entries.length === 0) {
    cards.push(
      el('div', { class: 'empty' }, '还没有设备。请到“发现设备”扫描局域网，或在下方按 IP 添加。'),
    );
  } else if (info.loaded && shown.length === 0) {
    cards.push(el('div', { class: 'empty' }, '没有符合筛选条件的设备。'));
  } else if ($('#device-grouped').checked) {
    for (const name of groupsOf(shown)) {
      const members = shown.filter((entry) => groupOf(entry) === name);
      cards.push(
        el('h3', { class: 'device-group' }, el('strong', {}, name), `（${members.length}）`),
      );
      for (const entry of members) cards.push(deviceCard(entry, info.checking));
    }
  } else {
    for (const entry of shown) cards.push(deviceCard(entry, info.checking));
  }
  // Keep a card that is being edited, with whatever the user has typed into it.
  const keep = new Map();
  for (const node of list.querySelectorAll('.device-card.editing'))
    keep.set(node.dataset.key, node);
  clear(
    list,
    cards.map((card) => (card.classList.contains('editing') && keep.get(card.dataset.key)) || card),
  );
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

function deviceCard(entry, checking) {
  const status = entry.status;
  const card = el('article', {
    class: `device-card${status ? (status.online ? ' is-online' : ' is-offline') : ''}`,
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
    el('div', { class: 'top' }, statusPill(entry, checking), batteryBadge(status)),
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
      el(
        'button',
        {
          type: 'button',
          class: 'btn btn-small btn-primary',
          onclick: () => openControlPanel(entry),
        },
        '控制',
      ),
      el(
        'button',
        {
          type: 'button',
          class: 'btn btn-small',
          onclick: () => {
            editing.add(entry.key);
            render();
            $(`.device-card.editing[data-key="${CSS.escape(entry.key)}"] input`)?.focus();
          },
        },
        '改名 / 分组',
      ),
      el(
        'button',
        { type: 'button', class: 'btn btn-small btn-danger', onclick: () => removeDevice(entry) },
        '删除',
      ),
    ),
  );
  return card;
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
      {
        type: 'button',
        class: 'btn btn-small',
        onclick: () => {
          editing.delete(entry.key);
          render();
        },
      },
      '取消',
    ),
    message,
  );
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    message.textContent = '';
    try {
      const device = await busy(save, () =>
        updateDevice(entry.key, { name: name.value.trim(), group: group.value.trim() }),
      );
      editing.delete(entry.key);
      render();
      toast(`已保存“${device.name}”`, 'ok');
    } catch (err) {
      message.textContent = messageOf(err);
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
