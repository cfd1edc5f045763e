// The name list: the file picker, the table the server read (headers, rows, count, header
// detection) and the choice of the name, title and company columns.

import {
  loadRoster,
  selectRosterRow,
  setHeaderRow,
  setRosterColumn,
  undoRosterChange,
} from './actions.js';
import { subscribe } from './store.js';
import { $, clear, el } from './ui.js';

const PREVIEW_ROWS = 200;
const FIELDS = ['name', 'title', 'company', 'seat'];

const SAMPLE_CSV =
  '姓名,职务,公司\n张三,产品经理,星河科技有限公司\n李四,技术总监,星河科技有限公司\n王五,市场专员,远山咨询\n赵六,财务主管,远山咨询\n';

export function initRoster() {
  const input = $('#roster-file');
  input.addEventListener('change', async () => {
    const file = input.files[0];
    if (!file) return;
    try {
      await loadRoster(file.name, await file.arrayBuffer());
    } finally {
      input.value = '';
    }
  });
  $('#roster-sample').addEventListener('click', () =>
    loadRoster('示例名单.csv', new TextEncoder().encode(SAMPLE_CSV)),
  );
  for (const field of FIELDS) {
    $(`#col-${field}`).addEventListener('change', (event) =>
      setRosterColumn(field, Number(event.target.value)),
    );
  }
  const undo = $('#roster-undo');
  undo.addEventListener('click', undoRosterChange);
  subscribe('undo', ({ undo: { step } }) => {
    undo.hidden = !step;
    undo.textContent = step ? `撤销：${step.label}` : '撤销';
  });
  let shown = {}; // the parts of the roster state that the page shows now
  const show = (roster) => {
    render(roster, shown);
    shown = roster;
  };
  subscribe('roster', ({ roster }) => show(roster));
  show({ table: null, columns: { name: -1, title: -1, company: -1, seat: -1 }, selected: 0 });
}

/** Shows what changed in `roster` since `shown`. */
function render(roster, shown) {
  if (roster.message !== shown.message) {
    const message = $('#roster-message');
    message.className = `form-message ${roster.message?.kind || ''}`.trim();
    message.textContent = roster.message?.text || '';
  }
  const newTable = roster.table !== shown.table;
  if (newTable) renderTable(roster);
  if (newTable || roster.columns !== shown.columns) renderColumns(roster);
  if (newTable || roster.selected !== shown.selected) highlightSelected(roster.selected);
}

function renderTable({ table, offer, headerRow }) {
  const root = $('#roster-preview');
  if (!table) {
    clear(root);
    return;
  }
  const count = Math.min(table.rows.length, PREVIEW_ROWS);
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
    count < table.rows.length ? el('span', { class: 'muted' }, `表格预览显示前 ${count} 行`) : null,
  );
  // A title row above the header (such as "2026年度…参会名单"): the header is offered where
  // it is, and the change can be taken back.
  const headerChoice = headerRow
    ? el(
        'div',
        { class: 'header-offer', id: 'header-offer' },
        el('span', {}, `表头：第 ${headerRow} 行（其上方的行已略过）`),
        el(
          'button',
          { type: 'button', class: 'btn btn-small', onclick: () => setHeaderRow(0) },
          '恢复原表头',
        ),
      )
    : offer
      ? el(
          'div',
          { class: 'header-offer', id: 'header-offer' },
          el('span', {}, '第 1 行看起来是标题，不是表头。'),
          el(
            'button',
            {
              type: 'button',
              class: 'btn btn-small btn-primary',
              id: 'header-offer-apply',
              onclick: () => setHeaderRow(offer),
            },
            `表头在第 ${offer} 行`,
          ),
        )
      : null;
  const head = el(
    'tr',
    {},
    el('th', { class: 'rownum' }, '#'),
    table.headers.map((header) => el('th', {}, header || '（空）')),
  );
  const body = el('tbody');
  for (let index = 0; index < count; index += 1) {
    const row = table.rows[index];
    const tr = el(
      'tr',
      { dataset: { row: String(index) } },
      el('td', { class: 'rownum' }, String(index + 1)),
      row.map((cell) => el('td', {}, cell)),
    );
    tr.addEventListener('click', () => selectRosterRow(index));
    body.append(tr);
  }
  clear(
    root,
    info,
    headerChoice,
    table.headers.length
      ? el(
          'div',
          { class: 'table-wrap' },
          el('table', { class: 'roster', id: 'roster-table' }, el('thead', {}, head), body),
        )
      : null,
  );
}

function highlightSelected(selected) {
  for (const tr of document.querySelectorAll('#roster-table tbody tr')) {
    tr.classList.toggle('selected', Number(tr.dataset.row) === selected);
  }
}

function renderColumns(roster) {
  const headers = roster.table ? roster.table.headers : [];
  for (const field of FIELDS) {
    const select = $(`#col-${field}`);
    clear(
      select,
      el('option', { value: '-1' }, '（不使用）'),
      headers.map((header, index) =>
        el('option', { value: String(index) }, header || `第${index + 1}列`),
      ),
    );
    select.value = String(roster.columns[field]);
    select.disabled = !headers.length;
  }
}
