// Black-box run of the Windows core: tessera-core.exe under wine and the
// Linux tessera-core get the same WebSocket frames and must give the same
// replies. The Windows one runs from a folder with a Chinese name, and its
// databases must land in that folder's caches. signcode must give the same
// code for a Chinese name on both builds.
// usage: node --experimental-websocket compare_core.mjs LINUX_BUILD_DIR WINDOWS_BUILD_DIR
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';

const [linuxBuild, windowsBuild] = process.argv.slice(2).map((p) => path.resolve(p));
const [linuxBin, windowsBin] = [linuxBuild, windowsBuild].map((b) => path.join(b, 'bin'));
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'core-compare-'));
const folder = path.join(work, '签到目录');
fs.mkdirSync(folder);
fs.copyFileSync(path.join(windowsBin, 'tessera-core.exe'), path.join(folder, 'tessera-core.exe'));
// Each program keeps its databases beside itself: both start from copies.
const linuxDir = path.join(work, 'linux');
fs.mkdirSync(linuxDir);
fs.copyFileSync(path.join(linuxBin, 'tessera-core'), path.join(linuxDir, 'tessera-core'));
fs.chmodSync(path.join(linuxDir, 'tessera-core'), 0o755);

const started = [];
function start(cmd, args, cwd) {
  const p = spawn(cmd, args, { cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  p.stdout.on('data', (d) => (out += d));
  p.stderr.on('data', (d) => (out += d));
  started.push(p);
  return { p, output: () => out };
}

async function connect(port, route) {
  for (let i = 0; i < 600; i++) {
    try {
      const ws = await new Promise((resolve, reject) => {
        const w = new WebSocket(`ws://127.0.0.1:${port}${route}`);
        w.onopen = () => resolve(w);
        w.onerror = () => reject(new Error('no connection'));
      });
      return ws;
    } catch {
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  throw new Error(`no core on port ${port}`);
}

// A frame that is answered with nothing (or with the connection closed)
// counts as such on both sides.
function call(ws, frame) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve('(no reply)'), 5000);
    ws.onmessage = (m) => (clearTimeout(timer), resolve(String(m.data)));
    ws.onclose = () => (clearTimeout(timer), resolve('(closed)'));
    ws.send(JSON.stringify(frame));
  });
}

const frames = {
  '/man': [
    { id: '1', cmd: 'list' },
    { id: '2', cmd: 'status', name: 'database' },
    { id: '3', cmd: 'dance' },
  ],
  '/db': [
    { id: '1', cmd: 'open', name: '会议', pwd: '口令' },
    { id: '2', cmd: 'exec', name: '会议', querys: ['CREATE TABLE t(a INTEGER, b TEXT, c REAL, d BLOB)'] },
    { id: '3', cmd: 'exec', name: '会议', querys: ["INSERT INTO t VALUES (1, '张三', 1.5, x'00ff'), (2, NULL, -0.25, NULL)"] },
    { id: '4', cmd: 'query', name: '会议', query: 'SELECT * FROM t ORDER BY a' },
    { id: '5', cmd: 'query', name: '会议', query: 'SELECT nope FROM t' },
    { id: '6', cmd: 'query', name: '会议', query: 'SELECT * FROM sqlite_user' },
    { id: '7', cmd: 'open', name: '../escape', pwd: 'x' },
    { id: '8', cmd: 'close', name: '会议' },
  ],
};

async function replies(port) {
  const out = {};
  for (const [route, list] of Object.entries(frames)) {
    const ws = await connect(port, route);
    out[route] = [];
    for (const f of list) out[route].push(await call(ws, f));
    ws.close();
  }
  return out;
}

let failed = false;
try {
  const linux = start(path.join(linuxDir, 'tessera-core'), ['--port=:65531'], linuxDir);
  const windows = start('wine', [path.join(folder, 'tessera-core.exe'), '--port=:65532'], folder);
  const [l, w] = [await replies(65531), await replies(65532)];
  let frameCount = 0;
  for (const route of Object.keys(frames)) {
    for (let i = 0; i < frames[route].length; i++, frameCount++) {
      assert.equal(w[route][i], l[route][i], `${route} frame ${JSON.stringify(frames[route][i])}`);
    }
  }
  // The database of a program folder with a Chinese name lands in its caches.
  assert.ok(fs.existsSync(path.join(folder, 'caches', '会议.cache')), 'the database is in 签到目录/caches');
  const fields = ['张三', '1', '110101199001011234', 'dev-1', 'tenant', '13800000000', '42', '1700000000'];
  const linuxCode = execFileSync(path.join(linuxBuild, 'tools/signcode/signcode'), ['make', ...fields]).toString();
  const windowsCode = execFileSync('wine', [path.join(windowsBuild, 'tools/signcode/signcode.exe'), 'make', ...fields]).toString();
  assert.equal(windowsCode.replace(/\r\n/g, '\n'), linuxCode, 'signcode make 张三 gives the same code');
  console.log(`compare-core: ${frameCount} frames gave the same replies; the database is in 签到目录\\caches; signcode agrees`);
  void windows;
} catch (e) {
  failed = true;
  console.error('compare-core:', e.message);
  for (const p of started) console.error(p.spawnargs.join(' '));
} finally {
  for (const p of started) p.kill('SIGKILL');
  fs.rmSync(work, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
