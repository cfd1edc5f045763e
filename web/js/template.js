// The controls of the nameplate template: layout presets, font sizes, colours and an optional
// logo, and the templates shared on the server. The template itself lives in the store and is
// saved with the meeting.

import {
  applySharedTemplate,
  chooseTemplatePreset,
  removeSharedTemplate,
  resetTemplate,
  saveSharedTemplate,
  setTemplateLogo,
  setTemplateValue,
} from './actions.js';
import { messageOf } from './api.js';
import { PRESETS, SAMPLE_PERSON } from './presets.js';
import { deviceCanvas, drawNameplate } from './renderer.js';
import { getState, subscribe } from './store.js';
import { $, clear, confirmAction, el, toast } from './ui.js';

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
  // Controls are built anew only when the whole template changes: rebuilding them on every
  // value would take a slider away from under the pointer while it is being dragged.
  let shownForm = getState().template.form;
  subscribe('template', ({ template }) => {
    if (template.form === shownForm) return;
    shownForm = template.form;
    render(template);
  });
  render(getState().template);
  subscribe('templates', ({ templates }) => renderShared(templates));
  // The preset pictures are drawn before the bundled font has arrived; draw them again after.
  document.fonts.addEventListener('loadingdone', redrawPresets);
}

function redrawPresets() {
  for (const button of document.querySelectorAll('#template-controls .preset[data-preset]')) {
    const canvas = button.querySelector('canvas');
    if (!canvas) continue;
    const { ctx } = deviceCanvas(0.18, canvas);
    drawNameplate(ctx, { ...PRESETS[button.dataset.preset] }, SAMPLE_PERSON);
  }
}

function render({ settings: template, logo, logoError }) {
  const root = $('#template-controls');
  const presets = el(
    'div',
    { class: 'template-presets', role: 'group', 'aria-label': '版式' },
    Object.entries(PRESETS).map(([id, preset]) => {
      const { canvas, ctx } = deviceCanvas(0.18);
      drawNameplate(ctx, { ...preset }, SAMPLE_PERSON);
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
      button.addEventListener('click', () => chooseTemplatePreset(id));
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
      value.textContent = input.value;
      setTemplateValue(field.key, Number(input.value));
    });
    return el('label', {}, el('span', {}, `${field.label}：`, value), input);
  });

  const colors = COLORS.filter(
    (color) => color.key !== 'bandText' || template.layout === 'band',
  ).map((color) => {
    const input = el('input', { type: 'color', dataset: { key: color.key } });
    input.value = template[color.key];
    input.addEventListener('input', () => setTemplateValue(color.key, input.value));
    return el('label', {}, color.label, input);
  });

  const bold = el('input', { type: 'checkbox', checked: template.nameWeight >= 700 });
  bold.addEventListener('change', () => setTemplateValue('nameWeight', bold.checked ? 700 : 400));

  const logoInput = el('input', { type: 'file', accept: 'image/*', id: 'logo-file' });
  logoInput.addEventListener('change', async () => {
    const file = logoInput.files[0];
    if (!file) return;
    try {
      await setTemplateLogo(file);
      toast(`已加载 Logo：${file.name}`, 'ok');
    } catch {
      toast(`无法读取图片“${file.name}”，请选择 PNG、JPEG 等常见图片格式`, 'error');
    }
    logoInput.value = '';
  });
  const logoRow = el(
    'div',
    { class: 'logo-row' },
    el('label', { class: 'file-pick' }, logo ? '更换 Logo' : '添加 Logo（可选）', logoInput),
    logo || logoError
      ? el(
          'button',
          {
            type: 'button',
            class: 'btn btn-small',
            onclick: () => setTemplateLogo(null),
          },
          '移除 Logo',
        )
      : null,
    logoError
      ? el('span', { class: 'form-message error', id: 'logo-error' }, logoError)
      : el(
          'span',
          { class: 'muted small', id: 'logo-info' },
          logo ? `Logo ${logo.width} × ${logo.height}` : '建议使用透明背景的 PNG',
        ),
  );

  clear(
    root,
    el('div', { id: 'shared-templates', class: 'shared-templates' }),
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
          onclick: resetTemplate,
        },
        '恢复此版式默认值',
      ),
    ),
  );
  renderShared(getState().templates);
}

/** The templates kept on the server: apply one, save the current one under a name, delete. */
function renderShared(templates) {
  const root = $('#shared-templates');
  if (!root) return;
  const select = el(
    'select',
    { id: 'shared-template', 'aria-label': '已保存的模板' },
    el(
      'option',
      { value: '' },
      templates.list.length ? '（选择已保存的模板）' : '（服务器上还没有模板）',
    ),
    templates.list.map((item) => el('option', { value: item.name }, item.name)),
  );
  const run = (work) => async () => {
    try {
      await work();
    } catch (err) {
      toast(messageOf(err), 'error');
    }
  };
  const nameInput = el('input', {
    type: 'text',
    id: 'shared-template-name',
    maxlength: '60',
    placeholder: '模板名称',
  });
  clear(
    root,
    el(
      'div',
      { class: 'form-row' },
      el('label', {}, '共享模板', select),
      el(
        'button',
        {
          type: 'button',
          class: 'btn btn-small',
          onclick: run(async () => {
            if (!select.value) return;
            await applySharedTemplate(select.value);
            toast(`已使用模板“${select.value}”`, 'ok');
          }),
        },
        '使用',
      ),
      el(
        'button',
        {
          type: 'button',
          class: 'btn btn-small',
          onclick: run(async () => {
            const name = select.value;
            if (!name) return;
            if (await confirmAction(`删除共享模板“${name}”？所有电脑和手机上都会消失。`, '删除'))
              await removeSharedTemplate(name);
          }),
        },
        '删除',
      ),
    ),
    el(
      'div',
      { class: 'form-row' },
      nameInput,
      el(
        'button',
        {
          type: 'button',
          class: 'btn btn-small',
          id: 'shared-template-save',
          onclick: run(async () => {
            const name = await saveSharedTemplate(nameInput.value);
            toast(`已保存模板“${name}”，所有浏览器都能使用`, 'ok');
            nameInput.value = '';
          }),
        },
        '保存为共享模板',
      ),
    ),
    templates.error ? el('p', { class: 'form-message error' }, templates.error) : null,
  );
}
