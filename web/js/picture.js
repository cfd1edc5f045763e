// The plain path: any picture, fitted or cropped to 1024 × 600, pushed to the chosen devices.

import {
  choosePictureDevices,
  pickPicture,
  setPictureBackground,
  setPictureFit,
  startPush,
} from './actions.js';
import { deviceLabel } from './constants.js';
import { canvasToJpeg } from './jpeg.js';
import { pushOptions, showQueue } from './push-queue.js';
import { deviceCanvas, drawPicture } from './renderer.js';
import { deviceEntries, getState, subscribe } from './store.js';
import { $, clear, el, tickRange, toast } from './ui.js';

export function initPicture() {
  const readOptions = pushOptions($('#picture-push-options'), 'picture');
  showQueue($('#picture-push-queue'), 'picture');
  const input = $('#picture-file');
  input.addEventListener('change', async () => {
    const file = input.files[0];
    if (file) await pickPicture(file);
  });
  for (const radio of document.querySelectorAll('#picture-fit input'))
    radio.addEventListener('change', () => setPictureFit(radio.value));
  $('#picture-background').addEventListener('input', (event) =>
    setPictureBackground(event.target.value),
  );
  $('#picture-push').addEventListener('click', () => push(readOptions));
  subscribe('devices', renderDevices);
  let shown = {}; // the picture state on screen
  subscribe('picture', ({ picture }) => {
    if (picture.message !== shown.message) {
      const message = $('#picture-message');
      message.className = `form-message ${picture.message?.kind || ''}`.trim();
      message.textContent = picture.message?.text || '';
    }
    if (
      picture.image !== shown.image ||
      picture.fit !== shown.fit ||
      picture.background !== shown.background
    )
      draw(picture);
    if (picture.chosen !== shown.chosen) renderDevices();
    shown = picture;
    renderButton();
  });
  subscribe('push', renderButton);
  renderDevices();
  draw(getState().picture);
}

function draw({ image, fit, background }) {
  const { canvas, ctx } = deviceCanvas(1, $('#picture-canvas'));
  if (image) {
    drawPicture(ctx, image, fit, background);
  } else {
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.fillStyle = '#8a94a6';
    ctx.font = '40px sans-serif';
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.fillText('请选择一张图片', canvas.width / 2, canvas.height / 2);
  }
}

/** The chosen devices that are still in the list, in list order. */
function chosenEntries() {
  const { chosen } = getState().picture;
  return deviceEntries().filter((entry) => chosen.has(entry.key));
}

function renderDevices() {
  const entries = deviceEntries();
  const { chosen } = getState().picture;
  const root = $('#picture-devices');
  if (!entries.length) {
    clear(root, el('p', { class: 'muted' }, '还没有设备。请先扫描或按 IP 添加。'));
    renderButton();
    return;
  }
  const keys = entries.map((entry) => entry.key);
  const all = el(
    'button',
    { type: 'button', class: 'btn btn-small', onclick: () => choosePictureDevices(keys, true) },
    '全选',
  );
  const none = el(
    'button',
    {
      type: 'button',
      class: 'btn btn-small',
      onclick: () => choosePictureDevices([...getState().picture.chosen], false),
    },
    '全不选',
  );
  const list = el(
    'div',
    { class: 'picker-list' },
    entries.map((entry) => {
      const box = el('input', {
        type: 'checkbox',
        checked: chosen.has(entry.key),
        dataset: { key: entry.key },
      });
      tickRange(box, '#picture-devices .picker-list input[data-key]', choosePictureDevices);
      const state = entry.status ? (entry.status.online ? '在线' : '离线') : '';
      return el(
        'label',
        {},
        box,
        deviceLabel(entry),
        el('span', { class: 'meta' }, [entry.group, entry.ip, state].filter(Boolean).join(' · ')),
      );
    }),
  );
  clear(root, el('div', { class: 'form-row' }, all, none), list);
  renderButton();
}

function renderButton() {
  const { image } = getState().picture;
  const count = chosenEntries().length;
  const button = $('#picture-push');
  button.textContent = count ? `推送图片（${count} 台）` : '推送图片';
  button.disabled = !image || !count || getState().push.picture.running;
}

/** `readOptions()` gives the push form's values. */
async function push(readOptions) {
  if (getState().push.picture.running) {
    toast('上一批推送还没有结束，请稍候', 'error');
    return;
  }
  const { image, imageName, fit, background } = getState().picture;
  if (!image) return;
  const options = readOptions();
  // One JPEG for all devices, made from the settings at the moment of the click.
  const { canvas, ctx } = deviceCanvas(1);
  drawPicture(ctx, image, fit, background);
  let jpeg = null;
  const render = async () => (jpeg ??= canvasToJpeg(canvas));
  const jobs = chosenEntries().map((entry) => ({
    device: entry,
    label: deviceLabel(entry),
    detail: imageName,
    render,
  }));
  $('#picture-push').disabled = true;
  try {
    const failed = await startPush('picture', jobs, options);
    toast(
      failed
        ? `推送结束，${failed} 台失败，请查看每台设备的原因`
        : `已推送到 ${jobs.length} 台设备`,
      failed ? 'error' : 'ok',
    );
  } finally {
    renderButton();
  }
}
