// Export of the device list as a file (JSON or CSV) and import of such a file on another
// computer, with a summary of what was added or updated.

import { exportDevices, importDevices } from './actions.js';
import { messageOf } from './api.js';
import { $, download } from './ui.js';

export function initBackupView() {
  $('#export-json').addEventListener('click', () => download(exportDevices('json')));
  $('#export-csv').addEventListener('click', () => download(exportDevices('csv')));
  const input = $('#import-file');
  input.addEventListener('change', async () => {
    const file = input.files[0];
    if (!file) return;
    const message = $('#import-message');
    message.className = 'form-message';
    message.textContent = `正在导入“${file.name}”…`;
    try {
      const result = await importDevices(file.name, await file.arrayBuffer());
      const parts = [`已导入“${file.name}”：新增 ${result.added} 台，更新 ${result.updated} 台`];
      if (result.failed.length)
        parts.push(
          `失败 ${result.failed.length} 台（${result.failed.map((item) => `${item.label}：${item.error}`).join('；')}）`,
        );
      message.className = `form-message ${result.failed.length ? 'error' : 'ok'}`;
      message.textContent = `${parts.join('，')}。`;
    } catch (err) {
      message.className = 'form-message error';
      message.textContent = `无法导入“${file.name}”：${messageOf(err)}`;
    } finally {
      input.value = '';
    }
  });
}
