// Starts the real shell (or the headless core) in a program folder of its own
// and connects to the shell's page over the remote debugging port.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { cdpRelay } from './cdp_proxy.mjs';

export const BIN = process.env.TESSERA_BIN_DIR;
export const OFFLINE = 'http://127.0.0.1:65530/offline/';
export const STATION_TITLE = 'Tessera 离线签到系统';
export const SHOTS = process.env.FRONTEND_SHOTS || fs.mkdtempSync(path.join(os.tmpdir(), 'frontend-shots-'));
fs.mkdirSync(SHOTS, { recursive: true });

export function sleep(ms) { return new Promise((r) => setTimeout(r, ms)); }

export async function until(what, fn, timeout = 10000) {
  const end = Date.now() + timeout;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      if (Date.now() > end) throw e;
    }
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(50);
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// A fresh program folder: the station's database, logs and exports stay in it.
export function programDir(tag) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `tessera-frontend-${tag}-`));
  for (const exe of ['tessera', 'tessera-core']) {
    fs.copyFileSync(path.join(BIN, exe), path.join(dir, exe));
    fs.chmodSync(path.join(dir, exe), 0o755);
  }
  return dir;
}

export function signcode(...fields) {
  return execFileSync(process.env.SIGNCODE, ['make', ...fields], { encoding: 'utf8' }).trim();
}

async function portOpen(port) {
  return new Promise((resolve) => {
    const c = net.connect(port, '127.0.0.1');
    c.once('connect', () => { c.destroy(); resolve(true); });
    c.once('error', () => resolve(false));
  });
}

function launch(dir, exe, args, env) {
  const out = fs.openSync(path.join(dir, `${exe}.out`), 'a');
  const child = spawn(path.join(dir, exe), args, { cwd: dir, env: { ...process.env, ...env }, stdio: ['ignore', out, out] });
  child.exited = new Promise((r) => child.once('exit', (code, sig) => r(code ?? sig)));
  return child;
}

async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  const t = setTimeout(() => child.kill('SIGKILL'), 5000);
  await child.exited;
  clearTimeout(t);
}

// Uncaught exceptions and the errors the page's scripts log (Vue reports a
// failing render or watcher on the console and goes on), from now on.
export function watchScriptErrors(page) {
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    // a refused request (the probe of an unreachable site) is no script error
    if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) {
      errors.push(`${m.location().url}:${m.location().lineNumber} ${m.text()}`);
    }
  });
  return errors;
}

// The shell on the station page; `settings` go before the page's own.
export async function startShell(tag, { env = {}, settings = {} } = {}) {
  const dir = programDir(tag);
  const debugPort = await freePort();
  const child = launch(dir, 'tessera', [`--url=${OFFLINE.replace(/\/$/, '')}`],
    { TESSERA_DEBUG_PORT: String(debugPort), ...env });
  let relay;
  let browser;
  const close = async () => {
    if (browser) await browser.close().catch(() => {});
    if (relay) await relay.close();
    await stop(child);
    fs.rmSync(dir, { recursive: true, force: true });
  };
  try {
    await until('the debugging port', () => portOpen(debugPort), 30000);
    relay = await cdpRelay(debugPort);
    browser = await chromium.connectOverCDP(relay.url);
    const context = browser.contexts()[0];
    const page = await until('the shell page', () => context.pages()[0], 10000);
    // what the shell shows of its own accord, before the suite navigates
    await until('the station as the start page', async () => (await page.title()) === STATION_TITLE, 20000);
    await context.addInitScript((s) => { window.stationSettings = s; }, settings);
    const scriptErrors = watchScriptErrors(page);
    await page.goto(OFFLINE);
    return {
      dir, page, browser, child, close, scriptErrors,
      log: () => fs.readFileSync(path.join(dir, 'logs', 'logger.log'), 'utf8'),
    };
  } catch (e) {
    await close();
    throw e;
  }
}

// The headless core on the default port, serving the station page.
export async function startCore(tag, args = ['--offscan=1']) {
  const dir = programDir(tag);
  const child = launch(dir, 'tessera-core', args, {});
  await until('the core', () => portOpen(65530), 10000);
  return {
    dir, child,
    async close() { await stop(child); fs.rmSync(dir, { recursive: true, force: true }); },
  };
}

export async function shot(page, name) {
  await page.screenshot({ path: path.join(SHOTS, `${name}.png`) });
}

// Page helpers shared by the suites.
export const ui = {
  toasts: (page) => page.$$eval('#toasts .toast', (els) => els.map((e) => e.textContent.trim())),
  async toast(page, text) {
    return until(`toast "${text}"`, async () => (await ui.toasts(page)).some((t) => t.includes(text)));
  },
  meetingNames: (page) => page.$$eval('.meeting-item .meeting-name', (els) => els.map((e) => e.textContent.trim())),
  async meetingsShown(page) {
    await page.waitForSelector('#meeting-list[data-loaded="yes"]');
  },
  async createMeeting(page, name) {
    await page.click('#btn-new');
    await page.fill('#new-name', name);
    await page.click('#create-ok');
  },
  async choose(page, name) {
    await page.locator('.meeting-item', { hasText: name }).first().click();
    await until('the chosen meeting', async () => (await page.textContent('#chosen-meeting')).trim() === name);
  },
  rows: (page) => page.$$eval('#sign-table tr.sign-row', (rows) => rows.map((r) => ({
    id: Number(r.dataset.id),
    name: r.querySelector('.c-name').textContent.trim(),
    tenant: r.querySelector('.c-tenant').textContent.trim(),
    phone: r.querySelector('.c-phone').textContent.trim(),
    signIn: r.querySelector('.c-in').textContent.trim(),
    signOff: r.querySelector('.c-off').textContent.trim(),
  }))),
};
