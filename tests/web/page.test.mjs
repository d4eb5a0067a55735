// The page of a paired PC in everyday use: the status, pausing, settings boxes, what gets
// sent, problems with their hints, the recovery code and game folders. Tests marked "engine"
// check what the page draws from the status the engine publishes; those that need a game
// running or the website refusing uploads run on the stand-in.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { NARROW, WIDE, api, openPage, queueEnvelope, shot, toastAfter, useBrowser, waitText } from './harness.mjs';
import { VERSION } from './mock-server.mjs';

useBrowser();

const text = (page, selector) => page.locator(selector).innerText();
const state = async (app) => (await api(app, '/api/state')).body;

test('engine: the status, the account and the game folders render from the state answer', async (t) => {
  const { app, page, done } = await openPage(t, 'paired', '', { standIn: true });
  assert.equal(new URL(page.url()).hash, '', 'the token leaves the address bar');
  assert.equal(await page.evaluate(() => sessionStorage.getItem('lk-t')), app.token);
  assert.equal(await text(page, '#version'), `v${VERSION}`);
  assert.equal(await text(page, '#status-line'), 'Uploading');
  assert.equal(await page.locator('#status-detail').textContent(), '2 upload(s) to send  \u00b7  last upload 20:41');
  assert.equal(await page.getAttribute('#dot', 'class'), 'dot green');
  assert.equal(await page.getAttribute('#status-line', 'title'), 'Sending your game data now.');
  assert.equal(await text(page, '#sending-as'), 'Sending as Aerinwen');
  assert.equal(await text(page, '#role'), 'officer');
  assert.equal(await page.locator('#pairing').isVisible(), false);

  const rows = page.locator('#clients tr');
  assert.equal(await rows.count(), 3);
  const cells = async (i) => (await rows.nth(i).locator('td').allInnerTexts()).map((t) => t.trim());
  assert.deepEqual(await cells(0), ['_retail_\nC:\\Program Files (x86)\\World of Warcraft', 'WoW: Forever', '2.3.0', '1.4.2', 'running']);
  assert.deepEqual((await cells(1)).slice(1), ['Classic Era', '-', '1.4.2', '']);
  assert.deepEqual((await cells(2)).slice(1), ['ignored', '-', '-', '']);
  assert.equal(await rows.nth(0).locator('td').nth(1).getAttribute('title'), 'Found from the .build.info file');
  assert.equal(await rows.nth(2).locator('td').nth(1).getAttribute('title'), 'You told the app to leave this folder alone');

  // The engine moves on; the page follows within one refresh.
  app.app.box.queued = [];
  app.app.wow_running = false;
  await waitText(page, '#status-line', 'Up to date');
  assert.equal(await page.getAttribute('#status-line', 'title'), 'Everything is sent. The app checks again when WoW starts.');

  // Paused by the user: grey, with its tip.
  await toastAfter(page, 'Saved', () => page.getByRole('button', { name: 'Pause' }).click());
  assert.equal(await text(page, '#status-line'), 'Paused');
  assert.equal(await text(page, '#status-detail'), 'Uploads are paused  \u00b7  last upload 20:41');
  assert.equal(await page.getAttribute('#dot', 'class'), 'dot grey');
  assert.equal(await page.getAttribute('#dot', 'title'), 'You paused uploads. Nothing is sent until you resume.');
  await shot(page, 'home-paused');
  await page.getByRole('button', { name: 'Resume' }).click();
  await waitText(page, '#status-line', 'Up to date');
  done();
});

test('engine: the privacy page names the key the status reports', async (t) => {
  const { app, page, done } = await openPage(t, 'paired', 'privacy');
  page.on('dialog', (d) => d.accept());
  await waitText(page, '#status-line', /^[A-Z]/);  // the engine has published its first status
  const reported = (await state(app)).status.key_id;
  await waitText(page, '#key-id', reported ? `key ${reported}` : 'no key yet');
  await page.getByRole('button', { name: 'Make a new key' }).click();
  await waitText(page, '#code-say', /^New key [0-9a-f]{16}\./);
  const newId = (await text(page, '#code-say')).split(' ')[2].replace('.', '');
  await waitText(page, '#key-id', `key ${newId}`);
  done();
});

test('pause and resume', async (t) => {
  const { app, page, done } = await openPage(t, 'paired');
  await toastAfter(page, 'Saved', () => page.getByRole('button', { name: 'Pause' }).click());
  assert.equal(await text(page, '#pause-label'), 'Resume');
  assert.equal((await state(app)).settings.paused, true);
  assert.equal(app.settingsFile().paused, true);

  await page.getByRole('button', { name: 'Resume' }).click();
  await waitText(page, '#pause-label', 'Pause');
  assert.equal((await state(app)).settings.paused, false);
  assert.equal(app.settingsFile().paused, false);
  done();
});

test('ticking an addon box saves at once', async (t) => {
  const { app, page, done } = await openPage(t, 'paired', 'settings');
  assert.equal(await page.locator('#page-settings').isVisible(), true, 'the page named in the address opens first');
  const speed = page.getByRole('checkbox', { name: /LK-Speed/ });
  assert.equal(await speed.isChecked(), true);
  await toastAfter(page, 'Saved', () => speed.uncheck());
  assert.equal((await state(app)).settings.install_lk_speed, false);
  await toastAfter(page, 'Saved', () => speed.check());
  assert.equal((await state(app)).settings.install_lk_speed, true);

  // Choices the program refuses come back as the toast and the box shows the truth again.
  await app.stopSite();
  const auto = page.getByRole('checkbox', { name: /Update automatically/ });
  await toastAfter(page, /^Couldn't save that on 127\.0\.0\.1 \(can't reach 127\.0\.0\.1 /, () => auto.click());
  assert.equal(await auto.isChecked(), true);
  assert.equal(app.settingsFile().auto_updates, true);
  done();
});

test('without account settings, each share box saves its own choice', async (t) => {
  const { app, page, done } = await openPage(t, 'fresh', 'privacy');
  await page.getByRole('button', { name: 'Privacy' }).click();
  const patch = page.waitForRequest((r) => r.url().endsWith('/api/settings'));
  await toastAfter(page, 'Saved', () => page.getByRole('checkbox', { name: /Show my bags/ }).check());
  assert.deepEqual(JSON.parse((await patch).postData()), { share: { bags: true } });
  assert.deepEqual((await state(app)).settings.share, { gold: false, bags: true, bank: false });
  done();
});

// LK-Stats data holding one character's private inventory and nothing else.
const PRIVATE_ONLY = `LarkspurDB = {
  ["schema"] = 2,
  ["addonVersion"] = "2.3.1",
  ["client"] = { ["version"] = "1.15.7", ["build"] = "61559", ["interface"] = 11507, ["project"] = 2 },
  ["chars"] = {},
  ["private"] = {
    ["Aerinwen-Nightfall"] = {
      ["money"] = 4123344,
      ["moneyAt"] = 1746996002,
      ["bags"] = { ["at"] = 1746996002, ["containers"] = { { ["bag"] = 0, ["size"] = 16, ["items"] = { "1:20:13444" } } } },
    },
  },
}
`;

// Two queued uploads, two sent, one refused, and a game folder whose saved data would send
// a private item.
function arrangeUploads({ dir, home, settings }) {
  const envelope = (kind, subject, n) => ({
    characters: ['Aerinwen-Nightfall'], client: { addon: null, app: 'larkspur', version: VERSION },
    created_at: '2025-05-11T20:40:02Z', idempotency_key: String(n).repeat(32), kind, payload: { n }, subject, v: 1,
  });
  queueEnvelope(home, '', envelope('character', 'Aerinwen-Nightfall', 1), 1746996000000001);
  queueEnvelope(home, '', envelope('pull-summaries', 'MC-2024-05-11#3', 2), 1746996000000002);
  queueEnvelope(home, 'sent', envelope('character', 'Thornvale-Nightfall', 3), 1746990000000003);
  queueEnvelope(home, 'sent', envelope('guildbank', 'Ember Court-Nightfall', 4), 1746990000000004);
  queueEnvelope(home, 'rejected', envelope('session', 'a7f3c2#2', 5), 1746980000000005);
  const saved = path.join(dir, 'wow', '_forever_', 'WTF', 'Account', 'AERIN', 'SavedVariables');
  fs.mkdirSync(saved, { recursive: true });
  fs.writeFileSync(path.join(saved, 'LK-Stats.lua'), PRIVATE_ONLY);
  settings.wow_roots = [path.join(dir, 'wow')];
  settings.paused = true;  // the engine leaves the queue as it is while the page is looked at
}

test('what gets sent: states, sizes and a private item opened', async (t) => {
  const { app, page, done } = await openPage(t, 'paired', '', { arrange: arrangeUploads });
  await page.getByRole('button', { name: 'What gets sent', exact: true }).click();
  const items = page.locator('details.item');
  await items.first().waitFor();
  assert.equal(await items.count(), 6);
  const pills = await page.locator('details.item summary .pill').allInnerTexts();
  assert.deepEqual(pills, ['queued', 'queued', 'sent', 'sent', 'refused', 'would send now']);
  assert.equal(await page.locator('details.item summary .pill').nth(2).getAttribute('title'), `Accepted by ${app.site}`);
  for (const size of await page.locator('details.item .size').allInnerTexts()) assert.match(size, /^\d+\.\d KB$/);

  const blob = items.last();
  assert.equal(await blob.locator('.kind').innerText(), 'private-blob');
  await blob.locator('summary').click();
  const keyId = (await api(app, '/api/recovery')).body.key_id;
  await blob.getByText(`Only you can read this (it is encrypted before sending, key ${keyId}):`).waitFor();
  const [envelope, mine] = await blob.locator('pre').allTextContents();
  assert.equal(JSON.parse(envelope).kind, 'private-blob');
  assert.match(envelope, /\n {2}"characters": \[/, 'indented by two spaces');
  assert.equal(JSON.parse(mine).char_key, 'Aerinwen-Nightfall');
  assert.doesNotMatch(envelope, /13444/, 'the envelope carries the bags sealed');
  await shot(page, 'sent-private-open');
  done();
});

test('engine: problems show with their hints, and the notice goes with Got it', async (t) => {
  const { app, page, done } = await openPage(t, 'trouble', '', { standIn: true });
  assert.equal(await page.getAttribute('#dot', 'class'), 'dot amber');
  assert.equal(await page.getAttribute('#dot', 'title'), 'Something needs a look: see the message below.');
  const errors = await page.locator('#messages .msg.err').allInnerTexts();
  assert.deepEqual(errors.map((e) => e.split('\n')), [
    ['upload key not accepted (the key was revoked)', 'Make a new upload key on larkspur.example/me/app and pair again.'],
    ['Refused by the site: character Aerinwen-Nightfall: refused 403 not_member: not a member of the guild',
      "Uploads are for guild members. If you've just joined, ask an officer to check your Discord role."],
    ['Refused by the site: session a7f3c2#2: refused 422 bad_session: session too long',
      'If this keeps happening, look at Activity for details or ask an officer on Discord.'],
  ]);
  assert.match(await text(page, '#messages .msg.note'), /^LK-Stats update ready for _retail_/);
  assert.equal(await text(page, '#crash-report > div'),
    'Larkspur stopped unexpectedly at 2026-12-17 21:14. A report is in C:\\Users\\Åsa\\AppData\\Local\\Larkspur\\crashes.');
  await page.getByRole('button', { name: 'Open the folder' }).click();
  for (let i = 0; i < 50 && !app.app.opened.includes('crashes'); i++) await page.waitForTimeout(50);
  assert.deepEqual(app.app.opened, ['crashes'], 'the button opens the crash reports\' folder');
  await shot(page, 'home-trouble-wide');
  await page.setViewportSize(NARROW);
  await shot(page, 'home-trouble-narrow');
  await page.setViewportSize(WIDE);

  await page.getByRole('button', { name: 'Got it' }).click();
  await page.locator('#notice').waitFor({ state: 'detached' });
  assert.equal('auto_update_notice' in (await state(app)).settings, false);
  done();
});

test('engine: long work shows a bar with its percentage and the time left, and goes when it ends', async (t) => {
  const { app, page, done } = await openPage(t, 'backlog', '', { standIn: true });
  assert.equal(await page.isVisible('#progress'), true);
  assert.equal(await page.getAttribute('#progress-bar', 'value'), '25');
  assert.equal(await text(page, '#progress-name'), 'Reading combat logs: 25%');
  assert.equal(await text(page, '#progress-left'), 'about 2 min left');
  await shot(page, 'home-progress-wide');
  await page.setViewportSize(NARROW);
  await shot(page, 'home-progress-narrow');
  await page.setViewportSize(WIDE);

  app.app.progress = null;
  await page.locator('#progress').waitFor({ state: 'hidden' });
  done();
});

test('the recovery code: show, use, make a new key', async (t) => {
  const { app, page, done } = await openPage(t, 'paired', 'privacy');
  page.on('dialog', (d) => d.accept());
  await page.getByRole('button', { name: 'Show my recovery code' }).click();
  await waitText(page, '#code', /^LK1-([A-Z2-7]{8}-){6}[A-Z2-7]{8}$/);
  const code = await text(page, '#code');
  const keyId = (await api(app, '/api/recovery')).body.key_id;

  await page.getByLabel('Recovery code').fill(code.slice(0, -1) + (code.endsWith('A') ? 'B' : 'A'));
  await page.getByRole('button', { name: 'Use this code' }).click();
  await waitText(page, '#code-say', 'the code has a typo (checksum mismatch)');

  await page.getByLabel('Recovery code').fill(` ${code.toLowerCase().replaceAll('-', ' ')} `);
  await page.getByRole('button', { name: 'Use this code' }).click();
  await waitText(page, '#code-say', `Using key ${keyId}`);

  await page.getByRole('button', { name: 'Make a new key' }).click();
  await waitText(page, '#code-say', /^New key [0-9a-f]{16}\. Show the new recovery code above\.$/);
  const newId = (await text(page, '#code-say')).split(' ')[2].replace('.', '');
  assert.notEqual(newId, keyId);
  assert.equal(await page.locator('#code').isVisible(), false);
  assert.equal((await api(app, '/api/recovery')).body.key_id, newId);
  done();
});

test('game folders: add one, refuse a missing one, remove it', async (t) => {
  const { app, page, done } = await openPage(t, 'paired', 'settings');
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'lk-wow-'));
  try {
    await page.getByLabel('Game folder').fill(`  ${folder}  `);
    await toastAfter(page, 'Saved', () => page.getByRole('button', { name: 'Add', exact: true }).click());
    assert.deepEqual(await page.locator('#roots li span').allInnerTexts(), [folder]);
    assert.equal(await page.getByLabel('Game folder').inputValue(), '');

    await page.getByLabel('Game folder').fill(`${folder}-gone`);
    await toastAfter(page, `${folder}-gone is not a folder on this computer`, () => page.getByLabel('Game folder').press('Enter'));
    assert.deepEqual((await state(app)).settings.wow_roots, [folder]);

    await toastAfter(page, 'Saved', () => page.getByRole('button', { name: 'remove' }).click());
    assert.deepEqual((await state(app)).settings.wow_roots, []);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
  done();
});

test('engine: screenshots of every page, wide and narrow', async (t) => {
  const { page, done } = await openPage(t, 'paired', '', { arrange: arrangeUploads });
  await waitText(page, '#status-line', 'Paused');  // the engine has published its first status
  for (const [label, size] of [['wide', WIDE], ['narrow', NARROW]]) {
    await page.setViewportSize(size);
    for (const name of ['home', 'privacy', 'sent', 'settings', 'activity']) {
      await page.locator(`nav button[data-page=${name}]`).click();
      if (name === 'sent') await page.locator('details.item').first().waitFor();
      if (name === 'activity') await waitText(page, '#log', /started/);
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.ok(overflow <= 0, `${name} ${label} is ${overflow}px wider than the window`);
      await shot(page, `${name}-${label}`);
    }
  }
  done();
});

test('WoW accounts: a new one is named once, and leaving one out is saved', async (t) => {
  let client;
  const arrange = ({ dir, settings }) => {
    client = path.join(dir, 'wow', '_forever_');
    for (const account of ['AERIN', 'BROTHER'])
      fs.mkdirSync(path.join(client, 'WTF', 'Account', account, 'SavedVariables'), { recursive: true });
    settings.wow_roots = [path.join(dir, 'wow')];
    settings.paused = true;
    settings.wow_accounts = { [client]: { AERIN: true } };
  };
  const { app, page, done } = await openPage(t, 'paired', '', { arrange });
  const note = page.locator('#new-accounts');
  await note.waitFor();
  assert.match(await note.innerText(), new RegExp(`^New WoW account found: BROTHER in ${client.replace(/[\\^$.*+?()[\]{}|]/g, '\\$&')}$`, 'm'));
  assert.doesNotMatch(await note.innerText(), /AERIN/, 'an account already seen is not new');
  await page.locator('#new-accounts').getByRole('button', { name: 'Got it' }).click();
  await note.waitFor({ state: 'detached' });
  assert.deepEqual(app.settingsFile().wow_accounts, { [client]: { AERIN: true, BROTHER: true } });

  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  const brother = page.getByRole('checkbox', { name: /BROTHER/ });
  assert.equal(await brother.isChecked(), true);
  assert.equal(await page.getByRole('checkbox', { name: /AERIN/ }).isChecked(), true);
  await toastAfter(page, 'Saved', () => brother.uncheck());
  assert.deepEqual(app.settingsFile().wow_accounts, { [client]: { AERIN: true, BROTHER: false } });
  const accounts = async () => (await state(app)).status.clients[0].accounts;
  for (let i = 0; i < 100 && (await accounts())[1].used; i++) await page.waitForTimeout(100);
  assert.deepEqual(await accounts(), [{ name: 'AERIN', used: true, seen: true }, { name: 'BROTHER', used: false, seen: true }]);
  await page.getByText('Left out: nothing of it is read or sent').waitFor();
  done();
});
