// Acting on many signs at once: the bar that appears when signs are ticked (actions on the
// selection, batch naming by pattern with a preview) and the result of the last such action,
// one row per sign, with "retry the failed".

import {
  clearSelection,
  controlDevices,
  regroupDevices,
  removeDevices,
  renameDevices,
  retryFailedBulk,
  selectedKeys,
} from './actions.js';
import { clamp, deviceLabel } from './constants.js';
import { deviceEntries, deviceEntry, getState, subscribe } from './store.js';
import { $, clear, confirmAction, el, toast, toastError } from './ui.js';

const ICONS = { waiting: '…', running: '⟳', done: '✓', failed: '✗' };

let orderOf = (keys) => keys; // the selected keys in the order the page shows them

/** displayOrder(keys) gives the keys in the order in which the page lists them. */
export function initBulkView(displayOrder) {
  orderOf = displayOrder;
  buildBar();
  subscribe(['selection', 'devices'], renderBar);
  subscribe('bulk', renderResults);
  renderBar();
}

// ---------- the bar ----------

function button(text, onclick, extra = {}) {
  return el(
    'button',
    { type: 'button', class: `btn btn-small ${extra.class || ''}`.trim(), onclick, ...extra.attrs },
    text,
  );
}

function field(attrs) {
  return el('input', { class: 'bulk-field', ...attrs });
}

function buildBar() {
  const keys = () => orderOf(selectedKeys());
  const run = (task) => () => {
    if (getState().bulk.running) {
      toast('上一批操作还没有结束，请稍候', 'error');
      return;
    }
    task(keys()).catch(toastError);
  };
  const control = (action, args) => run((list) => controlDevices(list, action, args));

  const brightness = field({
    type: 'number',
    min: '1',
    max: '255',
    value: '120',
    id: 'bulk-brightness',
    'aria-label': '亮度（1–255）',
  });
  const slot = field({
    type: 'number',
    min: '1',
    max: '99',
    value: '1',
    id: 'bulk-slot',
    'aria-label': '图片槽位（1–99）',
  });
  const power = field({
    id: 'bulk-power',
    value: 'auto',
    list: 'power-modes-list',
    'aria-label': '电源模式',
  });
  const group = field({
    id: 'bulk-group',
    list: 'group-options',
    placeholder: '分组名称',
    'aria-label': '新分组',
  });
  const onEnter = (input, action) =>
    input.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        action();
      }
    });

  const setBrightness = control('brightness', () => ({ value: clamp(brightness.value, 1, 255) }));
  const showSlot = control('slot', () => ({ slot: clamp(slot.value, 1, 99) }));
  const setPower = control('power', () => ({ mode: power.value || 'auto' }));
  const moveToGroup = run(async (list) => {
    const name = group.value.trim();
    if (!name) {
      group.focus();
      toast('请先填写分组名称', 'error');
      return null;
    }
    return regroupDevices(list, name);
  });
  onEnter(brightness, setBrightness);
  onEnter(slot, showSlot);
  onEnter(power, setPower);
  onEnter(group, moveToGroup);

  const confirmed = (text, label, task) =>
    run(async (list) => {
      if (!(await confirmAction(text(list.length), label))) return null;
      return task(list);
    });

  clear(
    $('#bulk-bar'),
    el(
      'div',
      { class: 'bulk-row-main' },
      el('strong', { id: 'bulk-count', 'aria-live': 'polite' }),
      button(
        '同步时间',
        control('sync_time', () => ({ epoch: Math.floor(Date.now() / 1000) })),
        {
          class: 'btn-primary',
          attrs: { dataset: { bulk: 'sync_time' } },
        },
      ),
      button('刷新屏幕', control('refresh', {}), { attrs: { dataset: { bulk: 'refresh' } } }),
      button('回到主页', control('home', {}), { attrs: { dataset: { bulk: 'home' } } }),
      button('查找设备', control('find', {}), { attrs: { dataset: { bulk: 'find' } } }),
      button('批量命名…', toggleRename, { attrs: { dataset: { bulk: 'rename' } } }),
      button('取消选择', clearSelection, { attrs: { dataset: { bulk: 'clear' } } }),
    ),
    el(
      'div',
      { class: 'bulk-row-more' },
      el(
        'span',
        { class: 'bulk-pair' },
        brightness,
        button('设置亮度', setBrightness, { attrs: { dataset: { bulk: 'brightness' } } }),
      ),
      el(
        'span',
        { class: 'bulk-pair' },
        slot,
        button('显示槽位', showSlot, { attrs: { dataset: { bulk: 'slot' } } }),
      ),
      el(
        'span',
        { class: 'bulk-pair' },
        group,
        button('移到分组', moveToGroup, { attrs: { dataset: { bulk: 'group' } } }),
      ),
      el(
        'span',
        { class: 'bulk-pair' },
        power,
        button('设置电源模式', setPower, { attrs: { dataset: { bulk: 'power' } } }),
      ),
      button('开启局域网模式', control('lan_mode', { enabled: true }), {
        attrs: { dataset: { bulk: 'lan_on' } },
      }),
      button('关闭局域网模式', control('lan_mode', { enabled: false }), {
        attrs: { dataset: { bulk: 'lan_off' } },
      }),
      button(
        '清空图片',
        confirmed(
          (count) => `确定清空选中的 ${count} 台设备上保存的所有图片吗？此操作无法撤销。`,
          '清空图片',
          (list) => controlDevices(list, 'clear_images', {}),
        ),
        { class: 'btn-danger', attrs: { dataset: { bulk: 'clear_images' } } },
      ),
      button(
        '删除',
        confirmed(
          (count) =>
            `确定从设备列表中删除选中的 ${count} 台设备吗？设备本身不受影响，之后可以重新扫描添加。`,
          '删除',
          removeDevices,
        ),
        { class: 'btn-danger', attrs: { dataset: { bulk: 'remove' } } },
      ),
    ),
    el('datalist', { id: 'power-modes-list' }, el('option', { value: 'auto' })),
    renameForm(),
  );
}

function renderBar() {
  const count = selectedKeys().length;
  const bar = $('#bulk-bar');
  bar.hidden = count === 0;
  $('#bulk-count').textContent = `已选择 ${count} 台`;
  if (!count) $('#bulk-rename').hidden = true;
  else if (!$('#bulk-rename').hidden) renderPreview();
}

// ---------- batch naming ----------

function renameForm() {
  const prefix = el('input', { id: 'rename-prefix', placeholder: '例如 一号会议室-' });
  const start = el('input', { id: 'rename-start', type: 'number', min: '0', value: '1' });
  const digits = el('input', {
    id: 'rename-digits',
    type: 'number',
    min: '1',
    max: '6',
    value: '2',
  });
  const save = el(
    'button',
    { type: 'submit', class: 'btn btn-small btn-primary', id: 'rename-save' },
    '保存名称',
  );
  const form = el(
    'form',
    { class: 'bulk-rename', id: 'bulk-rename', hidden: true, autocomplete: 'off' },
    el(
      'div',
      { class: 'form-row' },
      el('label', {}, '名称前缀', prefix),
      el('label', {}, '起始编号', start),
      el('label', {}, '编号位数', digits),
      save,
      el(
        'button',
        { type: 'button', class: 'btn btn-small', onclick: () => toggleRename(false) },
        '取消',
      ),
    ),
    el('p', { class: 'form-message error', id: 'rename-duplicates', hidden: true }),
    el('ol', { class: 'rename-preview', id: 'rename-preview', 'aria-label': '新名称预览' }),
  );
  for (const input of [prefix, start, digits]) input.addEventListener('input', renderPreview);
  form.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      toggleRename(false);
    }
  });
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const names = plannedNames();
    if (!names.size) return;
    const duplicates = duplicateNames(names);
    if (
      duplicates.size &&
      !(await confirmAction(
        `${duplicates.size} 个新名称（${[...duplicates.keys()].slice(0, 5).join('、')}${duplicates.size > 5 ? ' …' : ''}）与其他设备重名。仍然保存？`,
        '仍然保存',
      ))
    )
      return;
    if (getState().bulk.running) {
      toast('上一批操作还没有结束，请稍候', 'error');
      return;
    }
    toggleRename(false);
    renameDevices(names).catch(toastError);
  });
  return form;
}

/** Key → new name for the selected signs, in the page's order. */
function plannedNames() {
  const prefix = $('#rename-prefix').value;
  const start = clamp($('#rename-start').value, 0, 999999, 1);
  const digits = clamp($('#rename-digits').value, 1, 6, 2);
  const names = new Map();
  orderOf(selectedKeys()).forEach((key, index) => {
    names.set(key, `${prefix}${String(start + index).padStart(digits, '0')}`);
  });
  return names;
}

/** The planned names that other signs (not renamed now) already carry: name → their labels. */
function duplicateNames(names) {
  const taken = new Map();
  for (const entry of deviceEntries()) {
    if (names.has(entry.key) || !entry.name) continue;
    taken.set(entry.name, [...(taken.get(entry.name) || []), entry.ip || entry.key]);
  }
  const found = new Map();
  for (const name of names.values()) if (taken.has(name)) found.set(name, taken.get(name));
  return found;
}

function renderPreview() {
  const names = plannedNames();
  const duplicates = duplicateNames(names);
  clear(
    $('#rename-preview'),
    [...names].map(([key, name]) => {
      const entry = deviceEntry(key);
      return el(
        'li',
        { dataset: { key }, class: duplicates.has(name) ? 'duplicate' : null },
        el('span', { class: 'muted' }, entry ? deviceLabel(entry) : key),
        ' → ',
        el('strong', {}, name),
        duplicates.has(name)
          ? el(
              'span',
              { class: 'note warn' },
              `（已有同名设备：${duplicates.get(name).join('、')}）`,
            )
          : null,
      );
    }),
  );
  const warning = $('#rename-duplicates');
  warning.hidden = !duplicates.size;
  warning.textContent = duplicates.size
    ? `${duplicates.size} 个新名称与其他设备重名，保存后将无法按名称区分它们：请换一个前缀或起始编号。`
    : '';
}

function toggleRename(open) {
  const form = $('#bulk-rename');
  form.hidden = typeof open === 'boolean' ? !open : !form.hidden;
  if (form.hidden) return;
  const prefix = $('#rename-prefix');
  // The group of the selected signs is the usual start ("一号会议室-"), every time the form
  // opens: the prefix typed for the previous room would give the next one the same names.
  const groups = new Set(orderOf(selectedKeys()).map((key) => deviceEntry(key)?.group || ''));
  const [group] = groups;
  prefix.value = groups.size === 1 && group ? `${group}-` : '';
  renderPreview();
  prefix.focus();
  prefix.select();
}

// ---------- results ----------

let shownBatch = -1;
let nodes = new Map();
let head = null;

function renderResults({ bulk }) {
  const root = $('#bulk-results');
  if (bulk.batch !== shownBatch) {
    shownBatch = bulk.batch;
    const summary = el('strong', { class: 'bulk-summary', role: 'status' });
    const retry = el(
      'button',
      {
        type: 'button',
        class: 'btn btn-small',
        id: 'bulk-retry',
        onclick: () => retryFailedBulk().catch(toastError),
      },
      '重试失败的设备',
    );
    const close = el(
      'button',
      {
        type: 'button',
        class: 'btn btn-small',
        onclick: () => {
          root.hidden = true;
        },
      },
      '关闭',
    );
    head = { summary, retry, close };
    nodes = new Map();
    const list = el('div', { class: 'bulk-list', role: 'list' });
    for (const row of bulk.rows) {
      const node = el(
        'div',
        { class: 'bulk-item waiting', role: 'listitem', dataset: { key: row.key, ip: row.ip } },
        el('span', { class: 'icon', 'aria-hidden': 'true' }),
        el('span', { class: 'title' }, row.label),
        el('span', { class: 'detail' }),
      );
      nodes.set(row.id, node);
      list.append(node);
    }
    clear(
      root,
      el('div', { class: 'bulk-head' }, el('h3', {}, bulk.title), summary, retry, close),
      list,
    );
    root.hidden = false;
  }
  for (const row of bulk.rows) {
    const node = nodes.get(row.id);
    if (!node) continue;
    node.className = `bulk-item ${row.state}`;
    node.querySelector('.icon').textContent = ICONS[row.state] || '';
    node.querySelector('.detail').textContent = row.text;
  }
  const total = bulk.rows.length;
  const done = bulk.rows.filter((row) => row.state === 'done').length;
  const failed = bulk.rows.filter((row) => row.state === 'failed').length;
  head.summary.textContent = bulk.running
    ? `正在执行：已完成 ${done + failed} / ${total}${failed ? `，失败 ${failed}` : ''}`
    : `已完成：成功 ${done} 台${failed ? `，失败 ${failed} 台` : ''}`;
  head.retry.hidden = bulk.running || !failed;
  head.close.hidden = bulk.running;
}
