// The nameplate designer: roster + template → a live preview, rows assigned to devices (in order
// or by hand), and the push of each device's own nameplate.

import { ApiError } from './api.js';
import {
  assignByColumn,
  assignInOrder as assignInOrderAction,
  assignRow,
  cancelPushCheck,
  clearAssignments,
  clearRowChange,
  confirmPush,
  pickForPush,
  pushNameplates,
  pushReport,
  selectRosterRow,
  setRowChange,
  LOW_BATTERY_PERCENT,
} from './actions.js';
import { deviceLabel, groupOf } from './constants.js';
import { canvasToJpeg } from './jpeg.js';
import { SAMPLE_PERSON } from './presets.js';
import { pushOptions, showQueue } from './push-queue.js';
import { deviceCanvas, drawNameplate, nameIsCut, prepareNameplate } from './renderer.js';
import { initRoster } from './roster.js';
import { initMeetingView } from './meeting-view.js';
import {
  deviceEntries,
  filePersonOf,
  getState,
  groupsOf,
  personOf,
  rosterRows,
  rowLabel,
  subscribe,
} from './store.js';
import { initTemplateControls } from './template.js';
import { $, clear, download, el, toast } from './ui.js';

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
  initMeetingView();

  subscribe(['roster', 'designer', 'devices'], () => schedule());
  // A template change redraws the pictures only; the row choosers stay as they are.
  subscribe('template', () => schedule({ picturesOnly: true }));
  // The push button waits for the end of a batch.
  let running = false;
  let check = null;
  subscribe('push', ({ push }) => {
    if (push.designer.running !== running) {
      running = push.designer.running;
      schedule();
    }
    if (push.designer.check !== check) {
      check = push.designer.check;
      renderCheck(check);
      schedule();
    }
  });
  subscribe(['roster', 'designer'], () => renderRowEditor());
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
  $('#assign-by-column').addEventListener('click', assignFromColumn);
  $('#push-scope').addEventListener('change', () => schedule());
  $('#designer-push').addEventListener('click', push);
  $('#push-report').addEventListener('click', () => {
    if (!getState().designer.results.size) {
      toast('还没有推送记录', 'error');
      return;
    }
    download(pushReport());
  });
  renderRowEditor();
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
    const person = personOf(Number(canvas.dataset.row));
    if (!person) continue;
    const { ctx } = deviceCanvas(0.3, canvas);
    drawNameplate(ctx, template().settings, person, template().logo);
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
  renderColumnChoice();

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
  renderMatchReport();
  const count = pushCandidates().length;
  const button = $('#designer-push');
  button.textContent = count ? `推送桌牌（${count} 台）` : '推送桌牌';
  const busy = getState().push.designer.running || getState().push.designer.check;
  button.disabled = !count || Boolean(busy);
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

function resultOf(key) {
  return getState().designer.results.get(key) || null;
}

function assignItem(entry, rows) {
  // A row past the end of the table (its roster is being replaced) counts as none.
  const assigned = personOf(assignments().get(entry.key) ?? -1)
    ? assignments().get(entry.key)
    : undefined;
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
  const notes = [];
  if (assigned !== undefined) {
    const { canvas, ctx } = deviceCanvas(0.3);
    canvas.dataset.row = String(assigned);
    const fit = drawNameplate(ctx, template().settings, personOf(assigned), template().logo);
    canvas.addEventListener('click', () => selectRosterRow(assigned));
    canvas.title = '点击在大图中预览';
    picture = canvas;
    if (fit.cut)
      notes.push(
        el('span', { class: 'note warn name-cut' }, '姓名过长，已被截断：请在预览下方修改此行'),
      );
  } else {
    picture = el('div', { class: 'placeholder' }, '未分配');
  }
  const battery = Number(entry.status?.battery_percent);
  if (entry.status?.online && Number.isFinite(battery) && battery < LOW_BATTERY_PERCENT)
    notes.push(el('span', { class: 'note warn low-battery' }, `电量低：${Math.round(battery)}%`));
  const result = resultOf(entry.key);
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
    'aria-label': `勾选 ${deviceLabel(entry)} 以便单独推送`,
  });
  pick.addEventListener('change', () => pickForPush(entry.key, pick.checked));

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

function assignFromColumn() {
  if (!rosterRows().length) {
    toast('请先导入名单', 'error');
    return;
  }
  try {
    const report = assignByColumn(
      visibleDevices().map((entry) => entry.key),
      Number($('#assign-column').value),
    );
    toast(
      report.assigned ? `已按列匹配 ${report.assigned} 台设备` : '没有一台设备的名称与该列的值相同',
      report.assigned ? 'ok' : 'error',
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
  const rowText = (index) => {
    const value = String(rosterRows()[index]?.[report.column] ?? '').trim();
    return `第 ${index + 1} 行（${value || '空'}）`;
  };
  const signText = (key) =>
    deviceLabel(deviceEntries().find((entry) => entry.key === key) || { name: key });
  clear(
    root,
    el('p', {}, `按“${header}”匹配：${report.assigned} 台设备已分配。`),
    report.rows.length
      ? el(
          'p',
          { class: 'unmatched-rows' },
          `没有同名设备的名单行（${report.rows.length}）：`,
          report.rows.slice(0, 50).map(rowText).join('、'),
          report.rows.length > 50 ? ' …' : '',
        )
      : null,
    report.signs.length
      ? el(
          'p',
          { class: 'unmatched-signs' },
          `名单中找不到的设备（${report.signs.length}）：`,
          report.signs.map(signText).join('、'),
        )
      : null,
  );
}

// ---------- the row being previewed: changes of its texts and name size ----------

function renderRowEditor() {
  const root = $('#row-editor');
  const rows = rosterRows();
  const index = getState().roster.selected;
  if (!rows.length || !rows[index]) {
    clear(root);
    return;
  }
  const original = filePersonOf(index);
  const person = personOf(index);
  const change = getState().designer.rowChanges.get(index);
  if (root.dataset.row === String(index) && root.contains(document.activeElement)) {
    // Typing in a field here: the fields keep what is being typed.
    root.querySelector('.row-reset').hidden = !change;
    return;
  }
  root.dataset.row = String(index);
  const field = (key, label, multiline) => {
    const input = el(multiline ? 'textarea' : 'input', {
      id: `row-${key}`,
      rows: multiline ? '2' : undefined,
      type: multiline ? undefined : 'text',
      placeholder: original[key] || '（空）',
    });
    input.value = person[key];
    input.addEventListener('input', () => setRowChange(index, { [key]: input.value }));
    return el('label', {}, label, input);
  };
  const size = el('input', {
    type: 'number',
    id: 'row-name-size',
    min: '40',
    max: '260',
    step: '2',
    placeholder: String(template().settings.nameSize),
  });
  size.value = change?.nameSize ? String(change.nameSize) : '';
  size.addEventListener('change', () => setRowChange(index, { nameSize: Number(size.value) || 0 }));
  clear(
    root,
    el('h3', {}, `修改第 ${index + 1} 行（不改动名单文件）`),
    field('name', '姓名（回车 = 在此换行）', true),
    field('title', '职务'),
    field('company', '公司'),
    el('label', {}, '此行姓名字号（空 = 模板字号）', size),
    el(
      'button',
      {
        type: 'button',
        class: 'btn btn-small row-reset',
        hidden: !change,
        onclick: () => {
          clearRowChange(index);
          root.dataset.row = '';
          renderRowEditor();
        },
      },
      '恢复名单原文',
    ),
  );
}

// ---------- push ----------

function missingGlyphsText(characters) {
  const quoted = characters.map((c) => `“${c}”`).join('');
  return `无法显示 ${quoted}：内置字体和本机字体都没有这个字，推送出去只会是空白方框，所以没有推送。请在名单中改用其他写法，或在装有含此字字体的电脑上推送`;
}

/** A short fingerprint of what a sign would show: tells a change since its last push. */
function fingerprint(text) {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i += 1) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return `${text.length.toString(36)}-${hash.toString(36)}`;
}

let logoPrint = { data: null, print: '' };

function signatureOf(key) {
  const row = assignments().get(key);
  const { settings, logoData } = template();
  if (logoPrint.data !== logoData)
    logoPrint = { data: logoData, print: fingerprint(logoData || '') };
  return fingerprint(JSON.stringify([settings, logoPrint.print, personOf(row)]));
}

function changedSincePush(key) {
  const result = resultOf(key);
  return !result || !result.ok || result.signature !== signatureOf(key);
}

/** The assigned signs the chosen push scope takes, in list order. */
function pushCandidates() {
  const scope = $('#push-scope').value;
  const chosen = assignments();
  const { picked } = getState().designer;
  return visibleDevices().filter((entry) => {
    if (!chosen.has(entry.key)) return false;
    if (scope === 'all') return true;
    if (scope === 'picked') return picked.has(entry.key);
    if (scope === 'failed') return resultOf(entry.key)?.ok === false;
    return changedSincePush(entry.key);
  });
}

function renderCheck(check) {
  const root = $('#push-check');
  if (!check) {
    clear(root);
    return;
  }
  if (check.running) {
    clear(
      root,
      el(
        'p',
        { class: 'checking' },
        el('span', { class: 'spinner', 'aria-hidden': 'true' }),
        `推送前检查 ${check.count} 台设备的状态…`,
      ),
    );
    return;
  }
  const list = (items, text) =>
    el(
      'ul',
      {},
      items.map((item) =>
        el('li', { dataset: { key: item.job.key } }, `${item.job.label}：${text(item)}`),
      ),
    );
  const online = check.jobs.length - check.offline.length;
  clear(
    root,
    el('h3', {}, '推送前请确认'),
    check.offline.length
      ? el(
          'div',
          { class: 'check-group check-offline' },
          el('p', {}, `${check.offline.length} 台设备离线，默认不推送：`),
          list(check.offline, (item) => item.error),
        )
      : null,
    check.low.length
      ? el(
          'div',
          { class: 'check-group check-low' },
          el(
            'p',
            {},
            `${check.low.length} 台设备电量低于 ${LOW_BATTERY_PERCENT}%，推送可能失败或很快黑屏：`,
          ),
          list(check.low, (item) => `${item.percent}%`),
        )
      : null,
    check.cut.length
      ? el(
          'div',
          { class: 'check-group check-cut' },
          el('p', {}, `${check.cut.length} 个姓名过长，缩小并换行后仍会被截断：`),
          list(check.cut, (item) => item.job.detail),
        )
      : null,
    el(
      'div',
      { class: 'form-row' },
      el(
        'button',
        {
          type: 'button',
          class: 'btn btn-primary',
          id: 'push-confirm',
          disabled: !online,
          onclick: () => runPush(() => confirmPush(false)),
        },
        check.offline.length ? `推送在线的 ${online} 台` : `继续推送 ${online} 台`,
      ),
      check.offline.length
        ? el(
            'button',
            {
              type: 'button',
              class: 'btn',
              id: 'push-confirm-all',
              onclick: () => runPush(() => confirmPush(true)),
            },
            `连同离线设备一起推送（${check.jobs.length} 台）`,
          )
        : null,
      el('button', { type: 'button', class: 'btn', onclick: cancelPushCheck }, '取消'),
    ),
  );
}

async function runPush(start) {
  try {
    const failed = await start();
    if (failed === null) return; // waits for the user's word
    const { rows } = getState().push.designer;
    toast(
      failed
        ? `推送结束，${failed} 台失败，请查看每台设备的原因`
        : `已推送到 ${rows.length} 台设备`,
      failed ? 'error' : 'ok',
    );
  } catch (err) {
    toast(err.message, 'error');
  } finally {
    schedule();
  }
}

function push() {
  if (getState().push.designer.running) {
    toast('上一批推送还没有结束，请稍候', 'error');
    return;
  }
  const options = readOptions();
  // Snapshot everything now: edits made while the queue runs do not change queued images.
  const { settings, logo } = template();
  const chosen = assignments();
  const jobs = pushCandidates().map((entry) => {
    const person = { ...personOf(chosen.get(entry.key)) };
    return {
      device: entry,
      key: entry.key,
      label: deviceLabel(entry),
      detail: person.name.replace(/\s+/g, ' ').trim() || `第 ${chosen.get(entry.key) + 1} 行`,
      signature: signatureOf(entry.key),
      person,
      render: async () => {
        const missing = await prepareNameplate(settings, person);
        if (missing.length) throw new ApiError(missingGlyphsText(missing), { kind: 'glyph' });
        const { canvas, ctx } = deviceCanvas(1);
        drawNameplate(ctx, settings, person, logo);
        return canvasToJpeg(canvas);
      },
    };
  });
  if (!jobs.length) {
    toast('按所选范围没有需要推送的设备', 'error');
    return;
  }
  $('#designer-push').disabled = true;
  runPush(async () => {
    // The names are measured in the font they are pushed in.
    await Promise.all(jobs.map((job) => prepareNameplate(settings, job.person)));
    return pushNameplates(jobs, options, (job) => nameIsCut(settings, job.person));
  });
}
