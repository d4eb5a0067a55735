// A stand-in for Larkspur's local server, for developing and testing the page before (and
// apart from) the program itself. It serves the page and its pictures from src/ui/web and
// answers the JSON routes from an in-memory fake of the program, with the same checks the
// program makes: the Host header, the Origin header, the X-LK-Token header, the body cap,
// and the same answers, headers and error texts.
//
//   node tests/web/mock-server.mjs [--port N] [--scenario fresh|paired|trouble]
//
// prints the page address (with its token) and serves until stopped. Tests import
// `startMock` instead and get the fake program (`app`) to arrange a scenario.
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const SITE = 'larkspur.example';
export const KEY_PREFIX = 'lkp_';
const SOURCE_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
// The program's version, as the build sets it (the project version in CMakeLists.txt).
export const VERSION = /project\(Larkspur VERSION ([^ )]+)/.exec(fs.readFileSync(path.join(SOURCE_DIR, 'CMakeLists.txt'), 'utf8'))[1];
const WEB_DIR = path.join(SOURCE_DIR, 'src/ui/web');
const BODY_LIMIT = 262144;

const FILES = {
  '/': ['index.html', 'text/html; charset=utf-8'],
  '/index.html': ['index.html', 'text/html; charset=utf-8'],
  '/page.css': ['page.css', 'text/css; charset=utf-8'],
  '/page.js': ['page.js', 'text/javascript; charset=utf-8'],
  '/raids.js': ['raids.js', 'text/javascript; charset=utf-8'],
  '/favicon.ico': ['favicon.ico', 'image/x-icon'],
  '/favicon.svg': ['favicon.svg', 'image/svg+xml'],
  '/favicon-32.png': ['favicon-32.png', 'image/png'],
  '/icon.png': ['icon.png', 'image/png'],
  '/art/hero.jpg': ['art/hero.jpg', 'image/jpeg'],
};

const COMMON_HEADERS = {
  'Cache-Control': 'no-store',
  'X-Content-Type-Options': 'nosniff',
  'Referrer-Policy': 'no-referrer',
  'Content-Security-Policy':
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; " +
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'",
};

// ---------------------------------------------------------------------------------------
// Private key, key id and recovery code, in the program's formats.

const B32 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
const sha256 = (...parts) => crypto.createHash('sha256').update(Buffer.concat(parts.map((p) => Buffer.from(p)))).digest();

function base32(bytes) {
  let out = '';
  let value = 0;
  let bits = 0;
  for (const b of bytes) {
    value = ((value << 8) | b) & 0xffff;
    bits += 8;
    while (bits >= 5) {
      out += B32[(value >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += B32[(value << (5 - bits)) & 31];
  return out;
}

export const keyId = (key) => sha256('lk-key-id:', key).toString('hex').slice(0, 16);
const recoveryCheck = (key) => base32(sha256('lk-recovery:', key).subarray(0, 3)).slice(0, 4);

export function recoveryCode(key) {
  const chars = base32(key) + recoveryCheck(key);
  return 'LK1-' + chars.match(/.{8}/g).join('-');
}

function parseRecoveryCode(text) {
  let t = String(text).trim().replace(/[a-z]/g, (c) => c.toUpperCase());
  if (t.startsWith('LK1-')) t = t.slice(4);
  else if (t.startsWith('LK1')) t = t.slice(3);
  else return { error: 'a recovery code starts with LK1-' };
  t = t.replace(/[^A-Za-z0-9]/g, '');
  if (t.length !== 56) return { error: 'a recovery code has 56 letters and digits after LK1-' };
  const key = Buffer.alloc(32);
  let value = 0;
  let bits = 0;
  let n = 0;
  for (const c of t.slice(0, 52)) {
    const v = B32.indexOf(c);
    if (v < 0) return { error: 'the code has a character that is not in A-Z or 2-7' };
    value = ((value << 5) | v) & 0xffff;
    bits += 5;
    if (bits >= 8 && n < 32) {
      key[n++] = (value >> (bits - 8)) & 0xff;
      bits -= 8;
    }
  }
  if (recoveryCheck(key) !== t.slice(52)) return { error: 'the code has a typo (checksum mismatch)' };
  return { key };
}

// ---------------------------------------------------------------------------------------
// The fake program: settings, the status record, the queue folders and the activity log.

const hhmm = (d = new Date()) => `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
const stamp = (d = new Date()) =>
  `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')} ` +
  `${d.toTimeString().slice(0, 8)}`;

function defaultSettings() {
  return {
    api_base: `https://${SITE}`, wow_roots: [], client_overrides: {}, log_retention_days: 14, log_archive: 'compress',
    paused: false, autostart: true, share: { gold: false, bags: false, bank: false }, upload_combat_logs: true,
    auto_updates: false, install_lk_stats: true, install_lk_speed: true, setup_done: false, low_priority: true, site: null,
    wow_accounts: {},
  };
}

const ROOT = 'C:\\Program Files (x86)\\World of Warcraft';
const client = (folder, flavor, source, addons = {}, extra = {}) => ({
  folder, dir: `${ROOT}\\${folder}`, root: ROOT, flavor, flavor_source: source, running: false, ignored: false, addons, accounts: [], ...extra,
});

function envelope(kind, subject, characters, payload, minutesAgo = 0) {
  const created = new Date(Date.now() - minutesAgo * 60000).toISOString().replace(/\.\d+Z$/, 'Z');
  const idem = sha256(kind, subject, JSON.stringify(payload)).toString('hex').slice(0, 32);
  return {
    characters, client: { addon: kind === 'pull-summaries' ? null : { client_build: '61559', client_version: '1.15.7', interface: 11507, project_id: 2, schema: 3, version: '2.3.0' }, app: 'larkspur', version: VERSION },
    created_at: created, idempotency_key: idem, kind, payload, subject, v: 1,
  };
}

function sampleQueue() {
  const char = (name, level, cls) => envelope('character', `${name}-Nightfall`, [`${name}-Nightfall`], {
    class: cls, equipment: [{ item: 'item:19019::::::::60', item_id: 19019, slot: 16 }, { item: 'item:18814::::::::60', item_id: 18814, slot: 2 }],
    level, name, professions: [{ name: 'Enchanting', rank: 300 }], realm: 'Nightfall', shared: { gold: 412_3344 },
  }, 3);
  return {
    queued: [char('Aerinwen', 60, 'MAGE'), envelope('pull-summaries', 'MC-2024-05-11#3', ['Aerinwen-Nightfall'], { pulls: [{ boss: 'Ragnaros', kill: true, duration_s: 171 }] }, 1)],
    sent: [char('Thornvale', 58, 'DRUID'), envelope('guildbank', 'Ember Court-Nightfall', ['Aerinwen-Nightfall'], { tabs: [{ name: 'Raid mats', items: [{ item_id: 13468, count: 4 }] }] }, 55)],
    rejected: [envelope('session', 'a7f3c2#2', ['Aerinwen-Nightfall'], { zone: 'Blackwing Lair' }, 180)],
  };
}

const SCENARIOS = {
  // Just installed: not paired, welcome not done.
  fresh(app) {
    app.clients = [client('_retail_', 'forever', 'the .build.info file'), client('_classic_era_', 'classic_era', 'the .build.info file')];
    app.box = { queued: [], sent: [], rejected: [] };
    app.log('INFO', `Larkspur ${VERSION} started`);
    app.log('INFO', 'found 2 WoW game folder(s)');
  },
  // A paired PC in everyday use with the account's settings fetched.
  paired(app) {
    Object.assign(app.settings, { setup_done: true, auto_updates: true });
    app.settings.site = {
      rev: 7, updated_at: '2025-05-10T19:02:11Z',
      defaults: { share: { gold: false, bags: false, bank: false }, private: true, levelling: false },
      characters: [
        { name: 'Aerinwen', share: { gold: true, bags: true }, private: true, levelling: true },
        { name: 'Thornvale', share: { bank: true }, levelling: false },
      ],
      app: { auto_update: true },
    };
    app.pairWith('lkp_' + 'A'.repeat(43));
    app.privateKey = crypto.randomBytes(32);
    app.clients = [
      client('_retail_', 'forever', 'the .build.info file', { 'LK-Stats': '2.3.0', 'LK-Speed': '1.4.2' }, { running: true }),
      client('_classic_era_', 'classic_era', 'the .build.info file', { 'LK-Speed': '1.4.2' }),
      client('_ptr_', 'other', 'the folder name', {}, { ignored: true }),
    ];
    app.wow_running = true;
    app.sent_this_run = 14;
    app.last_upload_at = '20:41';
    app.auto_next = '23:05';
    app.auto_last = 'Everything is up to date.';
    app.log('INFO', `Larkspur ${VERSION} started`);
    app.log('INFO', 'found 3 WoW game folder(s)');
    app.log('INFO', 'queued 2 upload(s) from LK-Stats data');
    app.log('INFO', 'uploaded 14 of 14');
  },
  // A long absence: the engine works through a backlog of combat logs.
  backlog(app) {
    SCENARIOS.paired(app);
    app.progress = { name: 'Reading combat logs', done: 150 * 2 ** 20, total: 600 * 2 ** 20, seconds: 40 };
  },
  // Something to look at: errors with their hints, refusals, notes and a notice.
  trouble(app) {
    SCENARIOS.paired(app);
    app.settings.auto_update_notice = `Automatic updates were switched ON by your account's settings on ${SITE}. The app now installs new versions of itself and the addons without asking (addons wait until WoW is closed). If you didn't choose this, switch it off in Settings or on ${SITE}/me/app.`;
    app.last_error = `upload key not accepted (the key was revoked)`;
    app.rejected = ['character Aerinwen-Nightfall: refused 403 not_member: not a member of the guild', 'session a7f3c2#2: refused 422 bad_session: session too long'];
    app.pendingNotes = ['LK-Stats update ready for _retail_: it installs when that WoW closes, then restart WoW to load it.'];
    app.last_upload_at = null;
    app.crash_report = 'Larkspur stopped unexpectedly at 2026-12-17 21:14. A report is in C:\\Users\\Åsa\\AppData\\Local\\Larkspur\\crashes.';
  },
};

export class FakeApp {
  constructor(scenario = 'paired') {
    if (!SCENARIOS[scenario]) throw new Error(`unknown scenario ${scenario}`);
    this.settings = defaultSettings();
    this.uploadKey = null;
    this.whoami = null;
    this.privateKey = null;
    this.clients = [];
    this.wow_running = false;
    this.backoffUntil = 0;
    this.sent_this_run = 0;
    this.last_upload_at = null;
    this.last_error = null;
    this.rejected = [];
    this.pendingNotes = [];
    this.busy = null;
    this.progress = null;
    this.auto_next = null;
    this.auto_last = null;
    this.crash_report = null;
    this.lines = [];
    this.box = sampleQueue();
    this.opened = [];      // `which` of every /api/open
    this.commands = [];    // every command the routes sent to the engine
    this.refusedKeys = new Set(['lkp_' + 'x'.repeat(43)]);  // keys the website does not know
    this.siteDown = false;  // the website cannot be reached
    SCENARIOS[scenario](this);
  }

  get site() { return new URL(this.settings.api_base).hostname; }

  log(level, message) {
    this.lines.push(`${stamp()} ${level.padEnd(5)} ${message}`);
    if (this.lines.length > 300) this.lines.shift();
  }

  send(command) { this.commands.push(command); }

  pairWith(key) {
    this.uploadKey = key;
    this.whoami = { discord_id: '183004117392', name: 'Aerinwen', officer: true, member: true, profile_url: `https://${SITE}/u/aerinwen`, key_id: 'k_5fd21' };
  }

  status() {
    const queued = this.box.queued.length;
    const [phase, detail] =
      !this.uploadKey ? ['Not paired', `Make an upload key on ${this.site}/me/app and press Open in Larkspur`]
      : this.settings.paused ? ['Paused', 'Uploads are paused']
      : queued && Date.now() >= this.backoffUntil ? ['Uploading', `${queued} upload(s) to send`]
      : queued ? ['Waiting', `${queued} upload(s) waiting for the site`]
      : this.wow_running ? ['Watching', 'WoW is running; uploads follow each pull and logout']
      : ['Up to date', 'Sleeping until WoW starts'];
    const notes = [...this.pendingNotes];
    if (!this.clients.some((c) => c.flavor === 'forever')) {
      notes.push('No WoW: Forever folder found yet. Add your WoW folder in Settings if it lives somewhere unusual.');
    }
    return {
      version: VERSION, phase, detail, paired: !!this.uploadKey, whoami: this.uploadKey ? this.whoami : null,
      wow_running: this.wow_running, queued, sent_this_run: this.sent_this_run, last_upload_at: this.last_upload_at,
      last_error: this.last_error, rejected: this.rejected.slice(-10), notes, clients: this.clients, busy: this.busy,
      progress: this.progress,
      key_id: this.privateKey ? keyId(this.privateKey) : null,
      auto_next: this.settings.auto_updates ? this.auto_next : null, auto_last: this.auto_last,
      crash_report: this.crash_report,
    };
  }

  stateAnswer() { return { settings: structuredClone(this.settings), status: structuredClone(this.status()) }; }

  // A pretend upload batch: everything queued is accepted a moment later.
  uploadSoon() {
    setTimeout(() => {
      if (!this.uploadKey || this.settings.paused || !this.box.queued.length) return;
      const n = this.box.queued.length;
      this.box.sent.unshift(...this.box.queued.splice(0));
      this.sent_this_run += n;
      this.last_upload_at = hhmm();
      this.last_error = null;
      this.log('INFO', `uploaded ${n} of ${n}`);
    }, 800).unref();
  }

  applyPatch(patch) {
    const next = structuredClone(this.settings);
    const isBool = (v) => typeof v === 'boolean';
    let toldSite = false;
    if (patch && typeof patch === 'object' && !Array.isArray(patch)) {
      if (isBool(patch.auto_updates)) {
        if (this.uploadKey) {
          if (this.siteDown) return { error: `Couldn't save that on ${this.site} (can't reach ${this.site} (connection refused)). Try again in a minute.` };
          toldSite = true;
        }
        next.auto_updates = patch.auto_updates;
        delete next.auto_update_notice;
      }
      for (const k of ['paused', 'autostart', 'upload_combat_logs', 'install_lk_stats', 'install_lk_speed', 'setup_done']) {
        if (isBool(patch[k])) next[k] = patch[k];
      }
      if (patch.share && typeof patch.share === 'object') {
        for (const k of ['gold', 'bags', 'bank']) if (isBool(patch.share[k])) next.share[k] = patch.share[k];
      }
      if (Number.isInteger(patch.log_retention_days) && patch.log_retention_days >= 0) {
        next.log_retention_days = Math.min(365, Math.max(1, patch.log_retention_days));
      }
      if (typeof patch.log_archive === 'string') {
        if (!['compress', 'delete', 'keep'].includes(patch.log_archive)) return { error: 'log_archive is compress, delete or keep' };
        next.log_archive = patch.log_archive;
      }
      if (Array.isArray(patch.wow_roots)) {
        const roots = patch.wow_roots.filter((r) => typeof r === 'string');
        for (const r of roots) {
          let folder = false;
          try { folder = fs.statSync(r).isDirectory(); } catch { /* not there */ }
          if (!folder) return { error: `${r} is not a folder on this computer` };
        }
        next.wow_roots = roots;
      }
      if ('wow_accounts' in patch) {
        const isMap = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
        const lists = patch.wow_accounts;
        if (!isMap(lists) || !Object.values(lists).every((a) => isMap(a) && Object.values(a).every(isBool))) {
          return { error: 'wow_accounts must name game folders, each with its accounts set to true or false' };
        }
        next.wow_accounts = { ...next.wow_accounts };
        for (const [dir, accounts] of Object.entries(lists)) next.wow_accounts[dir] = { ...next.wow_accounts[dir], ...accounts };
      }
      if (patch.client_overrides && typeof patch.client_overrides === 'object' && !Array.isArray(patch.client_overrides)) {
        next.client_overrides = Object.fromEntries(Object.entries(patch.client_overrides).filter(([, v]) => typeof v === 'string'));
      }
    }
    this.settings = next;
    this.send('SettingsSaved');
    if (toldSite) this.send('SyncSiteSettings');
    return null;
  }

  preview() {
    const items = [
      ...this.box.queued.slice(0, 12).map((e, i) => ({ state: 'queued', file: `0000${i + 1}-${e.kind}.json.gz`, envelope: e })),
      ...this.box.sent.slice(0, 12).map((e, i) => ({ state: 'sent', file: `0000${i + 1}-${e.kind}.json.gz`, envelope: e })),
      ...this.box.rejected.slice(0, 12).map((e, i) => ({ state: 'rejected', file: `0000${i + 1}-${e.kind}.json.gz`, envelope: e })),
    ];
    if (this.clients.some((c) => c.flavor === 'forever' && !c.ignored) && this.privateKey) {
      const file = `${ROOT}\\_retail_\\WTF\\Account\\AERIN\\SavedVariables\\LK-Stats.lua`;
      const kid = keyId(this.privateKey);
      const body = { bags: { at: '2025-05-11T20:40:02Z', containers: [{ bag: 0, size: 16, items: [{ count: 20, item: 'item:13444', item_id: 13444, slot: 1 }] }] }, char_key: 'Aerinwen-Nightfall', money: 4123344, money_at: '2025-05-11T20:40:02Z', v: 1 };
      items.push({
        state: 'now', file, key_id: kid, your_eyes_only: body,
        envelope: envelope('private-blob', 'Aerinwen-Nightfall', ['Aerinwen-Nightfall'], {
          blob: { aad: `larkspur-pd-1|private-blob:Aerinwen-Nightfall|${kid}`, alg: 'A256GCM', ct: crypto.randomBytes(60).toString('base64url'), kid, nonce: crypto.randomBytes(12).toString('base64url'), v: 1 },
          char_key: 'Aerinwen-Nightfall', plaintext_bytes: JSON.stringify(body).length, taken_at: '2025-05-11T20:40:02Z',
        }),
      });
    }
    return items;
  }
}

// ---------------------------------------------------------------------------------------
// Routes: method and path to an answer (a JSON value) or { error } (answered with 400).

const text = (v) => (typeof v === 'string' ? v : undefined);

const ROUTES = {
  'GET /api/state': (app) => app.stateAnswer(),
  'GET /api/log': (app) => ({ lines: [...app.lines] }),
  'GET /api/preview': (app) => ({ items: app.preview() }),
  'GET /api/pulls': () => ({ evenings: [] }),
  'GET /api/recovery': (app) => {
    app.privateKey ??= crypto.randomBytes(32);
    return { code: recoveryCode(app.privateKey), key_id: keyId(app.privateKey) };
  },
  'POST /api/settings': (app, body) => app.applyPatch(body) ?? app.stateAnswer(),
  'POST /api/dismiss-notice': (app) => {
    delete app.settings.auto_update_notice;
    app.send('SettingsSaved');
    return app.stateAnswer();
  },
  'POST /api/pair': async (app, body) => {
    const key = (text(body?.key) ?? '').trim();
    await new Promise((r) => setTimeout(r, 300));  // the website is asked who owns the key
    if (!new RegExp(`^${KEY_PREFIX}[A-Za-z0-9_-]{43}$`).test(key)) {
      return { error: `That doesn't look like an upload key. Copy it from ${app.site}/me/app (it starts with ${KEY_PREFIX}).` };
    }
    if (app.refusedKeys.has(key)) return { error: `The site doesn't know that key (revoked or mistyped). Make a new one on ${app.site}/me/app.` };
    app.pairWith(key);
    app.privateKey ??= crypto.randomBytes(32);
    app.log('INFO', `paired as ${app.whoami.name} (key ${app.whoami.key_id})`);
    app.send('KeyChanged');
    app.send('UploadNow');
    return { name: app.whoami.name, paired: true };
  },
  'POST /api/unpair': (app) => {
    app.uploadKey = null;
    app.send('KeyChanged');
    return { paired: false };
  },
  'POST /api/upload-now': (app) => {
    app.send('UploadNow');
    app.uploadSoon();
    return { ok: true };
  },
  'POST /api/rescan': (app) => (app.send('Rescan'), { ok: true }),
  'POST /api/check-updates': (app) => {
    app.send('CheckUpdates');
    app.busy = 'Checking the update';
    setTimeout(() => { app.busy = null; app.auto_last = 'Everything is up to date.'; }, 1500).unref();
    return { ok: true };
  },
  'POST /api/recovery': (app, body) => {
    const parsed = parseRecoveryCode(text(body?.code) ?? '');
    if (parsed.error) return parsed;
    app.privateKey = parsed.key;
    app.send('UploadNow');
    return { key_id: keyId(parsed.key) };
  },
  'POST /api/new-private-key': (app) => {
    app.privateKey = crypto.randomBytes(32);
    app.send('UploadNow');
    return { key_id: keyId(app.privateKey) };
  },
  'POST /api/open': (app, body) => {
    app.opened.push(text(body?.which) ?? '');
    return { ok: true };
  },
  'POST /api/forward': (app, body) => {
    for (const a of Array.isArray(body?.args) ? body.args : []) {
      if (typeof a === 'string' && a.toLowerCase().startsWith('larkspur://')) app.send(`OpenLink ${a}`);
    }
    if (body?.show === true) app.opened.push(`page:${text(body.page) ?? ''}`);
    return { ok: true };
  },
  'POST /api/uninstall': (app) => (app.send('Uninstall'), { ok: true }),
  'POST /api/quit': (app) => (app.send('Quit'), { ok: true }),
};

// ---------------------------------------------------------------------------------------
// The server.

function sameBytes(a, b) {
  const x = Buffer.from(String(a));
  const y = Buffer.from(String(b));
  return x.length === y.length && crypto.timingSafeEqual(x, y);
}

function answer(res, status, type, body) {
  res.writeHead(status, { 'Content-Type': type, ...COMMON_HEADERS });
  res.end(body);
}
const json = (res, status, value) => answer(res, status, 'application/json', JSON.stringify(value));

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      if (size < BODY_LIMIT) chunks.push(c.subarray(0, BODY_LIMIT - size));
      size += c.length;
    });
    req.on('end', () => {
      const raw = Buffer.concat(chunks).toString('utf8');
      try { resolve(raw ? JSON.parse(raw) : null); } catch { resolve(null); }
    });
    req.on('error', () => resolve(null));
  });
}

export async function startMock({ scenario = 'paired', port = 0 } = {}) {
  const app = new FakeApp(scenario);
  const token = crypto.randomBytes(16).toString('hex');
  let listenPort = 0;
  const server = http.createServer(async (req, res) => {
    const host = req.headers.host;
    if (host !== `127.0.0.1:${listenPort}` && host !== `localhost:${listenPort}`) return answer(res, 421, 'text/plain', 'wrong host');
    const pathname = (req.url || '/').split('?')[0];
    const file = FILES[pathname];
    if (file) {
      fs.readFile(path.join(WEB_DIR, file[0]), (err, data) => (err ? answer(res, 500, 'text/plain', String(err.message)) : answer(res, 200, file[1], data)));
      return;
    }
    if (!pathname.startsWith('/api/')) return answer(res, 404, 'text/plain', 'not found');
    const origin = req.headers.origin;
    const originOk = origin === undefined || origin === `http://127.0.0.1:${listenPort}` || origin === `http://localhost:${listenPort}`;
    if (!originOk || !sameBytes(req.headers['x-lk-token'] ?? '', token)) return json(res, 403, { error: 'forbidden' });
    const body = await readBody(req);
    const route = ROUTES[`${req.method} ${pathname}`];
    if (!route) return json(res, 400, { error: `no route ${req.method} ${pathname}` });
    const result = await route(app, body);
    if (result && typeof result === 'object' && typeof result.error === 'string') return json(res, 400, result);
    // Like the program, quitting answers first and then stops listening.
    if (pathname === '/api/quit') res.on('finish', () => stop());
    json(res, 200, result);
  });
  const stop = () => new Promise((resolve) => { server.close(() => resolve()); server.closeAllConnections(); });
  await new Promise((resolve, reject) => server.once('error', reject).listen(port, '127.0.0.1', resolve));
  listenPort = server.address().port;
  return {
    app, token, port: listenPort,
    base: `http://127.0.0.1:${listenPort}`,
    pageAddress: (page = '') => `http://127.0.0.1:${listenPort}/#t=${token}&p=${page}`,
    stop,
  };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const arg = (name, fallback) => {
    const i = process.argv.indexOf(name);
    return i > 0 ? process.argv[i + 1] : fallback;
  };
  const mock = await startMock({ scenario: arg('--scenario', 'paired'), port: Number(arg('--port', 0)) });
  console.log(`Larkspur stand-in (${arg('--scenario', 'paired')}) at ${mock.pageAddress()}`);
}
