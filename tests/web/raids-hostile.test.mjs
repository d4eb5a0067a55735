// The Raids page against names and dates from other people's games: the sample evening's log
// (tools/make_sample_game.sh) with its names replaced by hostile ones and far-future lines
// added, read by the real program.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import { NARROW, WIDE, api, openPage, shot, useBrowser, waitText } from './harness.mjs';

useBrowser();

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const RLO = '\u202e';
const ZONE = `Onyxia's Lair ${'of the Endless Names '.repeat(300)}`.trim();  // 6,000+ characters
const LONG = `Kethrik${'e'.repeat(6000)}`;
const NAMES = {
  '"Onyxia"': `"Onyxia${RLO}"`,  // the page's " pull 3" comes right after it
  '"Onyxia\'s Lair"': `"${ZONE}"`,
  '"Corvane-Thornvale"': '"<img src=x onerror=window.pwned=1>-Thornvale"',
  '"Brannoc-Thornvale"': '"<script>window.pwned=2</script>&amp;-Thornvale"',
  '"Odalys-Thornvale"': `"${RLO}Odalys-Thornvale"`,
  '"Kethrik-Thornvale"': `"${LONG}-Thornvale"`,
};

// The sample game, its log made hostile; the file keeps the time the game gave it.
function hostileGame({ dir, settings }) {
  const wow = path.join(dir, 'World of Warcraft');
  const game = path.join(wow, '_forever_');
  execFileSync(path.join(root, 'tools/make_sample_game.sh'), [game]);
  const logs = path.join(game, 'Logs');
  const file = path.join(logs, fs.readdirSync(logs).find((f) => f.endsWith('.txt')));
  const { mtime } = fs.statSync(file);
  let text = fs.readFileSync(file, 'utf8');
  for (const [from, to] of Object.entries(NAMES)) text = text.replaceAll(from, to);
  // After the first pull: a pull dated in the year 300000 and a line from the year 2300, which
  // the program must not read, and which must not cost the other pulls.
  const lines = text.split('\n');
  const end = lines.findIndex((l) => l.includes('ENCOUNTER_END'));
  lines.splice(end + 1, 0,
    '1/1/300000 00:00:00.0000  ENCOUNTER_START,1084,"Onyxia",9,40,249',
    '1/1/300000 00:01:00.0000  ENCOUNTER_END,1084,"Onyxia",9,40,1,60000',
    '6/1/2300 21:00:00.0000  ENCOUNTER_START,610,"Razorgore the Untamed",9,40,469');
  fs.writeFileSync(file, lines.join('\n'));
  fs.utimesSync(file, mtime, mtime);
  settings.wow_roots = [wow];
}

async function keptPulls(app) {
  for (let i = 0; i < 300; i++) {
    const { body } = await api(app, '/api/pulls');
    const pulls = (body.evenings || []).flatMap((e) => e.instances.flatMap((x) => x.pulls));
    if (pulls.length >= 3) return pulls;
    await sleep(100);
  }
  throw new Error('the program did not keep the hostile evening\'s pulls');
}

// Where the page's own words are next to a name: their first letter left of their last.
function readsLeftToRight(elements) {
  return elements.map((e) => {
    const node = [...e.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
    const text = node.textContent;
    const at = (i) => { const r = document.createRange(); r.setStart(node, i); r.setEnd(node, i + 1); return r.getBoundingClientRect().left; };
    const first = text.search(/\S/), last = text.trimEnd().length - 1;
    return `${text.trim()}: ${at(first) < at(last) ? 'ltr' : 'reversed'}`;
  });
}

// Everything on the page within the window, and the parts of an opened pull within their columns.
async function fitsTheWindow(page, size) {
  await page.setViewportSize(size);
  const out = await page.evaluate(() => {
    const wide = [...document.querySelectorAll('#raids *')].filter((e) => e.getBoundingClientRect().right > innerWidth + 0.5);
    const overlaps = [...document.querySelectorAll('details.pull[open] .body')].flatMap((body) => {
      const [left, right] = body.querySelectorAll(':scope > .grid2:last-child > *');
      const edge = left.getBoundingClientRect().right;
      return [...left.querySelectorAll('li, li *')].filter((e) => e.getBoundingClientRect().right > edge + 0.5)
        .map((e) => `${e.tagName} past the deaths column`).concat(right ? [] : ['no targets column']);
    });
    return { scroll: document.documentElement.scrollWidth, window: innerWidth, wide: wide.map((e) => e.tagName + '.' + e.className).slice(0, 5), overlaps };
  });
  assert.equal(out.scroll, size.width, `page as wide as the window at ${size.width}`);
  assert.deepEqual(out.wide, [], `elements past the window at ${size.width}`);
  assert.deepEqual(out.overlaps, [], `deaths over the targets at ${size.width}`);
}

// Every bar of a block on one track, each fill its share of the block's largest.
async function barsShareOneScale(page) {
  const blocks = await page.locator('details.pull[open] .bars').evaluateAll((all) => all.map((b) => [...b.querySelectorAll('li')].map((li) => ({
    track: li.querySelector('svg.bar').getBoundingClientRect().width,
    fill: li.querySelector('rect.fill').getBoundingClientRect().width,
    value: Number(li.querySelector('.val b').textContent.replace(/,/g, '')),
  }))));
  assert.equal(blocks.length, 9, "damage, healing and targets of three pulls");
  for (const rows of blocks.filter((r) => r.length)) {
    const most = Math.max(...rows.map((r) => r.value));
    for (const r of rows) {
      assert.ok(Math.abs(r.track - rows[0].track) < 0.5, `tracks ${rows.map((x) => x.track)}`);
      assert.ok(Math.abs(r.fill / r.track - Math.max(0.005, r.value / most)) < 0.01, `fill ${r.fill} of ${r.track} for ${r.value} of ${most}`);
    }
  }
}

test('hostile names and far-future lines: every pull shown, no script run, the page reads left to right and fits the window', async (t) => {
  const { app, page, done } = await openPage(t, 'paired', 'raids', { arrange: hostileGame });
  const pulls = await keptPulls(app);
  assert.equal(pulls.length, 3, 'the three pulls of the evening, nothing from the year 300000 or 2300');
  await page.getByRole('button', { name: 'Refresh' }).click();
  const rows = page.locator('details.pull');
  await rows.nth(2).waitFor();
  assert.equal(await rows.count(), 3);
  for (let i = 0; i < 3; i++) await rows.nth(i).locator('summary').click();
  await page.locator('details.pull[open] .body').nth(2).waitFor();

  // The names show as text: nothing of them ran or became markup.
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  assert.equal(await page.locator('#raids img, #raids script').count(), 0);
  const damage = page.locator('details.pull').nth(2).locator('.bars.dmg .name');
  assert.ok((await damage.allTextContents()).includes('<img src=x onerror=window.pwned=1>'));
  assert.ok((await page.locator('ol.deaths .dead').allTextContents()).includes('<script>window.pwned=2</script>&amp;'));

  // Long names cut, whole in the tooltip; the page's own words after a right-to-left mark.
  const zone = page.locator('.instance h3 .zone');
  assert.equal(await zone.getAttribute('title'), ZONE);
  assert.ok(await zone.evaluate((e) => e.scrollWidth > e.clientWidth), 'the zone is cut');
  assert.equal(await page.locator('details.pull .bars.dmg li').filter({ hasText: 'Kethrikeee' }).first().getAttribute('title'), `${LONG}-Thornvale`);
  const words = await page.locator('.boss .muted, .chart figcaption .muted').evaluateAll(readsLeftToRight);
  assert.deepEqual(words, ['fight length per attempt: ltr', 'pull 3: ltr', 'pull 2: ltr', 'pull 1: ltr']);

  await barsShareOneScale(page);
  await waitText(page, '#status-line', /^[A-Z]/);  // the engine has published its first status
  await page.evaluate(() => window.scrollTo(0, 0));
  await fitsTheWindow(page, WIDE);
  await shot(page, 'raids-hostile-wide');
  await fitsTheWindow(page, NARROW);
  await barsShareOneScale(page);
  await shot(page, 'raids-hostile-narrow');
  done();
});

// The page itself, whatever an answer holds: a time beyond the browser's calendar, members of
// the wrong type, a pull that is not one. It draws every pull it can.
test('an odd answer: the page draws every pull it can', async (t) => {
  const { page, done } = await openPage(t, 'paired', 'raids');
  const t0 = Date.UTC(2026, 11, 16, 12);  // the 16th in every time zone
  const good = (n) => ({ key: `p:${n}`, encounter: 'Ragnaros', started_ms: t0 + n * 600000, ended_ms: t0 + n * 600000 + 90000,
    duration_s: 90, success: n === 2, group_damage: 9000, deaths: 0, difficulty: '40 Player',
    players: [{ name: 'Aerinwen-Thornvale', damage: 9000, dps: 100, healing: 0, hps: 0, deaths: [], mine: true }], targets: [] });
  const odd = { key: 'p:odd', encounter: 12345, started_ms: 9e15, ended_ms: 'later', duration_s: 'long', players: 'x', targets: null };
  const answer = { evenings: [
    { started_ms: 9e15, ended_ms: 9e15, instances: [{ zone: null, pulls: [odd, null, 7] }] },
    { started_ms: t0, ended_ms: t0 + 2e6, instances: [{ zone: 'Molten Core', instance_id: 409, pulls: [good(2), good(1)] }, 'not an instance'] },
    { started_ms: 0, instances: 7 },
    null,
  ] };
  await page.route('**/api/pulls', (route) => route.fulfill({ json: answer }));
  await page.getByRole('button', { name: 'Refresh' }).click();
  const rows = page.locator('details.pull');
  await rows.nth(2).waitFor();
  assert.equal(await rows.count(), 3);
  const days = await page.locator('section.evening h2').allInnerTexts();
  assert.equal(days.length, 3);
  assert.deepEqual(days.slice(0, 2), ['Unknown day', 'Wednesday 16 December']);
  assert.deepEqual(await rows.locator('.boss b').allInnerTexts(), ['Unknown boss', 'Ragnaros', 'Ragnaros']);
  assert.equal(await rows.first().locator('.when').innerText(), '--:--');
  await rows.first().locator('summary').click();
  await rows.first().getByText('Nobody died.').waitFor();
  done();
});
