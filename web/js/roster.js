// The name list: upload through POST /api/table/parse, show the table the server read (headers,
// rows, count, header detection), and map its columns to name, title and company.

import { api, messageOf } from './api.js';
import { $, clear, el } from './ui.js';

const PREVIEW_ROWS = 200;

const SAMPLE_CSV =
  '姓名,职务,公司\n张三,产品经理,星河科技有限公司\n李四,技术总监,星河科技有限公司\n王五,市场专员,远山咨询\n赵六,财务主管,远山咨询\n';

const events = new EventTarget();
const roster = {
  fileName: '',
  table: null, // { headers, rows, count, has_header }
  columns: { name: -1, title: -1, company: -1 },
  selected: 0, // row shown in the large preview
};

export function onRosterChange(listener) {
  events.addEventListener('change', listener);
}

function changed() {
  events.dispatchEvent(new Event('change'));
}

export function rosterRows() {
  return roster.table ? roster.table.rows : [];
}

/** The person of one data row, by the chosen columns. */
export function personOf(index) {
  const row = rosterRows()[index];
  if (!row) return null;
  const cell = (column) => (column >= 0 ? String(row[column] ?? '') : '');
  return {
    name: cell(roster.columns.name),
    title: cell(roster.columns.title),
    company: cell(roster.columns.company),
  };
}

export function rowLabel(index) {
  const person = personOf(index);
  if (!person) return '';
  return [person.name || '（无姓名）', person.title].filter(Boolean).join(' · ');
}

export function selectedRow() {
  return roster.selected;
}

export function selectRow(index) {
  const count = rosterRows().length;
  if (!count) return;
  roster.selected = ((index % count) + count) % count;
  highlightSelected();
  changed();
}

export function initRoster() {
  const input = $('#roster-file');
  input.addEventListener('change', async () => {
    const file = input.files[0];
    if (!file) return;
    try {
      await upload(file.name, await file.arrayBuffer());
    } finally {
      input.value = '';
    }
  });
  $('#roster-sample').addEventListener('click', () =>
    upload('示例名单.csv', new TextEncoder().encode(SAMPLE_CSV)),
  );
  for (const key of ['name', 'title', 'company']) {
    $(`#col-${key}`).addEventListener('change', (event) => {
      roster.columns[key] = Number(event.target.value);
      changed();
    });
  }
  renderColumns();
}

async function upload(fileName, bytes) {
  const message = $('#roster-message');
  message.className = 'form-message';
  message.textContent = `正在读取“${fileName}”…`;
  try {
    const reply = await api.parseTable(fileName, bytes);
    roster.fileName = fileName;
    roster.table = {
      headers: Array.isArray(reply.headers) ? reply.headers.map(String) : [],
      rows: Array.isArray(reply.rows) ? reply.rows : [],
      count: Number(reply.count) || 0,
      has_header: reply.has_header,
    };
    roster.columns = guessColumns(roster.table.headers, roster.table.has_header === true);
    roster.selected = 0;
    if (roster.table.rows.length === 0) {
      message.className = 'form-message error';
      message.textContent = `“${fileName}”中没有读到任何数据行，请检查文件内容。`;
    } else {
      message.className = 'form-message ok';
      message.textContent = `已读取“${fileName}”。`;
    }
  } catch (err) {
    message.className = 'form-message error';
    message.textContent = `无法读取“${fileName}”：${messageOf(err)}`;
  }
  renderTable();
  renderColumns();
  changed();
}

/** Picks the name, title and company columns from header keywords, else by position. */
function guessColumns(headers, hasHeader) {
  const find = (pattern) => (hasHeader ? headers.findIndex((header) => pattern.test(header)) : -1);
  let name = find(/姓名|名字|name/i);
  let title = find(/职位|职务|头衔|title|position/i);
  let company = find(/公司|单位|机构|company|organi[sz]ation/i);
  const width = headers.length;
  if (name < 0) name = width > 0 ? 0 : -1;
  if (title < 0 && !hasHeader && width > 1) title = 1;
  if (company < 0 && !hasHeader && width > 2) company = 2;
  return { name, title, company };
}

function renderTable() {
  const root = $('#roster-preview');
  const table = roster.table;
  if (!table) {
    clear(root);
    return;
  }
  const shown = Math.min(table.rows.length, PREVIEW_ROWS);
  const info = el(
    'div',
    { class: 'table-info', id: 'roster-info' },
    el('strong', {}, `共 ${table.count} 行数据`),
    table.count > table.rows.length ? el('span', {}, `（仅读取前 ${table.rows.length} 行）`) : null,
    el('span', {}, `${table.headers.length} 列`),
    table.has_header === true
      ? el('span', { class: 'badge badge-lan' }, '已识别表头')
      : table.has_header === false
        ? el('span', { class: 'badge badge-group' }, '未识别到表头，已使用自动列名')
        : null,
    shown < table.rows.length ? el('span', { class: 'muted' }, `表格预览显示前 ${shown} 行`) : null,
  );
  const head = el(
    'tr',
    {},
    el('th', { class: 'rownum' }, '#'),
    table.headers.map((header) => el('th', {}, header || '（空）')),
  );
  const body = el('tbody');
  for (let index = 0; index < shown; index += 1) {
    const row = table.rows[index];
    const tr = el(
      'tr',
      { dataset: { row: String(index) } },
      el('td', { class: 'rownum' }, String(index + 1)),
      row.map((cell) => el('td', {}, cell)),
    );
    tr.addEventListener('click', () => selectRow(index));
    body.append(tr);
  }
  clear(
    root,
    info,
    table.headers.length
      ? el(
          'div',
          { class: 'table-wrap' },
          el('table', { class: 'roster', id: 'roster-table' }, el('thead', {}, head), body),
        )
      : null,
  );
  highlightSelected();
}

function highlightSelected() {
  for (const tr of document.querySelectorAll('#roster-table tbody tr')) {
    tr.classList.toggle('selected', Number(tr.dataset.row) === roster.selected);
  }
}

function renderColumns() {
  const headers = roster.table ? roster.table.headers : [];
  for (const key of ['name', 'title', 'company']) {
    const select = $(`#col-${key}`);
    clear(
      select,
      el('option', { value: '-1' }, '（不使用）'),
      headers.map((header, index) =>
        el('option', { value: String(index) }, header || `第${index + 1}列`),
      ),
    );
    select.value = String(roster.columns[key]);
    select.disabled = !headers.length;
  }
}
