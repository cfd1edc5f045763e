// The status round repeated on its own while the user wants it: every 30 s, skipped while the
// page is hidden or a round is under way. The choice is remembered in this browser.

import { recall, remember, STORAGE_KEYS } from '../storage.js';
import { getState } from '../store.js';
import { refreshStatuses } from './devices.js';
import { notifyError } from './notices.js';

const AUTO_REFRESH_MS = 30000;

let timer = null;

/** Whether the user asked for the statuses to be refreshed on their own. */
export function autoRefreshWanted() {
  return recall(STORAGE_KEYS.autoRefresh) === '1';
}

/** Turns the repeated status round on or off and remembers the choice. */
export function setAutoRefresh(wanted) {
  remember(STORAGE_KEYS.autoRefresh, wanted ? '1' : '0');
  runAutoRefresh(wanted);
}

/** Starts the repeated status round as remembered (off unless the user turned it on). */
export function resumeAutoRefresh() {
  runAutoRefresh(autoRefreshWanted());
}

function runAutoRefresh(wanted) {
  clearInterval(timer);
  timer = null;
  if (!wanted) return;
  timer = setInterval(() => {
    if (document.hidden || getState().devices.checking) return;
    // Every failed round is reported, as a notice; the devices' summary line shows it as well.
    refreshStatuses().catch(notifyError);
  }, AUTO_REFRESH_MS);
}
