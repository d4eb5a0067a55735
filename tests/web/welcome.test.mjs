// Just after an install: the welcome steps, then pairing this PC with a pasted key. Tests
// marked "engine" check what the page draws from the status the engine publishes; the one that
// needs a game running runs on the stand-in.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { KEY_PREFIX } from './mock-server.mjs';
import { ACCOUNT, NARROW, UPLOAD_KEY, WIDE, api, openPage, shot, toastAfter, useBrowser, waitText } from './harness.mjs';

useBrowser();

const settings = async (app) => (await api(app, '/api/state')).body.settings;
const currentStep = (page) => page.locator('#steps li.cur b').innerText();

test('the first run shows the welcome, even over the page asked for, and walks its three steps', async (t) => {
  const { app, page, done } = await openPage(t, 'fresh', 'settings');
  await page.locator('#page-welcome').waitFor();
  assert.equal(await page.locator('#page-settings').isVisible(), false);
  assert.equal(await currentStep(page), 'Welcome');
  assert.equal(await page.locator('#w-running').isVisible(), false);
  await shot(page, 'welcome-1-wide');

  await page.getByRole('button', { name: 'Next' }).click();
  assert.equal(await currentStep(page), 'Your game');
  assert.equal(await page.locator('#steps li.done').count(), 1);
  assert.equal(await page.locator('#w-found').innerText(),
    "No WoW folder found yet. That's fine: add it later in Settings, and the addons go in then.");
  assert.deepEqual(await Promise.all(['#w-stats', '#w-speed', '#w-auto', '#w-upd'].map((s) => page.isChecked(s))), [true, true, true, false]);
  await page.setViewportSize(NARROW);
  await shot(page, 'welcome-2-narrow');
  await page.setViewportSize(WIDE);

  await page.getByRole('button', { name: 'Back' }).click();
  assert.equal(await currentStep(page), 'Welcome');
  await page.getByRole('button', { name: 'Next' }).click();
  await page.getByRole('checkbox', { name: /LK-Speed/ }).uncheck();
  const patch = page.waitForRequest((r) => r.url().endsWith('/api/settings'));
  await toastAfter(page, 'Saved', () => page.getByRole('button', { name: 'Save and continue' }).click());
  assert.deepEqual(JSON.parse((await patch).postData()), { install_lk_stats: true, install_lk_speed: false, autostart: true },
    'automatic updates are left alone when unchanged');
  assert.equal(await currentStep(page), 'All set');
  assert.equal(await page.locator('#w-done').innerText(),
    'Addons that go into your game now: LK-Stats. Next, pair this PC with your account so your game data reaches larkspur.example.');
  const saved = await settings(app);
  assert.deepEqual([saved.install_lk_stats, saved.install_lk_speed, saved.autostart, saved.setup_done], [true, false, true, false]);
  await shot(page, 'welcome-3-wide');

  const opened = page.waitForRequest((r) => r.url().endsWith('/api/open'));
  await toastAfter(page, 'larkspur.example/me/app is opening in your browser', () => page.getByRole('button', { name: 'Pair with the website' }).click());
  assert.deepEqual(JSON.parse((await opened).postData()), { which: 'app' });
  assert.deepEqual(app.opened(), ['https://larkspur.example/me/app']);
  assert.equal(await page.locator('#page-home').isVisible(), true);
  assert.equal((await settings(app)).setup_done, true);
  assert.equal(app.settingsFile().setup_done, true);

  // Once shown, the welcome does not come back in this page load.
  await page.waitForTimeout(4500);
  assert.equal(await page.locator('#page-home').isVisible(), true);
  done();
});

test('"Pair with the website" finishes the welcome even when the browser cannot be opened', async (t) => {
  const { app, page, done } = await openPage(t, 'fresh');
  await page.route('**/api/open', (route) => route.fulfill({
    status: 400, contentType: 'application/json', body: JSON.stringify({ error: 'no browser to open it in' }),
  }));
  await page.getByRole('button', { name: 'Next' }).click();
  await page.getByRole('button', { name: 'Save and continue' }).click();
  await page.locator('#w-done').waitFor();
  await toastAfter(page, 'no browser to open it in', () => page.getByRole('button', { name: 'Pair with the website' }).click());
  assert.equal(await page.locator('#page-home').isVisible(), true);
  assert.equal(app.settingsFile().setup_done, true);
  done();
});

test('engine: the welcome names the game folders found, a running game and a missing game folder', async (t) => {
  const { app, page, done } = await openPage(t, 'fresh', '', { standIn: true });
  await page.getByRole('button', { name: 'Next' }).click();
  assert.equal(await page.locator('#w-found').innerText(),
    "Found 2 WoW game folders: WoW: Forever, Classic Era. Untick anything you don't want.");
  await page.getByRole('button', { name: 'Back' }).click();
  app.app.clients = [];
  app.app.wow_running = true;
  await page.locator('#w-running').waitFor({ timeout: 6000 });
  await page.getByRole('button', { name: 'Next' }).click();
  assert.equal(await page.locator('#w-found').innerText(),
    "No WoW folder found yet. That's fine: add it later in Settings, and the addons go in then.");
  await page.getByRole('button', { name: 'Save and continue' }).click();
  await waitText(page, '#w-done', 'Addons that go into your game now: LK-Stats and LK-Speed. WoW is running: close it fully and start it again to load them. Next, pair this PC with your account so your game data reaches larkspur.example.');
  await toastAfter(page, 'Saved', () => page.getByRole('button', { name: 'Open Larkspur', exact: true }).click());
  assert.equal(await page.locator('#page-home').isVisible(), true);
  assert.equal(await page.locator('#clients').innerText().then((s) => s.startsWith('No WoW folder found yet')), true);
  done();
});

test('pairing with a pasted key', async (t) => {
  const { app, page, done } = await openPage(t, 'fresh', '', { site: true });
  await page.getByRole('button', { name: 'Home' }).click();
  assert.equal(await page.locator('#dot').getAttribute('class'), 'dot amber');
  const key = page.getByLabel('Upload key');
  const pair = page.getByRole('button', { name: 'Pair', exact: true });

  const refusals = [
    ['lkp_short', `That doesn't look like an upload key. Copy it from ${app.site}/me/app (it starts with ${KEY_PREFIX}).`],
    [KEY_PREFIX + 'x'.repeat(43), `The site doesn't know that key (revoked or mistyped). Make a new one on ${app.site}/me/app.`],
  ];
  for (const [typed, message] of refusals) {
    await key.fill(typed);
    await pair.click();
    await waitText(page, '#account-say', message);
    assert.equal(await key.inputValue(), typed, 'a refused key stays in the field to be fixed');
  }
  assert.equal(app.secrets()['upload-key'], undefined);

  await key.fill(`   ${UPLOAD_KEY}  `);
  await toastAfter(page, `Paired as ${ACCOUNT}`, () => pair.click());
  assert.equal(await key.inputValue(), '');
  assert.equal(await page.locator('#account-say').innerText(), '');
  assert.equal(app.secrets()['upload-key'], UPLOAD_KEY);
  done();
});

test('engine: the account card follows pairing and unpairing', async (t) => {
  const { app, page, done } = await openPage(t, 'fresh', '', { site: true });
  page.on('dialog', (d) => d.accept());
  await page.getByRole('button', { name: 'Home' }).click();
  await waitText(page, '#status-line', 'Not paired');  // the engine's first turn may still be running
  assert.equal(await page.locator('#status-line').getAttribute('title'), 'Nothing is sent until you pair this PC with your account.');
  // The website takes its time to say whose key it is, so the page's wait can be seen.
  await app.siteFault({ mode: 'slow', path: '/api/upload/whoami', delay_ms: 1500 });
  await page.getByLabel('Upload key').fill(UPLOAD_KEY);
  await page.getByRole('button', { name: 'Pair', exact: true }).click();
  await waitText(page, '#account-say', `Checking with ${app.site}...`, 1000);
  await waitText(page, '#sending-as', `Sending as ${ACCOUNT}`, 15000);  // once the engine has asked the website
  assert.equal((await api(app, '/api/state')).body.status.paired, true);
  await shot(page, 'home-paired-wide');

  await page.getByRole('button', { name: 'Unpair' }).click();
  await page.locator('#pairing').waitFor();
  assert.equal((await api(app, '/api/state')).body.status.paired, false);
  done();
});
