// The named actions of the page: the only code that talks to the local API (through api.js)
// and the only code that changes the state (through commit). Views call these and subscribe to
// the slices of the store; an action resolves with what the caller needs to word its message,
// and rejects with an error whose message is ready to show.

export * from './actions/devices.js';
export * from './actions/access.js';
export * from './actions/status-polling.js';
export * from './actions/bulk.js';
export * from './actions/discovery.js';
export * from './actions/device-file.js';
export * from './actions/notices.js';
export * from './actions/designer.js';
export * from './actions/picture.js';
export * from './actions/push.js';
export * from './actions/nameplate-push.js';
export * from './actions/meetings.js';
