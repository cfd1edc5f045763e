// Driven by push_bench.sh: registers the simulated signs, opens the designer with a roster of
// one row per sign, assigns them in order and times whole pushes (click to the batch's end).
// Usage: node push_bench.mjs SIGNS RUNS [CONCURRENCY]

import { apiGet, apiPost, launch, openPage } from '../tests/browser/harness.mjs';

const [signs, runs, concurrency] = process.argv.slice(2).map((value) => Number(value) || 0);
for (let i = 1; i <= signs; i += 1)
  await apiPost('/api/device/update', {
    device_id: `TXVA7-0A1B2C3D${String(i).padStart(4, '0')}`,
    ip: `127.0.0.${100 + i}`,
    name: `一号会议室-${String(i).padStart(2, '0')}`,
    group: '一号会议室',
  });
if ((await apiGet('/api/devices')).body.devices.length !== signs) throw new Error('registry');

const roster = ['姓名,职务,公司'];
for (let i = 1; i <= signs; i += 1) roster.push(`参会者${i},职务${i},公司${i % 5}`);

const { context, close } = await launch({ width: 1366, height: 900 });
const page = await openPage(context, '#designer');
await page.setInputFiles('#roster-file', {
  name: '名单.csv',
  mimeType: 'text/csv',
  buffer: Buffer.from(`${roster.join('\n')}\n`, 'utf8'),
});
await page.waitForSelector(`#roster-info:has-text("共 ${signs} 行数据")`);
await page.click('#assign-in-order');
await page.selectOption('#push-scope', 'all');
if (concurrency) await page.fill('#designer-concurrency', String(concurrency));
const shownConcurrency = await page.inputValue('#designer-concurrency');

// Responsiveness while a batch runs: the longest task that held the page's main thread.
await page.evaluate(() => {
  window.longestTask = 0;
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries())
      window.longestTask = Math.max(window.longestTask, entry.duration);
  }).observe({ type: 'longtask' });
});
const times = [];
const tasks = [];
for (let run = 0; run < runs; run += 1) {
  await page.waitForSelector(`#designer-push:has-text("推送桌牌（${signs} 台）"):enabled`);
  // The rows of the previous batch are marked: only the new batch's rows count.
  await page.evaluate(() => {
    for (const row of document.querySelectorAll('#designer-push-queue .queue-row'))
      row.dataset.old = '1';
  });
  const started = Date.now();
  await page.click('#designer-push');
  const fresh = '#designer-push-queue .queue-row:not([data-old])';
  await page.waitForSelector(`#push-confirm, ${fresh}`, { timeout: 300000 });
  if (await page.isVisible('#push-confirm')) await page.click('#push-confirm');
  await page.waitForFunction(
    ([selector, count]) =>
      document.querySelectorAll(`${selector}.done`).length === count &&
      /推送结束/.test(document.querySelector('#designer-push-queue .queue-summary').textContent),
    [fresh, signs],
    { timeout: 300000, polling: 50 },
  );
  times.push((Date.now() - started) / 1000);
  tasks.push(await page.evaluate(() => Math.round(window.longestTask)));
  await page.evaluate(() => (window.longestTask = 0));
}
await close();
const sorted = [...times].sort((a, b) => a - b);
console.log(
  `  ${shownConcurrency} at a time: ${times.map((t) => t.toFixed(1)).join(' ')} s (median ${sorted[Math.floor(sorted.length / 2)].toFixed(1)} s), longest main-thread task ${Math.max(...tasks)} ms`,
);
