// Starting a scan without a scanner, and the upload of a sign list to a
// stand-in for the online meeting service with its failure answers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startShell, signcode, until, shot, ui } from './harness.mjs';
import { startOnline } from './online_standin.mjs';

let online;

before(async () => { online = await startOnline(); });
after(async () => { await online.close(); });

test('starting a scan without a scanner tells to connect one and leaves scanning off', async () => {
  const shell = await startShell('noscanner', { settings: { probeUrl: online.base + '/probe', onlineBase: online.base } });
  try {
    const page = shell.page;
    await ui.meetingsShown(page);
    await ui.createMeeting(page, '无设备');
    await ui.choose(page, '无设备');
    await page.click('#btn-scan');
    await page.click('#scan-ok');
    await ui.toast(page, '没有检测到设备,请连接设备后重新打开程序');
    await shot(page, 'no-scanner');
    assert.equal(await page.evaluate(() => window.station.scanning), false);
    assert.ok((await page.textContent('#btn-scan')).includes('开始扫码'));
  } finally {
    await shell.close();
  }
});

test('login, meeting list and upload, each with its failures', async () => {
  const fifo = path.join(fs.mkdtempSync('/tmp/frontend-scan-'), 'scan0');
  const shell = await startShell('upload', {
    env: { TESSERA_SIM_SCANNER: fifo },
    settings: { probeUrl: online.base + '/probe', onlineBase: online.base },
  });
  try {
    const page = shell.page;
    await ui.meetingsShown(page);
    await ui.createMeeting(page, '本地会');
    await ui.choose(page, '本地会');
    await page.click('#btn-scan');
    await page.click('#scan-ok');
    await until('scanning', async () => (await page.textContent('#btn-scan')).includes('停止扫码'));
    const code = signcode('张三', '01', '110101', 'dev-1', '单位甲', '13800000001', 'u1');
    await fs.promises.writeFile(fifo, code + '\n');
    await until('signed in', async () => (await ui.rows(page)).length === 1);
    await fs.promises.writeFile(fifo, code + '\n');
    await until('signed off', async () => (await ui.rows(page))[0].signOff !== '无');
    await page.click('#btn-scan');

    // login
    await page.click('#btn-upload');
    await page.waitForSelector('#dlg-login', { state: 'visible' });
    await page.click('#login-ok');
    await ui.toast(page, '请填写用户名和密码!');
    await page.fill('#login-user', 'op');
    await page.fill('#login-password', 'wrong');
    await page.click('#login-ok');
    await ui.toast(page, '登录失败:用户名或密码错误');
    for (const mode of ['down', 'slow']) {
      online.mode = mode;
      const sent = online.requests.length;
      await page.click('#login-ok');
      await ui.toast(page, '登录失败:无法连接服务器,请稍后重试');
      if (mode === 'slow') assert.equal(online.requests.length, sent + 1, 'one request, no retry');
    }
    await shot(page, 'login-failed');
    online.mode = 'ok';
    await page.fill('#login-password', 'secret');
    await page.click('#login-ok');
    await page.waitForSelector('#dlg-online', { state: 'visible' });
    await until('user shown', async () => (await page.textContent('#user-name')).includes('王操作员'));
    const login = online.requests.find((r) => r.url === '/login.php' && r.body.includes('secret'));
    assert.equal(login.type, 'application/x-www-form-urlencoded');
    assert.equal(new URLSearchParams(login.body).get('userName'), 'op');

    // meeting list
    await until('online meetings', async () => (await page.$$('#online-table tr.online-row')).length === 2);
    const list = online.requests.filter((r) => r.url === '/vorn/meeting/getMeetings.php').at(-1);
    assert.match(new URLSearchParams(list.body).get('startDate'), /^\d{4}-\d\d-\d\d 00:00:00$/);
    assert.match(list.cookie, /session=s1/, 'requests carry the session cookie');
    await shot(page, 'online-meetings');
    online.mode = 'refuse';
    await page.fill('#online-date', '2000-01-01');
    await ui.toast(page, '读取会议清单失败:日期无效');
    online.mode = 'down';
    await page.fill('#online-date', '2000-01-02');
    await ui.toast(page, '读取会议清单失败:连接服务器失败,请稍后重试');
    online.mode = 'ok';
    await page.fill('#online-date', '2026-03-01');
    await until('meetings again', async () => (await page.$$('#online-table tr.online-row')).length === 2);
    assert.equal(new URLSearchParams(online.requests.at(-1).body).get('startDate'), '2026-03-01 00:00:00');

    // upload
    await page.click('#upload-ok');
    await ui.toast(page, '请选择会议!');
    await page.click('#online-table tr.online-row[data-id="302"]');
    online.mode = 'refuse';
    await page.click('#upload-ok');
    await ui.toast(page, '上传签到信息失败:会议已结束');
    online.mode = 'down';
    await page.click('#upload-ok');
    await ui.toast(page, '上传签到信息失败:连接服务器失败,请稍后重试');
    assert.equal(online.uploads.length, 0);
    online.mode = 'ok';
    await page.click('#upload-ok');
    await ui.toast(page, '上传签到信息成功!');
    await shot(page, 'uploaded');
    const upload = online.requests.filter((r) => r.url === '/association/meeting/uploadSign.php').at(-1);
    assert.equal(upload.type, 'application/json');
    assert.equal(online.uploads.length, 1);
    const sent = online.uploads[0];
    assert.equal(sent.meetingId, 302);
    assert.equal(sent.list.length, 2, 'a sign with a sign-off gives two records');
    for (const r of sent.list) {
      assert.equal(r.meetingId, 302);
      assert.equal(r.realName, '张三');
      assert.equal(r.phone, '13800000001');
    }
    assert.ok(await page.isVisible('#dlg-online'), 'the dialog stays a moment');
    await until('dialog closed', async () => !(await page.isVisible('#dlg-online')), 6000);

    // once logged in, the next upload goes straight to the meeting list
    await page.click('#btn-upload');
    await page.waitForSelector('#dlg-online', { state: 'visible' });
    assert.equal(await page.isVisible('#dlg-login'), false);
  } finally {
    await shell.close();
  }
});
