// A prepared meeting is never lost, and the page says what to do: seats matched to signs by
// the number they share (A-07 → 一号会议室-07), range selection, a logo kept through a reload,
// a restart and a shared template and drawn into the pushed image, empty and wrong files that
// change nothing (and one step of undo), the page's own labels without boxes on Latin fonts
// only, and the page's sentences for failures. Signs (devices.json): .21, .23, .24, .54 named
// 一号会议室-01 … -04 and the spare .53, all in one room.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import {
  apiGet,
  launch,
  makePng,
  openPage,
  readUpload,
  registerOnly,
  restartServer,
  uploadedFiles,
} from './harness.mjs';

const ROOM = '一号会议室';
const SIGNS = [
  ['127.0.0.21', 'TXVA7-0A1B2C3D4E21', '一号会议室-01'],
  ['127.0.0.23', 'TXVA7-0A1B2C3D4E23', '一号会议室-02'],
  ['127.0.0.24', 'TXVA7-0A1B2C3D4E24', '一号会议室-03'],
  ['127.0.0.54', 'TXVA7-0A1B2C3D4E54', '一号会议室-04'],
  ['127.0.0.53', 'TXVA7-0A1B2C3D4E53', '备用'],
];
const ROSTER =
  '座位号,姓名,职务,公司\nA-01,欧阳娜娜,主持人,星河科技\nA-02,李四,技术总监,星河科技\n' +
  'A-03,王五,市场专员,远山咨询\nA-04,赵六,财务主管,远山咨询\nA-05,钱七,顾问,远山咨询\n';
const csv = (name, text) => ({ name, mimeType: 'text/csv', buffer: Buffer.from(text, 'utf8') });
const item = (ip) => `#assign-list .assign-item[data-ip="${ip}"]`;

let browser;
let page;

/** The row chosen for every sign, by IP. */
async function assignedRows(view = page) {
  await view.waitForSelector(`${item(SIGNS[0][0])} select`);
  const rows = {};
  for (const [ip] of SIGNS) rows[ip] = await view.inputValue(`${item(ip)} select`);
  return rows;
}

/**
 * Pixels of two screenshots of the same size that differ by more than a shade. A label drawn as
 * boxes differs from its glyphs in many pixels by far; a repaint alone can move an antialiased
 * edge by a step or two (seen on a rounded corner at a half-pixel position).
 */
async function clearlyDifferentPixels(view, first, second) {
  return view.evaluate(
    async ([a, b]) => {
      const decode = async (base64) => {
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const image = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
        const canvas = new OffscreenCanvas(image.width, image.height);
        const ctx = canvas.getContext('2d');
        ctx.drawImage(image, 0, 0);
        return ctx.getImageData(0, 0, image.width, image.height);
      };
      const [x, y] = await Promise.all([decode(a), decode(b)]);
      if (x.width !== y.width || x.height !== y.height) return x.width * x.height;
      let count = 0;
      for (let i = 0; i < x.data.length; i += 4) {
        const channels = [0, 1, 2].map((c) => Math.abs(x.data[i + c] - y.data[i + c]));
        if (Math.max(...channels) > 64) count += 1;
      }
      return count;
    },
    [first.toString('base64'), second.toString('base64')],
  );
}

async function reload(view = page) {
  await view.reload();
  await view.waitForSelector('html[data-ready="1"]');
  await view.waitForSelector('#roster-table');
}

before(async () => {
  await registerOnly(SIGNS, ROOM);
  browser = await launch({ width: 1366, height: 1000 });
  page = await openPage(browser.context, '#designer');
});

after(async () => {
  await browser?.close();
});

describe('a prepared meeting is never lost', { timeout: 240000 }, () => {
  it('matches seats to signs by their number once confirmed, and names the signs after the seats', async () => {
    await page.click('#meeting-new');
    await page.setInputFiles('#roster-file', csv('参会名单.csv', ROSTER));
    await page.waitForSelector('#roster-info:has-text("共 5 行数据")');
    await page.selectOption('#assign-group', ROOM);
    await page.click('#assign-by-column');
    await page.waitForSelector('#assign-number-confirm');
    assert.deepEqual(
      await page.$$eval('#assign-report .number-proposal li', (items) =>
        items.map((li) => li.textContent),
      ),
      [1, 2, 3, 4].map((n) => `第 ${n} 行（A-0${n}）→ 一号会议室-0${n}`),
    );
    assert.match(
      await page.textContent('#assign-report .unmatched-rows'),
      /第 5 行（A-05）：没有名为 A-05 或编号为 05 的设备/,
    );
    assert.match(await page.textContent('#assign-report .unmatched-signs'), /备用：名称中没有编号/);
    // Only a preview until confirmed.
    assert.ok(Object.values(await assignedRows()).every((row) => row === '-1'));

    await page.click('#assign-number-rename');
    await page.waitForSelector('#assign-report:has-text("其中 4 台按编号")');
    assert.deepEqual(await assignedRows(), {
      '127.0.0.21': '0',
      '127.0.0.23': '1',
      '127.0.0.24': '2',
      '127.0.0.54': '3',
      '127.0.0.53': '-1',
    });
    const names = Object.fromEntries(
      (await apiGet('/api/devices')).body.devices.map((device) => [device.ip, device.name]),
    );
    assert.deepEqual(
      SIGNS.map(([ip]) => names[ip]),
      ['A-01', 'A-02', 'A-03', 'A-04', '备用'],
    );
  });

  it('selects a range of signs with Shift+click', async () => {
    await page.click('.tabs a[data-view="devices"]');
    const box = (ip) => `#device-list [data-ip="${ip}"] input.select`;
    await page.waitForSelector(box('127.0.0.53'));
    await page.click(box('127.0.0.21'));
    await page.click(box('127.0.0.54'), { modifiers: ['Shift'] });
    assert.equal(await page.textContent('#bulk-count'), '已选择 4 台');
    assert.equal(await page.isChecked(box('127.0.0.53')), false);
    // And back: the same range cleared from its other end.
    await page.click(box('127.0.0.24'));
    await page.click(box('127.0.0.23'), { modifiers: ['Shift'] });
    assert.equal(await page.textContent('#bulk-count'), '已选择 2 台');
    await page.click('#bulk-bar [data-bulk="clear"]');
    await page.click('.tabs a[data-view="designer"]');
  });

  it('keeps the logo through a reload, a restart and a shared template, and pushes it', async () => {
    await page.setInputFiles('#logo-file', {
      name: 'logo.png',
      mimeType: 'image/png',
      buffer: makePng(240, 96),
    });
    await page.waitForSelector('#logo-info:has-text("Logo 240 × 96")');
    await page.fill('#shared-template-name', '带 Logo');
    await page.click('#shared-template-save');
    await page.waitForSelector('#meeting-status.saved');

    await reload();
    assert.equal(await page.textContent('#logo-info'), 'Logo 240 × 96');
    await restartServer();
    await reload();
    assert.equal(await page.textContent('#logo-info'), 'Logo 240 × 96');

    await page.click('#template-controls button:has-text("移除 Logo")');
    await page.waitForSelector('#logo-info:has-text("建议使用")');
    await page.selectOption('#shared-template', '带 Logo');
    await page.click('#shared-templates button:has-text("使用")');
    await page.waitForSelector('#logo-info:has-text("Logo 240 × 96")');
    await page.waitForSelector('#meeting-status.saved');
    const stored = (await apiGet('/api/meetings')).body.meetings[0];
    const meeting = (await apiGet(`/api/meeting?id=${stored.id}`)).body.meeting;
    assert.match(meeting.template.logo, /^data:image\/png;base64,/);

    const before = uploadedFiles().filter((f) => f.startsWith('127.0.0.21-')).length;
    await page.selectOption('#push-scope', 'all');
    await page.click('#designer-push');
    await page.waitForSelector('#push-confirm, #designer-push-queue .queue-summary', {
      timeout: 20000,
    });
    if (await page.isVisible('#push-confirm')) await page.click('#push-confirm');
    await page.waitForSelector(
      '#designer-push-queue .queue-summary:has-text("推送结束：成功 4 台")',
      { timeout: 60000 },
    );
    const pushed = uploadedFiles().filter((f) => f.startsWith('127.0.0.21-'));
    assert.equal(pushed.length, before + 1);
    // The logo's red stripe is the only red on the classic template (white, blue, grey text).
    const red = await page.evaluate(
      async (base64) => {
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const image = await createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }));
        const canvas = new OffscreenCanvas(image.width, image.height);
        const ctx = canvas.getContext('2d');
        ctx.drawImage(image, 0, 0);
        const { data } = ctx.getImageData(0, 0, image.width, image.height);
        let count = 0;
        for (let i = 0; i < data.length; i += 4)
          if (data[i] > 150 && data[i + 1] < 90 && data[i + 2] < 90) count += 1;
        return count;
      },
      readUpload(pushed.sort().at(-1)).toString('base64'),
    );
    assert.ok(red > 1000, `only ${red} red pixels: the logo is missing from the pushed image`);
    assert.deepEqual(page.errors, []);
    assert.deepEqual(await page.evaluate(() => window.cspViolations), []);
  });

  it('leaves the prepared meeting as it is for an empty or a wrong file, and undoes a replace', async () => {
    const prepared = await assignedRows();
    const cases = [
      [csv('空名单.csv', ''), /是空文件/],
      [csv('只有表头.csv', '座位号,姓名,职务\n'), /没有读到任何数据行/],
      [
        {
          name: '会议纪要.xlsx',
          mimeType: 'application/octet-stream',
          buffer: Buffer.from('PK\u0003\u0004 a document, not a workbook'),
        },
        /无法读取/,
      ],
    ];
    for (const [file, why] of cases) {
      await page.setInputFiles('#roster-file', file);
      await page.waitForSelector(`#roster-message.error:has-text("${file.name}")`);
      const message = await page.textContent('#roster-message');
      assert.match(message, why, file.name);
      assert.match(message, /名单和分配都保持不变/, file.name);
      assert.match(await page.textContent('#roster-info'), /共 5 行数据/, file.name);
      assert.deepEqual(await assignedRows(), prepared, file.name);
    }
    await reload();
    assert.match(await page.textContent('#roster-info'), /共 5 行数据/);
    assert.deepEqual(await assignedRows(), prepared);

    await page.setInputFiles('#roster-file', csv('另一份.csv', '姓名\n张三\n李四\n'));
    await page.waitForSelector('#roster-info:has-text("共 2 行数据")');
    assert.equal(await page.textContent('#roster-undo'), '撤销：替换名单为“另一份.csv”');
    await page.click('#roster-undo');
    await page.waitForSelector('#roster-info:has-text("共 5 行数据")');
    assert.deepEqual(await assignedRows(), prepared);
    assert.equal(await page.isVisible('#roster-undo'), false);
    await page.waitForSelector('#meeting-status.saved');
    await reload();
    assert.deepEqual(await assignedRows(), prepared);
  });

  it("draws the page's own labels with the bundled font on a computer with only Latin fonts", async () => {
    const fresh = await openPage(browser.context, '#devices');
    try {
      // Chromium can keep text shaped before its font subset arrived as boxes; a change of the
      // font description (kerning on, as it is by default) shapes the label anew.
      const labels = [
        '.tabs a[data-view="devices"]',
        '.tabs a[data-view="discover"]',
        '.badge-lan',
        '#phone-access summary',
        '#device-refresh',
        '#add-device-form h2',
        '.app-footer',
      ];
      const boxed = [];
      for (const selector of labels) {
        const label = fresh.locator(selector).first();
        const shown = await label.screenshot();
        await label.evaluate((node) => (node.style.fontFeatureSettings = '"kern" 1'));
        const reference = await label.screenshot();
        await label.evaluate((node) => (node.style.fontFeatureSettings = ''));
        if ((await clearlyDifferentPixels(fresh, shown, reference)) > 0) boxed.push(selector);
      }
      assert.deepEqual(boxed, []);
    } finally {
      await fresh.close();
    }
  });

  it('says what happened and what to do', async () => {
    const sentences = await page.evaluate(async () => {
      const { explainServerText } = await import('/js/messages.js');
      const { MissingGlyphsError } = await import('/js/errors.js');
      return [
        explainServerText('设备上传失败 HTTP 500: Internal Server Error', {
          path: '/api/device/upload?device_id=x',
          status: 502,
        }),
        explainServerText('请求内容过大：31457322 bytes', {
          path: '/api/table/parse',
          status: 413,
        }),
        explainServerText("无法连接 abc：IP 地址格式不正确：'abc'", { status: 400 }),
        explainServerText('会议不存在', { status: 404 }),
        new MissingGlyphsError(['\u{20000}']).message,
      ];
    });
    const expected = [
      /^设备处理图片时出错（HTTP 500），请稍后重试或重启该设备（详情：设备上传失败 HTTP 500: Internal Server Error）$/,
      /^发送的内容太大：30\.0 MB，最多 20 MB（详情：请求内容过大：31457322 bytes）$/,
      /^“abc”不是有效的 IP 地址，请输入类似 192\.168\.1\.20 的地址.*（详情：无法连接 abc：IP 地址格式不正确：'abc'）$/,
      /^会议不存在$/,
      /^无法显示 “\u{20000}”（U\+20000，CJK 统一汉字扩展 B 区）：/u,
    ];
    sentences.forEach((sentence, index) => assert.match(sentence, expected[index]));

    // Files of the wrong kind are recognised as such.
    await page.setInputFiles('#meeting-import', csv('参会名单.csv', ROSTER));
    await page.waitForSelector('#toasts .toast.error:has-text("是名单文件，不是会议文件")');
    await page.click('.tabs a[data-view="devices"]');
    // The screen changes on the hashchange event, a task after the click: wait for it, or the
    // count below may be taken before the designer's notification had a chance to go.
    await page.waitForSelector('body[data-view="devices"]', { state: 'attached' });
    // The notification stays with the designer.
    assert.equal(await page.locator('#toasts .toast:has-text("不是会议文件")').count(), 0);
    await page.setInputFiles('#import-file', csv('参会名单.csv', ROSTER));
    await page.waitForSelector('#import-message.error');
    assert.match(await page.textContent('#import-message'), /是名单文件，不是设备列表/);
    await page.fill('#add-device-form input[name="ip"]', 'abc');
    await page.click('#add-device-form button[type="submit"]');
    await page.waitForSelector('#add-device-message.error');
    assert.match(
      await page.textContent('#add-device-message'),
      /^“abc”不是有效的 IP 地址，请输入类似 192\.168\.1\.20 的地址/,
    );
    assert.deepEqual(page.errors, []);
  });
});
