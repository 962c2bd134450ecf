// Runs page.html in headless Chromium and reports its checks; exit code 1 on
// any failure. The sandbox is turned off only when running as root.
'use strict';
const {execFileSync} = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const chromium = process.env.CHROMIUM || '/usr/bin/chromium';
const page = 'file://' + path.join(__dirname, 'page.html');
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'cefwin-'));
const args = ['--headless', '--disable-gpu', '--no-first-run', '--user-data-dir=' + profile,
              '--virtual-time-budget=10000', '--dump-dom', page];
if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');

let dom;
try {
    dom = execFileSync(chromium, args, {encoding: 'utf8', timeout: 60000, stdio: ['ignore', 'pipe', 'ignore']});
} finally {
    fs.rmSync(profile, {recursive: true, force: true});
}
const m = /<pre id="result">([\s\S]*?)<\/pre>/.exec(dom);
if (!m) {
    console.error('no result in the page');
    process.exit(1);
}
let results;
try {
    results = JSON.parse(m[1].replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&amp;/g, '&'));
} catch (e) {
    console.error('page did not finish: ' + m[1]);
    process.exit(1);
}
let failed = 0;
for (const r of results) {
    console.log((r.ok ? 'ok   ' : 'FAIL ') + r.name + (r.ok ? '' : ' ' + JSON.stringify(r.detail)));
    if (!r.ok) failed++;
}
console.log(`${results.length - failed} of ${results.length} checks passed`);
process.exit(failed || results.length === 0 ? 1 : 0);
