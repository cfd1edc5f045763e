// The header: application name and version from /api/health, and the phone-access addresses,
// each with a QR code that carries the access key (GET /api/access), and on this computer the
// button that replaces the key.

import { renewAccessKey } from './actions.js';
import { qrSvg } from './qr.js';
import { getState, subscribe } from './store.js';
import { $, clear, confirmAction, el, toast, toastError } from './ui.js';

export function initHeader() {
  const show = ({ health }) => {
    if (health.info) showHealth(health.info);
    else if (health.error) showHealthError(health.error);
  };
  subscribe('health', show);
  subscribe('access', show);
}

/** The phone's address with the key, if this page knows it: the first visit needs it once. */
function phoneUrl(base, key) {
  return key ? `${base}/?key=${encodeURIComponent(key)}` : base;
}

function accessNotes() {
  const { info, error, renewing } = getState().access;
  if (error) {
    return [el('p', { class: 'phone-access-note error-text' }, `无法读取访问密钥：${error}`)];
  }
  if (!info) return [];
  if (info.open_lan) {
    return [
      el(
        'p',
        { class: 'phone-access-note' },
        '控制中心以 --open-lan 启动：局域网内任何人无需访问密钥即可查看和操作。',
      ),
    ];
  }
  if (!info.local) return [];
  const button = el(
    'button',
    { type: 'button', class: 'btn btn-small', id: 'renew-access-key', disabled: renewing },
    renewing ? '正在更换…' : '更换访问密钥',
  );
  button.addEventListener('click', async () => {
    const ok = await confirmAction(
      '更换访问密钥后，之前扫码打开过控制中心的手机和电脑都需要重新扫码。确定更换吗？',
      '更换',
    );
    if (!ok) return;
    try {
      await renewAccessKey();
      toast('访问密钥已更换，请用手机重新扫码', 'ok');
    } catch (err) {
      toastError(err);
    }
  });
  return [
    el(
      'p',
      { class: 'phone-access-note muted' },
      '二维码中带有访问密钥，请只给需要使用的人扫码。 ',
      button,
    ),
  ];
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
      accessNotes(),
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
      const withKey = phoneUrl(url, getState().access.info?.key);
      return el(
        'div',
        { class: 'phone-address' },
        qrSvg(withKey, { label: `手机访问地址 ${url} 的二维码` }),
        el('a', { href: withKey }, url),
      );
    }),
    accessNotes(),
  );
}

function showHealthError(message) {
  clear(
    $('#phone-addresses'),
    el('p', { class: 'phone-access-note error-text' }, `无法读取本机地址：${message}`),
  );
}
