// Takes the README screenshots against the real server and simulated devices (started by
// run.sh --screenshots inside a private network namespace). Usage: node screenshots.mjs DIR

import fs from 'node:fs';
import path from 'node:path';
import { apiPost, launch, openPage } from './harness.mjs';

const out = process.argv[2];
if (!out) {
  console.error('usage: node screenshots.mjs OUTPUT_DIR');
  process.exit(2);
}
fs.mkdirSync(out, { recursive: true });

const ROSTER =
  '姓名,职务,公司\n张三,产品经理,星河科技有限公司\n李四,技术总监,星河科技有限公司\n王五,市场专员,远山咨询\n赵六,财务主管,远山咨询\n';
// A sign's card, or its row in the compact table (the phone's default view).
const card = (ip) => `#device-list [data-ip="${ip}"]`;
const saved = [];

async function shot(target, name, options = {}) {
  const file = path.join(out, name);
  await target.screenshot({ path: file, ...options });
  const size = fs.statSync(file).size;
  saved.push(`${name} ${Math.round(size / 1024)} KB`);
  if (size > 200 * 1024) console.warn(`warning: ${name} is ${Math.round(size / 1024)} KB`);
}

async function settle(page) {
  await page.evaluate(() => document.getElementById('toasts').replaceChildren());
  // Chromium can keep text it laid out while a subset of the bundled font was still loading in
  // the fallback font (boxes, with only Latin fonts installed): lay it all out again once the
  // subsets have arrived, a few times, since each new layout may ask for more of them.
  for (let round = 0; round < 4; round += 1) {
    await page.evaluate(async () => {
      await document.fonts.ready;
      const root = document.documentElement;
      root.style.fontFamily = 'serif';
      void root.offsetHeight;
      root.style.fontFamily = '';
      void root.offsetHeight;
      await document.fonts.ready;
    });
    await page.waitForTimeout(300);
  }
}

async function waitForStatuses(page) {
  for (const ip of ['127.0.0.9', '127.0.0.10', '127.0.0.12']) {
    await page.waitForSelector(`${card(ip)} .status.online:not(.checking)`, { timeout: 20000 });
  }
  await page.waitForSelector(`${card('127.0.0.40')} .status.offline:not(.checking)`, {
    timeout: 20000,
  });
}

// ---------- desktop ----------
{
  const { context, close } = await launch({ width: 1280, height: 820 });
  const page = await openPage(context, '#discover');

  await page.fill('#discover-subnet', '127.0.0.8/29');
  await page.click('#discover-start');
  await page.waitForSelector('#discover-results .scan-summary', { timeout: 30000 });
  await settle(page);
  await shot(page, 'desktop-discover.png');

  // Names and groups as an organiser would give them, and one sign that is switched off.
  const names = [
    ['TXVA7-0A1B2C3D4E01', '127.0.0.9', '一号会议室-01', '一号会议室'],
    ['TXVA7-0A1B2C3D4E02', '127.0.0.10', '一号会议室-02', '一号会议室'],
    ['RQ-MWPS4-0A1B2C3D4E03', '127.0.0.12', '前台接待', '大厅'],
  ];
  for (const [device_id, ip, name, group] of names)
    await apiPost('/api/device/update', { device_id, ip, name, group });
  await apiPost('/api/device/update', { ip: '127.0.0.40', name: '仓库备用桌牌', group: '大厅' });

  await page.goto(`${page.url().split('#')[0]}#devices`);
  await page.reload();
  await waitForStatuses(page);
  await settle(page);
  await shot(page, 'desktop-devices.png');

  // One room's signs ticked through their group, then its time synced in one click.
  await page.check('.group-select[data-group="一号会议室"]');
  await page.click('#bulk-bar [data-bulk="sync_time"]');
  await page.waitForSelector('#bulk-results .bulk-summary:has-text("已完成")');
  await settle(page);
  await shot(page, 'desktop-bulk.png');
  await page.click('#bulk-bar [data-bulk="clear"]');
  await page.click('#bulk-results button:has-text("关闭")');

  // The compact table, sorted by battery: the low ones first.
  await page.check('#device-mode input[value="table"]');
  await page.click('#device-table button[data-sort="battery"]');
  await settle(page);
  await shot(page, 'desktop-table.png');
  await page.check('#device-mode input[value="cards"]');

  await page.click('#phone-access summary');
  await settle(page);
  await shot(page, 'desktop-phone-access.png', { clip: { x: 640, y: 0, width: 640, height: 360 } });
  await page.locator('#phone-access').evaluate((details) => (details.open = false));

  await page.click(`${card('127.0.0.9')} button:has-text("控制")`);
  await page.fill('#control-brightness', '180');
  await page.click('#control-body button[data-action="brightness"]');
  await page.waitForSelector('#control-log li.ok');
  await page.click('#control-body button[data-action="sync_time"]');
  await page.waitForFunction(() => document.querySelectorAll('#control-log li').length === 2);
  await settle(page);
  await shot(page, 'desktop-control.png');
  await page.keyboard.press('Escape');

  await page.click('.tabs a[data-view="designer"]');
  await page.setInputFiles('#roster-file', {
    name: '参会名单.csv',
    mimeType: 'text/csv',
    buffer: Buffer.from(ROSTER, 'utf8'),
  });
  await page.waitForSelector('#roster-table');
  await page.click('#assign-in-order');
  await page.waitForSelector('#assign-list canvas');
  await page.evaluate(() => window.scrollTo(0, 0));
  await settle(page);
  await shot(page, 'desktop-designer.png');

  await page.click('#designer-push');
  // Offline or nearly empty signs are named first; the batch goes on without the offline ones.
  await page.waitForSelector('#push-confirm, #designer-push-queue .queue-summary', {
    timeout: 30000,
  });
  if (await page.isVisible('#push-confirm')) await page.click('#push-confirm');
  await page.waitForSelector('#designer-push-queue .queue-summary:has-text("推送结束")', {
    timeout: 120000,
  });
  // The assignment and push cards together, cut from the whole page (the sticky tabs stay out).
  const box = await page.evaluate(() => {
    const top = document.getElementById('assign-card').getBoundingClientRect().top + window.scrollY;
    const bottom =
      document.getElementById('push-card').getBoundingClientRect().bottom + window.scrollY;
    return { top, bottom };
  });
  await settle(page);
  await shot(page, 'desktop-push.png', {
    fullPage: true,
    clip: { x: 0, y: box.top - 12, width: 1280, height: box.bottom - box.top + 24 },
  });
  await close();
}

// ---------- phone (360 px) ----------
{
  const { context, close } = await launch({
    width: 360,
    height: 740,
    deviceScaleFactor: 2,
    isMobile: true,
  });
  const page = await openPage(context, '#devices');
  await waitForStatuses(page);
  await settle(page);
  await shot(page, 'phone-devices.png');

  // Everything shown ticked: the selection bar above the dense list.
  await page.check('#device-select-all');
  // Scrolled vertically only: scrollIntoView would also pan the phone's visual viewport.
  await page.evaluate(() =>
    window.scrollTo(0, document.getElementById('bulk-bar').getBoundingClientRect().top - 60),
  );
  await settle(page);
  await shot(page, 'phone-bulk.png');
  await page.click('#bulk-bar [data-bulk="clear"]');
  await page.evaluate(() => window.scrollTo(0, 0));

  await page.click('#phone-access summary');
  await settle(page);
  await shot(page, 'phone-access.png');
  await page.locator('#phone-access').evaluate((details) => (details.open = false));

  await page.click(`${card('127.0.0.10')} button:has-text("控制")`);
  await settle(page);
  await shot(page, 'phone-control.png');
  await page.keyboard.press('Escape');

  await page.check('#device-mode input[value="cards"]');
  await page.evaluate(() => window.scrollTo(0, 0));
  await settle(page);
  await shot(page, 'phone-cards.png');

  await page.click('.tabs a[data-view="designer"]');
  await page.setInputFiles('#roster-file', {
    name: '参会名单.csv',
    mimeType: 'text/csv',
    buffer: Buffer.from(ROSTER, 'utf8'),
  });
  await page.waitForSelector('#roster-table');
  await page.click('#preview-next');
  await page
    .locator('#view-designer .designer-preview')
    .evaluate((node) => node.scrollIntoView({ block: 'start' }));
  await page.evaluate(() => window.scrollBy(0, -60));
  await settle(page);
  await shot(page, 'phone-designer.png');

  // The signs of the meeting, one compact line each, below the folded steps.
  await page.click('#assign-in-order');
  await page.waitForSelector('#assign-list canvas');
  await page.evaluate(() =>
    window.scrollTo(
      0,
      document.getElementById('assign-card').getBoundingClientRect().top + window.scrollY - 60,
    ),
  );
  await settle(page);
  await shot(page, 'phone-designer-signs.png');
  await close();
}

console.log(`screenshots in ${out}:\n  ${saved.join('\n  ')}`);
