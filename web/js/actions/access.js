// The access key that phones and other computers need: read for the QR codes of the header,
// and replaced from this computer when a phone that had it must be locked out.

import { api, messageOf } from '../api.js';
import { commit, getState } from '../store.js';

export async function loadAccess() {
  try {
    const info = await api.access();
    commit('access', { info, error: null });
    return info;
  } catch (err) {
    commit('access', { error: messageOf(err) });
    throw err;
  }
}

/** Replaces the key; resolves with the new one. Every phone has to scan the new QR code. */
export async function renewAccessKey() {
  commit('access', { renewing: true });
  try {
    const { key } = await api.renewAccessKey();
    commit('access', { info: { ...getState().access.info, key }, error: null, renewing: false });
    return key;
  } catch (err) {
    commit('access', { renewing: false });
    throw err;
  }
}
