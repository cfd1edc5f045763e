// The assignment of roster rows to the signs: one item per sign with its row chooser, the
// nameplate it would show and its notes (cut name, low battery, last push), the group filter,
// assignment in order or by a column, and the report of the last assignment by a column.

import {
  assignByColumn,
  assignInOrder,
  assignRow,
  changedSincePush,
  clearAssignments,
  confirmNumberMatch,
  lastPushResult,
  pickForPush,
  selectRosterRow,
} from './actions.js';
import { messageOf } from './api.js';
import { pictographsOf } from './messages.js';
import { deviceLabel, groupOf, isLowBattery } from './constants.js';
import { deviceCanvas, drawNameplate } from './renderer.js';
import { recall, remember, STORAGE_KEYS } from './storage.js';
import { deviceEntries, getState, groupsOf, personOf, rosterRows, rowLabel } from './store.js';
import { $, clear, el, tickRange, toast } from './ui.js';

const SELECT_LIMIT = 500; // beyond this many rows a row number field replaces the drop-down

/** `redraw()` draws the designer again (at the next frame). */
export function initAssignList(redraw) {
  $('#assign-group').addEventListener('change', () => {
    remember(STORAGE_KEYS.assignGroup, $('#assign-group').value);
    redraw();
  });
  $('#assign-pick-shown').addEventListener('change', (event) =>
    pickForPush(
      shownDevices().map((entry) => entry.key),
      event.target.checked,
    ),
  );
  $('#assign-in-order').addEventListener('click', assignFromStart);
  $('#assign-clear').addEventListener('click', clearAssignments);
  $('#assign-by-column').addEventListener('click', assignFromColumn);
}

/** The signs of the chosen group, in list order. */
export function shownDevices() {
  const group = $('#assign-group').value;
  return deviceEntries().filter((entry) => !group || groupOf(entry) === group);
}

/** The group filter, the column choice, one item per shown sign and the last match report. */
export function renderAssignList() {
  const entries = deviceEntries();
  const groupSelect = $('#assign-group');
  // Until the list has been drawn once, the group chosen before the last reload.
  const currentGroup =
    groupSelect.options.length > 1 ? groupSelect.value : recall(STORAGE_KEYS.assignGroup) || '';
  const groups = groupsOf(entries);
  clear(
    groupSelect,
    el('option', { value: '' }, '全部分组'),
    groups.map((group) => el('option', { value: group }, group)),
  );
  groupSelect.value = groups.includes(currentGroup) ? currentGroup : '';
  renderColumnChoice();

  const rows = rosterRows();
  const devices = shownDevices();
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
  const picked = getState().designer.picked;
  const pickedShown = devices.filter((entry) => picked.has(entry.key)).length;
  const pickShown = $('#assign-pick-shown');
  pickShown.checked = devices.length > 0 && pickedShown === devices.length;
  pickShown.indeterminate = pickedShown > 0 && pickedShown < devices.length;
  renderMatchReport();
}

/** Draws the items' nameplates again, for a template change. */
export function redrawThumbnails() {
  const { settings, logo } = getState().template;
  for (const canvas of document.querySelectorAll('#assign-list canvas[data-row]')) {
    const person = personOf(Number(canvas.dataset.row));
    if (!person) continue;
    const { ctx } = deviceCanvas(0.3, canvas);
    drawNameplate(ctx, settings, person, logo);
  }
}

function renderColumnChoice() {
  const select = $('#assign-column');
  const { table, columns } = getState().roster;
  const headers = table ? table.headers : [];
  const current = select.value;
  clear(
    select,
    el('option', { value: '-1' }, headers.length ? '（选择列）' : '（请先导入名单）'),
    headers.map((header, index) =>
      el('option', { value: String(index) }, header || `第${index + 1}列`),
    ),
  );
  const wanted =
    current !== '' && Number(current) < headers.length ? current : String(columns.seat);
  select.value =
    Number(wanted) >= 0 && Number(wanted) < headers.length ? wanted : String(columns.seat);
  if (select.selectedIndex < 0) select.value = '-1';
}

function assignItem(entry, rows) {
  // A row past the end of the table (its roster is being replaced) counts as none.
  const row = getState().designer.assignments.get(entry.key);
  const assigned = personOf(row ?? -1) ? row : undefined;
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
  const { settings, logo } = getState().template;
  const notes = [];
  if (assigned !== undefined) {
    const { canvas, ctx } = deviceCanvas(0.3);
    canvas.dataset.row = String(assigned);
    const fit = drawNameplate(ctx, settings, personOf(assigned), logo);
    canvas.addEventListener('click', () => selectRosterRow(assigned));
    canvas.title = '点击在大图中预览';
    picture = canvas;
    if (fit.cut)
      notes.push(
        el('span', { class: 'note warn name-cut' }, '姓名过长，已被截断：请在预览下方修改此行'),
      );
    const person = personOf(assigned);
    const pictographs = pictographsOf(`${person.name}${person.title}${person.company}`);
    if (pictographs.length)
      notes.push(
        el(
          'span',
          { class: 'note warn pictograph' },
          `${pictographs.join('')} 在桌牌上只会印成单色图形`,
        ),
      );
  } else {
    picture = el('div', { class: 'placeholder' }, '未分配');
  }
  if (isLowBattery(entry.status))
    notes.push(
      el(
        'span',
        { class: 'note warn low-battery' },
        `电量低：${Math.round(entry.status.battery_percent)}%`,
      ),
    );
  const result = lastPushResult(entry.key);
  if (result)
    notes.push(
      el(
        'span',
        { class: `note push-result ${result.ok ? 'ok' : 'failed'}`, title: result.text },
        result.ok
          ? `上次推送成功${changedSincePush(entry.key) ? '（之后有修改）' : ''}`
          : `上次推送失败（第 ${result.attempt} 次）`,
      ),
    );

  const pick = el('input', {
    type: 'checkbox',
    class: 'push-pick',
    checked: getState().designer.picked.has(entry.key),
    dataset: { key: entry.key },
    'aria-label': `勾选 ${deviceLabel(entry)} 以便单独推送（按住 Shift 可连续勾选）`,
  });
  tickRange(pick, '#assign-list input.push-pick[data-key]', pickForPush);

  return el(
    'div',
    {
      class: `assign-item${assigned !== undefined ? ' assigned' : ''}`,
      dataset: { key: entry.key, ip: entry.ip || '' },
    },
    el(
      'div',
      { class: 'head' },
      pick,
      el('span', {
        class: `dot ${online}`,
        title: online === 'online' ? '在线' : online === 'offline' ? '离线' : '未检测',
      }),
      el('span', { class: 'name' }, deviceLabel(entry)),
      el('span', { class: 'muted small' }, entry.ip || ''),
    ),
    chooser,
    picture,
    notes.length ? el('div', { class: 'notes' }, notes) : null,
  );
}

function assignFromStart() {
  const rows = rosterRows();
  if (!rows.length) {
    toast('请先导入名单', 'error');
    return;
  }
  const start = Math.max(1, Math.trunc(Number($('#assign-start').value)) || 1) - 1;
  const assigned = assignInOrder(
    shownDevices().map((entry) => entry.key),
    start,
  );
  toast(
    assigned
      ? `已把第 ${start + 1}–${start + assigned} 行依次分配给 ${assigned} 台设备`
      : '起始行超出名单范围，没有分配任何设备',
    assigned ? 'ok' : 'error',
  );
}

function assignFromColumn() {
  if (!rosterRows().length) {
    toast('请先导入名单', 'error');
    return;
  }
  try {
    const report = assignByColumn(
      shownDevices().map((entry) => entry.key),
      Number($('#assign-column').value),
    );
    const proposed = report.proposal.length;
    toast(
      report.assigned || proposed
        ? `已按列匹配 ${report.assigned} 台设备${proposed ? `，另有 ${proposed} 台可按编号分配，请在下方确认` : ''}`
        : '没有一台设备的名称或编号与该列的值对应，请查看下方每一行的原因',
      report.assigned || proposed ? 'ok' : 'error',
    );
  } catch (err) {
    toast(err.message, 'error');
  }
}

function renderMatchReport() {
  const root = $('#assign-report');
  const report = getState().designer.matchReport;
  if (!report) {
    clear(root);
    return;
  }
  const header = getState().roster.table?.headers[report.column] || `第${report.column + 1}列`;
  const seat = (index) => String(rosterRows()[index]?.[report.column] ?? '').trim();
  const signName = (key) =>
    deviceLabel(deviceEntries().find((entry) => entry.key === key) || { name: key });
  const proposal = report.proposal || [];
  const confirm = (rename) => async () => {
    try {
      const result = await confirmNumberMatch({ rename });
      toast(
        result.failed.length
          ? `已按编号分配 ${result.assigned} 台，${result.failed.length} 台改名失败：${result.failed.map((item) => `${signName(item.key)}：${item.error}`).join('；')}`
          : rename
            ? `已按编号分配 ${result.assigned} 台，并把设备改名为座位号`
            : `已按编号分配 ${result.assigned} 台设备`,
        result.failed.length ? 'error' : 'ok',
      );
    } catch (err) {
      toast(messageOf(err), 'error');
    }
  };
  const list = (className, title, items, text) =>
    items.length
      ? el(
          'div',
          { class: `match-group ${className}` },
          el('p', {}, `${title}（${items.length}）：`),
          el(
            'ul',
            {},
            items.slice(0, 100).map((item) => el('li', {}, text(item))),
            items.length > 100 ? el('li', {}, `…… 另有 ${items.length - 100} 项`) : null,
          ),
        )
      : null;
  clear(
    root,
    el(
      'p',
      {},
      `按“${header}”匹配：${report.assigned} 台设备已分配`,
      report.byNumber ? `（其中 ${report.byNumber} 台按编号）` : '',
      '。',
    ),
    proposal.length
      ? el(
          'div',
          { class: 'match-group number-proposal' },
          el('p', {}, `名称不同、但编号相同的 ${proposal.length} 台设备，确认后按编号分配：`),
          el(
            'ul',
            {},
            proposal.map(({ key, row }) =>
              el('li', { dataset: { key } }, `第 ${row + 1} 行（${seat(row)}）→ ${signName(key)}`),
            ),
          ),
          el(
            'div',
            { class: 'form-row' },
            el(
              'button',
              {
                type: 'button',
                class: 'btn btn-primary',
                id: 'assign-number-confirm',
                onclick: confirm(false),
              },
              `按编号分配这 ${proposal.length} 台`,
            ),
            el(
              'button',
              { type: 'button', class: 'btn', id: 'assign-number-rename', onclick: confirm(true) },
              `按编号分配，并把设备改名为${header}`,
            ),
          ),
        )
      : null,
    list(
      'unmatched-rows',
      '没有分配到设备的名单行',
      report.rows,
      ({ row, reason }) => `第 ${row + 1} 行（${seat(row) || '空'}）：${reason}`,
    ),
    list(
      'unmatched-signs',
      '没有分配到名单行的设备',
      report.signs,
      ({ key, reason }) => `${signName(key)}：${reason}`,
    ),
  );
}
