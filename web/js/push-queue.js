// The views of a push: the slot / save / show-afterwards / concurrency fields, and one progress
// row per device with the final result of each. The queue itself (rows, running, retry) lives
// in the store and is driven by the push actions.

import { cancelPushRow, pushSettings, retryFailedPush, stopPush } from './actions.js';
import { subscribe } from './store.js';
import { clear, el } from './ui.js';

const ICONS = { waiting: '…', running: '⟳', done: '✓', failed: '✗' };

/** The push form; returns a reader of its values. */
export function pushOptions(container, prefix) {
  const slot = el('input', {
    type: 'number',
    min: '1',
    max: '99',
    value: '1',
    id: `${prefix}-slot`,
  });
  // Browsers open at most six connections to one server, and every upload holds one for up to
  // a few minutes: four, the default, leaves room for status checks and control actions
  // meanwhile (the page draws the next image while they run).
  const concurrency = el('input', {
    type: 'number',
    min: '1',
    max: '4',
    value: '4',
    id: `${prefix}-concurrency`,
  });
  const save = el('input', { type: 'checkbox', checked: true, id: `${prefix}-save` });
  const show = el('input', { type: 'checkbox', checked: true, id: `${prefix}-show` });
  clear(
    container,
    el('label', {}, '图片槽位（1–99）', slot),
    el('label', {}, '同时推送台数（1–4）', concurrency),
    el('label', { class: 'check' }, save, '保存到设备（断电后保留）'),
    el('label', { class: 'check' }, show, '推送后立即显示该槽位'),
  );
  return () =>
    pushSettings({
      slot: slot.value,
      concurrency: concurrency.value,
      save: save.checked,
      showAfter: show.checked,
    });
}

/** Shows the queue of that name in the container and follows its changes. */
export function showQueue(container, name) {
  let shown = null; // the queue object on screen
  let nodes = new Map(); // row id → row element
  let head = null;

  const buildHead = () => {
    const summary = el('strong', { class: 'queue-summary', role: 'status' });
    const fill = el('span');
    const stop = el(
      'button',
      { type: 'button', class: 'btn btn-small', onclick: () => stopPush(name) },
      '全部停止',
    );
    const retry = el(
      'button',
      { type: 'button', class: 'btn btn-small', onclick: () => retryFailedPush(name) },
      '重试失败的设备',
    );
    const node = el(
      'div',
      { class: 'queue-head' },
      summary,
      el('div', { class: 'progress-bar' }, fill),
      stop,
      retry,
    );
    return { node, summary, fill, stop, retry };
  };

  const render = (queue) => {
    if (queue === shown) return;
    if (!queue.rows.length && !queue.batch) {
      // No batch yet (the check before the first one may be running).
      clear(container);
      shown = queue;
      return;
    }
    if (!shown || queue.batch !== shown.batch || !head) {
      head = buildHead();
      nodes = new Map();
      const list = el('div', { class: 'queue', role: 'list', 'aria-live': 'polite' });
      for (const row of queue.rows) {
        const node = el(
          'div',
          {
            class: 'queue-row waiting',
            role: 'listitem',
            dataset: {
              key: row.job.device.key || row.job.device.device_id || '',
              ip: row.job.device.ip || '',
            },
          },
          el('span', { class: 'icon', 'aria-hidden': 'true' }),
          el(
            'span',
            { class: 'title' },
            row.job.label,
            row.job.detail ? el('span', { class: 'muted' }, ` → ${row.job.detail}`) : null,
          ),
          el('span', { class: 'detail' }),
          el(
            'button',
            {
              type: 'button',
              class: 'btn btn-small row-cancel',
              'aria-label': `取消推送到 ${row.job.label}`,
              onclick: () => cancelPushRow(name, row.id),
            },
            '取消',
          ),
        );
        nodes.set(row.id, node);
        list.append(node);
      }
      clear(container, head.node, list);
      shown = null;
    }
    const previous = new Map((shown?.rows || []).map((row) => [row.id, row]));
    for (const row of queue.rows) {
      if (previous.get(row.id) === row) continue;
      const node = nodes.get(row.id);
      node.className = `queue-row ${row.state}${row.warn ? ' warn' : ''}`;
      node.querySelector('.icon').textContent = ICONS[row.state] || '';
      node.querySelector('.detail').textContent = row.text;
      node.querySelector('.row-cancel').hidden = !(
        row.state === 'running' || row.state === 'waiting'
      );
    }
    renderHead(queue);
    shown = queue;
  };

  const renderHead = (queue) => {
    const total = queue.rows.length;
    const done = queue.rows.filter((row) => row.state === 'done').length;
    const failed = queue.rows.filter((row) => row.state === 'failed').length;
    const finished = done + failed;
    head.summary.textContent = queue.running
      ? `推送中：已完成 ${finished} / ${total}${failed ? `，失败 ${failed}` : ''}`
      : `推送结束：成功 ${done} 台${failed ? `，失败 ${failed} 台` : ''}`;
    head.fill.style.width = `${total ? (finished / total) * 100 : 0}%`;
    head.stop.hidden = !(queue.running && !queue.stopped);
    head.retry.hidden = queue.running || !failed;
  };

  subscribe('push', ({ push }) => render(push[name]));
}
