// Scanning a subnet for signs.

import { api, messageOf } from '../api.js';
import { commit, deviceEntries, getState } from '../store.js';
import { loadDevices, refreshStatuses } from './devices.js';
import { notifyError } from './notices.js';

/**
 * Scans a subnet. The server registers what it finds; the devices' status round follows, and
 * its failure is reported through the notices.
 */
export async function discover(subnet) {
  if (getState().discovery.scanning) return null;
  const startedAt = performance.now();
  commit('discovery', { scanning: true, subnet, startedAt, error: null });
  // The registry as it is now (others may have changed it), to tell new signs from known ones
  // and to name the known ones that stay silent; the page's copy serves when it cannot be read.
  await loadDevices().catch(() => null);
  const before = deviceEntries();
  const known = new Set();
  for (const entry of before) {
    if (entry.device_id) known.add(String(entry.device_id).toUpperCase());
    if (entry.stored_id) known.add(String(entry.stored_id).toUpperCase());
  }
  try {
    const reply = await api.discover(subnet);
    const devices = Array.isArray(reply.devices) ? reply.devices : [];
    const seconds = (performance.now() - startedAt) / 1000;
    // Registered signs in the scanned network that did not answer this time.
    const found = new Set(devices.map((device) => String(device.device_id).toUpperCase()));
    const foundIps = new Set(devices.map((device) => device.ip));
    const silent = before.filter(
      (entry) =>
        ipInSubnet(entry.ip, subnet) &&
        !foundIps.has(entry.ip) &&
        !found.has(String(entry.stored_id ?? '').toUpperCase()),
    );
    commit('discovery', {
      scanning: false,
      known,
      result: { ...reply, devices, seconds, silent },
    });
    refreshStatuses().catch(notifyError);
    return reply;
  } catch (err) {
    commit('discovery', { scanning: false, error: messageOf(err) });
    return null;
  }
}

function ipv4Number(text) {
  const parts = String(text ?? '')
    .trim()
    .split('.');
  if (parts.length !== 4 || parts.some((part) => !/^\d{1,3}$/.test(part) || Number(part) > 255))
    return null;
  return parts.reduce((value, part) => value * 256 + Number(part), 0);
}

/** Whether an IPv4 address lies in a network written as a.b.c.d/n (host bits allowed). */
export function ipInSubnet(ip, subnet) {
  const [network, prefixText = '32'] = String(subnet ?? '').split('/');
  const address = ipv4Number(ip);
  const base = ipv4Number(network);
  const prefix = Number(prefixText);
  if (address === null || base === null || !Number.isInteger(prefix) || prefix < 0 || prefix > 32)
    return false;
  const size = 2 ** (32 - prefix);
  return Math.floor(address / size) === Math.floor(base / size);
}
