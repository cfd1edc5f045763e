// The designer's push: the push button for the chosen scope, the check of the signs before a
// batch (offline, low battery, cut names) that waits for the user's word, the batch's outcome
// and the report of the results.

import {
  cancelPushCheck,
  confirmPush,
  nameplateJobs,
  precheckSigns,
  pushCandidates,
  pushNameplateJobs,
  pushReport,
} from './actions.js';
import { shownDevices } from './assign-list.js';
import { LOW_BATTERY_PERCENT } from './constants.js';
import { pushOptions, showQueue } from './push-queue.js';
import { getState, subscribe } from './store.js';
import { $, clear, download, el, toast } from './ui.js';

/** `redraw()` draws the designer again (at the next frame), the push button with it. */
export function initDesignerPush(redraw) {
  const readOptions = pushOptions($('#designer-push-options'), 'designer');
  showQueue($('#designer-push-queue'), 'designer');

  const runPush = async (start) => {
    try {
      const failed = await start();
      if (failed === null) return; // waits for the user's word
      const { rows } = getState().push.designer;
      toast(
        failed
          ? `推送结束，${failed} 台失败，请查看每台设备的原因`
          : `已推送到 ${rows.length} 台设备`,
        failed ? 'error' : 'ok',
      );
    } catch (err) {
      toast(err.message, 'error');
    } finally {
      redraw();
    }
  };

  // The push button waits for the end of a batch.
  let running = false;
  let check = null;
  subscribe('push', ({ push }) => {
    if (push.designer.running !== running) {
      running = push.designer.running;
      redraw();
    }
    if (push.designer.check !== check) {
      check = push.designer.check;
      renderCheck(check, runPush);
      redraw();
    }
  });

  // The signs' status is asked while the user is still choosing: the check before the push
  // then finds it ready.
  const askAhead = () => {
    if (getState().push.designer.running) return;
    precheckSigns(pushCandidates(shownDevices(), $('#push-scope').value).map((entry) => entry.key));
  };
  $('#push-scope').addEventListener('change', () => {
    redraw();
    askAhead();
  });
  for (const event of ['pointerenter', 'focus'])
    $('#designer-push').addEventListener(event, askAhead);
  $('#designer-push').addEventListener('click', () => {
    if (getState().push.designer.running) {
      toast('上一批推送还没有结束，请稍候', 'error');
      return;
    }
    const options = readOptions();
    const jobs = nameplateJobs(pushCandidates(shownDevices(), $('#push-scope').value));
    if (!jobs.length) {
      toast('按所选范围没有需要推送的设备', 'error');
      return;
    }
    $('#designer-push').disabled = true;
    runPush(() => pushNameplateJobs(jobs, options));
  });
  $('#push-report').addEventListener('click', () => {
    if (!getState().designer.results.size) {
      toast('还没有推送记录', 'error');
      return;
    }
    download(pushReport());
  });
}

/** The push button names how many signs the chosen scope takes. */
export function renderPushButton() {
  const count = pushCandidates(shownDevices(), $('#push-scope').value).length;
  const button = $('#designer-push');
  button.textContent = count ? `推送桌牌（${count} 台）` : '推送桌牌';
  const busy = getState().push.designer.running || getState().push.designer.check;
  button.disabled = !count || Boolean(busy);
}

function renderCheck(check, runPush) {
  const root = $('#push-check');
  if (!check) {
    clear(root);
    return;
  }
  if (check.running) {
    clear(
      root,
      el(
        'p',
        { class: 'checking' },
        el('span', { class: 'spinner', 'aria-hidden': 'true' }),
        `推送前检查 ${check.count} 台设备的状态…`,
      ),
    );
    return;
  }
  const list = (items, text) =>
    el(
      'ul',
      {},
      items.map((item) =>
        el('li', { dataset: { key: item.job.key } }, `${item.job.label}：${text(item)}`),
      ),
    );
  const online = check.jobs.length - check.offline.length;
  clear(
    root,
    el('h3', {}, '推送前请确认'),
    check.offline.length
      ? el(
          'div',
          { class: 'check-group check-offline' },
          el('p', {}, `${check.offline.length} 台设备离线，默认不推送：`),
          list(check.offline, (item) => item.error),
        )
      : null,
    check.low.length
      ? el(
          'div',
          { class: 'check-group check-low' },
          el(
            'p',
            {},
            `${check.low.length} 台设备电量低于 ${LOW_BATTERY_PERCENT}%，推送可能失败或很快黑屏：`,
          ),
          list(check.low, (item) => `${item.percent}%`),
        )
      : null,
    check.logo ? el('div', { class: 'check-group check-logo' }, el('p', {}, check.logo)) : null,
    check.cut.length
      ? el(
          'div',
          { class: 'check-group check-cut' },
          el('p', {}, `${check.cut.length} 个姓名过长，缩小并换行后仍会被截断：`),
          list(check.cut, (item) => item.job.detail),
        )
      : null,
    el(
      'div',
      { class: 'form-row' },
      el(
        'button',
        {
          type: 'button',
          class: 'btn btn-primary',
          id: 'push-confirm',
          disabled: !online,
          onclick: () => runPush(() => confirmPush(false)),
        },
        check.offline.length ? `推送在线的 ${online} 台` : `继续推送 ${online} 台`,
      ),
      check.offline.length
        ? el(
            'button',
            {
              type: 'button',
              class: 'btn',
              id: 'push-confirm-all',
              onclick: () => runPush(() => confirmPush(true)),
            },
            `连同离线设备一起推送（${check.jobs.length} 台）`,
          )
        : null,
      el('button', { type: 'button', class: 'btn', onclick: cancelPushCheck }, '取消'),
    ),
  );
}
