// A small stand-in for the online meeting service: login with a session
// cookie, meeting lists by date, sign-list upload. `mode` makes it fail:
// 'down' answers 503, 'slow' answers after 3 s, 'refuse' answers resCode errors.
import http from 'node:http';

const ORIGIN = 'http://127.0.0.1:65530';
const USER = { userName: 'op', password: 'secret', fullName: '王操作员' };

export async function startOnline() {
  const state = { mode: 'ok', requests: [], uploads: [] };
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      res.setHeader('Access-Control-Allow-Origin', ORIGIN);
      res.setHeader('Access-Control-Allow-Credentials', 'true');
      res.setHeader('Access-Control-Allow-Headers', 'Content-Type');
      res.setHeader('Access-Control-Allow-Methods', 'POST, GET, PUT');
      if (req.method === 'OPTIONS') { res.writeHead(204); res.end(); return; }
      state.requests.push({ method: req.method, url: req.url, type: req.headers['content-type'],
        cookie: req.headers.cookie || '', body });
      const answer = (obj) => {
        res.setHeader('Content-Type', 'application/json');
        res.end(JSON.stringify(obj));
      };
      const reply = () => {
        if (state.mode === 'down') { res.writeHead(503); res.end('maintenance'); return; }
        const refused = state.mode === 'refuse';
        const loggedIn = /(^|; )session=s1/.test(req.headers.cookie || '');
        if (req.url === '/login.php') {
          const f = new URLSearchParams(body);
          if (f.get('userName') !== USER.userName || f.get('password') !== USER.password) {
            answer({ resCode: '10001', resMsg: '用户名或密码错误' });
            return;
          }
          res.setHeader('Set-Cookie', 'session=s1; Path=/; HttpOnly');
          answer({ resCode: '00000', data: { fullName: USER.fullName } });
        } else if (req.url === '/vorn/meeting/getMeetings.php') {
          if (!loggedIn) { answer({ resCode: '20000', resMsg: '未登录' }); return; }
          const start = new URLSearchParams(body).get('startDate');
          if (refused) { answer({ resCode: '20001', resMsg: '日期无效' }); return; }
          const day = start.slice(0, 10);
          answer({ resCode: '00000', data: [
            { id: 301, title: '线上年会', startDate: `${day} 09:00:00`, endDate: `${day} 12:00:00` },
            { id: 302, title: '线上例会', startDate: `${day} 14:00:00`, endDate: `${day} 15:00:00` },
          ] });
        } else if (req.url === '/association/meeting/uploadSign.php') {
          if (!loggedIn) { answer({ resCode: '20000', resMsg: '未登录' }); return; }
          if (refused) { answer({ resCode: '30001', resMsg: '会议已结束' }); return; }
          state.uploads.push(JSON.parse(body));
          answer({ resCode: '00000', data: null });
        } else {
          res.writeHead(404);
          res.end();
        }
      };
      if (state.mode === 'slow') setTimeout(reply, 3000); else reply();
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  state.base = `http://127.0.0.1:${server.address().port}`;
  state.close = () => new Promise((r) => { server.closeAllConnections(); server.close(() => r()); });
  return state;
}
