// Client of the control centre's local API. Every call resolves with the reply object or
// rejects with an ApiError whose message is ready to show: the server's own (Chinese) words
// when it sent an error reply, otherwise a sentence of ours that says what went wrong. Only
// the actions (actions.js) call it.

import { deviceRef } from './constants.js';
import { ShownError } from './errors.js';
import { explainServerText } from './messages.js';

export class ApiError extends ShownError {
  constructor(message, { status = 0, kind = 'api', detail = '' } = {}) {
    super(message);
    this.detail = detail; // the server's own text, when the message puts a sentence before it
    this.name = 'ApiError';
    this.status = status; // HTTP status, 0 when no reply arrived
    this.kind = kind; // 'api' | 'network' | 'format' | 'abort'
  }
}

const SERVER_UNREACHABLE = '无法连接控制中心，请确认程序正在运行';

async function request(method, path, { json, body, contentType, signal } = {}) {
  const init = { method, cache: 'no-store', signal, headers: {} };
  if (json !== undefined) {
    init.body = JSON.stringify(json);
    init.headers['Content-Type'] = 'application/json';
  } else if (body !== undefined) {
    init.body = body;
    init.headers['Content-Type'] = contentType || 'application/octet-stream';
  }

  let response;
  try {
    response = await fetch(path, init);
  } catch (err) {
    if (err && err.name === 'AbortError') throw new ApiError('请求已取消', { kind: 'abort' });
    throw new ApiError(SERVER_UNREACHABLE, { kind: 'network' });
  }

  let text;
  try {
    text = await response.text();
  } catch {
    throw new ApiError(`读取控制中心的回复时连接中断。${SERVER_UNREACHABLE}`, {
      status: response.status,
      kind: 'network',
    });
  }

  let data;
  try {
    data = JSON.parse(text);
  } catch {
    throw new ApiError(`控制中心返回了无法识别的内容（HTTP ${response.status}）`, {
      status: response.status,
      kind: 'format',
    });
  }
  if (data === null || typeof data !== 'object' || Array.isArray(data)) {
    throw new ApiError(`控制中心返回了无法识别的内容（HTTP ${response.status}）`, {
      status: response.status,
      kind: 'format',
    });
  }
  if (data.ok === false && 'error' in data) {
    const text = String(data.error);
    throw new ApiError(explainServerText(text, { path, status: response.status }), {
      status: response.status,
      kind: 'api',
      detail: text,
    });
  }
  if (!response.ok) {
    throw new ApiError(`控制中心返回 HTTP ${response.status}`, {
      status: response.status,
      kind: 'api',
    });
  }
  return data;
}

const get = (path, options) => request('GET', path, options);
const post = (path, json, options) => request('POST', path, { ...options, json });

export const api = {
  health: () => get('/api/health'),
  /** { local, open_lan, key }: the key only for this computer and for clients that showed it. */
  access: () => get('/api/access'),
  /** A new access key (this computer only): every phone has to scan the new QR code. */
  renewAccessKey: () => post('/api/access/renew', {}),
  devices: () => get('/api/devices'),
  devicesStatus: () => get('/api/devices/status'),
  deviceStatus: (id, options) => get(`/api/device/status?${new URLSearchParams({ id })}`, options),

  /** Probes the address and registers the device; fails with "无法连接 …" when nothing answers. */
  addDevice: ({ ip, name, group }) => post('/api/device', compact({ ip, name, group })),
  /** Renames or regroups a record without contacting the device. */
  updateDevice: ({ device_id, ip, name, group }) =>
    post('/api/device/update', compact({ device_id, ip, name, group })),
  /** Resolves with true when a record was removed, false when none matched. */
  removeDevice: async (key) => (await post('/api/device/remove', { device_id: key })).ok === true,

  discover: (subnet) => post('/api/discover', { subnet }),

  /** One control action; args carries value, epoch, slot, mode or enabled as the action needs. */
  control: (target, action, args = {}) =>
    post('/api/device/control', { ...deviceRef(target), action, ...args }),

  /** Pushes JPEG bytes into an image slot and waits (up to about two minutes) for the device. */
  upload: (target, { slot, save }, jpeg, options) => {
    const query = new URLSearchParams({
      device_id: deviceRef(target).device_id || target.ip,
      slot: String(slot),
      save: save ? '1' : '0',
    });
    return request('POST', `/api/device/upload?${query}`, {
      ...options,
      body: jpeg,
      contentType: 'image/jpeg',
    });
  },

  meetings: () => get('/api/meetings'),
  meeting: (id) => get(`/api/meeting?${new URLSearchParams({ id })}`),
  /** Creates the meeting when it has no `id`; a stale `revision` is refused with 409. */
  saveMeeting: (meeting) => post('/api/meeting/save', meeting),
  removeMeeting: (id) => post('/api/meeting/remove', { id }),
  templates: () => get('/api/templates'),
  saveTemplate: (name, template) => post('/api/template/save', { name, template }),
  removeTemplate: (name) => post('/api/template/remove', { name }),

  parseTable: (filename, bytes) =>
    request('POST', `/api/table/parse?${new URLSearchParams({ filename })}`, {
      body: bytes,
      contentType: 'application/octet-stream',
    }),
};

function compact(object) {
  const out = {};
  for (const [key, value] of Object.entries(object)) {
    if (value !== undefined && value !== null && value !== '') out[key] = value;
  }
  return out;
}

/**
 * The message to show for anything thrown: texts written for the user (ApiError and the other
 * ShownErrors) as they are; anything else is a fault of the page, said as such with what to do
 * and its own text as the detail.
 */
export function messageOf(err) {
  if (err instanceof ShownError) return err.message;
  const detail = err && err.message ? err.message : String(err);
  return `页面出错了，请刷新页面后重试；如果再次出现，请把这段文字告诉管理员（详情：${detail}）`;
}
