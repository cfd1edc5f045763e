// Renaming and regrouping a sign in place: Enter or Tab saves and goes on to the next sign, so
// that a room is named without leaving the keys.

import { updateDevice } from './actions.js';
import { messageOf } from './api.js';
import { groupOf } from './constants.js';
import { busy, el, toast } from './ui.js';

/**
 * The form that renames or regroups a sign, in place of its card's facts. `close({ focus })`
 * ends the editing (the keyboard back on the sign's edit button when `focus`),
 * `neighbourKey(step)` names the sign shown `step` places away (or null), and
 * `edit(key, field)` opens another sign's form.
 */
export function deviceEditForm(entry, { close, neighbourKey, edit }) {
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
      { type: 'button', class: 'btn btn-small', onclick: () => close({ focus: true }) },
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
    const next = neighbourKey(step); // before saving: a new group may move the sign
    try {
      if (!(await store())) return;
    } finally {
      saving = false;
    }
    close({ focus: !next });
    if (next) edit(next, field);
  };
  form.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      close({ focus: true });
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
      if (await store()) close({ focus: true });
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
