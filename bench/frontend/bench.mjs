// Start-up to the meeting list, and one pushed sign applied to 50,000 signs
// at 50 and at 500 rows a page, both measured inside the page of the real
// shell; beside them the floor: the same page over only as many signs as it
// shows, so what the list's length adds is plain.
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

  const measure = (signs, rowsPerPage, existing) => page.evaluate(async ({ signs, rowsPerPage, existing, rounds }) => {
    const s = window.station;
    const mid = s.meetings[0].id;
    s.chooseMeeting(s.meetings[0]);
    await new Promise((r) => setTimeout(r, 100));
    const record = (id, off) => ({ id, meeting: mid, name: `参会者${id}`, tenant: '单位', phone: String(13800000000 + id),
      device_id: `dev-${id}`, sign_in: '2026-12-20T09:00:00Z', sign_off: off, user_id: `u${id}`, id_card: '1101',
      card_type: '01', create_time: '2026-12-20T09:00:00Z' });
    const rows = [];
    for (let id = 1; id <= signs; id++) rows.push(Object.freeze(record(id, null)));
    const t = s.$refs.signs;
    t.set(rows);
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
    const shown = table.querySelectorAll('tr.sign-row').length;
    // Only the rows in view are drawn: scrolled to the end, the page's last sign must be there.
    const scroller = t.$el.parentElement;
    scroller.scrollTop = scroller.scrollHeight;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    await s.$nextTick();
    const drawn = table.querySelectorAll('tr.sign-row');
    const lastOfPage = t.rows[Math.min(t.rows.length, rowsPerPage) - 1].id;
    const endShown = drawn.length > 0 && Number(drawn[drawn.length - 1].dataset.id) === lastOfPage;
    scroller.scrollTop = 0;
    return { times, rows: t.rows.length, shown, endShown };
  }, { signs, rowsPerPage, existing, rounds: ROUNDS * 2 });

  for (const [label, signs, rowsPerPage, existing] of [
    ['pushed sign-off, 50,000 signs, 50 a page', 50000, 50, true],
    ['pushed sign-in, 50,000 signs, 50 a page', 50000, 50, false],
    ['floor: pushed sign-off, 50 signs, 50 a page', 50, 50, true],
    ['pushed sign-off, 50,000 signs, 500 a page', 50000, 500, true],
    ['pushed sign-in, 50,000 signs, 500 a page', 50000, 500, false],
    ['floor: pushed sign-off, 500 signs, 500 a page', 500, 500, true],
  ]) {
    const r = await measure(signs, rowsPerPage, existing);
    ok = report(`${label} (${r.shown} rows drawn)`, stats(r.times), GOALS.push) && ok;
    if (!r.endShown) {
      console.log(`  the page's last sign was not drawn when scrolled to the end`);
      ok = false;
    }
  }
} finally {
  await shell.close();
}
process.exit(ok ? 0 : 1);
