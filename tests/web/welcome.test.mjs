// Just after an install: the welcome steps, then pairing this PC with a pasted key.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { KEY_PREFIX } from './mock-server.mjs';
import { NARROW, WIDE, api, launchBrowser, newTab, shot, startApp, toast, waitText } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser.close());

async function open(t, scenario, pageName = '') {
  const app = await startApp(scenario);
  t.after(() => app.stop());
  const problems = [];
  const page = await newTab(browser.context, problems);
  t.after(() => page.close());
  await page.goto(app.pageAddress(pageName));
  await page.waitForFunction(() => document.querySelector('#status-line').textContent !== '...');
  return { app, page, done: () => assert.deepEqual(problems, []) };
}

const settings = async (app) => (await api(app, '/api/state')).body.settings;
const currentStep = (page) => page.locator('#steps li.cur b').innerText();

test('the first run shows the welcome, even over the page asked for, and walks its three steps', async (t) => {
  const { app, page, done } = await open(t, 'fresh', 'settings');
  await page.locator('#page-welcome').waitFor();
  assert.equal(await page.locator('#page-settings').isVisible(), false);
  assert.equal(await currentStep(page), 'Welcome');
  assert.equal(await page.locator('#w-running').isVisible(), false);
  await shot(page, 'welcome-1-wide');

  await page.getByRole('button', { name: 'Next' }).click();
  assert.equal(await currentStep(page), 'Your game');
  assert.equal(await page.locator('#steps li.done').count(), 1);
  assert.equal(await page.locator('#w-found').innerText(),
    "Found 2 WoW game folders: WoW: Forever, Classic Era. Untick anything you don't want.");
  assert.deepEqual(await Promise.all(['#w-stats', '#w-speed', '#w-auto', '#w-upd'].map((s) => page.isChecked(s))), [true, true, true, false]);
  await page.setViewportSize(NARROW);
  await shot(page, 'welcome-2-narrow');
  await page.setViewportSize(WIDE);

  await page.getByRole('button', { name: 'Back' }).click();
  assert.equal(await currentStep(page), 'Welcome');
  await page.getByRole('button', { name: 'Next' }).click();
  await page.getByRole('checkbox', { name: /LK-Speed/ }).uncheck();
  await page.getByRole('button', { name: 'Save and continue' }).click();
  await toast(page, 'Saved');
  assert.equal(await currentStep(page), 'All set');
  assert.equal(await page.locator('#w-done').innerText(),
    'Addons that go into your game now: LK-Stats. Next, pair this PC with your account so your game data reaches larkspur.example.');
  const saved = await settings(app);
  assert.deepEqual([saved.install_lk_stats, saved.install_lk_speed, saved.autostart, saved.auto_updates, saved.setup_done], [true, false, true, false, false]);
  assert.deepEqual(app.app.commands, ['SettingsSaved'], 'automatic updates were not touched, so the website was not asked');
  await shot(page, 'welcome-3-wide');

  await page.getByRole('button', { name: 'Pair with the website' }).click();
  await toast(page, 'larkspur.example/me/app is opening in your browser');
  assert.deepEqual(app.app.opened, ['app']);
  assert.equal(await page.locator('#page-home').isVisible(), true);
  assert.equal((await settings(app)).setup_done, true);

  // Once shown, the welcome does not come back in this page load.
  await page.waitForTimeout(4500);
  assert.equal(await page.locator('#page-home').isVisible(), true);
  done();
});

test('the welcome names a running game and a missing game folder', async (t) => {
  const { app, page, done } = await open(t, 'fresh');
  app.app.clients = [];
  app.app.wow_running = true;
  await page.locator('#w-running').waitFor({ timeout: 6000 });
  await page.getByRole('button', { name: 'Next' }).click();
  assert.equal(await page.locator('#w-found').innerText(),
    "No WoW folder found yet. That's fine: add it later in Settings, and the addons go in then.");
  await page.getByRole('button', { name: 'Save and continue' }).click();
  await waitText(page, '#w-done', 'Addons that go into your game now: LK-Stats and LK-Speed. WoW is running: close it fully and start it again to load them. Next, pair this PC with your account so your game data reaches larkspur.example.');
  await page.getByRole('button', { name: 'Open Larkspur' }).click();
  await toast(page, 'Saved');
  assert.equal(await page.locator('#page-home').isVisible(), true);
  assert.equal(await page.locator('#clients').innerText().then((s) => s.startsWith('No WoW folder found yet')), true);
  done();
});

test('pairing with a pasted key', async (t) => {
  const { app, page, done } = await open(t, 'fresh');
  page.on('dialog', (d) => d.accept());
  await page.getByRole('button', { name: 'Home' }).click();
  assert.equal(await page.locator('#dot').getAttribute('class'), 'dot amber');
  assert.equal(await page.locator('#status-line').getAttribute('title'), 'Nothing is sent until you pair this PC with your account.');
  const key = page.getByLabel('Upload key');
  const pair = page.getByRole('button', { name: 'Pair', exact: true });

  const refusals = [
    ['lkp_short', `That doesn't look like an upload key. Copy it from larkspur.example/me/app (it starts with ${KEY_PREFIX}).`],
    [KEY_PREFIX + 'x'.repeat(43), "The site doesn't know that key (revoked or mistyped). Make a new one on larkspur.example/me/app."],
  ];
  for (const [typed, message] of refusals) {
    await key.fill(typed);
    await pair.click();
    await waitText(page, '#account-say', message);
    assert.equal(await key.inputValue(), typed, 'a refused key stays in the field to be fixed');
  }

  await key.fill(`   ${KEY_PREFIX}${'Q'.repeat(43)}  `);
  await pair.click();
  await waitText(page, '#account-say', 'Checking with larkspur.example...', 1000);
  await toast(page, 'Paired as Aerinwen');
  assert.equal(await key.inputValue(), '');
  await waitText(page, '#sending-as', 'Sending as Aerinwen');
  assert.equal(app.app.uploadKey, `${KEY_PREFIX}${'Q'.repeat(43)}`, 'surrounding spaces are not part of the key');
  await shot(page, 'home-paired-wide');

  await page.getByRole('button', { name: 'Unpair' }).click();
  await page.locator('#pairing').waitFor();
  assert.equal(app.app.uploadKey, null);
  done();
});
