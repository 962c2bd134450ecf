// The welcome screen in the real shell on a display of two monitors: opened
// from the station page, full screen on the second monitor, greeting each
// sign-in from the simulated scanner with the counts of the station page;
// placed again when its monitor goes, closed with the main window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startShell, signcode, until, shot, ui, SHOTS } from './harness.mjs';

let shell;
let page;
let welcome;
let fifo;

before(async () => {
  fifo = path.join(fs.mkdtempSync('/tmp/frontend-welcome-'), 'scan0');
  shell = await startShell('welcome', {
    env: { TESSERA_SIM_SCANNER: fifo },
    settings: { probeUrl: 'http://127.0.0.1:9/', onlineBase: 'http://127.0.0.1:9' },
  });
  page = shell.page;
  await ui.meetingsShown(page);
});

after(async () => { if (shell) await shell.close(); });

const scan = (line) => fs.promises.writeFile(fifo, line + '\n');
const rootShot = (name) => execFileSync('import', ['-window', 'root', path.join(SHOTS, `${name}.png`)]);
const stationCounts = () => Promise.all(['.n-in', '.n-off', '.n-total']
  .map(async (c) => Number(await page.textContent('#sign-counts ' + c))));
const welcomeCounts = () => Promise.all(['#n-in', '#n-off', '#n-total']
  .map(async (c) => Number(await welcome.textContent(c))));
// Where the X server has the welcome window: the page's own screenX can keep
// the frame the window had before it went full screen, one pixel to the left.
const placement = () => {
  const id = execFileSync('xdotool', ['search', '--name', '^签到大屏$'], { encoding: 'utf8' }).trim().split('\n')[0];
  const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
  const field = (name) => Number(info.match(new RegExp(`${name}:\\s+(-?\\d+)`))[1]);
  return { x: field('Absolute upper-left X'), w: field('Width'), h: field('Height') };
};

async function openWelcome() {
  const context = page.context();
  const opened = context.waitForEvent('page');
  await page.click('#btn-welcome');
  welcome = await opened;
  await welcome.waitForLoadState();
  assert.match(welcome.url(), /\/offline\/welcome\.html$/);
}

test('the welcome screen opens full screen on the second monitor with the meeting', async () => {
  fs.mkdirSync(SHOTS, { recursive: true });
  await ui.createMeeting(page, '年度大会');
  await until('meeting', async () => (await ui.meetingNames(page)).includes('年度大会'));
  await ui.choose(page, '年度大会');
  await page.click('#btn-scan');
  await page.click('#dlg-scan .dur-1m');
  await page.click('#scan-ok');
  await until('scanning', async () => (await page.textContent('#btn-scan')).includes('停止扫码'));

  await openWelcome();
  await until('on the second monitor', async () => { const p = await placement(); return p.x >= 1920 && p.w === 1920 && p.h === 1080; });
  await until('the meeting shown', async () => (await welcome.textContent('#meeting')).trim() === '年度大会');
  assert.deepEqual(await welcomeCounts(), [0, 0, 0]);
  // the station stays on the first
  assert.ok(await page.evaluate(() => window.screenX) < 1920);
});

test('a sign-in is greeted after its push; sign-offs say goodbye; the counts agree', async () => {
  await page.evaluate(() => {
    const api = window.station.api;
    const handler = api.handler;
    api.handler = (frame) => { window.pushAt = performance.timeOrigin + performance.now(); handler(frame); };
  });
  const greeted = async (text) => {
    await until(`"${text}"`, async () => (await welcome.textContent('#hello')).trim() === text);
    const pushAt = await page.evaluate(() => window.pushAt);
    const shownAt = await welcome.evaluate(() => window.lastSign.at);
    return shownAt - pushAt;
  };
  await scan(signcode('张三', '01', '110101', 'dev-1', '北京分院', '13800000001', 'u1'));
  const lag = await greeted('欢迎 张三');
  // how soon is a speed figure, not a test's: only the order is checked here
  assert.ok(lag >= 0, `greeted ${lag} ms before the push`);
  assert.equal((await welcome.textContent('#unit')).trim(), '北京分院');
  await scan(signcode('Zoë 🎉', '01', '110102', 'dev-2', 'Ångström AB', '13800000002', 'u2'));
  await greeted('欢迎 Zoë 🎉');
  assert.deepEqual(await welcomeCounts(), [2, 0, 2]);
  assert.deepEqual(await welcomeCounts(), await stationCounts());
  await page.waitForTimeout(1100);
  await scan(signcode('张三', '01', '110101', 'dev-1', '北京分院', '13800000001', 'u1'));
  await greeted('再见 张三');
  assert.deepEqual(await welcomeCounts(), [1, 1, 2]);
  assert.deepEqual(await welcomeCounts(), await stationCounts());
  rootShot('welcome-1-two-monitors');
});

test('removing a sign on the station updates the screen too', async () => {
  await page.click('#sign-table tr.sign-row:has-text("Zoë") .btn-del-sign');
  await page.click('#confirm-ok');
  await until('counts follow', async () => (await welcomeCounts()).join() === '0,1,1');
  assert.deepEqual(await stationCounts(), [0, 1, 1]);
});

test('the second monitor unplugged: the screen comes back as a window on the first', async () => {
  execFileSync('xrandr', ['--delmonitor', 'M1']);
  await until('back on the first monitor', async () => { const p = await placement(); return p.x < 1920 && p.w < 1920 && p.h < 1080; });
  await until('laid out again', () => welcome.$eval('#counts', (e) => e.getBoundingClientRect().bottom <= window.innerHeight));
  rootShot('welcome-2-unplugged');
  // plugged in again, it goes back
  execFileSync('xrandr', ['--setmonitor', 'M1', '1920/508x1080/285+1920+0', 'none']);
  await until('on the second again', async () => { const p = await placement(); return p.x >= 1920 && p.w === 1920; });
});

test('closing the screen leaves the station as it was', async () => {
  await welcome.evaluate(() => window.close());
  await until('closed', () => welcome.isClosed());
  assert.ok((await page.textContent('#btn-scan')).includes('停止扫码'));
  await scan(signcode('李四', '01', '110103', 'dev-3', '上海分院', '13800000003', 'u3'));
  await until('still signing in', async () => (await ui.rows(page)).some((r) => r.name === '李四'));
  assert.deepEqual(await stationCounts(), [1, 1, 2]);
  await shot(page, 'welcome-3-station-after');
});

test('closing the main window closes the screen and ends the shell', async () => {
  await openWelcome();
  await until('counts on reopening', async () => (await welcomeCounts()).join() === '1,1,2');
  // the page goes with its window, perhaps before the answer
  await page.evaluate(() => window.station.win.close()).catch(() => {});
  const code = await Promise.race([shell.child.exited, new Promise((r) => setTimeout(() => r('running'), 10000))]);
  assert.notEqual(code, 'running', 'the shell ends with its main window');
});
