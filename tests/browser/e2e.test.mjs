// End to end: the front end in Chromium, the real server, simulated desk signs at 127.0.0.9,
// 127.0.0.10 and 127.0.0.12 (see devices.json; .12 refuses uploads and find-me), and nothing
// at all at 127.0.0.40. The cases build on each other in order: the scan registers the devices
// the later cases use.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import {
  BASE_URL,
  apiGet,
  apiPost,
  jpegSize,
  launch,
  makePng,
  openPage,
  readUpload,
  recordedRequests,
  uploadedFiles,
} from './harness.mjs';

const SIGNS = ['127.0.0.9', '127.0.0.10', '127.0.0.12'];
const NOBODY = '127.0.0.40';
const card = (ip) => `#device-list .device-card[data-ip="${ip}"]`;

let browser;
let page;

before(async () => {
  browser = await launch();
  page = await openPage(browser.context);
});

after(async () => {
  await browser?.close();
});

describe('browser front end', { timeout: 240000 }, () => {
  it('scans a loopback subnet, highlights the new devices and lists them with their status', async () => {
    await page.click('.tabs a[data-view="discover"]');
    // The subnet field is pre-filled from /api/health; without a LAN address (as in this
    // namespace) the default subnet is made up, and the page says so instead of offering it.
    const health = (await apiGet('/api/health')).body;
    if (health.addresses.length) {
      await page.waitForFunction(
        (subnet) => document.querySelector('#discover-subnet').value === subnet,
        health.subnet,
      );
    } else {
      await page.waitForSelector('#discover-note:not([hidden])');
      assert.match(await page.textContent('#discover-note'), /没有找到本机的局域网地址/);
      assert.equal(await page.inputValue('#discover-subnet'), '');
    }

    // The progress indicator must be up while the scan request is on its way.
    let progressDuringScan = null;
    await page.route('**/api/discover', async (route) => {
      progressDuringScan = await page.isVisible('#discover-progress');
      await route.continue();
    });
    await page.fill('#discover-subnet', '127.0.0.8/29');
    await page.click('#discover-start');
    await page.waitForSelector('#discover-results .scan-summary', { timeout: 30000 });
    await page.unroute('**/api/discover');
    assert.equal(progressDuringScan, true);
    assert.equal(await page.isVisible('#discover-progress'), false);
    assert.match(
      await page.textContent('#discover-results .scan-summary'),
      /发现 3 台设备，其中新设备 3 台/,
    );
    const found = await page.$$eval('#discover-results .device-card.is-new', (cards) =>
      cards.map((c) => c.dataset.ip),
    );
    assert.deepEqual(found, SIGNS);

    await page.click('.tabs a[data-view="devices"]');
    for (const ip of SIGNS)
      await page.waitForSelector(`${card(ip)} .status.online:not(.checking)`, { timeout: 20000 });
    // Battery: 87.5 % is shown rounded, with the runtime text; .12 reports no battery.
    assert.match(
      await page.textContent(`${card('127.0.0.9')} .battery`),
      /88%\s*剩余约 2 小时 5 分/,
    );
    assert.match(await page.getAttribute(`${card('127.0.0.10')} .battery`, 'class'), /\blow\b/);
    assert.equal(await page.$(`${card('127.0.0.12')} .battery`), null);
    assert.match(await page.textContent(`${card('127.0.0.9')} .device-facts`), /亮度 128/);
    assert.deepEqual(page.errors, []);
  });

  it('sends control actions and shows the device answer or its error', async () => {
    await page.click('.tabs a[data-view="devices"]');
    await page.click(`${card('127.0.0.9')} button:has-text("控制")`);
    await page.fill('#control-brightness', '80');
    await page.click('#control-body button[data-action="brightness"]');
    await page.waitForSelector('#control-log li.ok');
    // The device's {"ok":true} is worded for people.
    assert.match(await page.textContent('#control-log li.ok'), /亮度 80：设备已执行$/);

    const brightness = recordedRequests().filter(
      (r) => r.ip === '127.0.0.9' && r.method === 'POST' && r.path === '/api/brightness',
    );
    assert.deepEqual(
      brightness.map((r) => r.query),
      ['value=80'],
    );

    // Show slot 7, then LAN mode off: each with the argument the device must receive.
    await page.fill('#control-slot', '7');
    await page.click('#control-body button[data-action="slot"]');
    await page.waitForFunction(() => document.querySelectorAll('#control-log li.ok').length === 2);
    await page.click('#control-body button:has-text("关闭局域网模式")');
    await page.waitForFunction(() => document.querySelectorAll('#control-log li.ok').length === 3);
    const sent = recordedRequests()
      .filter((r) => r.ip === '127.0.0.9')
      .map((r) => `${r.method} ${r.target}`);
    assert.ok(sent.includes('POST /api/display?mode=image&slot=7'), sent.join('\n'));
    assert.ok(sent.includes('POST /api/lan_mode?enabled=0'), sent.join('\n'));
    await page.keyboard.press('Escape');

    // The device at .12 answers find-me with 404: the server's words appear in the panel.
    await page.click(`${card('127.0.0.12')} button:has-text("控制")`);
    await page.click('#control-body button[data-action="find"]');
    await page.waitForSelector('#control-log li.error');
    assert.match(await page.textContent('#control-log li.error'), /设备返回 HTTP 404: Not Found/);
    await page.keyboard.press('Escape');
  });

  it('shows why an unreachable device cannot be added, and lists it offline with its error', async () => {
    await page.click('.tabs a[data-view="devices"]');
    await page.fill('#add-device-form input[name="ip"]', NOBODY);
    await page.click('#add-device-form button[type="submit"]');
    await page.waitForSelector('#add-device-message.error');
    const shown = await page.textContent('#add-device-message');
    const expected = await apiPost('/api/device', { ip: NOBODY });
    assert.equal(expected.status, 502);
    assert.equal(shown, expected.body.error);
    assert.ok(shown.startsWith(`无法连接 ${NOBODY}：`), shown);

    // Registered without a probe, it appears offline with the probe's error after a refresh.
    await apiPost('/api/device/update', { ip: NOBODY, name: '仓库备用桌牌' });
    await page.click('#device-refresh');
    await page.waitForSelector(`${card(NOBODY)} .status.offline:not(.checking)`, {
      timeout: 20000,
    });
    const statuses = (await apiGet('/api/devices/status')).body.devices;
    const offline = statuses.find((d) => d.ip === NOBODY);
    assert.equal(offline.online, false);
    assert.equal(await page.textContent(`${card(NOBODY)} .device-error`), offline.error);
    assert.match(await page.textContent('#device-summary'), /共 4 台设备，在线 3 台，离线 1 台/);
  });

  it('renames and regroups a device inline, then filters by the new group', async () => {
    await page.click(`${card('127.0.0.10')} button:has-text("改名")`);
    await page.fill(`${card('127.0.0.10')} input[name="name"]`, '一号会议室-02');
    await page.fill(`${card('127.0.0.10')} input[name="group"]`, '一号会议室');
    await page.click(`${card('127.0.0.10')} button[type="submit"]`);
    await page.waitForSelector(`${card('127.0.0.10')} .device-name:has-text("一号会议室-02")`);
    const stored = (await apiGet('/api/devices')).body.devices.find((d) => d.ip === '127.0.0.10');
    assert.equal(stored.name, '一号会议室-02');
    assert.equal(stored.group, '一号会议室');

    await page.selectOption('#device-group-filter', '一号会议室');
    assert.deepEqual(
      await page.$$eval('#device-list .device-card', (cards) => cards.map((c) => c.dataset.ip)),
      ['127.0.0.10'],
    );
    await page.selectOption('#device-group-filter', '');
  });

  it('reads an uploaded CSV roster into a table with its header row', async () => {
    await page.click('.tabs a[data-view="designer"]');
    const csv =
      '\ufeff姓名,职务,公司\n张三,产品经理,星河科技\n李四,技术总监,星河科技\n王五,市场专员,远山咨询\n';
    await page.setInputFiles('#roster-file', {
      name: '参会名单.csv',
      mimeType: 'text/csv',
      buffer: Buffer.from(csv, 'utf8'),
    });
    await page.waitForSelector('#roster-table');
    assert.deepEqual(
      await page.$$eval('#roster-table thead th', (cells) => cells.map((c) => c.textContent)),
      ['#', '姓名', '职务', '公司'],
    );
    assert.deepEqual(
      await page.$$eval('#roster-table tbody tr', (rows) =>
        rows.map((r) => [...r.cells].slice(1).map((c) => c.textContent)),
      ),
      [
        ['张三', '产品经理', '星河科技'],
        ['李四', '技术总监', '星河科技'],
        ['王五', '市场专员', '远山咨询'],
      ],
    );
    assert.match(await page.textContent('#roster-info'), /共 3 行数据.*3 列.*已识别表头/);
    assert.equal(await page.inputValue('#col-name'), '0');
    assert.equal(await page.inputValue('#col-title'), '1');
    assert.equal(await page.inputValue('#col-company'), '2');
    assert.match(await page.textContent('#preview-label'), /第 1 \/ 3 行：张三 · 产品经理/);
  });

  it('pushes one nameplate per device as a 1024 × 600 JPEG and reports each result', async () => {
    await page.click('#assign-in-order');
    // Four devices, three rows: the first three get rows 1–3, the unreachable one nothing.
    await page.waitForSelector('#designer-push:has-text("推送桌牌（3 台）")');
    await page.fill('#designer-slot', '3');
    await page.click('#designer-push');
    // .10 at 15 % is low by the same limit as on the device page, so it is named first.
    await page.waitForSelector('#push-check .check-low', { timeout: 20000 });
    assert.match(await page.textContent('#push-check .check-low'), /低于 20%.*：15%/);
    await page.click('#push-confirm');
    await page.waitForSelector('#designer-push-queue .queue-summary:has-text("推送结束")', {
      timeout: 120000,
    });

    const rows = await page.$$eval('#designer-push-queue .queue-row', (items) =>
      items.map((item) => ({
        ip: item.dataset.ip,
        state: item.className,
        detail: item.querySelector('.detail').textContent,
      })),
    );
    const byIp = Object.fromEntries(rows.map((row) => [row.ip, row]));
    assert.deepEqual(Object.keys(byIp).sort(), [...SIGNS].sort());
    for (const ip of ['127.0.0.9', '127.0.0.10']) {
      assert.match(byIp[ip].state, /\bdone\b/, ip);
      assert.match(byIp[ip].detail, /已写入槽位 3.*已保存.*已显示/, ip);
    }
    assert.match(byIp['127.0.0.12'].state, /\bfailed\b/);
    // The device's failure in words first, its own text kept as the detail.
    assert.match(
      byIp['127.0.0.12'].detail,
      /设备处理图片时出错（HTTP 500），请稍后重试或重启该设备（详情：设备上传失败 HTTP 500: 存储空间不足）/,
    );

    // Each device received its own valid JPEG of the device's size, then the show-slot request.
    const files = uploadedFiles();
    const jpegs = {};
    for (const ip of ['127.0.0.9', '127.0.0.10']) {
      const name = files.find((file) => file.startsWith(`${ip}-`));
      assert.ok(name, `no upload stored for ${ip}: ${files.join(', ')}`);
      const bytes = readUpload(name);
      assert.ok(
        bytes.length >= 1024 && bytes.length <= 2 * 1024 * 1024,
        `${ip}: ${bytes.length} bytes`,
      );
      assert.deepEqual(jpegSize(bytes), { width: 1024, height: 600 }, ip);
      jpegs[ip] = bytes;
    }
    assert.notDeepEqual(
      jpegs['127.0.0.9'],
      jpegs['127.0.0.10'],
      'two people got the same nameplate',
    );
    const requests = recordedRequests();
    const upload = requests.find((r) => r.ip === '127.0.0.9' && r.path === '/upload');
    assert.match(
      upload.query,
      /^w=1024&h=600&pure=1&save=1&slot=3&protocol=jpeg-other-template&t=\d+$/,
    );
    const lastShow = requests
      .filter((r) => r.ip === '127.0.0.9' && r.path === '/api/display')
      .at(-1);
    assert.equal(lastShow.query, 'mode=image&slot=3');

    // Retry sends again to the failed device only; the finished rows keep their result.
    const uploadsTo = (ip) =>
      recordedRequests().filter((r) => r.ip === ip && r.path === '/upload').length;
    await page.click('#designer-push-queue button:has-text("重试失败的设备")');
    for (let i = 0; i < 100 && uploadsTo('127.0.0.12') < 2; i += 1) await page.waitForTimeout(100);
    await page.waitForSelector(
      '#designer-push-queue .queue-summary:has-text("推送结束：成功 2 台，失败 1 台")',
    );
    assert.deepEqual(['127.0.0.9', '127.0.0.10', '127.0.0.12'].map(uploadsTo), [1, 1, 2]);
    assert.equal(await page.locator('#designer-push-queue .queue-row.done').count(), 2);
    // The retry that failed again says so, with its attempt and time.
    assert.match(
      await page.textContent('#designer-push-queue .queue-row.failed .detail'),
      /^第 2 次推送仍然失败（\d\d:\d\d:\d\d）：.*存储空间不足/,
    );
    assert.deepEqual(page.errors, []);
  });

  it('draws Chinese with the bundled font and refuses to push a character no font has', async () => {
    // Chromium sees only Latin fonts here (run.sh): Chinese comes from web/vendor/noto-sans-sc,
    // and U+30000 (CJK extension G) is in no font at all.
    const RARE = '\u{30000}';
    const missing = await page.evaluate(async (rare) => {
      const { loadGlyphs, missingGlyphs } = await import('/js/fonts.js');
      const runs = [
        { text: '张三 产品经理 Zhang…', weight: 700 },
        { text: `王${rare}五`, weight: 400 },
      ];
      await loadGlyphs(runs);
      return missingGlyphs(runs);
    }, RARE);
    assert.deepEqual(missing, [RARE]);

    await page.click('.tabs a[data-view="designer"]');
    await page.setInputFiles('#roster-file', {
      name: '生僻字.csv',
      mimeType: 'text/csv',
      buffer: Buffer.from(`姓名,职务\n王${RARE}五,工程师\n`, 'utf8'),
    });
    await page.waitForSelector('#roster-info:has-text("共 1 行数据")');
    await page.click('#assign-in-order');
    await page.waitForSelector('#designer-push:has-text("推送桌牌（1 台）")');
    const uploadsBefore = uploadedFiles().length;
    await page.click('#designer-push');
    // The previous test's queue (three rows, its own summary) stays on screen until this push
    // replaces it: wait for this push's one row and its summary.
    await page.waitForFunction(() => {
      const queue = document.querySelector('#designer-push-queue');
      return (
        queue?.querySelectorAll('.queue-row').length === 1 &&
        queue.querySelector('.queue-summary')?.textContent.includes('推送结束')
      );
    });
    const row = page.locator('#designer-push-queue .queue-row');
    assert.equal(await row.count(), 1);
    assert.match(await row.getAttribute('class'), /\bfailed\b/);
    assert.match(
      await row.locator('.detail').textContent(),
      new RegExp(
        `无法显示 “${RARE}”（U\\+30000，CJK 统一汉字扩展 G 区）：内置字体和本机字体都没有这个字.*没有推送`,
        'u',
      ),
    );
    assert.equal(uploadedFiles().length, uploadsBefore, 'a nameplate with a box was uploaded');
    assert.deepEqual(page.errors, []);
  });

  it('fits a picked picture to 1024 × 600 and pushes it without saving', async () => {
    await page.click('.tabs a[data-view="picture"]');
    const before = new Set(uploadedFiles());
    await page.setInputFiles('#picture-file', {
      name: '欢迎.png',
      mimeType: 'image/png',
      buffer: makePng(300, 100),
    });
    await page.waitForSelector('#picture-message.ok');
    assert.match(await page.textContent('#picture-message'), /300 × 100/);
    await page.check('#picture-fit input[value="cover"]');
    await page.check('#picture-devices input[data-key="TXVA7-0A1B2C3D4E02"]');
    await page.uncheck('#picture-save');
    await page.uncheck('#picture-show');
    await page.click('#picture-push');
    await page.waitForSelector(
      '#picture-push-queue .queue-summary:has-text("推送结束：成功 1 台")',
      { timeout: 60000 },
    );
    assert.match(await page.textContent('#picture-push-queue .queue-row .detail'), /完成.*未保存/);

    const added = uploadedFiles().filter((file) => !before.has(file));
    assert.equal(added.length, 1);
    assert.ok(added[0].startsWith('127.0.0.10-'));
    assert.deepEqual(jpegSize(readUpload(added[0])), { width: 1024, height: 600 });
    const upload = recordedRequests()
      .filter((r) => r.ip === '127.0.0.10' && r.path === '/upload')
      .at(-1);
    assert.match(upload.query, /&save=0&slot=1&/);
    assert.deepEqual(page.errors, []);
  });

  it('pads a JPEG below the device minimum of 1 KiB so that it still decodes', async () => {
    const result = await page.evaluate(async () => {
      const { canvasToJpeg } = await import('/js/jpeg.js');
      const canvas = document.createElement('canvas');
      canvas.width = 16;
      canvas.height = 8;
      const plain = await new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', 0.92));
      const padded = await canvasToJpeg(canvas);
      const bitmap = await createImageBitmap(padded);
      const bytes = [...new Uint8Array(await padded.arrayBuffer())];
      return {
        plain: plain.size,
        bytes,
        type: padded.type,
        width: bitmap.width,
        height: bitmap.height,
      };
    });
    const padded = Buffer.from(result.bytes);
    assert.ok(result.plain < 1024, `a 16 × 8 JPEG is already ${result.plain} bytes`);
    assert.ok(padded.length >= 1024 && padded.length < 1100, `padded to ${padded.length} bytes`);
    assert.deepEqual([result.type, result.width, result.height], ['image/jpeg', 16, 8]);
    // Every segment length must still be right: the strict marker walk reaches the frame header.
    assert.deepEqual(jpegSize(padded), { width: 16, height: 8 });
  });

  it('works under its content security policy and cannot be framed', async () => {
    const response = await fetch(`${BASE_URL}/`);
    assert.equal(response.headers.get('x-frame-options'), 'DENY');
    assert.match(response.headers.get('content-security-policy'), /frame-ancestors 'none'/);
    assert.equal(response.headers.get('x-content-type-options'), 'nosniff');
    // Everything the cases above did (scan, control, designer, pictures, QR code) ran under it.
    assert.deepEqual(await page.evaluate(() => window.cspViolations), []);
    assert.deepEqual(page.errors, []);
  });

  it('asks before removing a device and removes it only when confirmed', async () => {
    await page.click('.tabs a[data-view="devices"]');
    await page.click(`${card(NOBODY)} button:has-text("删除")`);
    await page.click('#confirm-dialog button[value="cancel"]');
    assert.ok((await apiGet('/api/devices')).body.devices.some((d) => d.ip === NOBODY));

    await page.click(`${card(NOBODY)} button:has-text("删除")`);
    await page.click('#confirm-dialog button[value="ok"]');
    await page.waitForSelector(card(NOBODY), { state: 'detached' });
    assert.ok(!(await apiGet('/api/devices')).body.devices.some((d) => d.ip === NOBODY));
  });
});
