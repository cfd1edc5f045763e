// Pushing images to many devices: a queue that renders and uploads with limited concurrency,
// one progress row per device and the final result of each. A device takes up to about two
// minutes to process an image, so each row shows how long it has been waiting.

import { api, messageOf } from './api.js';
import { bytesText, clear, el } from './ui.js';

/** The slot / save / show-afterwards / concurrency fields; returns a reader of their values. */
export function pushOptions(container, prefix) {
  const slot = el('input', {
    type: 'number',
    min: '1',
    max: '99',
    value: '1',
    id: `${prefix}-slot`,
  });
  // Browsers open at most six connections to one server, and every upload holds one for up to
  // a few minutes: four leaves room for status checks and control actions meanwhile.
  const concurrency = el('input', {
    type: 'number',
    min: '1',
    max: '4',
    value: '3',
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
  const clamp = (value, low, high, fallback) => {
    const number = Math.trunc(Number(value));
    return Number.isFinite(number) ? Math.min(high, Math.max(low, number)) : fallback;
  };
  return () => ({
    slot: clamp(slot.value, 1, 99, 1),
    concurrency: clamp(concurrency.value, 1, 4, 3),
    save: save.checked,
    showAfter: show.checked,
  });
}

export class PushQueue {
  constructor(container) {
    this.container = container;
    this.running = false;
    this.rows = [];
  }

  /**
   * jobs: [{ device, label, detail, render: async () => Blob }]; options from pushOptions().
   * Resolves when every job has finished, with the number that failed.
   */
  async run(jobs, options) {
    if (this.running) throw new Error('上一批推送还没有结束');
    this.options = options;
    this.rows = jobs.map((job) => ({
      job,
      state: 'waiting',
      text: '排队等待',
      node: null,
      started: 0,
    }));
    this.renderAll();
    return this.process(this.rows);
  }

  /** Pushes the given rows of the current batch; resolves with the batch's number of failures. */
  async process(rows) {
    this.running = true;
    this.stopped = false;
    for (const row of rows) this.update(row, 'waiting', '排队等待');
    this.renderHead();
    const ticker = setInterval(() => this.tick(), 1000);
    let next = 0;
    const worker = async () => {
      while (!this.stopped && next < rows.length) {
        const row = rows[next];
        next += 1;
        await this.push(row);
        this.renderHead();
      }
    };
    try {
      await Promise.all(
        Array.from({ length: Math.min(this.options.concurrency, rows.length) }, worker),
      );
    } finally {
      clearInterval(ticker);
      for (const row of rows) {
        if (row.state === 'waiting') this.update(row, 'failed', '已取消，未推送');
      }
      this.running = false;
      this.renderHead();
      this.onIdle?.();
    }
    return this.rows.filter((row) => row.state === 'failed').length;
  }

  async push(row) {
    const { job } = row;
    const { slot, save, showAfter } = this.options;
    try {
      this.update(row, 'running', '正在生成图片…');
      const jpeg = await job.render();
      row.started = performance.now();
      row.size = jpeg.size;
      this.update(row, 'running', this.waitingText(row));
      const reply = await api.upload(job.device, { slot, save }, jpeg);
      const parts = [
        `完成：已写入槽位 ${reply.slot ?? slot}`,
        bytesText(reply.bytes ?? jpeg.size),
        reply.save === false || !save ? '未保存' : '已保存',
      ];
      if (!showAfter) {
        this.update(row, 'done', parts.join('，'));
        return;
      }
      this.update(row, 'running', `${parts.join('，')}；正在显示该槽位…`);
      try {
        await api.control(job.device, 'slot', { slot: reply.slot ?? slot });
        this.update(row, 'done', `${parts.join('，')}，已显示`);
      } catch (err) {
        this.update(row, 'done warn', `${parts.join('，')}；但显示失败：${messageOf(err)}`);
      }
    } catch (err) {
      this.update(row, 'failed', `失败：${messageOf(err)}`);
    }
  }

  waitingText(row) {
    const seconds = Math.round((performance.now() - row.started) / 1000);
    return `正在上传 ${bytesText(row.size)} 并等待设备处理（最长约 2 分钟）… 已等待 ${seconds} 秒`;
  }

  tick() {
    for (const row of this.rows) {
      if (row.state === 'running' && row.started && row.text.startsWith('正在上传'))
        this.update(row, 'running', this.waitingText(row));
    }
  }

  /** Pushes the failed rows of the batch again, in place; the finished ones stay as they are. */
  retryFailed() {
    const rows = this.rows.filter((row) => row.state === 'failed');
    if (rows.length && !this.running) this.process(rows);
  }

  stop() {
    this.stopped = true;
  }

  update(row, state, text) {
    row.state = state.split(' ')[0];
    row.text = text;
    if (!row.node) return;
    row.node.className = `queue-row ${state}`;
    row.node.querySelector('.icon').textContent = ICONS[row.state] || '';
    row.node.querySelector('.detail').textContent = text;
  }

  renderAll() {
    this.head = el('div', { class: 'queue-head' });
    const list = el('div', { class: 'queue', role: 'list', 'aria-live': 'polite' });
    for (const row of this.rows) {
      row.node = el(
        'div',
        {
          class: 'queue-row waiting',
          role: 'listitem',
          dataset: {
            key: row.job.device.key || row.job.device.device_id || '',
            ip: row.job.device.ip || '',
          },
        },
        el('span', { class: 'icon', 'aria-hidden': 'true' }, ICONS.waiting),
        el(
          'span',
          { class: 'title' },
          row.job.label,
          row.job.detail ? el('span', { class: 'muted' }, ` → ${row.job.detail}`) : null,
        ),
        el('span', { class: 'detail' }, row.text),
      );
      list.append(row.node);
    }
    clear(this.container, this.head, list);
    this.renderHead();
  }

  renderHead() {
    if (!this.head) return;
    const total = this.rows.length;
    const done = this.rows.filter((row) => row.state === 'done').length;
    const failed = this.rows.filter((row) => row.state === 'failed').length;
    const finished = done + failed;
    const bar = el(
      'div',
      { class: 'progress-bar' },
      el('span', { style: { width: `${total ? (finished / total) * 100 : 0}%` } }),
    );
    const text = this.running
      ? `推送中：已完成 ${finished} / ${total}${failed ? `，失败 ${failed}` : ''}`
      : `推送结束：成功 ${done} 台${failed ? `，失败 ${failed} 台` : ''}`;
    const stop =
      this.running && !this.stopped
        ? el(
            'button',
            {
              type: 'button',
              class: 'btn btn-small',
              onclick: () => {
                this.stop();
                this.renderHead();
              },
            },
            '停止排队中的任务',
          )
        : null;
    const retry =
      !this.running && failed
        ? el(
            'button',
            { type: 'button', class: 'btn btn-small', onclick: () => this.retryFailed() },
            '重试失败的设备',
          )
        : null;
    clear(
      this.head,
      el('strong', { class: 'queue-summary', role: 'status' }, text),
      bar,
      stop,
      retry,
    );
  }
}

const ICONS = { waiting: '…', running: '⟳', done: '✓', failed: '✗' };
