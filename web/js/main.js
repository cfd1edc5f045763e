// Start-up: tabs, header, and every view, each subscribed to the store (store.js) and acting
// through the actions (actions.js). Nothing may fail silently: any error that escapes a
// view ends up as a toast.

import { loadAccess, loadHealth, onNotice } from './actions.js';
import { messageOf } from './api.js';
import { initBackupView } from './backup-view.js';
import { initDesigner } from './designer.js';
import { initDevicesView } from './devices-view.js';
import { initDiscovery } from './discovery.js';
import { preparePageFont } from './fonts.js';
import { initHeader } from './header.js';
import { initPicture } from './picture.js';
import { toast } from './ui.js';

const VIEWS = ['devices', 'discover', 'designer', 'picture'];

window.addEventListener('unhandledrejection', (event) => {
  toast(messageOf(event.reason), 'error');
});
window.addEventListener('error', (event) => {
  toast(`页面出错：${event.message}`, 'error');
});

function showView() {
  const wanted = location.hash.replace('#', '');
  const view = VIEWS.includes(wanted) ? wanted : 'devices';
  for (const section of document.querySelectorAll('main > .view'))
    section.hidden = section.dataset.view !== view;
  for (const tab of document.querySelectorAll('.tabs a'))
    tab.setAttribute('aria-selected', String(tab.dataset.view === view));
  document.body.dataset.view = view;
  // A notification is about the screen it came from; it does not follow to another one.
  for (const item of document.querySelectorAll('#toasts .toast'))
    if (item.dataset.view !== view) item.remove();
}

function start() {
  window.addEventListener('hashchange', showView);
  showView();

  onNotice(toast);
  initHeader();
  initDevicesView();
  initBackupView();
  initDiscovery();
  initDesigner();
  initPicture();

  loadHealth().catch((err) => toast(messageOf(err), 'error'));
  // The header shows the failure itself, next to the phone addresses.
  loadAccess().catch(() => {});

  // Close the phone-access panel when clicking elsewhere.
  document.addEventListener('click', (event) => {
    const details = document.getElementById('phone-access');
    if (details.open && !details.contains(event.target)) details.open = false;
  });
}

start();
// Shown once the Chinese text of the page can be drawn (see preparePageFont).
preparePageFont().finally(() => {
  document.documentElement.dataset.font = '1';
  document.documentElement.dataset.ready = '1';
});
