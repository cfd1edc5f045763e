// The phone-access panel on this computer: its QR codes and links carry the access key, and
// 更换访问密钥 replaces the key after asking, so that the old links stop working. This run has no
// LAN address, so the health reply is given one.

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { BASE_URL, apiGet, launch } from './harness.mjs';

let browser;
let page;

before(async () => {
  browser = await launch({ width: 1280, height: 900 });
  page = await browser.context.newPage();
  page.errors = [];
  page.on('pageerror', (err) => page.errors.push(err.message));
  await page.route('**/api/health', async (route) => {
    const response = await route.fetch();
    const health = await response.json();
    await route.fulfill({ response, json: { ...health, addresses: ['192.168.31.57'] } });
  });
  await page.goto(`${BASE_URL}/`);
  await page.waitForSelector('html[data-ready="1"]');
});

after(async () => {
  await browser?.close();
});

describe('phone access with the key', { timeout: 60000 }, () => {
  it('carries the key in the phone link and replaces it from this computer', async () => {
    const { key } = (await apiGet('/api/access')).body;
    assert.match(key, /^[A-Za-z0-9_-]{22}$/);
    await page.click('#phone-access summary');
    const link = page.locator('#phone-addresses .phone-address a');
    await page.waitForFunction(() =>
      document.querySelector('#phone-addresses .phone-address a')?.href.includes('?key='),
    );
    assert.equal(await link.getAttribute('href'), `http://192.168.31.57:8765/?key=${key}`);
    assert.equal(await link.textContent(), 'http://192.168.31.57:8765');
    assert.equal(await page.locator('#phone-addresses svg').count(), 1);

    await page.click('#renew-access-key');
    await page.click('#confirm-ok');
    await page.waitForFunction((old) => {
      const href = document.querySelector('#phone-addresses .phone-address a')?.href || '';
      return href.includes('?key=') && !href.endsWith(old);
    }, key);
    const renewed = (await apiGet('/api/access')).body.key;
    assert.notEqual(renewed, key);
    assert.equal(await link.getAttribute('href'), `http://192.168.31.57:8765/?key=${renewed}`);
    assert.deepEqual(page.errors, []);
  });
});
