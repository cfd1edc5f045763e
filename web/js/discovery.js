// The discovery screen: scan one subnet (POST /api/discover), show the devices found and mark
// those that were not registered before the scan. The server registers them itself.

import { api, messageOf } from './api.js';
import { batteryBadge, statusPill } from './device-card.js';
import { deviceEntries, refreshAll } from './devices-state.js';
import { $, clear, el, toastError } from './ui.js';

let scanning = false;

export function initDiscovery() {
  $('#discover-form').addEventListener('submit', (event) => {
    event.preventDefault();
    scan();
  });
}

/** Called with /api/health's default subnet; keeps what the user typed. */
export function setDefaultSubnet(subnet) {
  const input = $('#discover-subnet');
  if (!input.value && subnet) input.value = subnet;
}

async function scan() {
  if (scanning) return;
  const subnet = $('#discover-subnet').value.trim();
  const button = $('#discover-start');
  const progress = $('#discover-progress');
  const progressText = $('#discover-progress-text');
  const message = $('#discover-message');
  const results = $('#discover-results');

  const known = new Set();
  for (const entry of deviceEntries()) {
    if (entry.device_id) known.add(String(entry.device_id).toUpperCase());
    if (entry.stored_id) known.add(String(entry.stored_id).toUpperCase());
  }

  scanning = true;
  button.disabled = true;
  button.textContent = '扫描中…';
  progress.hidden = false;
  message.className = 'form-message';
  message.textContent = '';
  const started = performance.now();
  const tick = () =>
    (progressText.textContent = `正在扫描 ${subnet} … 已用 ${Math.round((performance.now() - started) / 1000)} 秒`);
  tick();
  const timer = setInterval(tick, 500);

  try {
    const reply = await api.discover(subnet);
    const devices = Array.isArray(reply.devices) ? reply.devices : [];
    const fresh = devices.filter((device) => !known.has(String(device.device_id).toUpperCase()));
    const seconds = ((performance.now() - started) / 1000).toFixed(1);
    clear(
      results,
      el(
        'p',
        { class: 'scan-summary', role: 'status' },
        devices.length
          ? `在 ${reply.subnet} 中发现 ${reply.count ?? devices.length} 台设备，其中新设备 ${fresh.length} 台（用时 ${seconds} 秒）。已自动加入设备列表。`
          : `在 ${reply.subnet} 中没有发现设备（用时 ${seconds} 秒）。请确认设备已开机并与本机在同一网段。`,
      ),
      devices.map((device) =>
        resultCard(device, !known.has(String(device.device_id).toUpperCase())),
      ),
    );
    // The server has registered what it found; bring the devices view up to date.
    refreshAll().catch(toastError);
  } catch (err) {
    message.className = 'form-message error';
    message.textContent = messageOf(err);
  } finally {
    clearInterval(timer);
    scanning = false;
    button.disabled = false;
    button.textContent = '开始扫描';
    progress.hidden = true;
  }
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
