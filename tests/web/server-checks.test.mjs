// The local server's guards and fixed answers, as a table shared with the C++ tests
// (tests/fixtures/page-guard-cases.json). The page relies on them: a foreign site or another
// user on the machine must not reach the routes.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { api, startApp, startStandIn } from './harness.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const table = JSON.parse(fs.readFileSync(path.join(root, 'tests/fixtures/page-guard-cases.json'), 'utf8'));
const WEB = path.join(root, 'src/ui/web');

// The program, and the stand-in the page is developed against, must answer alike.
for (const [name, start] of [['the program', startApp], ['the stand-in', startStandIn]]) {
  describe(name, () => {
    let app;
    before(async () => { app = await start('paired'); });
    after(() => app.stop());

    // Host is the server's own unless given.
    function request({ method = 'GET', path: target = '/', headers = {}, body }) {
      const all = { Host: `127.0.0.1:${app.port}`, ...headers };
      return new Promise((resolve, reject) => {
        const req = http.request({ host: '127.0.0.1', port: app.port, method, path: target, headers: all }, (res) => {
          const chunks = [];
          res.on('data', (c) => chunks.push(c));
          res.on('end', () => {
            const bytes = Buffer.concat(chunks);
            resolve({ status: res.statusCode, headers: res.headers, bytes, text: bytes.toString() });
          });
        });
        req.on('error', reject);
        req.end(body);
      });
    }

    test('host, origin and token checks, routes and fixed answers', async () => {
      const good = app.token;
      const run = {
        '{port}': String(app.port), '{other_port}': String(app.port + 1),
        '{token}': good, '{bad_token}': good.slice(0, -1) + (good.endsWith('0') ? '1' : '0'),
      };
      const forThisRun = (value) => value.replace(/\{\w+\}/g, (name) => run[name] ?? name);
      assert.ok(table.requests.length > 0);
      for (const c of table.requests) {
        const headers = Object.fromEntries(Object.entries(c.headers).map(([k, v]) => [k, forThisRun(v)]));
        const res = await request({ method: c.method, path: c.path, headers, body: c.body });
        assert.equal(res.status, c.status, c.name);
        if ('answer_matches' in c) assert.match(res.text, new RegExp(c.answer_matches), c.name);
        else assert.equal(res.text, c.answer, c.name);
        assert.equal(res.headers['content-type'], c.type, c.name);
        for (const [header, value] of Object.entries(table.every_answer)) {
          assert.equal(res.headers[header.toLowerCase()], value, `${c.name}: ${header}`);
        }
      }
    });

    test('the page and its pictures are served with their types', async () => {
      assert.ok(table.files.length > 0);
      for (const f of table.files) {
        const res = await request({ path: f.path });
        assert.equal(res.status, 200, f.path);
        assert.equal(res.headers['content-type'], f.type, f.path);
        assert.ok(res.bytes.equals(fs.readFileSync(path.join(WEB, f.file))), f.path);
      }
    });

    test('a body over 256 KiB is cut and counts as null', async () => {
      const patch = JSON.stringify({ paused: true, pad: 'x'.repeat(300 * 1024) });
      const headers = { 'X-LK-Token': app.token, 'Content-Type': 'application/json' };
      const res = await request({ method: 'POST', path: '/api/settings', headers, body: patch });
      assert.equal(res.status, 200);
      assert.equal(JSON.parse(res.text).settings.paused, false);
      assert.equal((await api(app, '/api/settings', { paused: true })).body.settings.paused, true);
    });
  });
}
