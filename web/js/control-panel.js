// The control panel of one device, in a dialog: brightness, time sync, home, refresh, show or
// delete an image slot, clear images, power mode, LAN mode and find-me. Every action is one
// POST /api/device/control; the device's answer or the error is logged in the panel.

import { controlDevice, refreshDevice } from './actions.js';
import { messageOf } from './api.js';
import { clamp } from './constants.js';
import { batteryBadge, statusPill } from './device-state.js';
import { answerText, timeText } from './format.js';
import { deviceEntry } from './store.js';
import { busy, clear, confirmAction, el } from './ui.js';

export function openControlPanel(entry) {
  const dialog = document.getElementById('control-dialog');
  const body = document.getElementById('control-body');
  clear(body, panel(entry));
  if (!dialog.open) dialog.showModal();
}

/** Power modes that the device's capability document names, if it names any. */
function powerModes(status) {
  const named = [status?.power_modes, status?.power_mode_options, status?.supported_power_modes]
    .filter(Array.isArray)
    .flat()
    .map(String)
    .filter(Boolean);
  return ['auto', ...new Set(named.filter((mode) => mode !== 'auto'))];
}

function headFacts(entry) {
  const status = entry.status;
  return [
    statusPill(entry, false),
    batteryBadge(status),
    status && !status.online
      ? el(
          'p',
          { class: 'device-error control-offline' },
          `上次检测时设备离线（${status.error || '未知错误'}）。操作很可能失败，每次最长等待 12 秒；下面的数值不是设备的当前值。`,
        )
      : null,
  ];
}

/**
 * The panel of one device. Its actions address the device as last read: after each one the
 * panel asks the device again and shows what it reports now in its head.
 */
function panel(entry) {
  let device = entry;
  const log = el('ul', { class: 'control-log', id: 'control-log', 'aria-live': 'polite' });
  const facts = el('div', { class: 'device-facts', id: 'control-facts' }, headFacts(entry));

  /** Runs one action with the button busy, logs its outcome and reads the device again. */
  const run = (button, action, args, label) =>
    busy(button, async () => {
      try {
        const reply = await controlDevice(device, action, args);
        logLine(log, 'ok', label, answerText(reply.response));
        // The card (and this panel's head) show what the device reports now.
        const key = device.key;
        refreshDevice(key)
          .then(() => {
            const fresh = deviceEntry(key);
            if (fresh) {
              device = fresh;
              clear(facts, headFacts(fresh));
            }
          })
          .catch(() => {});
      } catch (err) {
        logLine(log, 'error', label, messageOf(err));
      }
    });

  /** A button for one action; `args` may be a function read at the click. */
  const actionButton = (text, action, args, extra = {}) => {
    const button = el(
      'button',
      { type: 'button', class: `btn ${extra.danger ? 'btn-danger' : ''}`, dataset: { action } },
      text,
    );
    button.addEventListener('click', async () => {
      if (extra.confirm && !(await confirmAction(extra.confirm, text))) return;
      run(button, action, typeof args === 'function' ? args() : args, extra.label || text);
    });
    return button;
  };

  return el(
    'div',
    {},
    el(
      'div',
      { class: 'control-head' },
      el('h2', { id: 'control-title' }, entry.name || entry.device_id),
      el('div', { class: 'device-meta' }, [entry.device_id, entry.ip].filter(Boolean).join(' · ')),
      facts,
    ),
    brightnessSection(entry.status, run),
    screenSection(actionButton),
    slotSection(entry, actionButton),
    powerSection(entry.status, actionButton),
    el('section', { class: 'control-section' }, el('h3', {}, '操作结果'), log),
  );
}

function section(title, ...children) {
  return el('section', { class: 'control-section' }, el('h3', {}, title), children);
}

function brightnessSection(status, run) {
  const initial = clamp(status?.online ? (status.brightness ?? 120) : 120, 1, 255);
  const slider = el('input', {
    type: 'range',
    min: '1',
    max: '255',
    step: '1',
    id: 'control-brightness',
    'aria-label': '亮度',
  });
  slider.value = String(initial);
  const shown = el('output', { for: 'control-brightness' }, String(initial));
  slider.addEventListener('input', () => (shown.textContent = slider.value));
  const apply = el(
    'button',
    { type: 'button', class: 'btn btn-primary', dataset: { action: 'brightness' } },
    '设置亮度',
  );
  apply.addEventListener('click', () =>
    run(apply, 'brightness', { value: Number(slider.value) }, `亮度 ${slider.value}`),
  );
  return section('亮度（1–255）', el('div', { class: 'slider-row' }, slider, shown, apply));
}

function screenSection(actionButton) {
  return section(
    '屏幕',
    el(
      'div',
      { class: 'control-buttons' },
      actionButton('同步时间', 'sync_time', () => ({ epoch: Math.floor(Date.now() / 1000) })),
      actionButton('回到主页', 'home', {}),
      actionButton('刷新屏幕', 'refresh', {}),
      actionButton('查找设备', 'find', {}),
    ),
  );
}

function slotSection(entry, actionButton) {
  const slot = el('input', {
    type: 'number',
    min: '1',
    max: '99',
    value: '1',
    id: 'control-slot',
    'aria-label': '图片槽位',
    style: { width: '5.5rem' },
  });
  const slotValue = () => clamp(slot.value, 1, 99);
  return section(
    '图片槽位',
    el(
      'div',
      { class: 'control-buttons' },
      el('label', { class: 'check' }, '槽位', slot),
      actionButton('显示该图片', 'slot', () => ({ slot: slotValue() }), { label: '显示槽位' }),
      actionButton('删除该图片', 'delete_slot', () => ({ slot: slotValue() }), {
        label: '删除槽位',
        danger: true,
      }),
      actionButton(
        '清空所有图片',
        'clear_images',
        {},
        {
          danger: true,
          confirm: `确定清空“${entry.name || entry.device_id}”上保存的所有图片吗？此操作无法撤销。`,
        },
      ),
    ),
  );
}

function powerSection(status, actionButton) {
  // "auto" and the modes the device names, or any other text, since the device decides which
  // names it accepts.
  const power = el('input', {
    id: 'control-power',
    value: 'auto',
    list: 'power-modes',
    'aria-label': '电源模式',
    style: { width: '9rem' },
  });
  power.addEventListener('focus', () => power.select());
  return section(
    '电源与网络',
    el(
      'div',
      { class: 'control-buttons' },
      el('label', { class: 'check' }, '电源模式', power),
      el(
        'datalist',
        { id: 'power-modes' },
        powerModes(status).map((mode) => el('option', { value: mode })),
      ),
      actionButton('设置电源模式', 'power', () => ({ mode: power.value || 'auto' }), {
        label: '电源模式',
      }),
      actionButton('开启局域网模式', 'lan_mode', { enabled: true }),
      actionButton('关闭局域网模式', 'lan_mode', { enabled: false }),
    ),
    el(
      'p',
      { class: 'muted small control-note' },
      '电源模式由设备决定可用的名称，“auto”为设备默认。局域网模式决定设备是否保持与本地网络的连接以接收控制和推送；关闭后，可能要在设备上重新开启，本程序才能再控制它。',
    ),
  );
}

function logLine(log, kind, label, text) {
  const item = el(
    'li',
    { class: kind },
    el('span', { class: 'when' }, timeText()),
    el('strong', {}, kind === 'ok' ? `✓ ${label}` : `✗ ${label}`),
    '：',
    el('span', { class: kind === 'ok' ? 'answer' : '' }, text),
  );
  log.prepend(item);
}
