// Shared pieces of the browser tests and the screenshot script: the browser launch (Debian's
// Chromium, a fresh profile, no background traffic), the server's API, the simulator's
// recording and uploads, and a JPEG header reader.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { chromium } from 'playwright-core';

export const BASE_URL = process.env.TAVIK_URL || 'http://127.0.0.1:8765';
export const RECORD = process.env.TAVIK_RECORD;
export const UPLOADS = process.env.TAVIK_UPLOADS;

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** A browser context on a fresh profile; close() also removes the profile. */
export async function launch({
  width = 1280,
  height = 900,
  deviceScaleFactor = 1,
  isMobile = false,
} = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tavik-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width, height },
    deviceScaleFactor,
    isMobile,
    hasTouch: isMobile,
    locale: 'zh-CN',
    timezoneId: 'Asia/Shanghai',
  });
  const close = async () => {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { context, close };
}

/**
 * Opens a page that fails the test on any script error of the front end and on anything its
 * content security policy blocks (Chromium reports that on the console and as an event).
 */
export async function openPage(context, hash = '') {
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (err) => page.errors.push(err.message));
  page.on('console', (message) => {
    if (/Content Security Policy/i.test(message.text())) page.errors.push(message.text());
  });
  await page.addInitScript(() => {
    window.cspViolations = [];
    document.addEventListener('securitypolicyviolation', (event) =>
      window.cspViolations.push(`${event.violatedDirective} ${event.blockedURI}`),
    );
  });
  await page.goto(`${BASE_URL}/${hash}`);
  await page.waitForSelector('html[data-ready="1"]');
  return page;
}

export async function apiGet(route) {
  const response = await fetch(BASE_URL + route);
  return { status: response.status, body: await response.json() };
}

export async function apiPost(route, body) {
  const response = await fetch(BASE_URL + route, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  return { status: response.status, body: await response.json() };
}

/** Empties the device registry, then registers the signs ([ip, device_id, name]) in one group. */
export async function registerOnly(signs, group) {
  for (const device of (await apiGet('/api/devices')).body.devices)
    await apiPost('/api/device/remove', { device_id: device.device_id });
  for (const [ip, device_id, name] of signs)
    await apiPost('/api/device/update', { device_id, ip, name, group });
}

/** The requests the simulated devices received, oldest first. */
export function recordedRequests() {
  if (!RECORD || !fs.existsSync(RECORD)) return [];
  return fs
    .readFileSync(RECORD, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line));
}

/** Files the simulated devices stored for POST /upload, by name ({ip}-{n}.jpg). */
export function uploadedFiles() {
  if (!UPLOADS || !fs.existsSync(UPLOADS)) return [];
  return fs.readdirSync(UPLOADS).sort();
}

export function readUpload(name) {
  return fs.readFileSync(path.join(UPLOADS, name));
}

/**
 * Width and height from a JPEG's start-of-frame marker, or null when the bytes are no JPEG.
 * Walks the marker segments from SOI; SOF0–SOF15 except DHT (C4), JPG (C8) and DAC (CC).
 */
export function jpegSize(bytes) {
  if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
  let offset = 2;
  while (offset + 4 <= bytes.length) {
    if (bytes[offset] !== 0xff) return null;
    const marker = bytes[offset + 1];
    if (marker === 0xff) {
      offset += 1; // fill byte
      continue;
    }
    if (marker === 0xd9 || marker === 0xda) return null; // end of image or scan before any frame
    const length = bytes.readUInt16BE(offset + 2);
    const isFrame =
      marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
    if (isFrame) {
      return { height: bytes.readUInt16BE(offset + 5), width: bytes.readUInt16BE(offset + 7) };
    }
    offset += 2 + length;
  }
  return null;
}

/** A small RGB PNG (solid colour with a stripe), for the picture path. */
export function makePng(width, height) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y += 1) {
    const row = y * (width * 3 + 1);
    raw[row] = 0; // filter: none
    for (let x = 0; x < width; x += 1) {
      const stripe = x < width / 3;
      raw[row + 1 + x * 3] = stripe ? 200 : 30;
      raw[row + 2 + x * 3] = stripe ? 40 : 90;
      raw[row + 3 + x * 3] = stripe ? 40 : 160;
    }
  }
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32 ? zlib.crc32(body) : crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // colour type RGB
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) {
    crc ^= byte;
    for (let bit = 0; bit < 8; bit += 1) crc = crc & 1 ? (crc >>> 1) ^ 0xedb88320 : crc >>> 1;
  }
  return (crc ^ 0xffffffff) >>> 0;
}

/**
 * A one-sheet XLSX workbook of text cells (inline strings), as a stored ZIP archive: enough
 * for the server's reader, which looks for xl/worksheets/sheet1.xml.
 */
export function makeXlsx(rows) {
  const escape = (text) =>
    String(text).replace(
      /[<>&"]/g,
      (c) => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;', '"': '&quot;' })[c],
    );
  const column = (index) => String.fromCharCode(65 + index);
  const sheet =
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>' +
    '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>' +
    rows
      .map(
        (row, r) =>
          `<row r="${r + 1}">` +
          row
            .map((cell, c) =>
              cell === ''
                ? ''
                : `<c r="${column(c)}${r + 1}" t="inlineStr"><is><t>${escape(cell)}</t></is></c>`,
            )
            .join('') +
          '</row>',
      )
      .join('') +
    '</sheetData></worksheet>';
  const types =
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>' +
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
    '<Default Extension="xml" ContentType="application/xml"/></Types>';
  return storedZip([
    ['[Content_Types].xml', Buffer.from(types, 'utf8')],
    ['xl/worksheets/sheet1.xml', Buffer.from(sheet, 'utf8')],
  ]);
}

function storedZip(files) {
  const crc = (bytes) => (zlib.crc32 ? zlib.crc32(bytes) : crc32(bytes));
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, data] of files) {
    const nameBytes = Buffer.from(name, 'utf8');
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4); // version needed
    local.writeUInt16LE(0x0800, 6); // UTF-8 names
    local.writeUInt32LE(crc(data), 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(0x0800, 8);
    central.writeUInt32LE(crc(data), 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBytes, data);
    centrals.push(central, nameBytes);
    offset += local.length + nameBytes.length + data.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(files.length, 8);
  end.writeUInt16LE(files.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

/**
 * Stops the server (as Ctrl+C does) and starts it again on the same data folder; resolves
 * once it accepts connections. run.sh gives the app folder and keeps the server's process ID
 * in a file, so that it stops the new one at the end.
 */
export async function restartServer() {
  const work = process.env.TAVIK_WORK;
  const pidFile = path.join(work, 'server.pid');
  const pid = Number(fs.readFileSync(pidFile, 'utf8'));
  process.kill(pid, 'SIGINT');
  for (let i = 0; i < 100; i += 1) {
    try {
      process.kill(pid, 0);
    } catch {
      break;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const port = new URL(BASE_URL).port;
  const log = fs.openSync(path.join(work, 'server.log'), 'a');
  const child = spawn(
    path.join(work, 'app', 'local_server'),
    ['--no-browser', '--host', '127.0.0.1', '--port', port],
    { detached: true, stdio: ['ignore', log, log] },
  );
  child.unref();
  fs.writeFileSync(pidFile, String(child.pid));
  for (let i = 0; i < 200; i += 1) {
    try {
      await fetch(`${BASE_URL}/api/health`);
      return;
    } catch {
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
  throw new Error('the server did not come back after the restart');
}
