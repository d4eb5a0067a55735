// The stand-in answers with the program's status: the same phases, checked against one table
// of what the engine knows and the phase it shows (the C++ side in tests/unit/status_test.cpp),
// and the same members in the state answer.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import { FakeApp, SITE } from './mock-server.mjs';
import { api, startApp } from './harness.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const table = JSON.parse(fs.readFileSync(path.join(root, 'tests/fixtures/status-phases.json'), 'utf8'));

test('the stand-in shows the phase the program shows for the same facts', () => {
  for (const { facts, phase, detail } of table.cases) {
    const app = new FakeApp('paired');
    if (!facts.paired) app.uploadKey = null;
    app.settings.paused = facts.paused;
    app.box.queued = app.box.queued.slice(0, 1);
    while (app.box.queued.length < facts.queued) app.box.queued.push(app.box.queued[0]);
    app.box.queued.length = facts.queued;
    app.backoffUntil = facts.backoff_over ? 0 : Date.now() + 3600_000;
    app.wow_running = facts.wow_running;
    const status = app.status();
    assert.deepEqual({ phase: status.phase, detail: status.detail },
      { phase, detail: detail.replaceAll('{site}', SITE) }, JSON.stringify(facts));
  }
});

test('the stand-in\'s state answer has the program\'s members, in its order', async () => {
  const members = (state) => ({
    state: Object.keys(state), settings: Object.keys(state.settings), status: Object.keys(state.status),
    whoami: state.status.whoami && Object.keys(state.status.whoami),
  });
  for (const scenario of ['fresh', 'paired']) {
    const app = await startApp(scenario);
    try {
      // Paired, the program knows the account once the engine has asked the website.
      let state;
      for (let tries = 0; tries < 100; tries++) {
        state = (await api(app, '/api/state')).body;
        if (state.status.phase && (scenario === 'fresh' || state.status.whoami)) break;
        await new Promise((r) => setTimeout(r, 100));
      }
      assert.deepEqual(members(new FakeApp(scenario).stateAnswer()), members(state), scenario);
    } finally {
      await app.stop();
    }
  }
});
