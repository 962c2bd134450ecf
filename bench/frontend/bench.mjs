// Start-up to the meeting list, and one pushed sign applied to 5,000 rows,
// both measured inside the page of the real shell.
import { startShell, ui } from '../../tests/frontend/harness.mjs';

const ROUNDS = Number(process.env.ROUNDS || 15);
const GOALS = { startup: 1000, push: 100 };

function stats(values) {
  const v = [...values].sort((a, b) => a - b);
  const at = (q) => v[Math.min(v.length - 1, Math.floor(q * v.length))];
  return { median: at(0.5), p90: at(0.9), max: v[v.length - 1] };
}

// The goal is judged on the 90th percentile: single spikes come from other
// work on the machine, not from the page.
function report(name, s, goal) {
  const ok = s.p90 < goal;
  console.log(`${name.padEnd(44)} median ${s.median.toFixed(1).padStart(7)} ms  p90 ${s.p90.toFixed(1).padStart(7)} ms  ` +
    `max ${s.max.toFixed(1).padStart(7)} ms  goal < ${goal} ms  ${ok ? 'met' : 'MISSED'}`);
  return ok;
}

const shell = await startShell('bench', { settings: { probeUrl: 'http://127.0.0.1:9/', onlineBase: 'http://127.0.0.1:9' } });
let ok = true;
try {
  const page = shell.page;
  await ui.meetingsShown(page);
  for (let i = 0; i < 50; i++) await page.evaluate((n) => window.station.api.newMeeting(n), `会议 ${i}`);

  const startup = [];
  for (let i = 0; i < ROUNDS; i++) {
    await page.reload();
    await ui.meetingsShown(page);
    startup.push(await page.evaluate(() => performance.getEntriesByName('meetings-shown')[0].startTime));
  }
  ok = report('navigation to meeting list (50 meetings)', stats(startup), GOALS.startup) && ok;

  const measure = (rowsPerPage, existing) => page.evaluate(async ({ rowsPerPage, existing, rounds }) => {
    const s = window.station;
    const mid = s.meetings[0].id;
    s.chooseMeeting(s.meetings[0]);
    await new Promise((r) => setTimeout(r, 100));
    const record = (id, off) => ({ id, meeting: mid, name: `参会者${id}`, tenant: '单位', phone: String(13800000000 + id),
      device_id: `dev-${id}`, sign_in: '2026-12-20T09:00:00Z', sign_off: off, user_id: `u${id}`, id_card: '1101',
      card_type: '01', create_time: '2026-12-20T09:00:00Z' });
    const rows = [];
    for (let id = 1; id <= 5000; id++) rows.push(Object.freeze(record(id, null)));
    const t = s.$refs.signs;
    t.rows = rows;
    const table = s.$el.querySelector('#sign-table');
    const vm = table.__vue__;
    if (vm && vm.updatePagination) vm.updatePagination({ rowsPerPage });
    await s.$nextTick();
    document.body.offsetHeight;
    const times = [];
    for (let i = 0; i < rounds; i++) {
      // the worst case for a sign-off: the row at the bottom of the table
      const id = existing ? t.rows[t.rows.length - 1].id : 100000 + i;
      const t0 = performance.now();
      s.onPush({ status: true, data: [record(id, '2026-12-20T10:00:00Z')] });
      await s.$nextTick();
      document.body.offsetHeight; // style and layout of the new rows
      times.push(performance.now() - t0);
    }
    return { times, rows: t.rows.length, shown: table.querySelectorAll('tr.sign-row').length };
  }, { rowsPerPage, existing, rounds: ROUNDS * 2 });

  for (const [label, rowsPerPage, existing] of [
    ['pushed sign-off, 5,000 signs, 50 a page', 50, true],
    ['pushed sign-in, 5,000 signs, 50 a page', 50, false],
    ['pushed sign-off, 5,000 signs, 500 a page', 500, true],
  ]) {
    const r = await measure(rowsPerPage, existing);
    const name = `${label} (${r.shown} rows drawn)`;
    // the goal holds for the default page size; the largest is a figure for the record
    const met = report(name, stats(r.times), GOALS.push);
    if (rowsPerPage === 50) ok = met && ok;
  }
} finally {
  await shell.close();
}
process.exit(ok ? 0 : 1);
