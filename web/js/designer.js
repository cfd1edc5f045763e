// The nameplate designer: roster + template → a live preview, rows assigned to devices (in order
// or by hand), and the push of each device's own nameplate. This module starts its parts and
// draws them together, at most once a frame.

import { selectRosterRow } from './actions.js';
import { initAssignList, redrawThumbnails, renderAssignList } from './assign-list.js';
import { initDesignerPush, renderPushButton } from './designer-push.js';
import { initMeetingView } from './meeting-view.js';
import { SAMPLE_PERSON } from './presets.js';
import { deviceCanvas, drawNameplate } from './renderer.js';
import { initRoster } from './roster.js';
import { initRowEditor } from './row-editor.js';
import { getState, personOf, rosterRows, rowLabel, subscribe } from './store.js';
import { initTemplateControls } from './template.js';
import { $ } from './ui.js';

export function initDesigner() {
  const redraw = frameScheduler((full) => {
    renderPreview();
    if (full) {
      renderAssignList();
      renderPushButton();
    } else {
      redrawThumbnails();
    }
  });

  // On a phone the column choice and the template start folded: the roster, the preview and
  // the signs of a meeting are what is looked at there, and they stay a few screens long.
  if (matchMedia('(max-width: 520px)').matches)
    for (const fold of document.querySelectorAll('#view-designer details.fold')) fold.open = false;

  initRoster();
  initTemplateControls();
  initDesignerPush(redraw);
  initMeetingView();
  initAssignList(redraw);

  subscribe(['roster', 'designer', 'devices'], () => redraw());
  // A template change redraws the pictures only; the row choosers stay as they are.
  subscribe('template', () => redraw({ picturesOnly: true }));
  initRowEditor();
  // Previews are drawn at once, in a stand-in font while the bundled one is still loading.
  document.fonts.addEventListener('loadingdone', () => redraw({ picturesOnly: true }));

  $('#preview-prev').addEventListener('click', () =>
    selectRosterRow(getState().roster.selected - 1),
  );
  $('#preview-next').addEventListener('click', () =>
    selectRosterRow(getState().roster.selected + 1),
  );
  redraw();
}

/**
 * A function that asks for draw(full) at the next frame; calls before then are merged. `full`
 * is false when every call since the last drawing asked for the pictures only.
 */
function frameScheduler(draw) {
  let frame = 0;
  let full = false;
  return ({ picturesOnly = false } = {}) => {
    if (!picturesOnly) full = true;
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      const wasFull = full;
      full = false;
      draw(wasFull);
    });
  };
}

function renderPreview() {
  const rows = rosterRows();
  const index = getState().roster.selected;
  const person = rows.length ? personOf(index) : SAMPLE_PERSON;
  const { ctx } = deviceCanvas(1, $('#preview-canvas'));
  const { settings, logo } = getState().template;
  drawNameplate(ctx, settings, person, logo);
  $('#preview-label').textContent = rows.length
    ? `第 ${index + 1} / ${rows.length} 行：${rowLabel(index)}`
    : '示例（导入名单后显示真实数据）';
  $('#preview-prev').disabled = rows.length < 2;
  $('#preview-next').disabled = rows.length < 2;
}
