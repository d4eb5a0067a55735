// The page without the program behind it: a tab without the token, and the program quitting.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { api, browserContext, newTab, openPage, rendered, shot, useBrowser, waitText } from './harness.mjs';

useBrowser();

const NOT_RUNNING = 'Larkspur is not running';

async function expectNotRunning(page) {
  await waitText(page, '#status-line', NOT_RUNNING);
  assert.equal(await page.locator('#status-detail').innerText(),
    'Start it from the Start menu (Windows) or Applications (Mac), then reload this page.');
  assert.equal(await page.locator('#dot').getAttribute('class'), 'dot red');
}

test('a reload keeps the token of this tab; a new tab without it is not let in', async (t) => {
  const { app, page, problems, done } = await openPage(t, 'paired');
  await page.reload();
  assert.equal(new URL(page.url()).hash, '');
  await rendered(page);
  assert.equal(await page.evaluate(() => document.body.classList.contains('offline')), false);

  const other = await newTab(browserContext(), problems);
  t.after(() => other.close());
  const forbidden = other.waitForResponse((r) => r.url().endsWith('/api/state'));
  await other.goto(app.base + '/');
  assert.equal((await forbidden).status(), 403);
  await expectNotRunning(other);
  await shot(other, 'not-running-wide');
  done();
});

test('the page says so when the program quits', async (t) => {
  const { app, page, done } = await openPage(t, 'paired');
  assert.deepEqual((await api(app, '/api/quit', {})).body, { ok: true });
  assert.equal(await app.exited, 0);
  await expectNotRunning(page);

  // Buttons now say what is wrong instead of failing silently.
  await page.getByRole('button', { name: 'Upload now' }).click();
  await waitText(page, '#toast.show', NOT_RUNNING);
  done();
});
