// The local server's guards and fixed answers, as a table. The page relies on them: a
// foreign site or another user on the machine must not reach the routes.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';
import { api, startApp, startStandIn } from './harness.mjs';

// The program, and the stand-in the page is developed against, must answer alike.
for (const [name, start] of [['the program', startApp], ['the stand-in', startStandIn]]) {
  describe(name, () => {
    let app;
    before(async () => { app = await start('paired'); });
    after(() => app.stop());

    function request({ method = 'GET', path = '/', host, origin, token, body }) {
      const headers = { Host: host ?? `127.0.0.1:${app.port}` };
      if (origin) headers.Origin = origin;
      if (token !== undefined) headers['X-LK-Token'] = token;
      if (body !== undefined) headers['Content-Type'] = 'application/json';
      return new Promise((resolve, reject) => {
        const req = http.request({ host: '127.0.0.1', port: app.port, method, path, headers }, (res) => {
          const chunks = [];
          res.on('data', (c) => chunks.push(c));
          res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text: Buffer.concat(chunks).toString() }));
        });
        req.on('error', reject);
        req.end(body);
      });
    }

    test('host, origin and token checks, routes and fixed answers', async () => {
      const port = app.port;
      const good = app.token;
      const bad = good.slice(0, -1) + (good.endsWith('0') ? '1' : '0');
      const cases = [
        ['Host without the port, even for the page', { host: '127.0.0.1' }, 421, 'wrong host'],
        ['Host with another port', { host: `127.0.0.1:${port + 1}`, path: '/api/state', token: good }, 421, 'wrong host'],
        ['Host of another name', { host: `evil.example:${port}` }, 421, 'wrong host'],
        ['localhost with the port serves the page', { host: `localhost:${port}` }, 200, /<html lang="en-AU">/],
        ['any method gets the page', { method: 'POST', path: '/index.html' }, 200, /<title>Larkspur<\/title>/],
        ['a path outside /api/', { path: '/secrets.json' }, 404, 'not found'],
        ['another site as Origin, even with the token', { path: '/api/state', origin: 'https://evil.example', token: good }, 403, '{"error":"forbidden"}'],
        ['Origin with another port', { path: '/api/state', origin: `http://127.0.0.1:${port + 1}`, token: good }, 403, '{"error":"forbidden"}'],
        ['no token', { path: '/api/state' }, 403, '{"error":"forbidden"}'],
        ['a token differing in its last character', { path: '/api/state', token: bad }, 403, '{"error":"forbidden"}'],
        ['no Origin and the right token (another copy of the program)', { path: '/api/state', token: good }, 200, /"status":/],
        ['the page\'s own Origin under the other loopback name', { path: '/api/state', origin: `http://localhost:${port}`, token: good }, 200, /"settings":/],
        ['a query string is ignored', { path: '/api/state?x=1', token: good }, 200, /"status":/],
        ['an unknown method', { method: 'DELETE', path: '/api/state', token: good }, 400, '{"error":"no route DELETE /api/state"}'],
        ['a known path with the wrong method', { path: '/api/settings', token: good }, 400, '{"error":"no route GET /api/settings"}'],
        ['a route error', { method: 'POST', path: '/api/settings', token: good, body: '{"log_archive":"zip"}' }, 400, '{"error":"log_archive is compress, delete or keep"}'],
        ['forward with no body', { method: 'POST', path: '/api/forward', token: good }, 200, '{"ok":true}'],
      ];
      for (const [name, req, status, body] of cases) {
        const res = await request(req);
        assert.equal(res.status, status, name);
        if (body instanceof RegExp) assert.match(res.text, body, name);
        else assert.equal(res.text, body, name);
        assert.equal(res.headers['cache-control'], 'no-store', name);
        assert.equal(res.headers['x-content-type-options'], 'nosniff', name);
        assert.equal(res.headers['referrer-policy'], 'no-referrer', name);
        assert.match(res.headers['content-security-policy'], /^default-src 'none'; script-src 'self'; style-src 'self';.* frame-ancestors 'none'$/, name);
      }
    });

    test('the page and its pictures are served with their types', async () => {
      const files = [
        ['/', 'text/html; charset=utf-8'],
        ['/page.css', 'text/css; charset=utf-8'],
        ['/page.js', 'text/javascript; charset=utf-8'],
        ['/favicon.ico', 'image/x-icon'],
        ['/favicon.svg', 'image/svg+xml'],
        ['/favicon-32.png', 'image/png'],
        ['/icon.png', 'image/png'],
        ['/art/hero.jpg', 'image/jpeg'],
      ];
      for (const [path, type] of files) {
        const res = await request({ path });
        assert.equal(res.status, 200, path);
        assert.equal(res.headers['content-type'], type, path);
        assert.ok(Number(res.headers['content-length'] ?? res.text.length) > 0, path);
      }
    });

    test('a body over 256 KiB is cut and counts as null', async () => {
      const patch = JSON.stringify({ paused: true, pad: 'x'.repeat(300 * 1024) });
      const res = await request({ method: 'POST', path: '/api/settings', token: app.token, body: patch });
      assert.equal(res.status, 200);
      assert.equal(JSON.parse(res.text).settings.paused, false);
      assert.equal((await api(app, '/api/settings', { paused: true })).body.settings.paused, true);
    });
  });
}
