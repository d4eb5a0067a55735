// Accessibility: axe-core's checks of WCAG 2.1 A and AA on every page of the real program,
// wide and narrow, with every pull and every upload opened.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import { NARROW, WIDE, api, openPage, queueEnvelope, useBrowser, waitText } from './harness.mjs';

useBrowser();

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const AXE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The sample game (whose evening gives the Raids page its pulls) and uploads in each state.
function arrange({ dir, home, settings }) {
  const wow = path.join(dir, 'World of Warcraft');
  execFileSync(path.join(root, 'tools/make_sample_game.sh'), [path.join(wow, '_forever_')]);
  settings.wow_roots = [wow];
  // One WoW account left out, one new (named on the home page).
  for (const account of ['AERIN', 'GUEST']) fs.mkdirSync(path.join(wow, '_forever_', 'WTF', 'Account', account), { recursive: true });
  settings.wow_accounts = { [path.join(wow, '_forever_')]: { GUEST: false } };
  const envelope = (kind, subject, n) => ({
    characters: ['Aerinwen-Nightfall'], client: { addon: null, app: 'larkspur', version: '1.4.1' },
    created_at: '2025-05-11T20:40:02Z', idempotency_key: String(n).repeat(32), kind, payload: { n }, subject, v: 1,
  });
  queueEnvelope(home, 'sent', envelope('character', 'Thornvale-Nightfall', 3), 1746990000000003);
  queueEnvelope(home, 'rejected', envelope('session', 'a7f3c2#2', 5), 1746980000000005);
}

// Runs axe on the page as it stands; the page's policy allows no injected script tag, so axe
// is evaluated through the browser's own channel.
async function violations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE);
  const found = await page.evaluate(async () => {
    const r = await window.axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] } });
    return r.violations.map((v) => `${v.id}: ${v.help} (${v.nodes.slice(0, 3).map((n) => n.target.join(' ') + '\n' + n.failureSummary).join(', ')})`);
  });
  return found;
}

// Opening fills a pull or an upload (its toggle event), as a click does.
const openAll = (page, selector) => page.locator(selector).evaluateAll((all) => all.forEach((d) => { d.open = true; }));

test('every page, wide and narrow, with every pull and upload opened: no WCAG 2.1 A or AA violation', async (t) => {
  const { app, page, done } = await openPage(t, 'paired', '', { arrange });
  for (let i = 0; i < 300; i++) {
    const { body } = await api(app, '/api/pulls');
    if ((body.evenings || []).length) break;
    await sleep(100);
  }
  await waitText(page, '#status-line', /^[A-Z]/);
  await page.emulateMedia({ reducedMotion: 'reduce' });  // colours are measured, not a page fading in
  const found = [];
  for (const [label, size] of [['wide', WIDE], ['narrow', NARROW]]) {
    await page.setViewportSize(size);
    for (const name of ['home', 'raids', 'privacy', 'sent', 'settings', 'activity']) {
      await page.locator(`nav button[data-page=${name}]`).click();
      if (name === 'raids') {
        await page.locator('details.pull').nth(2).waitFor();
        await openAll(page, 'details.pull');
        await page.locator('details.pull[open] .body').nth(2).waitFor();
      }
      if (name === 'sent') {
        await page.locator('#preview details.item').nth(1).waitFor();
        await openAll(page, '#preview details.item');
        await page.locator('#preview details.item[open] pre').nth(1).waitFor();
      }
      if (name === 'home') await page.locator('#new-accounts').waitFor();
      if (name === 'settings') await page.locator('#wow-accounts fieldset').waitFor();
      if (name === 'activity') await waitText(page, '#log', /started/);
      for (const v of await violations(page)) found.push(`${name} ${label}: ${v}`);
    }
  }
  assert.deepEqual(found, []);
  done();
});

test('the welcome, wide and narrow: no WCAG 2.1 A or AA violation', async (t) => {
  const { page, done } = await openPage(t, 'fresh');
  await page.locator('#page-welcome').waitFor();
  await page.emulateMedia({ reducedMotion: 'reduce' });
  const found = [];
  for (const [label, size] of [['wide', WIDE], ['narrow', NARROW]]) {
    await page.setViewportSize(size);
    for (const step of ['1', '2']) {
      await page.evaluate((s) => document.querySelector(`[data-step-go="${s}"]`)?.click(), step);
      for (const v of await violations(page)) found.push(`welcome ${step} ${label}: ${v}`);
    }
  }
  assert.deepEqual(found, []);
  done();
});
