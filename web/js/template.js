// The nameplate template: layout presets, font sizes, colours and an optional logo, with the
// controls that edit it. The template (without the logo) is kept in localStorage.

import { deviceCanvas, drawNameplate } from './renderer.js';
import { $, clear, el, toast } from './ui.js';

const STORAGE_KEY = 'tavik.template';

export const PRESETS = {
  classic: {
    label: '居中经典',
    layout: 'center',
    background: '#ffffff',
    nameColor: '#1b2330',
    subColor: '#4f5b6c',
    accent: '#1e5aa8',
    bandText: '#ffffff',
    nameSize: 168,
    titleSize: 60,
    companySize: 46,
    nameWeight: 700,
    logoSize: 90,
  },
  band: {
    label: '顶部色带',
    layout: 'band',
    background: '#ffffff',
    nameColor: '#161c26',
    subColor: '#4a5566',
    accent: '#b3261e',
    bandText: '#ffffff',
    nameSize: 176,
    titleSize: 62,
    companySize: 54,
    nameWeight: 700,
    logoSize: 90,
  },
  left: {
    label: '左侧竖条',
    layout: 'left',
    background: '#f7f8fa',
    nameColor: '#111827',
    subColor: '#4b5563',
    accent: '#0f766e',
    bandText: '#ffffff',
    nameSize: 160,
    titleSize: 58,
    companySize: 44,
    nameWeight: 700,
    logoSize: 80,
  },
  dark: {
    label: '深色庄重',
    layout: 'center',
    background: '#14213d',
    nameColor: '#ffffff',
    subColor: '#d5dbe6',
    accent: '#e0a526',
    bandText: '#14213d',
    nameSize: 168,
    titleSize: 60,
    companySize: 46,
    nameWeight: 700,
    logoSize: 90,
  },
};

const SAMPLE = { name: '张三', title: '产品经理', company: '星河科技有限公司' };

const events = new EventTarget();
let template = load();
let logo = null; // ImageBitmap or HTMLImageElement

export function currentTemplate() {
  return template;
}

export function currentLogo() {
  return logo;
}

export function onTemplateChange(listener) {
  events.addEventListener('change', listener);
}

function changed() {
  try {
    localStorage.setItem(STORAGE_KEY, JSON.stringify(template));
  } catch {
    // Storage may be full or off (private mode); the template still works for this visit.
  }
  events.dispatchEvent(new Event('change'));
}

function load() {
  try {
    const saved = JSON.parse(localStorage.getItem(STORAGE_KEY) || 'null');
    if (saved && PRESETS[saved.preset]) return { ...PRESETS[saved.preset], ...saved };
  } catch {
    // A damaged entry falls back to the first preset.
  }
  return { preset: 'classic', ...PRESETS.classic };
}

const FIELDS = [
  { key: 'nameSize', label: '姓名字号', min: 60, max: 260 },
  { key: 'titleSize', label: '职务字号', min: 24, max: 120 },
  { key: 'companySize', label: '公司字号', min: 24, max: 100 },
  { key: 'logoSize', label: 'Logo 高度', min: 40, max: 200 },
];
const COLORS = [
  { key: 'background', label: '背景色' },
  { key: 'nameColor', label: '姓名颜色' },
  { key: 'subColor', label: '职务 / 公司颜色' },
  { key: 'accent', label: '装饰色' },
  { key: 'bandText', label: '色带文字颜色' },
];

export function initTemplateControls() {
  render();
  // The preset pictures are drawn before the bundled font has arrived; draw them again after.
  document.fonts.addEventListener('loadingdone', redrawPresets);
}

function redrawPresets() {
  for (const button of document.querySelectorAll('#template-controls .preset[data-preset]')) {
    const canvas = button.querySelector('canvas');
    if (!canvas) continue;
    const { ctx } = deviceCanvas(0.18, canvas);
    drawNameplate(ctx, { ...PRESETS[button.dataset.preset] }, SAMPLE);
  }
}

function render() {
  const root = $('#template-controls');
  const presets = el(
    'div',
    { class: 'template-presets', role: 'group', 'aria-label': '版式' },
    Object.entries(PRESETS).map(([id, preset]) => {
      const { canvas, ctx } = deviceCanvas(0.18);
      drawNameplate(ctx, { ...preset }, SAMPLE);
      const button = el(
        'button',
        {
          type: 'button',
          class: 'preset',
          'aria-pressed': String(template.preset === id),
          dataset: { preset: id },
        },
        canvas,
        preset.label,
      );
      button.addEventListener('click', () => {
        template = { preset: id, ...PRESETS[id] };
        render();
        changed();
      });
      return button;
    }),
  );

  const ranges = FIELDS.map((field) => {
    const value = el('span', { class: 'range-value' }, String(template[field.key]));
    const input = el('input', {
      type: 'range',
      min: String(field.min),
      max: String(field.max),
      step: '2',
      dataset: { key: field.key },
    });
    input.value = String(template[field.key]);
    input.addEventListener('input', () => {
      template = { ...template, [field.key]: Number(input.value) };
      value.textContent = input.value;
      changed();
    });
    return el('label', {}, el('span', {}, `${field.label}：`, value), input);
  });

  const colors = COLORS.filter(
    (color) => color.key !== 'bandText' || template.layout === 'band',
  ).map((color) => {
    const input = el('input', { type: 'color', dataset: { key: color.key } });
    input.value = template[color.key];
    input.addEventListener('input', () => {
      template = { ...template, [color.key]: input.value };
      changed();
    });
    return el('label', {}, color.label, input);
  });

  const bold = el('input', { type: 'checkbox', checked: template.nameWeight >= 700 });
  bold.addEventListener('change', () => {
    template = { ...template, nameWeight: bold.checked ? 700 : 400 };
    changed();
  });

  const logoInput = el('input', { type: 'file', accept: 'image/*', id: 'logo-file' });
  logoInput.addEventListener('change', async () => {
    const file = logoInput.files[0];
    if (!file) return;
    try {
      logo = await createImageBitmap(file);
      toast(`已加载 Logo：${file.name}`, 'ok');
      render();
      changed();
    } catch {
      toast(`无法读取图片“${file.name}”，请选择 PNG、JPEG 等常见图片格式`, 'error');
    }
    logoInput.value = '';
  });
  const logoRow = el(
    'div',
    { class: 'logo-row' },
    el('label', { class: 'file-pick' }, logo ? '更换 Logo' : '添加 Logo（可选）', logoInput),
    logo
      ? el(
          'button',
          {
            type: 'button',
            class: 'btn btn-small',
            onclick: () => {
              logo = null;
              render();
              changed();
            },
          },
          '移除 Logo',
        )
      : null,
    el(
      'span',
      { class: 'muted small' },
      logo ? `Logo ${logo.width} × ${logo.height}` : '建议使用透明背景的 PNG',
    ),
  );

  clear(
    root,
    presets,
    el(
      'div',
      { class: 'template-fields' },
      ranges,
      colors,
      el('label', { class: 'check' }, bold, '姓名加粗'),
    ),
    logoRow,
    el(
      'div',
      { class: 'form-row' },
      el(
        'button',
        {
          type: 'button',
          class: 'btn btn-small',
          onclick: () => {
            template = { preset: template.preset, ...PRESETS[template.preset] };
            render();
            changed();
          },
        },
        '恢复此版式默认值',
      ),
    ),
  );
}
