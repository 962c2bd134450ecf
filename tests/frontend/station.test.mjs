// The station page in the real shell: meetings, scanning with the simulated
// scanner, export and deleting a sign. One shell for the whole story.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startShell, signcode, until, shot, ui, sleep } from './harness.mjs';

let shell;
let page;
let fifo;

before(async () => {
  fifo = path.join(fs.mkdtempSync('/tmp/frontend-scan-'), 'scan0');
  shell = await startShell('station', {
    env: { TESSERA_SIM_SCANNER: fifo },
    settings: { probeUrl: 'http://127.0.0.1:9/', onlineBase: 'http://127.0.0.1:9' },
  });
  page = shell.page;
  await ui.meetingsShown(page);
});

after(async () => { if (shell) await shell.close(); });

// The live counts above the sign table: [signed in, signed off, total].
async function counts() {
  return Promise.all(['.n-in', '.n-off', '.n-total'].map(async (c) => Number(await page.textContent('#sign-counts ' + c))));
}

async function scan(line) {
  await fs.promises.writeFile(fifo, line + '\n');
}

test('start: title, heading, theme and an empty meeting list', async () => {
  assert.equal(await page.title(), 'Tessera 离线签到系统');
  assert.equal((await page.textContent('#heading')).trim(), 'Tessera 离线扫码签到端');
  const primary = await page.$eval('.titlebar', (e) => getComputedStyle(e).backgroundColor);
  assert.equal(primary, 'rgb(0, 131, 143)');
  assert.equal(await page.$eval('#splash', (e) => e.style.display), 'none');
  assert.equal((await page.textContent('#user-name')).trim().endsWith('未登录'), true);
  assert.deepEqual(await ui.meetingNames(page), []);
  await shot(page, '01-start');
  assert.deepEqual(shell.scriptErrors, [], 'no script error while the page starts');
});

test('inside the shell: both isCef resolve, the title bar maximises and restores through /win', async () => {
  const results = await page.evaluate(() => Promise.all([
    new WinSchemeApi().isCef().then(() => 'resolved', () => 'rejected'),
    new ServiceSchemeApi().isCef().then(() => 'resolved', () => 'rejected'),
  ]));
  assert.deepEqual(results, ['resolved', 'resolved']);
  const size = () => page.evaluate(() => [window.outerWidth, window.outerHeight, screen.availWidth, screen.availHeight]);
  const [w0, h0] = await size();
  await page.click('#win-max');
  await until('maximised', async () => { const [w, h, aw] = await size(); return w === aw && (w !== w0 || h !== h0); });
  await page.click('#win-max');
  await until('restored', async () => { const [w, h] = await size(); return w === w0 && h === h0; });
});

test('meetings: create, duplicate name, rename, find, delete', async () => {
  await ui.createMeeting(page, '年度大会');
  await until('first meeting', async () => (await ui.meetingNames(page)).includes('年度大会'));
  await ui.createMeeting(page, '季度例会');
  await until('second meeting', async () => (await ui.meetingNames(page)).length === 2);
  await shot(page, '02-meetings');

  await ui.createMeeting(page, '年度大会');
  await ui.toast(page, '会议名称已存在!');
  await shot(page, '03-duplicate');
  assert.equal(await page.isVisible('#dlg-create'), true, 'the dialog stays open for a new name');
  await page.click('#dlg-create button:has-text("取消")');
  assert.deepEqual((await ui.meetingNames(page)).sort(), ['季度例会', '年度大会'].sort());

  await ui.choose(page, '季度例会');
  await page.click('#btn-rename');
  await page.fill('#rename-to', '年度大会');
  await page.click('#rename-ok');
  await ui.toast(page, '会议名称已存在!');
  await page.fill('#rename-to', '临时会议');
  await page.click('#rename-ok');
  await until('renamed', async () => (await ui.meetingNames(page)).includes('临时会议'));
  assert.equal((await page.textContent('#chosen-meeting')).trim(), '临时会议');

  await page.fill('#meeting-search', '年度');
  await until('filtered', async () => (await ui.meetingNames(page)).join() === '年度大会');
  await shot(page, '04-search');
  await page.fill('#meeting-search', '');

  await page.click('#btn-delete');
  assert.equal((await page.textContent('#confirm-title')).trim(), '是否删除会议临时会议?');
  assert.equal((await page.textContent('#confirm-text')).trim(), '删除后无法恢复!');
  await shot(page, '05-delete-meeting');
  await page.click('#confirm-ok');
  await until('deleted', async () => (await ui.meetingNames(page)).join() === '年度大会');
  assert.equal((await page.textContent('#chosen-meeting')).trim(), '请选择会议');
});

test('scanning: sign-in, refused codes, sign-off moves the row to the top', async () => {
  await ui.choose(page, '年度大会');
  await page.click('#btn-scan');
  await page.click('#dlg-scan .dur-1m');
  await page.click('#scan-ok');
  await until('scanning', async () => (await page.textContent('#btn-scan')).includes('停止扫码'));
  await shot(page, '06-scanning');

  await scan(signcode('张三', '01', '110101', 'dev-1', '单位甲', '13800000001', 'u1'));
  await until('first row', async () => (await ui.rows(page)).length === 1);
  await scan(signcode('李四', '09', '110102', 'dev-2', '单位乙', '13800000002', 'u2'));
  await until('second row', async () => (await ui.rows(page)).length === 2);
  let rows = await ui.rows(page);
  assert.deepEqual(rows.map((r) => r.name), ['李四', '张三']);
  assert.deepEqual(await counts(), [2, 0, 2]);
  assert.equal(rows[0].signOff, '无');
  assert.match(rows[0].signIn, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
  await until('voice 1 prompts', () => (shell.log().match(/voice 1/g) || []).length >= 2);

  // the card type of the second code is none the page knows
  await page.click('#sign-table tr.sign-row:has-text("李四")');
  assert.equal((await page.textContent('.sign-detail .c-card')).trim(), '证件类型: 无效证件');
  await page.click('#sign-table tr.sign-row:has-text("李四")');

  await scan('not a code');
  await ui.toast(page, '解码失败,二维码异常');
  const orange = await page.locator('#toasts .toast', { hasText: '解码失败' })
    .evaluate((e) => getComputedStyle(e).backgroundColor);
  assert.equal(orange, 'rgb(255, 152, 0)');
  await scan(signcode('王五', '01', '110103', 'dev-1', '单位丙', '13800000003', 'u3'));
  await ui.toast(page, '王五 签到失败,该设备已经被不同帐号使用签到');
  await shot(page, '07-refused');

  await sleep(1100); // the sign-off time differs from the sign-in time
  await scan(signcode('张三', '01', '110101', 'dev-1', '单位甲', '13800000001', 'u1'));
  await until('sign-off on top', async () => {
    const r = await ui.rows(page);
    return r.length === 2 && r[0].name === '张三' && r[0].signOff !== '无';
  });
  rows = await ui.rows(page);
  assert.deepEqual(rows.map((r) => r.name), ['张三', '李四']);
  assert.deepEqual(await counts(), [1, 1, 2]);
  assert.match(rows[0].signOff, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
  await shot(page, '08-sign-off');

  // choosing another meeting is ignored while scanning
  await ui.createMeeting(page, '另一个会');
  await until('third meeting', async () => (await ui.meetingNames(page)).includes('另一个会'));
  await page.locator('.meeting-item', { hasText: '另一个会' }).click();
  assert.equal((await page.textContent('#chosen-meeting')).trim(), '年度大会');

  await page.click('#btn-scan');
  await until('stopped', async () => (await page.textContent('#btn-scan')).includes('开始扫码'));
});

test('export writes a file and tells its path', async () => {
  await page.click('#btn-export');
  const text = await ui.toast(page, '导出文件成功:').then(() => ui.toasts(page));
  const line = text.find((t) => t.startsWith('导出文件成功:'));
  const file = line.slice('导出文件成功:'.length);
  assert.match(file, /\/export\/\d+\.bin$/);
  assert.ok(fs.statSync(file).size > 0);
  assert.ok(file.startsWith(fs.realpathSync(shell.dir)));
  await shot(page, '09-export');
});

test('Excel export: the spreadsheet beside the other export; an empty meeting is refused in words', async () => {
  await page.click('#btn-excel');
  await ui.toast(page, '导出Excel成功:');
  const line = (await ui.toasts(page)).find((t) => t.startsWith('导出Excel成功:'));
  const file = line.slice('导出Excel成功:'.length);
  assert.match(file, /\/export\/\d+\.xlsx$/);
  assert.equal(fs.statSync(file).mode & 0o777, 0o600);
  await shot(page, '09-excel');

  await ui.choose(page, '另一个会');
  assert.deepEqual(await counts(), [0, 0, 0]);
  await page.click('#btn-excel');
  await ui.toast(page, '该会议还没有签到记录,无需导出');
  await ui.choose(page, '年度大会');
  await until('counts back', async () => (await counts()).join() === '1,1,2');
});

test('deleting a sign asks, then removes the row and the record', async () => {
  const before = await ui.rows(page);
  await page.click('#sign-table tr.sign-row:has-text("李四") .btn-del-sign');
  assert.equal((await page.textContent('#confirm-title')).trim(), '是否删除李四<单位乙>的签到信息?');
  await shot(page, '10-delete-sign');
  await page.click('#confirm-cancel');
  assert.equal((await ui.rows(page)).length, before.length);
  await page.click('#sign-table tr.sign-row:has-text("李四") .btn-del-sign');
  await page.click('#confirm-ok');
  await until('row gone', async () => (await ui.rows(page)).map((r) => r.name).join() === '张三');
  assert.deepEqual(await counts(), [0, 1, 1]);
  // the record is gone from the station too, not only from the table
  await ui.choose(page, '另一个会');
  await ui.choose(page, '年度大会');
  await until('reloaded', async () => (await ui.rows(page)).map((r) => r.name).join() === '张三');
  await shot(page, '11-after-delete');
});

test('scanning stops when the page goes away, not on a beforeunload that stays', async () => {
  await ui.choose(page, '年度大会');
  await page.click('#btn-scan');
  await page.click('#dlg-scan .dur-1m');
  await page.click('#scan-ok');
  await until('scanning', async () => (await page.textContent('#btn-scan')).includes('停止扫码'));
  const lightsOff = () => (shell.log().match(/light off/g) || []).length;
  const before = lightsOff();

  // a cancelled navigation, as a download link or a page's own prompt gives
  const kept = await page.evaluate(() => {
    const e = new Event('beforeunload', { cancelable: true });
    window.addEventListener('beforeunload', (ev) => ev.preventDefault(), { once: true });
    return !window.dispatchEvent(e);
  });
  assert.equal(kept, true);
  await scan(signcode('赵六', '01', '110104', 'dev-4', '单位丁', '13800000004', 'u4'));
  await until('still scanning', async () => (await ui.rows(page)).some((r) => r.name === '赵六'));
  assert.ok((await page.textContent('#btn-scan')).includes('停止扫码'));
  assert.equal(lightsOff(), before);

  await page.reload();
  await until('lights off', () => lightsOff() > before);
  await ui.meetingsShown(page);
  await ui.choose(page, '年度大会');
  await until('counts after reload', async () => (await counts()).join() === '1,1,2');
});

test('a closed connection shows a toast; later actions fail with a toast, nothing reconnects', async () => {
  await page.evaluate(() => window.station.api.channel.ws.close());
  await ui.toast(page, '与离线签到服务的连接已断开,请重新打开程序');
  await ui.createMeeting(page, '断开后');
  await ui.toast(page, '未连接离线签到服务');
  await page.click('#dlg-create button:has-text("取消")');
  assert.equal(await page.evaluate(() => window.station.api.enabled), false);
  assert.ok(!(await ui.meetingNames(page)).includes('断开后'));
  await shot(page, '12-closed');
});
