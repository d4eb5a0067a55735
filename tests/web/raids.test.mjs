// The Raids page against the real program: the evening of the sample game folder that
// `./dev run` starts with (tools/make_sample_game.sh), read from its combat log by the program.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import { NARROW, WIDE, api, openPage, shot, useBrowser, waitText } from './harness.mjs';

useBrowser();

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function sampleGame({ dir, settings }) {
  const wow = path.join(dir, 'World of Warcraft');
  execFileSync(path.join(root, 'tools/make_sample_game.sh'), [path.join(wow, '_forever_')]);
  settings.wow_roots = [wow];
}

// The pulls answer once the program has read the sample log: its three pulls, newest first.
async function samplePulls(app) {
  for (let i = 0; i < 150; i++) {
    const { body } = await api(app, '/api/pulls');
    const pulls = (body.evenings || []).flatMap((e) => e.instances.flatMap((x) => x.pulls));
    if (pulls.length === 3) return pulls;
    await sleep(100);
  }
  throw new Error('the program did not keep the sample evening\'s three pulls');
}

const texts = (locator) => locator.allInnerTexts().then((all) => all.map((t) => t.trim().replace(/\s+/g, ' ')));

test('the sample evening: three pulls, the first one opened into bars, and the attempts chart', async (t) => {
  const { app, page, done } = await openPage(t, 'paired', 'raids', { arrange: sampleGame });
  const pulls = await samplePulls(app);
  await page.getByRole('button', { name: 'Refresh' }).click();
  const rows = page.locator('details.pull');
  await rows.nth(2).waitFor();

  // One evening, one instance, three pulls of Onyxia, newest first: the kill after two wipes.
  assert.equal(await page.locator('section.evening').count(), 1);
  assert.deepEqual(await texts(page.locator('.instance h3 .zone')), ["Onyxia's Lair"]);
  assert.deepEqual(await texts(page.locator('.instance h3 .level')), ['40 Player']);
  assert.deepEqual(await texts(rows.locator('.boss b')), ['Onyxia', 'Onyxia', 'Onyxia']);
  assert.deepEqual(await texts(rows.locator('.boss .muted')), ['pull 3', 'pull 2', 'pull 1']);
  assert.deepEqual(await texts(rows.locator('summary .pill')), ['kill', 'wipe', 'wipe']);
  assert.deepEqual(await texts(rows.locator('.deaths')), ['0 deaths', '5 deaths', '5 deaths']);
  assert.deepEqual(pulls.map((p) => p.deaths), [0, 5, 5]);
  // Fight length and the group's damage per second, from the pull's own figures.
  const first = pulls[2];
  assert.equal(await rows.nth(2).locator('.dur').innerText(), `0:${String(Math.round(first.duration_s)).padStart(2, '0')}`);
  assert.equal(await rows.nth(2).locator('.gdps').innerText(), `${Math.round(first.group_damage / first.duration_s)} DPS`);

  // The first pull opened: damage bars most first, the mage of this PC marked, the healer's
  // healing, the deaths in time order with the mage's killing blow, the boss as top target.
  await rows.nth(2).locator('summary').click();
  const body = rows.nth(2).locator('.body');
  const damage = body.locator('.bars.dmg li');
  await damage.first().waitFor();  // the page fills a pull when it opens
  const dealers = first.players.filter((p) => p.damage > 0);
  assert.deepEqual(dealers.map((p) => p.name), ["Lyrandel-Dragon'sCall", 'Corvane-Thornvale', 'Kethrik-Thornvale']);
  assert.deepEqual(await texts(damage.locator('.name')), ['Lyrandel', 'Corvane', 'Kethrik']);
  assert.deepEqual(await texts(damage.locator('.val')),
    dealers.map((p) => `${p.damage.toLocaleString('en-AU')} ${p.dps >= 100 ? Math.round(p.dps) : p.dps.toFixed(1)} DPS`));
  const widths = await damage.locator('rect.fill').evaluateAll((rects) => rects.map((r) => Number(r.getAttribute('width'))));
  assert.equal(widths[0], 100);
  assert.ok(widths[1] >= widths[2] && widths[1] < 10, `bar widths ${widths}`);
  assert.deepEqual(await damage.evaluateAll((lis) => lis.map((li) => li.classList.contains('mine'))), [true, false, false]);
  assert.equal(await damage.nth(0).locator('.pill').innerText(), 'you');
  const healer = first.players.find((p) => p.healing > 0);
  assert.deepEqual(await texts(body.locator('.bars.heal li')), [`Odalys ${healer.healing.toLocaleString('en-AU')} ${healer.hps.toFixed(1)} HPS`]);
  const deaths = await texts(body.locator('ol.deaths li'));
  assert.equal(deaths.length, 5);
  assert.match(deaths[0], /^0:\d\d Lyrandel Melee from Onyxia \(1,450\)$/);
  assert.deepEqual(deaths.slice(1).map((d) => d.split(' ')[1]), ['Brannoc', 'Odalys', 'Kethrik', 'Corvane']);
  assert.deepEqual(await texts(body.locator('.bars.tgt .name')), ['Onyxia']);

  // The attempts at Onyxia, oldest first, coloured by how they ended.
  const bars = page.locator('.chart g');
  assert.deepEqual(await bars.evaluateAll((gs) => gs.map((g) => g.getAttribute('class'))), ['wipe', 'wipe', 'kill']);
  assert.deepEqual(await bars.locator('text.v').allTextContents(), (await texts(rows.locator('.dur'))).reverse());

  await waitText(page, '#status-line', /^[A-Z]/);  // the engine has published its first status
  await shot(page, 'raids-wide');
  await page.setViewportSize(NARROW);
  assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), NARROW.width, 'nothing wider than the window');
  await shot(page, 'raids-narrow');
  done();
});

test('no combat log read yet: the page says LK-Stats logs raids and how to switch it', async (t) => {
  const { page, done } = await openPage(t, 'paired', 'raids');
  await waitText(page, '#raids .empty b', 'LK-Stats turns on combat logging in WoW when you enter a raid');
  await waitText(page, '#raids .empty span', /with \/lk options \(Log combat in raids\)/);
  done();
});
