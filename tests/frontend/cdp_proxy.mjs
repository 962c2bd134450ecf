// The shell's engine (Chromium 102 inside Qt) refuses a few browser-level
// commands that Playwright sends when it attaches, such as download settings
// for the default context. This relay between Playwright and the engine turns
// those refusals into empty results; everything else passes unchanged.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { ws: WebSocket, wsServer: WebSocketServer } = require('playwright-core/lib/utilsBundle');

const OPTIONAL = new Set(['Browser.setDownloadBehavior']);

export async function cdpRelay(debugPort) {
  const version = await (await fetch(`http://127.0.0.1:${debugPort}/json/version`)).json();
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise((r) => server.once('listening', r));
  server.on('connection', (client) => {
    const engine = new WebSocket(version.webSocketDebuggerUrl, { perMessageDeflate: false, maxPayload: 256 * 1024 * 1024 });
    const optional = new Map();
    const queued = [];
    engine.on('open', () => { for (const m of queued.splice(0)) engine.send(m); });
    client.on('message', (data) => {
      const text = data.toString();
      const msg = JSON.parse(text);
      if (OPTIONAL.has(msg.method)) optional.set(msg.id, msg.method);
      if (engine.readyState === WebSocket.OPEN) engine.send(text); else queued.push(text);
    });
    engine.on('message', (data) => {
      let text = data.toString();
      const msg = JSON.parse(text);
      if (msg.id !== undefined && optional.has(msg.id)) {
        optional.delete(msg.id);
        if (msg.error) text = JSON.stringify({ id: msg.id, sessionId: msg.sessionId, result: {} });
      }
      client.send(text);
    });
    const end = () => { client.close(); engine.close(); };
    client.on('close', end);
    engine.on('close', end);
    engine.on('error', end);
  });
  return {
    url: `ws://127.0.0.1:${server.address().port}/devtools/browser`,
    close: () => new Promise((r) => server.close(() => r())),
  };
}
