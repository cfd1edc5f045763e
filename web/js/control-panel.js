// The control panel of one device, in a dialog: brightness, time sync, home, refresh, show or
// delete an image slot, clear images, power mode, LAN mode and find-me. Every action is one
// POST /api/device/control; the device's answer or the error is logged in the panel.

import { controlDevice } from './actions.js';
import { messageOf } from './api.js';
import { clamp } from './constants.js';
import { batteryBadge, statusPill } from './device-card.js';
import { answerText, timeText } from './format.js';
import { busy, clear, confirmAction, el } from './ui.js';

let current = null; // the device entry the dialog is showing

export function openControlPanel(entry) {
  current = entry;
  const dialog = document.getElementById('control-dialog');
  const body = document.getElementById('control-body');
  clear(body, panel(entry));
  if (!dialog.open) dialog.showModal();
}

function panel(entry) {
  const status = entry.status;
  const log = el('ul', { class: 'control-log', id: 'control-log', 'aria-live': 'polite' });

  const run = (button, action, args, label, done) =>
    busy(button, async () => {
      try {
        const reply = await controlDevice(current, action, args);
        logLine(log, 'ok', label, `设备回复：${answerText(reply.response)}`);
        done?.(reply);
      } catch (err) {
        logLine(log, 'error', label, messageOf(err));
      }
    });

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

  // Brightness
  const initial = clamp(status?.brightness ?? 120, 1, 255);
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
  const applyBrightness = el(
    'button',
    { type: 'button', class: 'btn btn-primary', dataset: { action: 'brightness' } },
    '设置亮度',
  );
  applyBrightness.addEventListener('click', () =>
    run(applyBrightness, 'brightness', { value: Number(slider.value) }, `亮度 ${slider.value}`),
  );

  // Slots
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

  // Power mode: the device decides which names it knows; "auto" is its default.
  const power = el('input', {
    id: 'control-power',
    value: 'auto',
    list: 'power-modes',
    'aria-label': '电源模式',
    style: { width: '9rem' },
  });

  return el(
    'div',
    {},
    el(
      'div',
      { class: 'control-head' },
      el('h2', { id: 'control-title' }, entry.name || entry.device_id),
      el('div', { class: 'device-meta' }, [entry.device_id, entry.ip].filter(Boolean).join(' · ')),
      el('div', { class: 'device-facts' }, statusPill(entry, false), batteryBadge(status)),
    ),
    el(
      'section',
      { class: 'control-section' },
      el('h3', {}, '亮度（1–255）'),
      el('div', { class: 'slider-row' }, slider, shown, applyBrightness),
    ),
    el(
      'section',
      { class: 'control-section' },
      el('h3', {}, '屏幕'),
      el(
        'div',
        { class: 'control-buttons' },
        actionButton('同步时间', 'sync_time', () => ({ epoch: Math.floor(Date.now() / 1000) })),
        actionButton('回到主页', 'home', {}),
        actionButton('刷新屏幕', 'refresh', {}),
        actionButton('查找设备', 'find', {}),
      ),
    ),
    el(
      'section',
      { class: 'control-section' },
      el('h3', {}, '图片槽位'),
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
    ),
    el(
      'section',
      { class: 'control-section' },
      el('h3', {}, '电源与网络'),
      el(
        'div',
        { class: 'control-buttons' },
        el('label', { class: 'check' }, '电源模式', power),
        el('datalist', { id: 'power-modes' }, el('option', { value: 'auto' })),
        actionButton('设置电源模式', 'power', () => ({ mode: power.value || 'auto' }), {
          label: '电源模式',
        }),
        actionButton('开启局域网模式', 'lan_mode', { enabled: true }),
        actionButton('关闭局域网模式', 'lan_mode', { enabled: false }),
      ),
    ),
    el('section', { class: 'control-section' }, el('h3', {}, '操作结果'), log),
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
