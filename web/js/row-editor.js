// The row shown in the large preview: changes of its texts and of its name size that leave the
// roster file as it is.

import { clearRowChange, setRowChange } from './actions.js';
import { filePersonOf, getState, personOf, rosterRows, subscribe } from './store.js';
import { $, clear, el } from './ui.js';

export function initRowEditor() {
  subscribe(['roster', 'designer'], () => renderRowEditor());
  renderRowEditor();
}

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
    placeholder: String(getState().template.settings.nameSize),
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
