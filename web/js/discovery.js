// The discovery screen: scan one subnet, show the devices found and mark those that were not
// registered before the scan. The server registers them itself.

import { discover } from './actions.js';
import { batteryBadge, statusPill } from './device-card.js';
import { subscribe } from './store.js';
import { $, clear, el } from './ui.js';

let timer = null;
let shownResult = null;
let shownError = null;

export function initDiscovery() {
  $('#discover-form').addEventListener('submit', (event) => {
    event.preventDefault();
    discover($('#discover-subnet').value.trim());
  });
  subscribe('health', ({ health }) => {
    // The default subnet from /api/health; what the user typed stays.
    const input = $('#discover-subnet');
    if (!input.value && health.info?.subnet) input.value = health.info.subnet;
  });
  subscribe('discovery', ({ discovery }) => render(discovery));
}

function render(discovery) {
  const button = $('#discover-start');
  const progress = $('#discover-progress');
  const progressText = $('#discover-progress-text');
  const message = $('#discover-message');

  button.disabled = discovery.scanning;
  button.textContent = discovery.scanning ? '扫描中…' : '开始扫描';
  progress.hidden = !discovery.scanning;
  clearInterval(timer);
  timer = null;
  if (discovery.scanning) {
    shownError = null;
    message.className = 'form-message';
    message.textContent = '';
    const tick = () =>
      (progressText.textContent = `正在扫描 ${discovery.subnet} … 已用 ${Math.round((performance.now() - discovery.startedAt) / 1000)} 秒`);
    tick();
    timer = setInterval(tick, 500);
    return;
  }
  if (discovery.error && discovery.error !== shownError) {
    message.className = 'form-message error';
    message.textContent = discovery.error;
  }
  shownError = discovery.error;
  if (discovery.result && discovery.result !== shownResult && !discovery.error)
    showResult(discovery.result, discovery.known);
  shownResult = discovery.result;
}

function showResult(reply, known) {
  const devices = reply.devices;
  const isNew = (device) => !known.has(String(device.device_id).toUpperCase());
  const fresh = devices.filter(isNew);
  const seconds = reply.seconds.toFixed(1);
  clear(
    $('#discover-results'),
    el(
      'p',
      { class: 'scan-summary', role: 'status' },
      devices.length
        ? `在 ${reply.subnet} 中发现 ${reply.count ?? devices.length} 台设备，其中新设备 ${fresh.length} 台（用时 ${seconds} 秒）。已自动加入设备列表。`
        : `在 ${reply.subnet} 中没有发现设备（用时 ${seconds} 秒）。请确认设备已开机并与本机在同一网段。`,
    ),
    devices.map((device) => resultCard(device, isNew(device))),
  );
}

function resultCard(device, isNew) {
  return el(
    'article',
    {
      class: `device-card is-online${isNew ? ' is-new' : ''}`,
      dataset: { ip: device.ip, key: device.device_id },
    },
    el(
      'div',
      { class: 'top' },
      statusPill({ status: device }, false),
      isNew
        ? el('span', { class: 'badge badge-new' }, '新发现')
        : el('span', { class: 'badge badge-group' }, '已在列表中'),
    ),
    el('div', { class: 'device-name' }, device.name || device.device_id),
    el(
      'div',
      { class: 'device-meta' },
      [device.device_id, device.ip, device.model].filter(Boolean).join(' · '),
    ),
    el('div', { class: 'device-facts' }, batteryBadge(device)),
  );
}
