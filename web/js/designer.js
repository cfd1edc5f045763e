// The nameplate designer: roster + template → a live preview, rows assigned to devices (in order
// or by hand), and the push of each device's own nameplate.

import { ApiError } from './api.js';
import {
  assignInOrder as assignInOrderAction,
  assignRow,
  clearAssignments,
  selectRosterRow,
  startPush,
} from './actions.js';
import { deviceLabel, groupOf } from './constants.js';
import { canvasToJpeg } from './jpeg.js';
import { SAMPLE_PERSON } from './presets.js';
import { pushOptions, showQueue } from './push-queue.js';
import { deviceCanvas, drawNameplate, prepareNameplate } from './renderer.js';
import { initRoster } from './roster.js';
import {
  deviceEntries,
  getState,
  groupsOf,
  personOf,
  rosterRows,
  rowLabel,
  subscribe,
} from './store.js';
import { initTemplateControls } from './template.js';
import { $, clear, el, toast } from './ui.js';

const SELECT_LIMIT = 500; // beyond this many rows a row number field replaces the drop-down

let readOptions = null;
let frame = 0;

const assignments = () => getState().designer.assignments;
const template = () => getState().template;

export function initDesigner() {
  initRoster();
  initTemplateControls();
  readOptions = pushOptions($('#designer-push-options'), 'designer');
  showQueue($('#designer-push-queue'), 'designer');

  subscribe(['roster', 'designer', 'devices'], () => schedule());
  // A template change redraws the pictures only; the row choosers stay as they are.
  subscribe('template', () => schedule({ picturesOnly: true }));
  // The push button waits for the end of a batch.
  let running = false;
  subscribe('push', ({ push }) => {
    if (push.designer.running !== running) {
      running = push.designer.running;
      schedule();
    }
  });
  // Previews are drawn at once, in a stand-in font while the bundled one is still loading.
  document.fonts.addEventListener('loadingdone', () => schedule({ picturesOnly: true }));

  $('#preview-prev').addEventListener('click', () =>
    selectRosterRow(getState().roster.selected - 1),
  );
  $('#preview-next').addEventListener('click', () =>
    selectRosterRow(getState().roster.selected + 1),
  );
  $('#assign-group').addEventListener('change', () => schedule());
  $('#assign-in-order').addEventListener('click', assignInOrder);
  $('#assign-clear').addEventListener('click', clearAssignments);
  $('#designer-push').addEventListener('click', push);
  schedule();
}

let fullRender = false;

function schedule({ picturesOnly = false } = {}) {
  if (!picturesOnly) fullRender = true;
  if (frame) return;
  frame = requestAnimationFrame(() => {
    frame = 0;
    renderPreview();
    if (fullRender) renderAssignments();
    else redrawThumbnails();
    fullRender = false;
  });
}

function redrawThumbnails() {
  for (const canvas of document.querySelectorAll('#assign-list canvas[data-row]')) {
    const { ctx } = deviceCanvas(0.3, canvas);
    drawNameplate(ctx, template().settings, personOf(Number(canvas.dataset.row)), template().logo);
  }
}

function renderPreview() {
  const rows = rosterRows();
  const index = getState().roster.selected;
  const person = rows.length ? personOf(index) : SAMPLE_PERSON;
  const { ctx } = deviceCanvas(1, $('#preview-canvas'));
  drawNameplate(ctx, template().settings, person, template().logo);
  $('#preview-label').textContent = rows.length
    ? `第 ${index + 1} / ${rows.length} 行：${rowLabel(index)}`
    : '示例（导入名单后显示真实数据）';
  $('#preview-prev').disabled = rows.length < 2;
  $('#preview-next').disabled = rows.length < 2;
}

function visibleDevices() {
  const group = $('#assign-group').value;
  return deviceEntries().filter((entry) => !group || groupOf(entry) === group);
}

function renderAssignments() {
  const entries = deviceEntries();
  const groupSelect = $('#assign-group');
  const currentGroup = groupSelect.value;
  const groups = groupsOf(entries);
  clear(
    groupSelect,
    el('option', { value: '' }, '全部分组'),
    groups.map((group) => el('option', { value: group }, group)),
  );
  groupSelect.value = groups.includes(currentGroup) ? currentGroup : '';

  const rows = rosterRows();
  const devices = visibleDevices();
  const list = $('#assign-list');
  if (!entries.length) {
    clear(
      list,
      el('div', { class: 'empty' }, '还没有设备。请先在“发现设备”中扫描，或在“设备”页按 IP 添加。'),
    );
  } else if (!rows.length) {
    clear(list, el('div', { class: 'empty' }, '请先在第 1 步导入名单，再把每一行分配给一台设备。'));
  } else {
    clear(
      list,
      devices.map((entry) => assignItem(entry, rows)),
    );
  }
  const count = devices.filter((entry) => assignments().has(entry.key)).length;
  const button = $('#designer-push');
  button.textContent = count ? `推送桌牌（${count} 台）` : '推送桌牌';
  button.disabled = !count || getState().push.designer.running;
}

function assignItem(entry, rows) {
  const assigned = assignments().get(entry.key);
  const online = entry.status ? (entry.status.online ? 'online' : 'offline') : '';
  const setRow = (value) => assignRow(entry.key, value);

  let chooser;
  if (rows.length <= SELECT_LIMIT) {
    chooser = el(
      'select',
      { 'aria-label': `${deviceLabel(entry)} 显示的名单行`, dataset: { key: entry.key } },
      el('option', { value: '-1' }, '（不推送）'),
      rows.map((_, index) =>
        el('option', { value: String(index) }, `第 ${index + 1} 行：${rowLabel(index)}`),
      ),
    );
    chooser.value = String(assigned ?? -1);
    chooser.addEventListener('change', () => setRow(Number(chooser.value)));
  } else {
    chooser = el('input', {
      type: 'number',
      min: '0',
      max: String(rows.length),
      placeholder: '行号（0 = 不推送）',
      'aria-label': `${deviceLabel(entry)} 显示的名单行号`,
      dataset: { key: entry.key },
    });
    if (assigned !== undefined) chooser.value = String(assigned + 1);
    chooser.addEventListener('change', () => setRow(Number(chooser.value) - 1));
  }

  let picture;
  if (assigned !== undefined) {
    const { canvas, ctx } = deviceCanvas(0.3);
    canvas.dataset.row = String(assigned);
    drawNameplate(ctx, template().settings, personOf(assigned), template().logo);
    canvas.addEventListener('click', () => selectRosterRow(assigned));
    canvas.title = '点击在大图中预览';
    picture = canvas;
  } else {
    picture = el('div', { class: 'placeholder' }, '未分配');
  }

  return el(
    'div',
    {
      class: `assign-item${assigned !== undefined ? ' assigned' : ''}`,
      dataset: { key: entry.key, ip: entry.ip || '' },
    },
    el(
      'div',
      { class: 'head' },
      el('span', {
        class: `dot ${online}`,
        title: online === 'online' ? '在线' : online === 'offline' ? '离线' : '未检测',
      }),
      el('span', { class: 'name' }, deviceLabel(entry)),
      el('span', { class: 'muted small' }, entry.ip || ''),
    ),
    chooser,
    picture,
  );
}

function assignInOrder() {
  const rows = rosterRows();
  if (!rows.length) {
    toast('请先导入名单', 'error');
    return;
  }
  const start = Math.max(1, Math.trunc(Number($('#assign-start').value)) || 1) - 1;
  const assigned = assignInOrderAction(
    visibleDevices().map((entry) => entry.key),
    start,
  );
  toast(
    assigned
      ? `已把第 ${start + 1}–${start + assigned} 行依次分配给 ${assigned} 台设备`
      : '起始行超出名单范围，没有分配任何设备',
    assigned ? 'ok' : 'error',
  );
}

function missingGlyphsText(characters) {
  const quoted = characters.map((c) => `“${c}”`).join('');
  return `无法显示 ${quoted}：内置字体和本机字体都没有这个字，推送出去只会是空白方框，所以没有推送。请在名单中改用其他写法，或在装有含此字字体的电脑上推送`;
}

async function push() {
  if (getState().push.designer.running) {
    toast('上一批推送还没有结束，请稍候', 'error');
    return;
  }
  const options = readOptions();
  // Snapshot everything now: edits made while the queue runs do not change queued images.
  const { settings, logo } = template();
  const chosen = assignments();
  const jobs = visibleDevices()
    .filter((entry) => chosen.has(entry.key))
    .map((entry) => {
      const person = { ...personOf(chosen.get(entry.key)) };
      return {
        device: entry,
        label: deviceLabel(entry),
        detail: person.name || `第 ${chosen.get(entry.key) + 1} 行`,
        render: async () => {
          const missing = await prepareNameplate(settings, person);
          if (missing.length) throw new ApiError(missingGlyphsText(missing), { kind: 'glyph' });
          const { canvas, ctx } = deviceCanvas(1);
          drawNameplate(ctx, settings, person, logo);
          return canvasToJpeg(canvas);
        },
      };
    });
  if (!jobs.length) return;
  const button = $('#designer-push');
  button.disabled = true;
  try {
    const failed = await startPush('designer', jobs, options);
    toast(
      failed
        ? `推送结束，${failed} 台失败，请查看每台设备的原因`
        : `已推送到 ${jobs.length} 台设备`,
      failed ? 'error' : 'ok',
    );
  } finally {
    schedule();
  }
}
