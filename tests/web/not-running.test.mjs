// The page without the program behind it: a tab without the token, and the program quitting.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { api, launchBrowser, newTab, shot, startApp, waitText } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser.close());

const NOT_RUNNING = 'Larkspur is not running';
const DETAIL = 'Start it from the Start menu (Windows) or Applications (Mac), then reload this page.';

async function expectNotRunning(page) {
  await waitText(page, '#status-line', NOT_RUNNING);
  assert.equal(await page.locator('#status-detail').innerText(), DETAIL);
  assert.equal(await page.locator('#dot').getAttribute('class'), 'dot red');
}

test('a reload keeps the token of this tab; a new tab without it is not let in', async (t) => {
  const app = await startApp('paired');
  t.after(() => app.stop());
  const problems = [];
  const first = await newTab(browser.context, problems);
  t.after(() => first.close());
  await first.goto(app.pageAddress());
  await waitText(first, '#status-line', 'Uploading');
  await first.reload();
  assert.equal(new URL(first.url()).pathname + new URL(first.url()).hash, '/');
  await waitText(first, '#status-line', 'Uploading');

  const other = await newTab(browser.context, problems);
  t.after(() => other.close());
  const forbidden = other.waitForResponse((r) => r.url().endsWith('/api/state'));
  await other.goto(app.base + '/');
  assert.equal((await forbidden).status(), 403);
  await expectNotRunning(other);
  await shot(other, 'not-running-wide');
  assert.deepEqual(problems, []);
});

test('the page says so when the program quits', async (t) => {
  const app = await startApp('paired');
  t.after(() => app.stop());
  const problems = [];
  const page = await newTab(browser.context, problems);
  t.after(() => page.close());
  await page.goto(app.pageAddress());
  await waitText(page, '#status-line', 'Uploading');
  assert.deepEqual((await api(app, '/api/quit', {})).body, { ok: true });
  await expectNotRunning(page);

  // Buttons now say what is wrong instead of failing silently.
  await page.getByRole('button', { name: 'Upload now' }).click();
  await waitText(page, '#toast.show', NOT_RUNNING);
  assert.deepEqual(problems, []);
});
