// The devices screen: the registered devices with their live status as cards
// (device-cards.js) or as a compact table (device-table.js), filter, grouping and sorting,
// selection for actions on many signs, inline rename and regroup (device-edit-form.js), removal,
// adding by IP, refresh-all and auto-refresh.

import {
  addDevice as addDeviceAction,
  loadDevices,
  refreshStatuses,
  resumeAutoRefresh,
  selectDevices,
  setAutoRefresh,
  autoRefreshWanted,
} from './actions.js';
import { messageOf } from './api.js';
import { initBulkView } from './bulk-view.js';
import { groupOf, LOW_BATTERY_PERCENT } from './constants.js';
import { isLowBattery } from './device-state.js';
import { deviceCards } from './device-cards.js';
import { deviceEditForm } from './device-edit-form.js';
import { deviceTable, nextSort, sortedEntries } from './device-table.js';
import { recall, remember, STORAGE_KEYS } from './storage.js';
import { deviceEntries, getState, groupsOf, subscribe } from './store.js';
import { $, busy, clear, el, toastError } from './ui.js';

export function initDevicesView() {
  const view = new DevicesView();
  view.start();
}

/** The list of the devices page and how it is shown now. */
class DevicesView {
  mode = initialMode(); // 'cards' or 'table'
  sort = { key: null, dir: 1 }; // the table keeps the list's order until a column is chosen
  editing = new Set(); // keys of cards in edit mode

  start() {
    const render = () => this.render();
    $('#device-filter').addEventListener('input', render);
    $('#device-group-filter').addEventListener('change', render);
    $('#device-grouped').addEventListener('change', render);
    $('#device-low-battery').addEventListener('change', render);
    $('#device-low-battery-text').textContent = `只看低电量（<${LOW_BATTERY_PERCENT}%）`;
    $('#device-refresh').addEventListener('click', () => refreshStatuses().catch(toastError));

    for (const radio of document.querySelectorAll('#device-mode input')) {
      radio.checked = radio.value === this.mode;
      radio.addEventListener('change', () => {
        this.mode = radio.value;
        remember(STORAGE_KEYS.deviceView, this.mode);
        this.render();
      });
    }

    $('#device-select-all').addEventListener('change', (event) =>
      selectDevices(
        this.shownEntries().map((entry) => entry.key),
        event.target.checked,
      ),
    );

    const auto = $('#device-auto-refresh');
    auto.checked = autoRefreshWanted();
    auto.addEventListener('change', () => setAutoRefresh(auto.checked));
    resumeAutoRefresh();

    $('#add-device-form').addEventListener('submit', addDevice);
    subscribe(['devices', 'selection'], render);
    initBulkView((keys) => this.displayOrder(keys));
    this.render();

    // The list first (no device contacted), then the live status of every device.
    loadDevices()
      .then(() => refreshStatuses())
      .catch(toastError);
  }

  /** The entries that pass the filters, in the order in which the page shows them. */
  shownEntries(entries = deviceEntries()) {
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
    if (this.mode === 'table' && this.sort.key) return sortedEntries(shown, this.sort);
    if ($('#device-grouped').checked) {
      return groupsOf(shown).flatMap((name) => shown.filter((entry) => groupOf(entry) === name));
    }
    return shown;
  }

  /** Keys in the order the page lists them; keys not shown follow in list order. */
  displayOrder(keys) {
    const position = new Map(this.shownEntries().map((entry, index) => [entry.key, index]));
    return [...keys]
      .map((key, index) => ({ key, rank: position.get(key) ?? position.size + index }))
      .sort((a, b) => a.rank - b.rank)
      .map((item) => item.key);
  }

  /** The sign shown `step` places after (or before) this one, or null at either end. */
  neighbourKey(key, step) {
    const keys = this.shownEntries().map((entry) => entry.key);
    const index = keys.indexOf(key);
    return index < 0 ? null : (keys[index + step] ?? null);
  }

  /** Opens the editor of a sign with the keyboard in its name (or group) field, text selected. */
  startEditing(key, field = 'name') {
    this.editing.add(key);
    this.render();
    const input = $(`.device-card.editing[data-key="${CSS.escape(key)}"] input[name="${field}"]`);
    input?.focus();
    input?.select();
  }

  stopEditing(key, { focus = true } = {}) {
    this.editing.delete(key);
    this.render();
    // The keyboard stays on the sign just edited, wherever the list has put it.
    if (focus) $(`#device-list [data-key="${CSS.escape(key)}"] [data-role="edit"]`)?.focus();
  }

  editForm(entry) {
    return deviceEditForm(entry, {
      close: (options) => this.stopEditing(entry.key, options),
      neighbourKey: (step) => this.neighbourKey(entry.key, step),
      edit: (key, field) => this.startEditing(key, field),
    });
  }

  /** The items of the list: cards or the table, or the line that says why there are none. */
  listItems(entries, shown, { checking, selected, loaded }) {
    if (loaded && entries.length === 0)
      return [
        el('div', { class: 'empty' }, '还没有设备。请到“发现设备”扫描局域网，或在下方按 IP 添加。'),
      ];
    if (loaded && shown.length === 0)
      return [el('div', { class: 'empty' }, '没有符合筛选条件的设备。')];
    if (this.mode === 'table')
      return [
        deviceTable(shown, {
          selected,
          checking,
          sort: this.sort,
          onSort: (key) => {
            this.sort = nextSort(this.sort, key);
            this.render();
          },
        }),
      ];
    return deviceCards(shown, {
      grouped: $('#device-grouped').checked,
      checking,
      selected,
      editing: this.editing,
      editForm: (entry) => this.editForm(entry),
      onEdit: (key) => this.startEditing(key),
    });
  }

  render() {
    const info = getState().devices;
    const selected = getState().selection.keys;
    const entries = deviceEntries();
    renderRefreshButton(info.checking);
    renderGroupOptions(entries);
    const shown = this.shownEntries(entries);
    renderSummary(info, entries, shown);
    renderSelectAll(shown, selected);
    this.renderList(entries, shown, { checking: info.checking, selected, loaded: info.loaded });
  }

  renderList(entries, shown, options) {
    // Where the keyboard was, to put it back after the list is rebuilt.
    const focused = document.activeElement;
    const focusKey = focused?.closest?.('#device-list [data-key]')?.dataset.key;
    const focusRole = focused?.dataset?.role;
    const caret =
      typeof focused?.selectionStart === 'number'
        ? [focused.selectionStart, focused.selectionEnd, focused.selectionDirection]
        : null;

    const list = $('#device-list');
    list.classList.toggle('as-table', this.mode === 'table');
    const items = this.listItems(entries, shown, options);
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
      list
        .querySelector(`[data-key="${CSS.escape(focusKey)}"] [data-role="${focusRole}"]`)
        ?.focus();
    } else if (focused && list.contains(focused) && document.activeElement !== focused) {
      // A kept editor was taken out and put back: a status round must not end the typing.
      focused.focus({ preventScroll: true });
      if (caret) focused.setSelectionRange(...caret);
    }
  }
}

/** The compact table is the default on a phone, where cards take a screen for two signs. */
function initialMode() {
  const saved = recall(STORAGE_KEYS.deviceView);
  if (saved === 'table' || saved === 'cards') return saved;
  return matchMedia('(max-width: 520px)').matches ? 'table' : 'cards';
}

function renderRefreshButton(checking) {
  const refreshButton = $('#device-refresh');
  refreshButton.disabled = checking;
  clear(
    refreshButton,
    checking ? el('span', { class: 'spinner', 'aria-hidden': 'true' }) : null,
    checking ? '正在检测…' : '刷新状态',
  );
}

/** Counts of the devices, their states and the last status round. */
function renderSummary(info, entries, shown) {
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
}

function renderSelectAll(shown, selected) {
  const all = $('#device-select-all');
  const shownSelected = shown.filter((entry) => selected.has(entry.key)).length;
  all.checked = shown.length > 0 && shownSelected === shown.length;
  all.indeterminate = shownSelected > 0 && shownSelected < shown.length;
  all.disabled = shown.length === 0;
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
