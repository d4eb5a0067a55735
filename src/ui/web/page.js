'use strict';
const $ = (id) => document.getElementById(id);
const PAGES = ['home', 'raids', 'privacy', 'sent', 'settings', 'activity', 'welcome'];
const NOT_RUNNING = 'Larkspur is not running';
const TIPS = {
  'Not paired': 'Nothing is sent until you pair this PC with your account.',
  'Paused': 'You paused uploads. Nothing is sent until you resume.',
  'Waiting': 'The website asked the app to slow down or is busy. It tries again by itself.',
  'Uploading': 'Sending your game data now.',
  'Watching': 'WoW is running. Your data goes up after each pull and when you log out or /reload.',
  'Up to date': 'Everything is sent. The app checks again when WoW starts.',
  'Stopped': 'Larkspur cannot read its upload queue, so nothing is sent; the error below says why. Nothing is lost.',
};
const STATES = {
  queued: ['queued', 'a', 'Waiting on this PC to be sent'],
  sent: ['sent', 'g', 'Accepted by {site}'],
  rejected: ['refused', 'r', "The website refused it; it won't be sent again"],
  now: ['would send now', 'y', 'What your saved LK-Stats file would send if it changed'],
};

let token = '';
let S = null;
let gen = 0;
let site = '';
let current = '';
let welcomeShown = false;
let step = 1;
let toastTimer = 0;

// The token travels in the address fragment once; it then lives in this tab's storage only.
function takeFragment() {
  const frag = new URLSearchParams(location.hash.slice(1));
  try {
    if (frag.get('t')) sessionStorage.setItem('lk-t', frag.get('t'));
    token = sessionStorage.getItem('lk-t') || '';
  } catch { token = frag.get('t') || token; }
  history.replaceState(null, '', '/');
  return PAGES.includes(frag.get('p')) ? frag.get('p') : '';
}

async function api(path, body) {
  const init = { method: body === undefined ? 'GET' : 'POST', cache: 'no-store',
    headers: { 'X-LK-Token': token, 'Content-Type': 'application/json' } };
  if (body !== undefined) init.body = JSON.stringify(body);
  let res;
  try { res = await fetch(path, init); } catch { throw new Error(NOT_RUNNING); }
  let data;
  try { data = await res.json(); } catch { data = {}; }
  if (!data || typeof data !== 'object') data = {};
  if (!res.ok) throw new Error(typeof data.error === 'string' ? data.error : `error ${res.status}`);
  return data;
}

function el(tag, props, ...kids) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props || {})) {
    if (k === 'class') e.className = v; else if (k === 'text') e.textContent = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v); else e.setAttribute(k, v);
  }
  for (const k of kids) if (k !== null && k !== undefined && k !== false) e.append(k);
  return e;
}
function icon(name) {
  const s = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  s.setAttribute('class', 'i');
  const u = document.createElementNS('http://www.w3.org/2000/svg', 'use');
  u.setAttribute('href', '#i-' + name);
  s.append(u);
  return s;
}
const withSite = (t) => t.replaceAll('{site}', site || 'the website');
const pill = (text, cls, title) => el('span', { class: 'pill ' + (cls || ''), text, ...(title ? { title } : {}) });

function toast(text) {
  const t = $('toast');
  t.textContent = text;
  t.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => t.classList.remove('show'), 3500);
}

// The website's host name as the program derives it from api_base.
function hostOf(base) {
  let rest = String(base || '');
  const scheme = rest.indexOf('://');
  if (scheme >= 0) rest = rest.slice(scheme + 3);
  rest = rest.split(/[/?#]/)[0];
  rest = rest.slice(rest.lastIndexOf('@') + 1);
  if (rest.startsWith('[')) return rest.slice(0, rest.indexOf(']') + 1) || rest;
  return rest.split(':')[0];
}

function hint(text) {
  const t = String(text).toLowerCase();
  const has = (...w) => w.some((x) => t.includes(x));
  if (t.includes('key') && has('refused', 'revoked', 'not accepted')) return withSite('Make a new upload key on {site}/me/app and pair again.');
  if (has("can't reach", 'network', 'timed out')) return 'Check your internet connection. The app keeps everything and tries again by itself.';
  if (t.includes('not_member')) return "Uploads are for guild members. If you've just joined, ask an officer to check your Discord role.";
  if (t.includes('addon install failed')) return 'Close WoW fully, then press Upload now. If it keeps happening, check Activity and ask an officer on Discord.';
  return 'If this keeps happening, look at Activity for details or ask an officer on Discord.';
}

function setState(answer) { S = answer; gen++; render(); }

async function refresh() {
  const g = gen;
  try {
    const answer = await api('/api/state');
    if (g === gen) setState(answer);
  } catch {
    if (g === gen) notRunning();
  }
}

function notRunning() {
  document.body.classList.add('offline');
  $('status-line').textContent = NOT_RUNNING;
  $('status-line').title = $('dot').title = '';
  $('status-detail').textContent = 'Start it from the Start menu (Windows) or Applications (Mac), then reload this page.';
  $('dot').className = 'dot red';
}

async function save(patch) {
  try {
    setState(await api('/api/settings', patch));
    toast('Saved');
    return true;
  } catch (e) {
    toast(e.message);
    if (S) render();
    return false;
  }
}

async function act(path, body, done) {
  try { done(await api(path, body)); } catch (e) { toast(e.message); }
}

function show(name) {
  current = name;
  for (const p of PAGES) $('page-' + p).hidden = p !== name;
  for (const b of document.querySelectorAll('nav button')) {
    if (b.dataset.page === name) b.setAttribute('aria-current', 'page'); else b.removeAttribute('aria-current');
  }
  if (name === 'raids') loadRaids();
  if (name === 'sent') loadPreview();
  if (name === 'activity') loadLog();
  if (name === 'welcome') renderWelcome();
  const tab = document.querySelector(`nav button[data-page=${name}]`);
  if (tab) tab.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  window.scrollTo(0, 0);
}

function render() {
  if (!S) return;
  const st = S.status || {};
  const set = S.settings || {};
  site = hostOf(set.api_base);
  document.body.classList.remove('offline', 'nostate');
  for (const e of document.querySelectorAll('[data-t]')) e.textContent = withSite(e.dataset.t);
  $('site-name').textContent = site || 'the website';
  $('site-btn').title = `Open ${site || 'the website'}`;
  $('site-btn').setAttribute('aria-label', $('site-btn').title);  // holds the host it shows
  $('version').textContent = 'v' + (st.version || '');

  const line = st.busy || st.phase || '...';
  let detail = '';
  if (!st.busy) detail = (st.detail || '') + (st.last_upload_at ? `  \u00b7  last upload ${st.last_upload_at}` : '');
  const tip = st.last_error ? 'Something needs a look: see the message below.' : (TIPS[st.phase] || '');
  $('status-line').textContent = line;
  $('status-detail').textContent = detail;
  renderProgress(st.progress);
  $('status-line').title = tip;
  $('dot').title = tip;
  $('dot').className = 'dot ' + (!st.paired || st.last_error ? 'amber' : st.phase === 'Paused' ? 'grey' : 'green');
  $('pause-label').textContent = set.paused ? 'Resume' : 'Pause';
  $('pause-icon').setAttribute('href', set.paused ? '#i-play' : '#i-pause');

  renderMessages(st, set);
  renderAccount(st);
  $('n-queued').textContent = st.queued || 0;
  $('n-sent').textContent = st.sent_this_run || 0;
  $('n-last').textContent = st.last_upload_at || '-';
  renderClients(st, set);
  $('update-hint').textContent = set.auto_updates
    ? 'New addon versions install by themselves. Addons in a running game wait until WoW is closed.'
    : withSite('New addon versions wait until you press Update on {site}/downloads, or switch on Update automatically in Settings.');

  if (!welcomeShown && set.setup_done === false) {
    welcomeShown = true;
    step = 1;
    $('w-stats').checked = $('w-speed').checked = $('w-auto').checked = true;
    $('w-upd').checked = !!set.auto_updates;
    show('welcome');
  }
  renderPrivacy(st, set);
  renderSettings(st, set);
  if (current === 'welcome') renderWelcome();
}

// Long work under way: its bar, its percentage and, once some of it is done, the time left at
// the pace so far.
function renderProgress(p) {
  $('progress').hidden = !p;
  if (!p) return;
  const pct = p.total > 0 ? Math.floor(Math.min(p.done, p.total) * 100 / p.total) : 0;
  $('progress-bar').value = pct;
  $('progress-bar').setAttribute('aria-label', p.name);
  $('progress-name').textContent = `${p.name}: ${pct}%`;
  $('progress-left').textContent = timeLeft(p);
}

function timeLeft(p) {
  if (!(p.done > 0) || !(p.seconds > 0) || p.done >= p.total) return '';
  const s = Math.round(p.seconds * (p.total - p.done) / p.done);
  if (s < 60) return 'less than a minute left';
  if (s < 5400) return `about ${Math.round(s / 60)} min left`;
  return `about ${Math.round(s / 3600)} h left`;
}

function renderMessages(st, set) {
  const box = $('messages');
  const out = [];
  if (set.auto_update_notice) {
    out.push(el('div', { class: 'msg info', id: 'notice' }, icon('bell'),
      el('div', {}, set.auto_update_notice),
      el('button', { class: 'btn sm gold', text: 'Got it', onclick: () => act('/api/dismiss-notice', {}, setState) })));
  }
  if (st.crash_report) {
    out.push(el('div', { class: 'msg info', id: 'crash-report' }, icon('warn'), el('div', {}, st.crash_report),
      el('button', { class: 'btn sm', text: 'Open the folder', 'data-open': 'crashes' })));
  }
  for (const n of st.notes || []) out.push(el('div', { class: 'msg note' }, icon('info'), el('div', {}, n)));
  const fresh = newAccounts(st.clients || []);
  if (fresh.length) {
    out.push(el('div', { class: 'msg info', id: 'new-accounts' }, icon('info'),
      el('div', {}, ...fresh.map(({ c, a }) => el('div', { text: `New WoW account found: ${a.name} in ${c.dir}` })),
        el('div', { class: 'hint', text: 'Its characters are uploaded. Untick it in Settings if it is not yours.' })),
      el('button', { class: 'btn sm', text: 'Check in Settings', onclick: () => show('settings') }),
      el('button', { class: 'btn sm gold', text: 'Got it', onclick: () => save(accountsPatch(fresh.map(({ c, a }) => [c, a.name, a.used]))) })));
  }
  const errors = [];
  if (st.last_error) errors.push(st.last_error);
  for (const r of (st.rejected || []).slice(-3)) errors.push(`Refused by the site: ${r}`);
  for (const e of errors) {
    out.push(el('div', { class: 'msg err' }, icon('warn'), el('div', {}, el('div', { text: e }), el('div', { class: 'hint', text: hint(e) }))));
  }
  box.replaceChildren(...out);
  box.hidden = out.length === 0;
}

// The accounts the settings do not name yet, each with its game folder.
function newAccounts(clients) {
  return clients.flatMap((c) => (c.accounts || []).filter((a) => !a.seen).map((a) => ({ c, a })));
}

// A wow_accounts patch from [client, account name, used] triples.
function accountsPatch(choices) {
  const wow = {};
  for (const [c, name, used] of choices) (wow[c.dir] ||= {})[name] = used;
  return { wow_accounts: wow };
}

let shownAccounts = null;  // what the list shows, so a refresh that changes nothing keeps the focus

function renderWowAccounts(st) {
  const clients = (st.clients || []).filter((c) => (c.accounts || []).length);
  const shown = JSON.stringify(clients.map((c) => [c.dir, c.folder, c.root, c.accounts]));
  if (shown === shownAccounts) return;
  shownAccounts = shown;
  if (!clients.length) {
    $('wow-accounts').replaceChildren(el('p', { class: 'muted small', text: 'No WoW account found yet. They appear after you log in to the game once.' }));
    return;
  }
  $('wow-accounts').replaceChildren(...clients.map((c) => el('fieldset', { class: 'accounts' },
    el('legend', { class: 'small', text: `${c.folder} (${c.root})` }),
    ...c.accounts.map((a) => {
      const box = el('input', { type: 'checkbox' });
      box.checked = a.used;
      box.dataset.account = a.name;
      box.onchange = () => save(accountsPatch([[c, a.name, box.checked]]));
      return el('label', { class: 'opt' }, box, el('div', {}, el('b', { text: a.name }),
        el('span', { text: a.seen ? (a.used ? 'Uploaded' : 'Left out: nothing of it is read or sent') : 'New: uploaded until you untick it' })));
    }))));
}

function renderAccount(st) {
  $('paired').hidden = !st.paired;
  $('pairing').hidden = !!st.paired;
  if (!st.paired) return;
  const who = st.whoami;
  const name = who && who.name ? who.name : '(checking)';
  $('sending-as').textContent = `Sending as ${name}`;
  $('avatar').textContent = who && who.name ? who.name.trim().charAt(0).toUpperCase() : '?';
  $('role').replaceChildren(...(who ? [who.officer ? pill('officer', 'y') : who.member ? pill('member', 'g') : pill('not a member yet', 'a')] : []));
}

const GAMES = { forever: 'WoW: Forever', classic_era: 'Classic Era' };
const gameName = (c) => (c.ignored ? 'ignored' : GAMES[c.flavor] || 'not used');

function renderClients(st, set) {
  const clients = st.clients || [];
  const body = $('clients');
  if (!clients.length) {
    // A folder the player already added is never asked for again: it is there, it only holds
    // no game folder that can be read.
    const roots = set.wow_roots || [];
    body.replaceChildren(el('tr', {}, el('td', { colspan: 5, class: 'empty' },
      el('b', { text: roots.length ? 'No game folder found in your WoW folder' : 'No WoW folder found yet' }),
      el('span', { class: 'muted small', text: roots.length
        ? `Larkspur looks in ${roots.join(', ')} but finds no game folder such as _forever_ there.`
        : 'Start WoW once, or tell Larkspur where it lives.' }), el('br'),
      el('button', { class: 'btn sm gold gap-above-sm', text: roots.length ? 'Check it in Settings' : 'Add a folder in Settings', onclick: () => show('settings') }))));
    return;
  }
  const addonCell = (c, addon, games, wanted) => {
    const v = c.addons && c.addons[addon];
    const cell = el('td', { 'data-label': addon });
    if (v) cell.append(pill(v, 'g'));
    else if (wanted && !c.ignored && games.includes(c.flavor)) cell.append(pill('pending', 'a', 'Not in this game folder yet'));
    else cell.append(el('span', { class: 'muted', text: '-' }));
    return cell;
  };
  body.replaceChildren(...clients.map((c) => el('tr', {},
    el('td', {}, el('b', { text: c.folder }), el('span', { class: 'sub', text: c.root })),
    el('td', { 'data-label': 'Game', title: c.ignored ? 'You told the app to leave this folder alone' : `Found from ${c.flavor_source || 'the folder name'}` },
      el('span', { class: c.ignored || !GAMES[c.flavor] ? 'muted' : '', text: gameName(c) })),
    addonCell(c, 'LK-Stats', ['forever'], set.install_lk_stats),
    addonCell(c, 'LK-Speed', ['classic_era', 'forever'], set.install_lk_speed),
    el('td', { 'data-label': 'WoW' }, c.running ? pill('running', 'g') : null))));
}

function renderPrivacy(st, set) {
  const ss = set.site;
  $('site-choices').hidden = !ss;
  $('local-choices').hidden = !!ss;
  if (ss) {
    const d = ss.defaults || {};
    const dShare = d.share || {};
    const row = (name, c, fallback) => {
      const share = c.share || {};
      const on = (k) => (typeof share[k] === 'boolean' ? share[k] : !!dShare[k]);
      const flag = (k) => ((typeof c[k] === 'boolean' ? c[k] : !!fallback[k]) ? 'on' : 'off');
      const shown = ['gold', 'bags', 'bank'].filter(on).join(', ') || 'nothing';
      return el('tr', {}, el('td', {}, el('b', { text: name })),
        el('td', { 'data-label': 'Shown to the guild', text: shown }),
        el('td', { 'data-label': 'Private inventory' }, pill(flag('private'), flag('private') === 'on' ? 'g' : '')),
        el('td', { 'data-label': 'Levelling leaderboard' }, pill(flag('levelling'), flag('levelling') === 'on' ? 'g' : '')));
    };
    $('choices').replaceChildren(...(ss.characters || []).map((c) => row(c.name, c, d)), row('Any other character', d, d));
    $('site-rev').textContent = `settings version ${ss.rev}`;
  } else {
    for (const b of document.querySelectorAll('[data-share]')) b.checked = !!(set.share && set.share[b.dataset.share]);
  }
  $('key-id').textContent = st.key_id ? `key ${st.key_id}` : 'no key yet';
}

function renderSettings(st, set) {
  for (const b of document.querySelectorAll('[data-set]')) b.checked = !!set[b.dataset.set];
  for (const r of document.querySelectorAll('input[name=archive]')) r.checked = r.value === set.log_archive;
  if (document.activeElement !== $('days')) $('days').value = set.log_retention_days ?? '';
  $('check-now').hidden = !set.auto_updates;
  $('update-state').textContent = set.auto_updates
    ? (st.auto_last ? st.auto_last + ' ' : '') + (st.auto_next ? `Next check about ${st.auto_next}.` : '')
    : withSite('New versions wait until you press Update on {site}/downloads.');
  $('account-keeps').hidden = !st.paired;
  const roots = set.wow_roots || [];
  $('roots').replaceChildren(...roots.map((r, i) => el('li', {}, el('span', { text: r }),
    el('button', { class: 'btn sm', text: 'remove', title: 'Stop looking here', onclick: () => save({ wow_roots: roots.filter((_, j) => j !== i) }) }))));
  $('roots').hidden = !roots.length;
  renderWowAccounts(st);
}

function foundText(clients) {
  const used = clients.filter((c) => !c.ignored && c.flavor !== 'other');
  if (!used.length) return "No WoW folder found yet. That's fine: add it later in Settings, and the addons go in then.";
  return `Found ${used.length} WoW game folder${used.length > 1 ? 's' : ''}: ${used.map(gameName).join(', ')}. Untick anything you don't want.`;
}

function renderWelcome() {
  const st = (S && S.status) || {};
  for (const s of document.querySelectorAll('[data-step]')) s.hidden = Number(s.dataset.step) !== step;
  [...$('steps').children].forEach((li, i) => { li.className = i + 1 < step ? 'done' : i + 1 === step ? 'cur' : ''; });
  $('w-running').hidden = !st.wow_running;
  $('w-found').textContent = foundText(st.clients || []);
}

async function welcomeSave() {
  const set = S.settings;
  const patch = { install_lk_stats: $('w-stats').checked, install_lk_speed: $('w-speed').checked, autostart: $('w-auto').checked };
  if ($('w-upd').checked !== !!set.auto_updates) patch.auto_updates = $('w-upd').checked;
  if (!(await save(patch))) return;
  const addons = [patch.install_lk_stats && 'LK-Stats', patch.install_lk_speed && 'LK-Speed'].filter(Boolean);
  let text = addons.length ? `Addons that go into your game now: ${addons.join(' and ')}.` : 'No addons will go into your game.';
  if (addons.length && S.status && S.status.wow_running) text += ' WoW is running: close it fully and start it again to load them.';
  text += withSite(' Next, pair this PC with your account so your game data reaches {site}.');
  $('w-done').textContent = text;
  step = 3;
  renderWelcome();
}

async function welcomeFinish() {
  const ok = await save({ setup_done: true });
  if (ok) show('home');
  return ok;
}

async function loadPreview() {
  const box = $('preview');
  box.replaceChildren(el('p', { class: 'muted', text: 'Reading...' }));
  let items;
  try { items = (await api('/api/preview')).items || []; } catch (e) {
    box.replaceChildren(el('div', { class: 'msg err' }, icon('warn'), el('div', {},
      el('div', { text: `Couldn't read what gets sent: ${e.message}` }), el('div', { class: 'hint', text: 'Is Larkspur still running? Reload this page.' }))));
    return;
  }
  if (!items.length) {
    box.replaceChildren(el('div', { class: 'empty' }, el('b', { text: 'Nothing to show yet' }),
      el('span', { text: 'Play a little, then log out or /reload: what the app sends shows up here.' })));
    return;
  }
  box.replaceChildren(...items.map(previewItem));
}

function previewItem(item) {
  const env = item.envelope || {};
  const known = STATES[item.state];
  const state = known ? pill(known[0], known[1], withSite(known[2])) : pill(String(item.state || ''));
  const kb = (JSON.stringify(env).length / 1024).toFixed(1);
  const d = el('details', { class: 'item' }, el('summary', {}, state, el('span', { class: 'kind', text: env.kind || '' }),
    el('span', { class: 'subj', text: env.subject || '', title: env.subject || '' }), el('span', { class: 'size', text: `${kb} KB` })));
  d.addEventListener('toggle', () => {
    if (!d.open || d.querySelector('.body')) return;
    // The envelopes scroll in their boxes, which the keyboard reaches.
    const body = el('div', { class: 'body' }, el('div', { class: 'muted small', text: item.file || '' }), el('pre', { tabindex: 0, text: JSON.stringify(env, null, 2) }));
    if (item.your_eyes_only !== undefined) {
      body.append(el('div', { class: 'eyes' }, icon('lock'), `Only you can read this (it is encrypted before sending, key ${item.key_id}):`),
        el('pre', { tabindex: 0, text: JSON.stringify(item.your_eyes_only, null, 2) }));
    }
    d.append(body);
  });
  return d;
}

async function loadLog() {
  const box = $('log');
  try {
    const lines = (await api('/api/log')).lines || [];
    box.textContent = lines.length ? lines.join('\n') : '(nothing yet: the app writes here as it works)';
    box.scrollTop = box.scrollHeight;
  } catch (e) { box.textContent = e.message; }
}

async function pair() {
  const say = $('account-say');
  say.className = 'say';
  say.textContent = `Checking with ${site}...`;
  $('pair').disabled = true;
  try {
    const r = await api('/api/pair', { key: $('key').value });
    $('key').value = '';
    say.textContent = '';
    toast(`Paired as ${r.name}`);
    refresh();
  } catch (e) {
    say.className = 'say bad';
    say.textContent = e.message;
  } finally { $('pair').disabled = false; }
}

function codeSay(text, bad) { $('code-say').className = 'say' + (bad ? ' bad' : ''); $('code-say').textContent = text; }

function wire() {
  document.addEventListener('click', (ev) => {
    const b = ev.target.closest('button');
    if (!b) return;
    if (b.dataset.open) act('/api/open', { which: b.dataset.open }, () => {});
    else if (b.dataset.page) show(b.dataset.page);
    else if (b.dataset.go) show(b.dataset.go);
    else if (b.dataset.reload === 'raids') loadRaids();
    else if (b.dataset.reload === 'sent') loadPreview();
    else if (b.dataset.reload === 'activity') loadLog();
    else if (b.dataset.stepGo) { step = Number(b.dataset.stepGo); renderWelcome(); }
  });
  $('upload-now').onclick = () => act('/api/upload-now', {}, () => { toast('Checking for new data'); setTimeout(refresh, 1500); });
  $('pause').onclick = () => S && save({ paused: !S.settings.paused });
  $('pair').onclick = pair;
  $('key').onkeydown = (e) => { if (e.key === 'Enter') pair(); };
  $('unpair').onclick = () => {
    if (confirm('Unpair this PC? Uploads stop until you pair again.')) act('/api/unpair', {}, refresh);
  };
  for (const b of document.querySelectorAll('[data-share]')) b.onchange = () => save({ share: { [b.dataset.share]: b.checked } });
  for (const b of document.querySelectorAll('[data-set]')) b.onchange = () => save({ [b.dataset.set]: b.checked });
  for (const r of document.querySelectorAll('input[name=archive]')) r.onchange = () => save({ log_archive: r.value });
  $('days').onchange = () => {
    const n = parseInt($('days').value, 10);
    if (Number.isFinite(n)) save({ log_retention_days: Math.min(365, Math.max(1, n)) }); else render();
  };
  // Folders compare as Windows compares them: in any letter case, either slash, no trailing one.
  const sameFolder = (a, b) => {
    const norm = (p) => p.replace(/\//g, '\\').replace(/\\+$/, '').toLowerCase();
    return norm(a) === norm(b);
  };
  const addRoot = async () => {
    const text = $('root-in').value.trim();
    const roots = S.settings.wow_roots || [];
    if (text && roots.some((r) => sameFolder(r, text))) {
      toast('That folder is already in the list');
      $('root-in').value = '';
      return;
    }
    if (text && (await save({ wow_roots: [...roots, text] }))) $('root-in').value = '';
  };
  $('add-root').onclick = addRoot;
  $('root-in').onkeydown = (e) => { if (e.key === 'Enter') addRoot(); };
  $('check-now').onclick = () => act('/api/check-updates', {}, () => { toast('Checking for a new version'); setTimeout(refresh, 4000); });
  $('uninstall').onclick = () => act('/api/uninstall', {}, () => toast('Follow the questions in the window that opens'));
  $('show-code').onclick = async () => {
    try {
      const r = await api('/api/recovery');
      $('code').textContent = r.code;
      $('code').hidden = false;
      codeSay('');
    } catch (e) {
      // No key to show (a damaged secrets file, say): the error says why, and the code goes below.
      codeSay(e.message, true);
      $('code-in').focus();
    }
  };
  $('use-code').onclick = async () => {
    try {
      const r = await api('/api/recovery', { code: $('code-in').value });
      $('code-in').value = '';
      codeSay(`Using key ${r.key_id}`);
      refresh();
    } catch (e) { codeSay(e.message, true); }
  };
  $('new-key').onclick = async () => {
    if (!confirm('Make a new key? Your old recovery code stops working; the next upload re-locks everything with the new one.')) return;
    try {
      const r = await api('/api/new-private-key', {});
      $('code').hidden = true;
      codeSay(`New key ${r.key_id}. Show the new recovery code above.`);
      refresh();
    } catch (e) { codeSay(e.message, true); }
  };
  $('w-save').onclick = welcomeSave;
  $('w-finish').onclick = welcomeFinish;
  // The welcome ends whether or not the browser could be asked to open the page.
  $('w-pair').onclick = async () => {
    let opening = null;
    try { await api('/api/open', { which: 'app' }); } catch (e) { opening = e.message; }
    if (await welcomeFinish()) toast(opening ?? withSite('{site}/me/app is opening in your browser'));
  };
}

wire();
show(takeFragment() || 'home');
window.addEventListener('hashchange', () => {
  const page = takeFragment();
  if (page) show(page);
  refresh();
});
refresh();
setInterval(refresh, 4000);
setInterval(() => { if (current === 'raids') loadRaids(); }, 30000);  // a pull just ended shows up
