// What the browser tests share: Debian's Chromium driven by playwright-core, the program
// under test (for now the stand-in server), screenshots and a few waits.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';
import { startMock } from './mock-server.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const SHOTS = path.join(root, 'build/web-screenshots');
export const WIDE = { width: 1280, height: 900 };
export const NARROW = { width: 420, height: 900 };

// Starts the program the page talks to. Everything a test needs from it goes through the
// returned `base`, `token` and `pageAddress`; `app` is the stand-in's fake state, for
// arranging scenarios that the real program would reach through its home folder.
export async function startApp(scenario) {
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
export async function openPage(t, scenario, pageName = '') {
  const app = await startApp(scenario);
  t.after(() => app.stop());
  const problems = [];
  const page = await newTab(browser.context, problems);
  t.after(() => page.close());
  await page.goto(app.pageAddress(pageName));
  await page.waitForFunction(() => document.querySelector('#status-line').textContent !== '...');
  return { app, page, problems, done: () => assert.deepEqual(problems, []) };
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
