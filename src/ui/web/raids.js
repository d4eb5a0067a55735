'use strict';
// The Raids page: the boss pulls kept on this PC (GET /api/pulls), evening by evening. Uses the
// helpers of page.js ($, el, api, icon, pill), which calls loadRaids when the page is shown.
const SVG = 'http://www.w3.org/2000/svg';
const RAIDS_EMPTY = 'LK-Stats turns on combat logging in WoW when you enter a raid';
let raidsText = '';
let raidsAsked = 0;
const openPulls = new Set();

function svg(tag, attrs, ...kids) {
  const e = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === 'text') e.textContent = v; else e.setAttribute(k, v);
  }
  for (const k of kids) if (k) e.append(k);
  return e;
}

// Formatters made once: making one per value is what costs, with hundreds of pulls.
const WHOLE = new Intl.NumberFormat('en-AU', { maximumFractionDigits: 0 });
const DAY = new Intl.DateTimeFormat('en-AU', { weekday: 'long', day: 'numeric', month: 'long' });
const HOUR = new Intl.DateTimeFormat('en-AU', { hour: '2-digit', minute: '2-digit', hour12: false });

// 6,579 · 48,210 · 346k · 1.23M · 12.3M
function amount(n) {
  const v = Number(n) || 0;
  if (v < 100000) return WHOLE.format(Math.round(v));
  if (v < 999500) return `${Math.round(v / 1e3)}k`;
  return `${(v / 1e6).toFixed(v < 1e7 ? 2 : 1)}M`;
}
const rate = (x) => (x >= 100 ? amount(x) : (Number(x) || 0).toFixed(1));
// 0:25 · 4:03 · 1:02:03
function clock(seconds) {
  const s = Math.max(0, Math.round(Number(seconds) || 0));
  const mm = String(Math.floor(s / 60) % 60), ss = String(s % 60).padStart(2, '0');
  return s >= 3600 ? `${Math.floor(s / 3600)}:${mm.padStart(2, '0')}:${ss}` : `${mm}:${ss}`;
}
const groupDps = (p) => (p.duration_s > 0 ? p.group_damage / p.duration_s : 0);
const shortName = (name) => String(name || '?').split('-')[0] || String(name);
// A time the browser's calendar cannot hold (beyond the year 275760) shows as unknown, not as
// an exception that leaves the page half drawn.
const date = (ms) => { const d = new Date(Number(ms)); return Number.isNaN(d.getTime()) ? null : d; };
const day = (ms) => { const d = date(ms); return d ? DAY.format(d) : 'Unknown day'; };
const hour = (ms) => { const d = date(ms); return d ? HOUR.format(d) : '--:--'; };
// Names come from other people's games: each stands apart from the page's own words, so that
// a right-to-left mark inside one turns only itself round, and a long one is cut, whole in its
// tooltip. Tooltips and labels are plain text: there the isolating marks do the same.
const nameText = (name, fallback) => (typeof name === 'string' && name ? name : fallback);
const isolated = (text) => `\u2068${text}\u2069`;
const nameEl = (name, fallback, cls = 'nm') => {
  const text = nameText(name, fallback);
  return el('bdi', { class: cls, title: text, text });
};
const pullId = (p) => `${p.key}@${p.started_ms}`;
const outcome = (p) => (p.success === true ? pill('kill', 'g') : p.success === false ? pill('wipe', 'r') : pill('ended', '', 'The log does not say how it ended'));

async function loadRaids() {
  const box = $('raids');
  if (!box.childElementCount) box.replaceChildren(el('p', { class: 'muted', text: 'Reading...' }));
  const asked = ++raidsAsked;
  let answer;
  try { answer = await api('/api/pulls'); } catch (e) {
    if (asked !== raidsAsked) return;
    raidsText = '';
    box.replaceChildren(el('div', { class: 'msg err' }, icon('warn'), el('div', {},
      el('div', { text: `Couldn't read your pulls: ${e.message}` }), el('div', { class: 'hint', text: 'Is Larkspur still running? Reload this page.' }))));
    return;
  }
  if (asked !== raidsAsked) return;  // a later reading is under way or done: an older answer must not win
  const text = JSON.stringify(answer);
  if (text === raidsText) return;  // nothing new: leave the page as the reader has it
  raidsText = text;
  const evenings = Array.isArray(answer.evenings) ? answer.evenings.filter(isObject) : [];
  if (!evenings.length) {
    box.replaceChildren(el('div', { class: 'card' }, el('div', { class: 'empty' }, el('b', { text: RAIDS_EMPTY }),
      el('span', { text: 'Switch this in the game with /lk options (Log combat in raids), or type /combatlog to log yourself. '
        + 'Larkspur reads the combat log after every boss pull; each pull then shows up here.' }))));
    return;
  }
  box.replaceChildren(...evenings.map((ev) => drawn(() => evening(ev), 'an evening')));
}

const isObject = (x) => x !== null && typeof x === 'object';
const pullsOf = (instance) => (Array.isArray(instance.pulls) ? instance.pulls.filter(isObject) : []);

// What one odd pull or evening cannot spoil: the others are drawn, this one says it could not be.
function drawn(draw, what) {
  try { return draw(); } catch (e) {
    return el('div', { class: 'msg err' }, icon('warn'), el('div', { text: `Couldn't show ${what}: ${e.message}` }));
  }
}

function evening(ev) {
  const instances = (Array.isArray(ev.instances) ? ev.instances : []).filter(isObject);
  const all = instances.flatMap(pullsOf);
  const kills = all.filter((p) => p.success === true).length;
  // The attempts at each boss this evening, oldest first: their numbers and the charts.
  const attempts = new Map();
  for (const p of [...all].sort((a, b) => a.started_ms - b.started_ms)) {
    const list = attempts.get(p.encounter) || [];
    list.push(p);
    attempts.set(p.encounter, list);
  }
  const charts = [...attempts].filter(([, list]) => list.length > 1).map(([boss, list]) => bossChart(boss, list));
  return el('section', { class: 'card evening' },
    el('div', { class: 'head' }, el('h2', {}, icon('chart'), day(ev.started_ms)),
      el('span', { class: 'muted small', text: `${hour(ev.started_ms)}\u2013${hour(ev.ended_ms)}  \u00b7  ${all.length} pull${all.length === 1 ? '' : 's'}  \u00b7  ${kills} kill${kills === 1 ? '' : 's'}` })),
    charts.length ? el('div', { class: 'charts' }, ...charts) : null,
    ...instances.map((i) => {
      const pulls = pullsOf(i);
      const levels = [...new Set(pulls.map((p) => p.difficulty).filter((d) => typeof d === 'string' && d))];
      return el('div', { class: 'instance' },
        el('h3', {}, nameEl(i.zone, 'Unknown instance', 'nm zone'),
          levels.length ? el('span', { class: 'level', text: levels.join(', ') }) : null),
        el('div', { class: 'pulls' }, ...pulls.map((p) => drawn(() => pullRow(p, attempts.get(p.encounter).indexOf(p) + 1), 'a pull'))));
    }));
}

// One boss's attempts of the evening as columns, oldest left: the fight's length, a kill in
// green and a wipe in red, with the length written above and the group's DPS in the tooltip.
function bossChart(boss, list) {
  const W = 34, H = 64, top = 16, longest = Math.max(...list.map((p) => p.duration_s || 0), 1);
  const bars = list.map((p, i) => {
    const h = Math.max(2, Math.round((H * (p.duration_s || 0)) / longest));
    const x = i * W + 5;
    const how = p.success === true ? 'kill' : p.success === false ? 'wipe' : 'ended';
    return svg('g', { class: how },
      svg('title', { text: `Pull ${i + 1}: ${how}, ${clock(p.duration_s)}, ${rate(groupDps(p))} DPS` }),
      svg('rect', { x, y: top + H - h, width: W - 10, height: h, rx: 3 }),
      svg('text', { x: x + (W - 10) / 2, y: top + H - h - 4, class: 'v', text: clock(p.duration_s) }),
      svg('text', { x: x + (W - 10) / 2, y: top + H + 13, class: 'n', text: String(i + 1) }));
  });
  const width = list.length * W;
  const name = nameText(boss, 'Unknown boss');
  // Many attempts scroll sideways; the keyboard reaches the chart to scroll it.
  return el('figure', { class: 'chart', tabindex: 0 },
    el('figcaption', {}, el('b', {}, nameEl(boss, 'Unknown boss')), el('span', { class: 'muted', text: ' fight length per attempt' })),
    svg('svg', { viewBox: `0 0 ${width} ${top + H + 18}`, width, height: top + H + 18, role: 'img', 'aria-label': `${isolated(name)}: ${list.map((p) => clock(p.duration_s)).join(', ')}` }, ...bars));
}

function pullRow(p, attempt) {
  const deaths = Number(p.deaths) || 0;
  const d = el('details', { class: 'item pull', 'data-pull': pullId(p) }, el('summary', {},
    el('span', { class: 'when', text: hour(p.started_ms) }),
    el('span', { class: 'boss' }, el('b', {}, nameEl(p.encounter, 'Unknown boss')), el('span', { class: 'muted small', text: ` pull ${attempt}` })),
    outcome(p),
    el('span', { class: 'fig dur', title: 'Fight length', text: clock(p.duration_s) }),
    el('span', { class: 'fig gdps', title: 'Group damage per second', text: `${rate(groupDps(p))} DPS` }),
    el('span', { class: 'fig deaths', title: 'Deaths', text: `${deaths} death${deaths === 1 ? '' : 's'}` })));
  const fill = () => { if (!d.querySelector('.body')) d.append(pullBody(p)); };
  d.addEventListener('toggle', () => {
    if (d.open) { openPulls.add(pullId(p)); fill(); } else openPulls.delete(pullId(p));
  });
  if (openPulls.has(pullId(p))) { d.open = true; fill(); }
  return d;
}

function pullBody(p) {
  const players = (Array.isArray(p.players) ? p.players : []).filter(isObject);
  const healers = players.filter((x) => x.healing > 0).sort((a, b) => b.healing - a.healing);
  const deaths = players.flatMap((x) => (Array.isArray(x.deaths) ? x.deaths : []).map((death) => ({ ...death, name: x.name, mine: x.mine })))
    .sort((a, b) => a.t - b.t);
  return el('div', { class: 'body' },
    el('div', { class: 'grid2' },
      barBlock('Damage', 'dmg', players.filter((x) => x.damage > 0), (x) => x.damage, (x) => `${rate(x.dps)} DPS`),
      barBlock('Healing', 'heal', healers, (x) => x.healing, (x) => `${rate(x.hps)} HPS`)),
    el('div', { class: 'grid2' },
      el('div', {}, el('h3', { text: 'Deaths' }), deaths.length
        ? el('ol', { class: 'deaths' }, ...deaths.map(deathLine))
        : el('p', { class: 'muted small', text: 'Nobody died.' })),
      barBlock('Top targets', 'tgt', (Array.isArray(p.targets) ? p.targets : []).filter(isObject), (x) => x.damage_taken, () => '')));
}

// Horizontal bars, longest first as given; the characters of this PC are marked. The list is
// one grid: every bar of a block has the same track, so lengths compare.
function barBlock(title, kind, rows, value, extra) {
  const most = Math.max(...rows.map((x) => Number(value(x)) || 0), 1);
  return el('div', { class: `bars ${kind}` }, el('h3', { text: title }), rows.length
    ? el('ol', {}, ...rows.map((x) => {
      const pct = Math.min(100, Math.max(0.5, (100 * (Number(value(x)) || 0)) / most));
      return el('li', { class: x.mine ? 'mine' : '', title: nameText(x.name, '?') },
        el('span', { class: 'who' }, el('bdi', { class: 'name', text: shortName(x.name) }), x.mine ? pill('you', 'y', 'A character of this PC') : null),
        svg('svg', { class: 'bar', viewBox: '0 0 100 10', preserveAspectRatio: 'none', 'aria-hidden': 'true' },
          svg('rect', { class: 'track', width: 100, height: 10 }), svg('rect', { class: 'fill', width: pct.toFixed(2), height: 10 })),
        el('span', { class: 'val' }, el('b', { text: amount(value(x)) }), extra(x) ? el('span', { class: 'muted', text: ` ${extra(x)}` }) : null));
    }))
    : el('p', { class: 'muted small', text: 'None.' }));
}

function deathLine(d) {
  const kb = isObject(d.killing_blow) ? d.killing_blow : null;
  const how = kb
    ? el('span', { class: 'muted how' }, nameEl(kb.spell, 'Melee'), kb.source ? ' from ' : null, kb.source ? nameEl(kb.source, '') : null,
      kb.amount ? ` (${amount(kb.amount)})` : null)
    : el('span', { class: 'muted how', text: 'killing blow not in the log' });
  return el('li', { class: d.mine ? 'mine' : '', title: nameText(d.name, '?') },
    el('span', { class: 'when', text: clock(d.t) }), el('bdi', { class: 'dead', text: shortName(d.name) }), how);
}
