// Messages of work that no view waits for, such as the status round after a scan: the page
// shows them as notifications.

import { messageOf } from '../api.js';

const noticeListeners = new Set();

/** Messages of work that no view waits for (a status round after a scan, for example). */
export function onNotice(listener) {
  noticeListeners.add(listener);
}

export function notifyError(err) {
  for (const listener of noticeListeners) listener(messageOf(err), 'error');
}
