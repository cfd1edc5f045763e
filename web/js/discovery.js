// The discovery screen: scan one subnet, show the devices found and mark those that were not
// registered before the scan. The server registers them itself.

import { discover } from './actions.js';
import { batteryBadge, statusPill } from './device-state.js';
import { deviceEntries, subscribe } from './store.js';
import { $, clear, el } from './ui.js';

let timer = null;
let shownResult = null;
let shownError = null;
let lastKnown = null;

export function initDiscovery() {
  $('#discover-form').addEventListener('submit', (event) => {
    event.preventDefault();
    discover($('#discover-subnet').value.trim());
  });
  subscribe('health', ({ health }) => {
    // The default subnet from /api/health; what the user typed stays. Without a LAN address
    // that subnet is made up, so the field says so instead of offering it.
    const input = $('#discover-subnet');
    const note = $('#discover-note');
    if (!health.info) return;
    const addresses = Array.isArray(health.info.addresses) ? health.info.addresses : [];
    if (!addresses.length) {
      input.placeholder = '本机没有局域网地址，请手动填写网段';
      note.hidden = false;
      note.textContent =
        '没有找到本机的局域网地址：请确认电脑已连接到与桌牌相同的网络，或手动填写桌牌所在的网段（例如 192.168.1.0/24）。';
      return;
    }
    note.hidden = true;
    if (!input.value && health.info.subnet) input.value = health.info.subnet;
  });
  subscribe('discovery', ({ discovery }) => render(discovery));
  // Found signs are shown with the names given to them in the list.
  subscribe('devices', () => {
    if (shownResult) showResult(shownResult, lastKnown);
  });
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
  lastKnown = discovery.known;
}

function showResult(reply, known) {
  const devices = reply.devices;
  const isNew = (device) => !known.has(String(device.device_id).toUpperCase());
  const fresh = devices.filter(isNew);
  const seconds = reply.seconds.toFixed(1);
  const names = new Map();
  for (const entry of deviceEntries()) {
    if (entry.name) names.set(String(entry.stored_id ?? entry.device_id).toUpperCase(), entry.name);
  }
  const silent = reply.silent || [];
  clear(
    $('#discover-results'),
    el(
      'p',
      { class: 'scan-summary', role: 'status' },
      devices.length
        ? `在 ${reply.subnet} 中发现 ${reply.count ?? devices.length} 台设备，其中新设备 ${fresh.length} 台（用时 ${seconds} 秒）。已自动加入设备列表。`
        : `在 ${reply.subnet} 中没有发现设备（用时 ${seconds} 秒）。请确认设备已开机并与本机在同一网段。`,
    ),
    silent.length
      ? el(
          'p',
          { class: 'scan-silent', role: 'status' },
          `列表中有 ${silent.length} 台设备这次没有应答：`,
          silent
            .map((entry) => `${entry.name || entry.stored_id || entry.ip}（${entry.ip}）`)
            .join('、'),
          '。请确认它们已开机、电量充足并连接在同一网络。',
        )
      : null,
    devices.map((device) =>
      resultCard(device, isNew(device), names.get(String(device.device_id).toUpperCase())),
    ),
  );
}

function resultCard(device, isNew, name) {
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
    el('div', { class: 'device-name' }, name || device.name || device.device_id),
    el(
      'div',
      { class: 'device-meta' },
      [device.device_id, device.ip, device.model].filter(Boolean).join(' · '),
    ),
    el('div', { class: 'device-facts' }, batteryBadge(device)),
  );
}
