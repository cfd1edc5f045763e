// The header: application name and version from /api/health, and the phone-access addresses,
// each with a QR code.

import { qrSvg } from './qr.js';
import { subscribe } from './store.js';
import { $, clear, el } from './ui.js';

export function initHeader() {
  subscribe('health', ({ health }) => {
    if (health.info) showHealth(health.info);
    else if (health.error) showHealthError(health.error);
  });
}

function showHealth(health) {
  if (health.name) $('#app-name').textContent = health.name;
  if (health.version) $('#app-version').textContent = `v${health.version}`;
  document.title = `${health.name || 'Tavik LAN Control'} · 电子桌牌控制中心`;

  const port = location.port || (location.protocol === 'https:' ? '443' : '80');
  const defaultPort =
    (location.protocol === 'https:' && port === '443') ||
    (location.protocol === 'http:' && port === '80');
  const addresses = Array.isArray(health.addresses) ? health.addresses : [];
  const body = $('#phone-addresses');
  const summary = $('#phone-access > summary');
  summary.lastChild.textContent = addresses.length ? `手机访问（${addresses.length}）` : '手机访问';

  if (!addresses.length) {
    clear(
      body,
      el(
        'p',
        { class: 'phone-access-note' },
        '没有找到本机的局域网地址，手机暂时无法访问。请确认电脑已连接到与手机相同的网络。',
      ),
    );
    return;
  }
  clear(
    body,
    el(
      'p',
      { class: 'phone-access-note muted' },
      '手机与电脑连接同一个网络后，扫码即可打开控制中心。',
    ),
    addresses.map((ip) => {
      const url = `${location.protocol}//${ip}${defaultPort ? '' : `:${port}`}`;
      return el(
        'div',
        { class: 'phone-address' },
        qrSvg(url, { label: `手机访问地址 ${url} 的二维码` }),
        el('a', { href: url }, url),
      );
    }),
  );
}

function showHealthError(message) {
  clear(
    $('#phone-addresses'),
    el('p', { class: 'phone-access-note error-text' }, `无法读取本机地址：${message}`),
  );
}
