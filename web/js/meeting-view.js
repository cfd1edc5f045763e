// The meeting bar of the designer: name and date, whether everything is saved, the list of the
// meetings on the server (open, "明天同一场", delete), export and import, and the question
// before leaving the page while something is not saved yet.

import { messageOf } from './api.js';
import {
  DEFAULT_MEETING_NAME,
  duplicateMeeting,
  exportMeeting,
  hasUnsavedChanges,
  importMeeting,
  initMeetings,
  loadMeetings,
  newMeeting,
  openMeeting,
  removeMeeting,
  saveMeeting,
  setMeetingInfo,
} from './actions.js';
import { subscribe } from './store.js';
import { $, clear, confirmAction, download, el, toast } from './ui.js';

const STATUS_TEXT = {
  saved: '已保存',
  dirty: '有未保存的更改…',
  saving: '正在保存…',
};

export function initMeetingView() {
  const name = $('#meeting-name');
  const date = $('#meeting-date');
  name.addEventListener('input', () => setMeetingInfo({ name: name.value }));
  date.addEventListener('change', () => setMeetingInfo({ date: date.value }));
  const list = $('#meeting-list');
  const toggle = $('#meeting-list-toggle');
  toggle.addEventListener('click', () => {
    list.hidden = !list.hidden;
    toggle.setAttribute('aria-expanded', String(!list.hidden));
    if (!list.hidden) loadMeetings();
  });
  const run = (work) => async () => {
    try {
      await work();
    } catch (err) {
      toast(messageOf(err), 'error');
    }
  };
  $('#meeting-new').addEventListener(
    'click',
    run(async () => {
      await newMeeting();
      toast('已新建会议', 'ok');
    }),
  );
  $('#meeting-duplicate').addEventListener(
    'click',
    run(async () => {
      const copy = await duplicateMeeting();
      toast(`已复制为 ${copy.date} 的“${copy.name}”`, 'ok');
    }),
  );
  $('#meeting-export').addEventListener('click', () => {
    download(exportMeeting());
  });
  const input = $('#meeting-import');
  input.addEventListener(
    'change',
    run(async () => {
      const file = input.files[0];
      if (!file) return;
      try {
        const meeting = await importMeeting(file.name, await file.text());
        toast(`已导入会议“${meeting.name}”`, 'ok');
      } finally {
        input.value = '';
      }
    }),
  );

  window.addEventListener('beforeunload', (event) => {
    if (!hasUnsavedChanges()) return;
    saveMeeting().catch(() => {});
    event.preventDefault();
    event.returnValue = '';
  });

  let shown = null;
  subscribe('meeting', ({ meeting }) => {
    if (meeting === shown) return;
    if (document.activeElement !== name && name.value !== meeting.name) name.value = meeting.name;
    if (date.value !== meeting.date) date.value = meeting.date;
    const status = $('#meeting-status');
    status.className = `meeting-status ${meeting.saving}`;
    status.textContent =
      meeting.saving === 'error'
        ? `保存失败：${meeting.error}`
        : meeting.saving === 'saved' && !meeting.id
          ? '尚无内容'
          : STATUS_TEXT[meeting.saving];
    if (!shown || meeting.list !== shown.list || meeting.id !== shown.id) renderList(meeting, run);
    shown = meeting;
  });

  initMeetings().catch((err) => toast(messageOf(err), 'error'));
}

function renderList(meeting, run) {
  const root = $('#meeting-list');
  if (meeting.listError) {
    clear(root, el('p', { class: 'form-message error' }, meeting.listError));
    return;
  }
  if (!meeting.list.length) {
    clear(root, el('p', { class: 'muted' }, '服务器上还没有保存的会议。'));
    return;
  }
  clear(
    root,
    el(
      'ul',
      { class: 'meetings' },
      meeting.list.map((item) =>
        el(
          'li',
          { class: item.id === meeting.id ? 'current' : '', dataset: { id: item.id } },
          el('strong', {}, item.name || DEFAULT_MEETING_NAME),
          el('span', { class: 'muted' }, item.date || ''),
          el('span', { class: 'muted small' }, `${item.row_count ?? 0} 行名单`),
          el('span', { class: 'spacer' }),
          item.id === meeting.id
            ? el('span', { class: 'badge badge-lan' }, '当前')
            : el(
                'button',
                {
                  type: 'button',
                  class: 'btn btn-small meeting-open',
                  onclick: run(() => openMeeting(item.id)),
                },
                '打开',
              ),
          el(
            'button',
            {
              type: 'button',
              class: 'btn btn-small',
              onclick: run(async () => {
                const copy = await duplicateMeeting(item.id);
                toast(`已复制为 ${copy.date} 的“${copy.name}”`, 'ok');
              }),
            },
            '明天同一场',
          ),
          el(
            'button',
            {
              type: 'button',
              class: 'btn btn-small btn-danger meeting-remove',
              onclick: run(async () => {
                const ok = await confirmAction(
                  `删除会议“${item.name || DEFAULT_MEETING_NAME}”？名单、分配和推送记录都会从服务器删除，无法恢复。`,
                  '删除',
                );
                if (ok) await removeMeeting(item.id);
              }),
            },
            '删除',
          ),
        ),
      ),
    ),
  );
}
