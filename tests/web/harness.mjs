// What the browser tests share: Debian's Chromium driven by playwright-core, the program
// under test, screenshots and a few waits.
//
// The tests drive the real program (build/default/larkspur, or LK_BINARY), started for each
// test with a home folder of its own and, where it needs a website, tools/devsite. A few tests
// drive the stand-in (mock-server.mjs): those that need a status the program only reaches
// with a game running or the website refusing uploads. standin-status.test.mjs checks that
// the stand-in's status phases and state-answer members are the program's.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';
import { KEY_PREFIX, SITE, startMock } from './mock-server.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const SHOTS = path.join(root, 'build/web-screenshots');
export const WIDE = { width: 1280, height: 900 };
export const NARROW = { width: 420, height: 900 };
const BUILD = path.join(root, 'build/default');
const BINARY = process.env.LK_BINARY || path.join(BUILD, 'larkspur');
const DEVSITE = process.env.LK_DEVSITE || path.join(BUILD, 'tools/devsite/devsite');

// The upload key the stand-in website knows, and the account it belongs to.
export const UPLOAD_KEY = KEY_PREFIX + 'Q'.repeat(43);
export const ACCOUNT = 'Aerinwen';

// settings.json of each scenario (the website's address is added when there is one).
const SETTINGS = {
  // Just installed: not paired, the welcome not done.
  fresh: {},
  // In everyday use, with the account's settings fetched from the website.
  paired: {
    setup_done: true,
    auto_updates: true,
    site: {
      rev: 7, updated_at: '2025-05-10T19:02:11Z',
      defaults: { share: { gold: false, bags: false, bank: false }, private: true, levelling: false },
      characters: [
        { name: 'Aerinwen', share: { gold: true, bags: true }, private: true, levelling: true },
        { name: 'Thornvale', share: { bank: true }, levelling: false },
      ],
      app: { auto_update: true },
    },
  },
};

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(what, probe, ms = 10000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`${what} did not happen within ${ms} ms`);
    await sleep(20);
  }
}

function readJson(file) {
  try { return JSON.parse(fs.readFileSync(file, 'utf8')); } catch { return null; }
}

// A child process and the promise of its exit code; stop() ends it (SIGTERM, then SIGKILL).
function child(program, args, options) {
  const proc = spawn(program, args, options);
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve(signal ? signal : code)));
  let code;
  exited.then((c) => { code = c; });
  return {
    proc, exited,
    running: () => code === undefined,
    stop: async () => {
      if (code !== undefined) return;
      proc.kill('SIGTERM');
      const timer = setTimeout(() => proc.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
    },
  };
}

async function startDevsite(dir) {
  const portFile = path.join(dir, 'devsite.port');
  const out = fs.openSync(path.join(dir, 'devsite.out'), 'w');
  const site = child(DEVSITE, ['--port', '0', '--port-file', portFile, '--data', path.join(dir, 'devsite-data'),
    '--key', UPLOAD_KEY, '--name', ACCOUNT], { stdio: ['ignore', out, out] });
  const port = await waitFor('devsite listening', () => readJson(portFile));
  return { ...site, base: `http://127.0.0.1:${port}` };
}

// The queue folders of the home folder: gzip files of compact envelopes, as the program keeps
// them. `folder` is '' for the queue, 'sent' or 'rejected'.
export function queueEnvelope(home, folder, envelope, micros) {
  const dir = path.join(home, 'outbox', folder);
  fs.mkdirSync(dir, { recursive: true });
  const name = `${String(micros).padStart(20, '0')}_${envelope.kind}_${envelope.idempotency_key}.json.gz`;
  fs.writeFileSync(path.join(dir, name), zlib.gzipSync(JSON.stringify(envelope)));
  fs.writeFileSync(path.join(dir, name + '.subject'), envelope.subject);
}

// Starts the program as `scenario` ("fresh" or "paired"). Options: `site` gives it the
// stand-in website (paired always has it); `arrange({ dir, home, settings })` adds files to
// the home folder or changes the settings before the start.
export async function startApp(scenario, { site = scenario === 'paired', arrange } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lk-web-'));
  const home = path.join(dir, 'home');
  fs.mkdirSync(home);
  const devsite = site ? await startDevsite(dir) : null;
  const settings = structuredClone(SETTINGS[scenario]);
  if (!settings) throw new Error(`unknown scenario ${scenario}`);
  if (devsite) settings.api_base = devsite.base;
  const secrets = path.join(dir, 'secrets.json');
  if (scenario === 'paired') fs.writeFileSync(secrets, JSON.stringify({ 'upload-key': UPLOAD_KEY }));
  if (arrange) await arrange({ dir, home, settings });
  fs.writeFileSync(path.join(home, 'settings.json'), JSON.stringify(settings, null, 2));

  // Whatever the program opens is written down instead of starting a browser.
  const opened = path.join(dir, 'opened.txt');
  const opener = path.join(dir, 'open.sh');
  fs.writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  const out = fs.openSync(path.join(dir, 'larkspur.out'), 'w');
  const env = {
    ...process.env, HOME: dir, XDG_DATA_HOME: path.join(dir, 'data'), LK_HOME: home, LK_SECRETS_FILE: secrets,
    LK_OPEN_COMMAND: opener, LK_DIALOG_COMMAND: '/bin/false', LK_LOG_STDERR: '1',
  };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const program = child(BINARY, ['--run-here', '--background'], { env, stdio: ['ignore', out, out] });
  const control = await waitFor('the program serving its page', () => {
    if (!program.running()) throw new Error(`the program ended: ${fs.readFileSync(path.join(dir, 'larkspur.out'), 'utf8')}`);
    const c = readJson(path.join(home, 'control.json'));
    return c && c.pid === program.proc.pid ? c : null;
  });
  const { port, token, version } = control;
  return {
    port, token, version, home, dir,
    base: `http://127.0.0.1:${port}`,
    pageAddress: (page = '') => `http://127.0.0.1:${port}/#t=${token}&p=${page}`,
    // The website's host as the page names it.
    site: devsite ? '127.0.0.1' : SITE,
    exited: program.exited,
    // What the program opened so far: addresses and folders, oldest first.
    opened: () => (fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []),
    settingsFile: () => readJson(path.join(home, 'settings.json')),
    secrets: () => readJson(secrets) ?? {},
    stopSite: () => devsite?.stop(),
    // Arms a devsite fault, e.g. { mode: 'slow', path: '/api/upload/whoami', delay_ms: 1500 }.
    siteFault: async (fault) => {
      const res = await fetch(devsite.base + '/devsite/fault', {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(fault),
      });
      assert.equal(res.status, 200, await res.text());
    },
    stop: async () => {
      await program.stop();
      await devsite?.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// The stand-in, for tests that need the engine's status; `app` is its fake program state.
export async function startStandIn(scenario) {
  return startMock({ scenario });
}

export async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'lk-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.LK_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    viewport: WIDE,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  return {
    context,
    close: async () => {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// One browser for the tests of a file.
let browser;
export function useBrowser() {
  before(async () => { browser = await launchBrowser(); });
  after(() => browser.close());
}
export const browserContext = () => browser.context;

// Opens the page as the program does (address with token and page name) on a fresh program,
// both closed again when the test ends; `done` checks that nothing went wrong in the page.
// Options go to startApp; `standIn: true` uses the stand-in instead.
export async function openPage(t, scenario, pageName = '', { standIn = false, ...options } = {}) {
  const app = standIn ? await startStandIn(scenario) : await startApp(scenario, options);
  t.after(() => app.stop());
  const problems = [];
  const page = await newTab(browser.context, problems);
  t.after(() => page.close());
  await page.goto(app.pageAddress(pageName));
  await rendered(page);
  return { app, page, problems, done: () => assert.deepEqual(problems, []) };
}

// Waits until the page has drawn itself from a state answer.
export function rendered(page) {
  return page.waitForFunction(() => !document.body.classList.contains('nostate'));
}

// A new tab that fails the test on any script error, console error or request that leaves
// the machine.
export async function newTab(context, problems) {
  const page = await context.newPage();
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    // Failed requests are logged by the browser itself; the page shows them in its own way.
    if (m.type() === 'error' && !/^Failed to load resource: /.test(m.text())) problems.push(`console: ${m.text()}`);
  });
  page.on('request', (r) => {
    const u = new URL(r.url());
    if (!['127.0.0.1', 'localhost'].includes(u.hostname) && u.protocol !== 'data:') problems.push(`outside request: ${r.url()}`);
  });
  return page;
}

export async function shot(page, name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  await page.bringToFront();
  await page.screenshot({ path: path.join(SHOTS, `${name}.png`), fullPage: true, animations: 'disabled' });
}

export function waitText(page, selector, expected, timeout = 6000) {
  return page.waitForFunction(([s, t]) => {
    const e = document.querySelector(s);
    return e && (t instanceof RegExp ? t.test(e.textContent) : e.textContent === t);
  }, [selector, expected], { timeout });
}

// Runs `action` and waits for the toast it shows, not one still showing from before.
export async function toastAfter(page, text, action) {
  await page.evaluate(() => document.getElementById('toast').classList.remove('show'));
  await action();
  await waitText(page, '#toast.show', text);
}

export async function api(app, route, body) {
  const res = await fetch(app.base + route, {
    method: body === undefined ? 'GET' : 'POST',
    headers: { 'X-LK-Token': app.token, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: res.status, body: await res.json().catch(() => null) };
}
