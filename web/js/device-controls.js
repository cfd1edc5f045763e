// The controls that every listed sign carries, in the cards and in the table alike: the tick
// box that selects it and the button that opens its control panel.

import { selectDevices } from './actions.js';
import { openControlPanel } from './control-panel.js';
import { el, tickRange } from './ui.js';

export function selectBox(entry, selected) {
  const box = el('input', {
    type: 'checkbox',
    class: 'select',
    checked: selected.has(entry.key),
    dataset: { key: entry.key, role: 'select' },
    'aria-label': `选择 ${entry.name || entry.device_id || entry.ip}`,
  });
  return tickRange(box, '#device-list input.select[data-key]', selectDevices);
}

export function controlButton(entry) {
  return el(
    'button',
    {
      type: 'button',
      class: 'btn btn-small btn-primary',
      dataset: { role: 'control' },
      onclick: () => openControlPanel(entry),
    },
    '控制',
  );
}
