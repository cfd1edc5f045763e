// The plain path: any picture, fitted or cropped to 1024 × 600, pushed to the chosen devices.

import { deviceEntries, onDevicesChange } from './devices-state.js';
import { canvasToJpeg } from './jpeg.js';
import { PushQueue, pushOptions } from './push-queue.js';
import { deviceCanvas, drawPicture } from './renderer.js';
import { $, clear, deviceLabel, el, toast } from './ui.js';

let image = null;
let imageName = '';
const chosen = new Set(); // device keys
let readOptions = null;
let queue = null;

export function initPicture() {
  readOptions = pushOptions($('#picture-push-options'), 'picture');
  queue = new PushQueue($('#picture-push-queue'));
  queue.onIdle = renderButton;
  const input = $('#picture-file');
  input.addEventListener('change', async () => {
    const file = input.files[0];
    if (!file) return;
    const message = $('#picture-message');
    try {
      image = await createImageBitmap(file);
      imageName = file.name;
      message.className = 'form-message ok';
      message.textContent = `已选择“${file.name}”（${image.width} × ${image.height}）`;
    } catch {
      image = null;
      message.className = 'form-message error';
      message.textContent = `无法读取图片“${file.name}”，请选择 JPEG、PNG 等常见图片格式。`;
    }
    draw();
    renderButton();
  });
  for (const radio of document.querySelectorAll('#picture-fit input'))
    radio.addEventListener('change', draw);
  $('#picture-background').addEventListener('input', draw);
  $('#picture-push').addEventListener('click', push);
  onDevicesChange(renderDevices);
  renderDevices();
  draw();
}

function fit() {
  return document.querySelector('#picture-fit input:checked')?.value || 'contain';
}

function draw() {
  const { canvas, ctx } = deviceCanvas(1, $('#picture-canvas'));
  if (image) {
    drawPicture(ctx, image, fit(), $('#picture-background').value);
  } else {
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.fillStyle = '#8a94a6';
    ctx.font = '40px sans-serif';
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.fillText('请选择一张图片', canvas.width / 2, canvas.height / 2);
  }
}

function renderDevices() {
  const entries = deviceEntries();
  const keys = new Set(entries.map((entry) => entry.key));
  for (const key of [...chosen]) if (!keys.has(key)) chosen.delete(key);
  const root = $('#picture-devices');
  if (!entries.length) {
    clear(root, el('p', { class: 'muted' }, '还没有设备。请先扫描或按 IP 添加。'));
    renderButton();
    return;
  }
  const all = el(
    'button',
    {
      type: 'button',
      class: 'btn btn-small',
      onclick: () => {
        entries.forEach((entry) => chosen.add(entry.key));
        renderDevices();
      },
    },
    '全选',
  );
  const none = el(
    'button',
    {
      type: 'button',
      class: 'btn btn-small',
      onclick: () => {
        chosen.clear();
        renderDevices();
      },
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
      box.addEventListener('change', () => {
        if (box.checked) chosen.add(entry.key);
        else chosen.delete(entry.key);
        renderButton();
      });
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
  const button = $('#picture-push');
  button.textContent = chosen.size ? `推送图片（${chosen.size} 台）` : '推送图片';
  button.disabled = !image || !chosen.size || queue.running;
}

async function push() {
  if (queue.running) {
    toast('上一批推送还没有结束，请稍候', 'error');
    return;
  }
  if (!image) return;
  const options = readOptions();
  // One JPEG for all devices, made from the settings at the moment of the click.
  const { canvas, ctx } = deviceCanvas(1);
  drawPicture(ctx, image, fit(), $('#picture-background').value);
  let jpeg = null;
  const render = async () => (jpeg ??= canvasToJpeg(canvas));
  const jobs = deviceEntries()
    .filter((entry) => chosen.has(entry.key))
    .map((entry) => ({
      device: { key: entry.key, device_id: entry.stored_id || entry.device_id, ip: entry.ip },
      label: deviceLabel(entry),
      detail: imageName,
      render,
    }));
  $('#picture-push').disabled = true;
  try {
    const failed = await queue.run(jobs, options);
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
