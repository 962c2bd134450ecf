// The station page in plain headless Chromium, served by the headless core:
// the service: scheme does not exist there, so the station never connects.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { startCore, shot, ui, OFFLINE } from './harness.mjs';

let core;
let browser;
let page;
const sockets = [];

before(async () => {
  core = await startCore('browser', ['--offscan=1', '--db=1']);
  browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true });
  const context = await browser.newContext();
  await context.addInitScript(() => { window.stationSettings = { probeUrl: 'http://127.0.0.1:9/' }; });
  page = await context.newPage();
  page.on('websocket', (ws) => sockets.push(ws.url()));
  await page.goto(OFFLINE);
});

after(async () => {
  if (browser) await browser.close();
  if (core) await core.close();
});

test('the service: request fails, the station never connects and says so', async () => {
  await ui.toast(page, '离线签到服务连接失败:');
  await shot(page, 'plain-browser');
  assert.equal(await page.evaluate(() => window.station.api.enabled), false);
  assert.equal(await page.getAttribute('#meeting-list', 'data-loaded'), 'no');
  assert.ok(!sockets.some((u) => u.endsWith('/offscan')), `no /offscan connection: ${sockets}`);
  const status = await page.evaluate(() => new Promise((resolve) => {
    const x = new XMLHttpRequest();
    x.open('GET', 'service://enable/offline_scanner');
    x.onerror = () => resolve(x.status);
    x.onload = () => resolve('loaded ' + x.status);
    x.send();
  }));
  assert.equal(status, 0);
});

test('isCef of both scheme clients rejects', async () => {
  const results = await page.evaluate(() => Promise.all([
    new WinSchemeApi().isCef().then(() => 'resolved', () => 'rejected'),
    new ServiceSchemeApi().isCef().then(() => 'resolved', () => 'rejected'),
  ]));
  assert.deepEqual(results, ['rejected', 'rejected']);
});

test('times from their UTC parts, "无" without a time, card type names', async () => {
  const shown = await page.evaluate(() => {
    const s = window.station;
    return {
      times: ['2026-01-02T03:04:05Z', '2026-01-02T03:04:05+08:00', '2026-12-31T23:59:09.5Z', null, '']
        .map((v) => s.showTime(v)),
      cards: ['01', '02', '03', '04', '05', '06', '07', '08', '09', '', undefined].map((c) => s.cardName(c)),
    };
  });
  assert.deepEqual(shown.times, ['2026-01-02 03:04:05', '2026-01-01 19:04:05', '2026-12-31 23:59:09', '无', '无']);
  assert.deepEqual(shown.cards, ['身份证', '士兵证', '警官证', '护照', '军官证', '台湾居民来往大陆通行证',
    '港澳居民来往内地通行证', '港澳居民证', '无效证件', '无效证件', '无效证件']);
});

test('Jsdbc: open, statements, pending ids within one millisecond, not open database after close', async () => {
  const r = await page.evaluate(async () => {
    const db = new Jsdbc();
    const out = {};
    const step = (name, p) => p.catch((e) => { throw new Error(name + ' ' + JSON.stringify(e)); });
    await step('connect', db.connect());
    out.beforeOpen = await db.query('SELECT 1').then(() => 'resolved', (e) => e);
    await step('open', db.open('frontend_lib', 'pw'));
    await step('create', db.exec('CREATE TABLE t (n INTEGER)'));
    // requests made back to back share a millisecond; every one must settle
    const many = [];
    for (let i = 0; i < 20; i++) many.push(db.exec(`INSERT INTO t VALUES (${i})`));
    const late = new Promise((r) => setTimeout(() => r([]), 3000));
    out.settled = (await Promise.race([Promise.allSettled(many), late])).filter((p) => p.status === 'fulfilled').length;
    out.count = (await step('count', db.query('SELECT count(*) AS c FROM t'))).data[0].c;
    out.bad = await db.query('SELECT * FROM missing').then(() => 'resolved', (e) => e.status);
    out.batch = (await step('batch', db.batchQuery(['SELECT 1 AS a', 'SELECT 2 AS a']))).status;
    await step('close', db.close());
    out.afterClose = await db.exec('SELECT 1').then(() => 'resolved', (e) => e);
    db.disconnect();
    return out;
  });
  assert.deepEqual(r, { beforeOpen: 'not open database', settled: 20, count: 20, bad: false, batch: true,
    afterClose: 'not open database' });
});
