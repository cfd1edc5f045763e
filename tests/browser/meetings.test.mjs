// A meeting from start to finish: a workbook whose first row is a title, rows assigned to the
// signs of the same name by the seat column, a push in which one sign never finishes its upload
// (it is cancelled while the others are done) and one is offline (left out), a change of one
// row pushed alone, and the meeting found again after a reload, a server restart and on a second
// browser. Signs (devices.json): .51 A-01 (8 % battery), .52 A-02 (upload hangs), .53 A-03,
// .54 the spare, and A-04 at .60 where nothing answers.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, it } from 'node:test';
import {
  apiGet,
  launch,
  makeXlsx,
  openPage,
  readUpload,
  registerOnly,
  restartServer,
  uploadedFiles,
} from './harness.mjs';

const ROOM = '三号会议室';
const SIGNS = [
  ['127.0.0.51', 'TXVA7-0A1B2C3D4E51', 'A-01'],
  ['127.0.0.52', 'TXVA7-0A1B2C3D4E52', 'A-02'],
  ['127.0.0.53', 'TXVA7-0A1B2C3D4E53', 'A-03'],
  ['127.0.0.60', 'TXVA7-0A1B2C3D4E60', 'A-04'],
  ['127.0.0.54', 'TXVA7-0A1B2C3D4E54', '备用'],
];
const ROSTER = [
  ['2026年度技术大会参会名单'],
  ['座位号', '姓名', '职务', '公司'],
  ['A-01', '欧阳娜娜', '主持人', '星河科技'],
  ['A-02', '李四', '技术总监', '星河科技'],
  ['A-03', 'Alexander Montgomery-Smith', 'Keynote Speaker', 'Northwind Labs'],
  ['A-04', '王五', '市场专员', '远山咨询'],
  ['A-09', '赵六', '财务主管', '远山咨询'],
];
const item = (ip) => `#assign-list .assign-item[data-ip="${ip}"]`;
const queueRow = (ip) => `#designer-push-queue .queue-row[data-ip="${ip}"]`;

let browser;
let page;

/** The newest stored upload of a sign. */
function lastUpload(ip) {
  const name = uploadedFiles()
    .filter((file) => file.startsWith(`${ip}-`))
    .sort(
      (a, b) =>
        Number(a.split('-').at(-1).split('.')[0]) - Number(b.split('-').at(-1).split('.')[0]),
    )
    .at(-1);
  assert.ok(name, `no upload stored for ${ip}`);
  return readUpload(name);
}

/**
 * The number of text lines on a pushed nameplate (classic template: name lines, title,
 * company): bands of rows with dark pixels, the accent bar at the bottom left out.
 */
async function textLines(jpeg) {
  return page.evaluate(async (base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const image = await createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }));
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    ctx.drawImage(image, 0, 0);
    const { data } = ctx.getImageData(0, 0, image.width, image.height);
    let bands = 0;
    let inside = false;
    for (let y = 0; y < image.height - 30; y += 1) {
      let dark = false;
      for (let x = 40; x < image.width - 40 && !dark; x += 1) {
        const i = (y * image.width + x) * 4;
        dark = 0.299 * data[i] + 0.587 * data[i + 1] + 0.114 * data[i + 2] < 140;
      }
      if (dark && !inside) bands += 1;
      inside = dark;
    }
    return bands;
  }, jpeg.toString('base64'));
}

before(async () => {
  await registerOnly(SIGNS, ROOM);
  browser = await launch({ width: 1366, height: 1000 });
  page = await openPage(browser.context, '#designer');
});

after(async () => {
  await browser?.close();
});

describe('meetings and pushes that never block', { timeout: 240000 }, () => {
  it('finds the header below a title row of a workbook when asked', async () => {
    await page.click('#meeting-new');
    await page.setInputFiles('#roster-file', {
      name: '技术大会.xlsx',
      mimeType: 'application/octet-stream',
      buffer: makeXlsx(ROSTER),
    });
    await page.waitForSelector('#header-offer-apply');
    assert.match(await page.textContent('#roster-info'), /未识别到表头/);
    assert.equal(await page.textContent('#header-offer-apply'), '表头在第 2 行');
    await page.click('#header-offer-apply');
    await page.waitForSelector('#roster-info:has-text("共 5 行数据")');
    assert.deepEqual(
      await page.$$eval('#roster-table thead th', (cells) => cells.map((c) => c.textContent)),
      ['#', '座位号', '姓名', '职务', '公司'],
    );
    assert.match(await page.textContent('#roster-info'), /已识别表头/);
    assert.deepEqual(
      await Promise.all(
        ['name', 'title', 'company', 'seat'].map((f) => page.inputValue(`#col-${f}`)),
      ),
      ['1', '2', '3', '0'],
    );
    assert.match(await page.textContent('#preview-label'), /第 1 \/ 5 行：欧阳娜娜 · 主持人/);
  });

  it('assigns rows to the signs named in the seat column and lists what matched nothing', async () => {
    await page.selectOption('#assign-group', ROOM);
    assert.equal(await page.inputValue('#assign-column'), '0');
    await page.click('#assign-by-column');
    await page.waitForSelector('#assign-report .unmatched-signs');
    const rows = {};
    for (const [ip] of SIGNS) rows[ip] = await page.inputValue(`${item(ip)} select`);
    assert.deepEqual(rows, {
      '127.0.0.51': '0',
      '127.0.0.52': '1',
      '127.0.0.53': '2',
      '127.0.0.60': '3',
      '127.0.0.54': '-1',
    });
    assert.match(await page.textContent('#assign-report .unmatched-rows'), /第 5 行（A-09）/);
    assert.match(await page.textContent('#assign-report .unmatched-signs'), /备用/);
  });

  it('leaves out the offline sign, finishes the others while one hangs, and cancels that one', async () => {
    await page.click('#designer-push');
    await page.waitForSelector('#push-check .check-offline', { timeout: 20000 });
    assert.match(await page.textContent('#push-check .check-offline'), /1 台设备离线.*A-04/);
    assert.match(await page.textContent('#push-check .check-low'), /低于 20%.*A-01：8%/);
    assert.equal(await page.locator('#push-check .check-cut').count(), 0);

    const started = Date.now();
    await page.click('#push-confirm');
    await page.waitForSelector(`${queueRow('127.0.0.51')}.done`, { timeout: 30000 });
    await page.waitForSelector(`${queueRow('127.0.0.53')}.done`, { timeout: 30000 });
    const othersDone = Date.now() - started;
    assert.equal(await page.locator('#designer-push-queue .queue-row').count(), 3);
    assert.match(await page.getAttribute(queueRow('127.0.0.52'), 'class'), /\brunning\b/);
    assert.match(await page.textContent(`${queueRow('127.0.0.52')} .detail`), /最长约 5 分钟/);

    const cancelled = Date.now();
    await page.click(`${queueRow('127.0.0.52')} .row-cancel`);
    await page.waitForSelector(
      '#designer-push-queue .queue-summary:has-text("推送结束：成功 2 台，失败 1 台")',
      { timeout: 10000 },
    );
    const cancelTook = Date.now() - cancelled;
    assert.match(
      await page.textContent(`${queueRow('127.0.0.52')} .detail`),
      /已取消（第 1 次推送/,
    );
    console.log(`# others done after ${othersDone} ms; cancel took ${cancelTook} ms`);

    // The long Latin name took two lines; the Chinese one stayed on one.
    assert.equal(await textLines(lastUpload('127.0.0.53')), 4);
    assert.equal(await textLines(lastUpload('127.0.0.51')), 3);

    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.click('#push-report'),
    ]);
    const report = fs.readFileSync(await download.path(), 'utf8').replace(/^\ufeff/, '');
    const lines = report.trim().split('\r\n');
    assert.equal(lines[0], '设备,人员,结果,时间');
    assert.match(
      lines.find((line) => line.startsWith('A-02,')),
      /^A-02,李四,已取消/,
    );
    assert.match(
      lines.find((line) => line.startsWith('A-03,')),
      /^A-03,Alexander Montgomery-Smith,完成/,
    );
    assert.deepEqual(page.errors, []);
  });

  it('pushes a change of one row, and only that row', async () => {
    // Nothing more for the hanging and the offline sign.
    await page.selectOption(`${item('127.0.0.52')} select`, '-1');
    await page.selectOption(`${item('127.0.0.60')} select`, '-1');
    await page.click('#roster-table tbody tr[data-row="0"]');
    await page.fill('#row-name', '欧阳\n娜娜');
    await page.waitForSelector('#designer-push:has-text("推送桌牌（1 台）")');
    const uploadsTo33 = uploadedFiles().filter((f) => f.startsWith('127.0.0.53-')).length;

    await page.click('#designer-push');
    await page.waitForSelector('#push-check .check-low');
    await page.click('#push-confirm');
    await page.waitForSelector(
      '#designer-push-queue .queue-summary:has-text("推送结束：成功 1 台")',
      { timeout: 30000 },
    );
    assert.equal(await textLines(lastUpload('127.0.0.51')), 4);
    assert.equal(uploadedFiles().filter((f) => f.startsWith('127.0.0.53-')).length, uploadsTo33);
  });

  it('keeps the meeting on the server: after a reload, a restart and on another browser', async () => {
    await page.fill('#meeting-name', '技术大会');
    await page.fill('#shared-template-name', '蓝色会场');
    await page.click('#shared-template-save');
    await page.waitForSelector('#meeting-status.saved');

    const check = async (view) => {
      await view.waitForSelector('#roster-table');
      assert.equal(await view.inputValue('#meeting-name'), '技术大会');
      assert.match(await view.textContent('#roster-info'), /共 5 行数据/);
      assert.equal(await view.inputValue('#col-seat'), '0');
      await view.waitForSelector(`${item('127.0.0.53')} select`);
      assert.equal(await view.inputValue(`${item('127.0.0.51')} select`), '0');
      assert.equal(await view.inputValue(`${item('127.0.0.53')} select`), '2');
      assert.equal(await view.inputValue(`${item('127.0.0.52')} select`), '-1');
      assert.match(await view.textContent(`${item('127.0.0.51')} .push-result`), /上次推送成功/);
      assert.equal(await view.inputValue('#row-name'), '欧阳\n娜娜');
      assert.ok(
        (await view.$$eval('#shared-template option', (o) => o.map((x) => x.value))).includes(
          '蓝色会场',
        ),
      );
      assert.equal(await view.textContent('#meeting-status'), '已保存');
    };

    await page.reload();
    await page.waitForSelector('html[data-ready="1"]');
    await check(page);

    await restartServer();
    await page.reload();
    await page.waitForSelector('html[data-ready="1"]');
    await check(page);

    const phone = await launch({ width: 420, height: 900, isMobile: true });
    try {
      const other = await openPage(phone.context, '#designer');
      await check(other);
      assert.deepEqual(other.errors, []);
    } finally {
      await phone.close();
    }

    // The same meeting tomorrow: a copy with the next day's date, opened at once.
    const date = await page.inputValue('#meeting-date');
    await page.click('#meeting-duplicate');
    await page.waitForFunction(
      (before) => document.querySelector('#meeting-date').value !== before,
      date,
    );
    const next = new Date(`${date}T12:00:00`);
    next.setDate(next.getDate() + 1);
    assert.equal(await page.inputValue('#meeting-date'), next.toISOString().slice(0, 10));
    const list = (await apiGet('/api/meetings')).body.meetings;
    assert.equal(list.filter((m) => m.name === '技术大会').length, 2);
    assert.equal(list[0].date, next.toISOString().slice(0, 10));

    // Export as one file and import it again: a meeting of its own with the same content.
    const [exported] = await Promise.all([
      page.waitForEvent('download'),
      page.click('#meeting-export'),
    ]);
    const file = fs.readFileSync(await exported.path());
    await page.setInputFiles('#meeting-import', {
      name: exported.suggestedFilename(),
      mimeType: 'application/json',
      buffer: file,
    });
    await page.waitForFunction(
      (count) => document.querySelectorAll('#meeting-list li').length === count,
      list.length + 1,
    );
    const imported = (await apiGet('/api/meetings')).body.meetings.find(
      (meeting) => !list.some((earlier) => earlier.id === meeting.id),
    );
    assert.equal(imported.name, '技术大会');
    assert.equal(imported.row_count, list[0].row_count);
    await page.waitForSelector('#roster-table');
    assert.equal(await page.inputValue(`${item('127.0.0.53')} select`), '2');
    assert.deepEqual(page.errors, []);
  });
});
