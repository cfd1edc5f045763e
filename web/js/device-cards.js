// The devices page as cards: one card per sign with its live state and its actions (control,
// rename or regroup, remove), under a heading per group when the list is grouped.

import { loadDevices, removeDevice as removeDeviceAction, selectDevices } from './actions.js';
import { groupOf } from './constants.js';
import { batteryBadge, brightnessFact, statusPill } from './device-state.js';
import { controlButton, selectBox } from './device-controls.js';
import { groupsOf } from './store.js';
import { append, confirmAction, el, toast, toastError } from './ui.js';

/**
 * The cards of the shown entries, under a heading per group when `grouped`. A sign whose key is
 * in `editing` shows editForm(entry) instead of its facts; its edit button calls onEdit(key).
 */
export function deviceCards(shown, { grouped, ...options }) {
  if (!grouped) return shown.map((entry) => deviceCard(entry, options));
  const items = [];
  for (const name of groupsOf(shown)) {
    const members = shown.filter((entry) => groupOf(entry) === name);
    items.push(groupHeading(name, members, options.selected));
    for (const entry of members) items.push(deviceCard(entry, options));
  }
  return items;
}

function groupHeading(name, members, selected) {
  const count = members.filter((entry) => selected.has(entry.key)).length;
  const box = el('input', {
    type: 'checkbox',
    class: 'group-select',
    checked: count === members.length,
    dataset: { group: name },
    'aria-label': `选择“${name}”分组的全部设备`,
  });
  box.indeterminate = count > 0 && count < members.length;
  box.addEventListener('change', () =>
    selectDevices(
      members.map((entry) => entry.key),
      box.checked,
    ),
  );
  return el(
    'h3',
    { class: 'device-group' },
    el('label', { class: 'check' }, box, el('strong', {}, name), `（${members.length}）`),
  );
}

function deviceCard(entry, { checking, selected, editing, editForm, onEdit }) {
  const status = entry.status;
  const card = el('article', {
    class: `device-card${status ? (status.online ? ' is-online' : ' is-offline') : ''}${selected.has(entry.key) ? ' is-selected' : ''}`,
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
    el(
      'div',
      { class: 'top' },
      el('span', { class: 'top-left' }, selectBox(entry, selected), statusPill(entry, checking)),
      batteryBadge(status),
    ),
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
      controlButton(entry),
      el(
        'button',
        {
          type: 'button',
          class: 'btn btn-small',
          dataset: { role: 'edit' },
          onclick: () => onEdit(entry.key),
        },
        '改名 / 分组',
      ),
      el(
        'button',
        {
          type: 'button',
          class: 'btn btn-small btn-danger',
          dataset: { role: 'remove' },
          onclick: () => removeDevice(entry),
        },
        '删除',
      ),
    ),
  );
  return card;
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
