// The customer's window page in headless Chromium, exactly as Page() builds
// it (TOVC_PAGE_PRINT prints it). A fake bridge plays the agent's side: it
// delivers messages as the same scripts the agent runs, records what the page
// sends through tovSend, and on a repeated "ready" replays the current screen
// with only the questions still open. Every request the page makes is
// intercepted: the page itself is served from memory and anything else fails
// the test. Screenshots of every screen go to TOVC_SHOTS.
'use strict';

const { describe, test, before, after, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { launchBrowser } = require(path.join(process.env.TOVC_CONSOLE_DIR, 'browser.js'));

const PAGE_URL = 'http://mirra-connect.invalid/';
const HTML = execFileSync(process.env.TOVC_PAGE_PRINT, { maxBuffer: 1 << 24 }).toString('utf8');
const SHOTS = process.env.TOVC_SHOTS || path.join(os.tmpdir(), 'tovc-page-shots');
const SCREENS = ['code', 'wait', 'consent', 'setup', 'live', 'ended'];
// The program's own third-party notices, which the agent sends when asked.
const NOTICES = fs.readFileSync(process.env.TOVC_NOTICES, 'utf8');

// The agent's side of the page, as small as the tests allow.
class Bridge {
  constructor(page) {
    this.page = page;
    this.got = [];
    this.ready = false;
    this.queue = [];
    this.fixed = {};
    this.history = [];
    this.waiting = new Set();
    this.consentOpen = new Set();
    this.confirm = false;
    this.chain = Promise.resolve();
  }

  run(script) {
    this.chain = this.chain.then(() => this.page.evaluate(script)).catch(() => {});
    return this.chain;
  }

  send(msg) {
    const script = 'window.tov&&window.tov.recv(' + JSON.stringify(msg) + ')';
    if (msg.t === 'version' || msg.t === 'dev') this.fixed[msg.t] = script;
    else {
      if (SCREENS.includes(msg.t)) this.history = [];
      this.history.push({ t: msg.t, id: Number.isInteger(msg.id) ? msg.id : 0, script });
    }
    if (msg.t === 'ask') this.waiting.add(msg.id);
    if (msg.t === 'consent') this.consentOpen.add(msg.id);
    if (!this.ready) {
      this.queue.push(script);
      return this.chain;
    }
    return this.run(script);
  }

  cancel(id) {
    this.waiting.delete(id);
    return this.send({ t: 'askCancel', id });
  }

  post(text) {
    const m = JSON.parse(text);
    this.got.push(m);
    if (m.t === 'ready') this.onReady();
    if (m.t === 'ask') this.waiting.delete(m.id);
    if (m.t === 'consent') this.consentOpen.delete(m.id);
    if (m.t === 'confirm') this.confirm = m.yes;
    // Answered at once and never replayed.
    if (m.t === 'licences') this.run('window.tov&&window.tov.recv(' + JSON.stringify({ t: 'licences', text: NOTICES }) + ')');
  }

  onReady() {
    let scripts;
    if (!this.ready) scripts = this.queue;
    else {
      scripts = ['version', 'dev'].filter((t) => this.fixed[t]).map((t) => this.fixed[t]);
      for (const h of this.history) {
        if (h.t === 'ask' && !this.waiting.has(h.id)) continue;
        if (h.t === 'consent' && !this.consentOpen.has(h.id)) continue;
        scripts.push(h.script);
      }
      this.confirm = false;
    }
    this.ready = true;
    this.queue = [];
    for (const s of scripts) this.run(s);
  }

  sent(t) {
    return this.got.filter((m) => m.t === t);
  }

  clear() {
    this.got = [];
  }
}

let browser;
let page;
let bridge;
let outside;
let problems;

async function until(fn, what) {
  const end = Date.now() + 4000;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// Most tests share one page, navigated afresh for each: a new page costs a
// renderer process. Tests that need their own clock, scale or no bridge at
// all get a context of their own.
let shared = null;

async function newPage(options) {
  const context = await browser.newContext({
    viewport: { width: 460, height: 820 },
    deviceScaleFactor: options.scale || 1,
    locale: 'en-GB',
  });
  await context.route('**/*', (route) => {
    if (route.request().url() === PAGE_URL) {
      return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: HTML });
    }
    outside.push(route.request().url());
    return route.abort();
  });
  if (options.bind !== false) await context.exposeBinding('tovSend', (_, text) => bridge.post(text));
  const p = await context.newPage();
  p.on('pageerror', (e) => problems.push('page error: ' + e.message));
  p.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warning') problems.push(m.text()); });
  if (options.clock) await p.clock.install({ time: new Date('2026-12-16T09:00:00Z') });
  return p;
}

async function open(options = {}) {
  outside = [];
  problems = [];
  const own = options.clock || options.scale || options.bind === false;
  if (own) page = await newPage(options);
  else page = shared || (shared = await newPage(options));
  bridge = new Bridge(page);
  await page.setViewportSize(options.viewport || { width: 460, height: 820 });
  await page.emulateMedia({ reducedMotion: options.reducedMotion || 'no-preference' });
  await page.goto(PAGE_URL);
  // Time stands still from here on; tests move it on themselves.
  if (options.clock) await page.clock.pauseAt(new Date('2026-12-16T10:00:00Z'));
  if (options.bind !== false) await until(() => bridge.sent('ready').length === 1, 'ready');
  return page;
}

async function closePage() {
  if (!page) return;
  await bridge.chain;
  if (page !== shared) await page.context().close();
  page = null;
  assert.deepEqual(outside, [], 'the page asked for something outside itself');
  assert.deepEqual(problems, [], 'the page reported errors');
}

const text = (sel) => page.locator(sel).evaluate((e) => e.textContent);
const visible = (sel) => page.locator(sel).isVisible();
const screen = () => page.evaluate(() => document.querySelector('.screen:not([hidden])').id);
const focused = () => page.evaluate(() => document.activeElement.id || document.activeElement.getAttribute('aria-label'));
const boxes = () => page.evaluate(() => Array.from(document.querySelectorAll('.digit'), (d) => d.value).join(''));

async function paste(selector, value) {
  await page.locator(selector).focus();
  await page.locator(selector).evaluate((el, v) => {
    const data = new DataTransfer();
    data.setData('text/plain', v);
    el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, value);
}

async function shot(name, options = {}) {
  fs.mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, name + '.png'), animations: 'disabled', caret: 'hide', ...options });
}

// Waits past the sheet's guard against clicks meant for what was underneath.
const pastGuard = () => page.waitForTimeout(550);

const PERMS = [
  { id: 'view', label: 'See your screen', hint: 'Needed for remote support', locked: true },
  { id: 'control', label: 'Use your mouse and keyboard', hint: 'So they can fix things for you', locked: false },
  { id: 'clipboard', label: 'Copy and paste between your PC and theirs', hint: 'Handy for passing links and text', locked: false },
  { id: 'chat', label: 'Chat with you', hint: 'Type messages to each other', locked: false },
  { id: 'files', label: 'Send files to you and copy files from your PC', hint: 'Saved in Downloads › Mirra Connect', locked: false },
];
const consentMsg = (extra = {}) => ({ t: 'consent', id: 1, tech: 'Sam Carter', job: 'J-1042', resume: false, elevated: false, perms: PERMS, ...extra });
const liveMsg = (extra = {}) => ({ t: 'live', tech: 'Sam Carter', perms: PERMS.map((p) => p.label), ...extra });

before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });
afterEach(closePage);

describe('loading', () => {
  test('sends ready once, shows the wait screen until told otherwise and needs nothing from outside', async () => {
    await open();
    assert.equal(await screen(), 's-wait');
    assert.deepEqual(bridge.got, [{ t: 'ready' }]);
    assert.equal(await page.title(), 'Mirra Connect — MirraSuite');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en-GB');
    // The logo is drawn from the page's own data.
    assert.ok(await page.evaluate(() => { const i = document.querySelector('.logo'); return i.complete && i.naturalWidth === 128; }));
  });

  test('the page\'s policy refuses anything from outside, even when asked to load it', async () => {
    await open();
    const refused = await page.evaluate(async () => {
      const seen = [];
      document.addEventListener('securitypolicyviolation', (e) => seen.push(e.violatedDirective));
      const img = new Image();
      img.src = 'http://example.invalid/pixel.png';
      document.body.append(img);
      await fetch('http://example.invalid/data').catch(() => {});
      const style = document.createElement('link');
      style.rel = 'stylesheet';
      style.href = 'http://example.invalid/style.css';
      document.head.append(style);
      await new Promise((r) => setTimeout(r, 200));
      return seen.sort();
    });
    assert.deepEqual(refused, ['connect-src', 'img-src', 'style-src-elem']);
    assert.deepEqual(outside, [], 'no request left the page');
    problems = problems.filter((p) => !/Content Security Policy/.test(p));
  });

  test('opened outside the agent, messages collect in window.__tovOut', async () => {
    await open({ bind: false });
    assert.deepEqual(await page.evaluate(() => window.__tovOut), [{ t: 'ready' }]);
  });

  test('messages sent before ready arrive in order after it', async () => {
    await open();
    await bridge.send({ t: 'version', text: '0.4.0' });
    await bridge.send({ t: 'dev', text: 'Development build — connects to the local test broker only.' });
    await bridge.send({ t: 'code' });
    assert.equal(await text('#version'), 'Version 0.4.0');
    assert.ok(await visible('#dev'));
    assert.equal(await screen(), 's-code');
  });
});

describe('code entry', () => {
  beforeEach(async () => {
    await open();
    await bridge.send({ t: 'code' });
    bridge.clear();
  });

  const cases = [
    { name: 'typing fills the boxes in turn', keys: ['1', '2', '3', '4', '5', '6'], code: '123456', focus: 'Digit 6 of 6' },
    { name: 'letters are ignored', keys: ['1', 'a', '2', 'x', '3'], code: '123', focus: 'Digit 4 of 6' },
    { name: 'Backspace in an empty box clears the previous one and moves there', keys: ['1', '2', '3', 'Backspace'], code: '12', focus: 'Digit 3 of 6' },
    { name: 'Backspace twice walks back', keys: ['1', '2', '3', 'Backspace', 'Backspace'], code: '1', focus: 'Digit 2 of 6' },
    { name: 'arrows move without changing anything', keys: ['1', '2', 'ArrowLeft', 'ArrowLeft', 'ArrowRight'], code: '12', focus: 'Digit 2 of 6' },
    { name: 'typing over a box replaces its digit', keys: ['1', '2', 'ArrowLeft', 'ArrowLeft', '9'], code: '92', focus: 'Digit 2 of 6' },
    { name: 'paste "123 456" fills all six', paste: '123 456', code: '123456', focus: 'Digit 6 of 6' },
    { name: 'paste "12a456" fills only the digits', paste: '12a456', code: '12456', focus: 'Digit 6 of 6' },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      if (c.paste) await paste('.digit >> nth=0', c.paste);
      for (const k of c.keys || []) await page.keyboard.press(k);
      assert.equal(await boxes(), c.code);
      assert.equal(await focused(), c.focus);
      assert.equal(await page.locator('#connect').isEnabled(), c.code.length === 6, 'Connect only with six digits');
      await page.keyboard.press('Enter');
      if (c.code.length === 6) {
        await until(() => bridge.sent('code').length === 1, 'code');
        assert.deepEqual(bridge.sent('code'), [{ t: 'code', code: c.code }]);
        assert.equal(await screen(), 's-wait');
        assert.equal(await text('#wait-text'), 'Checking your code.');
      } else {
        await page.waitForTimeout(100);
        assert.deepEqual(bridge.sent('code'), []);
        assert.equal(await screen(), 's-code');
      }
    });
  }

  test('Connect is a button that sends the code once clicked', async () => {
    await page.keyboard.type('65432');
    assert.ok(await page.locator('#connect').isDisabled());
    await page.keyboard.type('1');
    await page.locator('#connect').click();
    await until(() => bridge.sent('code').length === 1, 'code');
    assert.deepEqual(bridge.sent('code'), [{ t: 'code', code: '654321' }]);
  });

  test('an error empties the boxes, shows the sentence and shakes; typing clears it', async () => {
    await page.keyboard.type('123456');
    await page.keyboard.press('Enter');
    await bridge.send({ t: 'code', error: "That code isn't valid. Check it with your technician and try again." });
    assert.equal(await screen(), 's-code');
    assert.equal(await boxes(), '');
    assert.equal(await text('#code-error'), "That code isn't valid. Check it with your technician and try again.");
    assert.ok(await page.locator('#boxes').evaluate((e) => e.classList.contains('shake') && e.classList.contains('bad')));
    assert.equal(await focused(), 'Digit 1 of 6');
    await shot('code-error');
    await page.keyboard.press('4');
    assert.equal(await text('#code-error'), '');
  });

  test('the digit boxes carry labels and take numeric input', async () => {
    const labels = await page.$$eval('.digit', (ds) => ds.map((d) => [d.getAttribute('aria-label'), d.inputMode]));
    assert.deepEqual(labels, [1, 2, 3, 4, 5, 6].map((n) => ['Digit ' + n + ' of 6', 'numeric']));
  });
});

describe('consent', () => {
  const variants = [
    { name: 'see and control grants everything offered', click: '#allow-all', perms: ['view', 'control', 'clipboard', 'chat', 'files'] },
    { name: 'see my screen grants view only', click: '#allow-view', perms: ['view'] },
    { name: 'decline refuses', click: '#decline', allow: false, perms: [], wait: 'Connection declined' },
    {
      name: 'control not offered: no see-and-control, see my screen is the main action',
      msg: { perms: PERMS.filter((p) => p.id !== 'control') },
      click: '#allow-view', perms: ['view'], shown: ['#consent-job'], hidden: ['#allow-all'],
    },
    {
      name: 'resume as administrator, no job',
      msg: { resume: true, elevated: true, job: '' },
      click: '#allow-all', perms: ['view', 'control', 'clipboard', 'chat', 'files'],
      step: 'Reconnect', wants: 'wants to reconnect to this computer.', shown: ['#consent-admin'], hidden: ['#consent-job'],
    },
  ];
  for (const v of variants) {
    test(v.name, async () => {
      await open();
      await bridge.send(consentMsg(v.msg));
      assert.equal(await screen(), 's-consent');
      assert.equal(await text('#consent-step'), v.step || 'Step 2 of 2');
      assert.equal(await text('#consent-wants'), v.wants || 'wants to connect to this computer.');
      assert.equal(await text('#consent-initials'), 'SC');
      for (const s of v.shown || ['#consent-job', '#allow-all']) assert.ok(await visible(s), s + ' shown');
      for (const s of v.hidden || ['#consent-admin']) assert.ok(!(await visible(s)), s + ' hidden');
      if (!v.hidden || !v.hidden.includes('#consent-job')) assert.equal(await text('#consent-job'), 'Job J-1042');
      await page.locator(v.click).click();
      await until(() => bridge.sent('consent').length === 1, 'consent');
      assert.deepEqual(bridge.sent('consent'), [{ t: 'consent', id: 1, allow: v.allow !== false, perms: v.perms }]);
      assert.equal(await screen(), 's-wait');
      if (v.wait) assert.equal(await text('#wait-title'), v.wait);
    });
  }

  test('choose exactly: switches start on, view stays on with a toast, the rest follow the switches', async () => {
    await open();
    await bridge.send(consentMsg());
    assert.ok(!(await visible('.switch >> nth=0')), 'no switches before choosing');
    await page.locator('#choose').click();
    const switches = page.locator('.switch');
    assert.equal(await switches.count(), 5);
    assert.deepEqual(await switches.evaluateAll((s) => s.map((e) => [e.getAttribute('aria-label'), e.getAttribute('aria-checked')])),
      PERMS.map((p) => [p.label, 'true']));
    assert.ok(await visible('text=Type messages to each other'), 'hints show under the switches');
    assert.equal(await focused(), 'See your screen');
    await page.keyboard.press('Space');  // the locked view switch
    assert.equal(await switches.nth(0).getAttribute('aria-checked'), 'true');
    await until(() => page.locator('#toast.show').count(), 'toast');
    assert.match(await text('#toast'), /needs to see your screen/);
    await shot('consent-choose');
    await switches.nth(3).click();  // chat off
    await switches.nth(1).click();  // control off…
    await switches.nth(1).click();  // …and on again
    await page.locator('#allow-chosen').click();
    await until(() => bridge.sent('consent').length === 1, 'consent');
    assert.deepEqual(bridge.sent('consent')[0].perms, ['view', 'control', 'clipboard', 'files']);
  });

  test('the consent is answered once', async () => {
    await open();
    await bridge.send(consentMsg());
    await page.locator('#allow-view').click();
    await page.evaluate(() => document.getElementById('decline').click());
    await page.waitForTimeout(100);
    assert.equal(bridge.sent('consent').length, 1);
  });
});

describe('set-up', () => {
  test('one row per step, opening settings, slow hint, done marks and the end of set-up', async () => {
    await open();
    await bridge.send({ t: 'setup', steps: [{ id: 'screen', done: false }, { id: 'control', done: true }] });
    assert.equal(await screen(), 's-setup');
    const rows = page.locator('.step');
    assert.equal(await rows.count(), 2);
    assert.ok(await rows.nth(1).evaluate((e) => e.classList.contains('done')));
    assert.ok(!(await rows.nth(1).locator('button').isVisible()), 'a done step has nothing to open');
    await rows.nth(0).locator('button').click();
    await until(() => bridge.sent('open-setting').length === 1, 'open-setting');
    assert.deepEqual(bridge.sent('open-setting'), [{ t: 'open-setting', which: 'screen' }]);
    await bridge.send({ t: 'setup-step', id: 'screen', done: false, slow: true });
    assert.ok(await rows.nth(0).locator('.slow').isVisible());
    await shot('setup');
    await bridge.send({ t: 'setup-step', id: 'screen', done: true, slow: false });
    assert.ok(await rows.nth(0).evaluate((e) => e.classList.contains('done')));
    assert.ok(!(await rows.nth(0).locator('.slow').isVisible()));
    await bridge.send({ t: 'setup-done' });
    assert.equal(await screen(), 's-wait');
  });
});

describe('live session', () => {
  test('timer runs m:ss then h:mm:ss, and carries on through a reconnection', async () => {
    await open({ clock: true });
    await bridge.send(liveMsg());
    assert.equal(await text('#timer'), '0:00');
    await page.clock.runFor(65000);
    assert.equal(await text('#timer'), '1:05');
    await bridge.send(liveMsg());
    await page.clock.runFor(3600000);
    assert.equal(await text('#timer'), '1:01:05');
  });

  test('the technician, one chip per permission, and the state line', async () => {
    await open();
    await bridge.send(liveMsg({ perms: ['See your screen', 'Chat with you'] }));
    assert.equal(await screen(), 's-live');
    assert.equal(await text('#live-title'), 'Sam Carter from Tovrin');
    assert.deepEqual(await page.locator('.chip').allInnerTexts(), ['See your screen', 'Chat with you']);
    assert.equal(await text('#live-state'), 'Viewing your screen');
  });

  test('REC badge with its activity line', async () => {
    await open();
    await bridge.send(liveMsg());
    assert.ok(!(await visible('#rec')));
    await bridge.send({ t: 'rec', on: true });
    assert.ok(await visible('#rec'));
    assert.equal(await page.locator('.line[data-kind="record"]').count(), 1);
    await bridge.send({ t: 'rec', on: false });
    assert.ok(!(await visible('#rec')));
  });

  test('paused: the bar, the state, and both Resume buttons; Pause when running', async () => {
    await open();
    await bridge.send(liveMsg());
    await page.locator('#pause').click();
    await until(() => bridge.sent('pause').length === 1, 'pause');
    await bridge.send({ t: 'paused', on: true });
    assert.ok(await visible('#paused-bar'));
    assert.equal(await text('#live-state'), 'Sharing paused');
    assert.equal(await text('#pause'), 'Resume');
    await page.locator('#pause').click();
    await page.locator('#paused-resume').click();
    await until(() => bridge.sent('resume').length === 2, 'resume twice');
    await bridge.send({ t: 'paused', on: false });
    assert.ok(!(await visible('#paused-bar')));
    assert.equal(await text('#pause'), 'Pause');
  });

  test('activity lines: icon by their words, local time as hh:mm; status adds lines only when not empty', async () => {
    await open();
    await bridge.send(liveMsg());
    const lines = [
      ['Sam is sending you a file: report.pdf', 'file'],
      ['Sam asked to restart your computer.', 'restart'],
      ['Sam opened a command window.', 'command'],
      ['Sam started PowerShell.', 'command'],
      ['The terminal was closed.', 'command'],
      ['Recording stopped.', 'record'],
      ['Sam switched to your second screen.', 'info'],
    ];
    for (const [t] of lines) await bridge.send({ t: 'activity', text: t });
    await bridge.send({ t: 'status', text: '' });
    await bridge.send({ t: 'status', text: 'The connection is back.' });
    const got = await page.$$eval('.line', (ls) => ls.map((l) => [l.querySelector('.text').textContent, l.dataset.kind, l.querySelector('time').textContent]));
    assert.deepEqual(got.map(([t, k]) => [t, k]), [...lines, ['The connection is back.', 'info']]);
    for (const [, , time] of got) assert.match(time, /^[0-2][0-9]:[0-5][0-9]$/);
  });

  test('status replaces the waiting text; activity off the live screen is dropped', async () => {
    await open();
    await bridge.send({ t: 'wait', title: 'Connecting to Tovrin…', text: 'This only takes a moment.' });
    await bridge.send({ t: 'status', text: 'Waiting for your technician…' });
    assert.equal(await text('#wait-text'), 'Waiting for your technician…');
    await bridge.send({ t: 'activity', text: 'Too early.' });
    await bridge.send(liveMsg());
    assert.equal(await page.locator('.line').count(), 0);
  });

  test('the feed follows new lines only within 40 pixels of its end', async () => {
    await open();
    await bridge.send(liveMsg());
    for (let i = 0; i < 40; i++) await bridge.send({ t: 'activity', text: 'Line ' + i });
    const gap = () => page.$eval('#feed', (f) => f.scrollHeight - f.scrollTop - f.clientHeight);
    assert.ok((await gap()) <= 1, 'follows while at the end');
    for (const [away, follows] of [[41, false], [39, true], [300, false], [0, true]]) {
      await page.$eval('#feed', (f, a) => { f.scrollTop = f.scrollHeight - f.clientHeight - a; }, away);
      const before = await page.$eval('#feed', (f) => f.scrollTop);
      await bridge.send({ t: 'chat', from: 'Sam', text: 'Scrolled ' + away });
      if (follows) assert.ok((await gap()) <= 1, away + ' px away follows');
      else assert.equal(await page.$eval('#feed', (f) => f.scrollTop), before, away + ' px away stays');
    }
  });

  test('chat: trimmed, shown at once as the customer\'s own line, at most 2000 characters, blank not sent', async () => {
    await open();
    await bridge.send(liveMsg());
    await page.locator('#chat-text').fill('   ');
    await page.keyboard.press('Enter');
    await page.locator('#chat-text').fill('  Hello there  ');
    await page.keyboard.press('Enter');
    await until(() => bridge.sent('chat').length === 1, 'chat');
    assert.deepEqual(bridge.sent('chat'), [{ t: 'chat', text: 'Hello there' }]);
    assert.equal(await page.locator('.bubble.me .text').innerText(), 'Hello there');
    assert.equal(await page.locator('#chat-text').inputValue(), '');
    await page.locator('#chat-text').focus();
    await page.keyboard.insertText('é'.repeat(2100));
    assert.equal((await page.locator('#chat-text').inputValue()).length, 2000);
    assert.equal(await text('#chat-left'), '0 characters left');
    await page.locator('#chat-send').click();
    await until(() => bridge.sent('chat').length === 2, 'long chat');
    assert.equal(bridge.sent('chat')[1].text, 'é'.repeat(2000));
  });

  test('chat from the technician: a bubble, and a pop-up only when the live screen is not showing', async () => {
    await open();
    await bridge.send(liveMsg());
    await bridge.send({ t: 'chat', from: 'Sam', text: 'Hi, I can see your screen now.' });
    assert.equal(await page.locator('.bubble:not(.me) .text').innerText(), 'Hi, I can see your screen now.');
    assert.equal(await page.locator('#toast.show').count(), 0);
    await bridge.send({ t: 'ended', text: '' });
    await bridge.send({ t: 'chat', from: 'Sam', text: 'Bye!' });
    await until(() => page.locator('#toast.show').count(), 'toast');
    assert.equal(await text('#toast'), 'Sam: Bye!');
  });

  test('Send a file', async () => {
    await open();
    await bridge.send(liveMsg());
    await page.locator('#send-file').click();
    await until(() => bridge.sent('file').length === 1, 'file');
  });
});

describe('questions', () => {
  const q = (id, extra = {}) => ({ t: 'ask', id, title: 'Sam is asking for permission', text: 'Sam from Tovrin is asking to: run commands.\n\nAllow this?', yes: 'Allow', no: "Don't allow", icon: 'terminal', ...extra });
  const shownId = () => page.evaluate(() => (document.getElementById('sheet').hidden ? null : document.getElementById('ask-title').textContent));

  beforeEach(async () => {
    await open();
    await bridge.send(liveMsg());
  });

  test('one at a time in order; a repeated id is ignored; each answer goes back with its id', async () => {
    await bridge.send(q(4, { title: 'first' }));
    await bridge.send(q(5, { title: 'second' }));
    await bridge.send(q(4, { title: 'first again' }));
    assert.equal(await shownId(), 'first');
    assert.equal(await focused(), 'ask-no', 'the safe answer has the focus');
    await pastGuard();
    await page.locator('#ask-yes').click();
    assert.equal(await shownId(), 'second');
    await pastGuard();
    await page.locator('#ask-no').click();
    assert.equal(await shownId(), null);
    assert.deepEqual(bridge.sent('ask'), [{ t: 'ask', id: 4, yes: true }, { t: 'ask', id: 5, yes: false }]);
    assert.deepEqual(bridge.sent('confirm'), [{ t: 'confirm', yes: false }, { t: 'confirm', yes: false }]);
  });

  test('a click within 500 ms of the sheet appearing answers nothing; Escape answers no at once', async () => {
    // Shown and clicked in one go, well inside the guard.
    await page.evaluate((m) => { window.tov.recv(m); document.getElementById('ask-yes').click(); }, q(6));
    bridge.waiting.add(6);
    assert.equal(await shownId(), 'Sam is asking for permission');
    assert.deepEqual(bridge.sent('ask'), []);
    await page.keyboard.press('Escape');
    await until(() => bridge.sent('ask').length === 1, 'ask');
    assert.deepEqual(bridge.sent('ask'), [{ t: 'ask', id: 6, yes: false }]);
    assert.equal(await shownId(), null);
  });

  test('a withdrawn question goes, shown or waiting', async () => {
    await bridge.send(q(7, { title: 'seven' }));
    await bridge.send(q(8, { title: 'eight' }));
    await bridge.send(q(9, { title: 'nine' }));
    await bridge.cancel(8);
    await bridge.cancel(7);
    assert.equal(await shownId(), 'nine');
    await bridge.cancel(9);
    assert.equal(await shownId(), null);
    assert.deepEqual(bridge.sent('ask'), []);
  });

  test('the page\'s own end question: confirm true while shown, false after; yes ends, Escape keeps going', async () => {
    await page.locator('#end').click();
    assert.equal(await shownId(), 'End the session?');
    await until(() => bridge.confirm === true, 'confirm true');
    await shot('live-end-question');
    await page.keyboard.press('Escape');
    await until(() => bridge.confirm === false, 'confirm false');
    assert.deepEqual(bridge.sent('end'), []);
    await page.locator('#end').click();
    await bridge.send(q(10, { title: 'after' }));
    await pastGuard();
    await page.locator('#ask-yes').click();
    await until(() => bridge.sent('end').length === 1, 'end');
    assert.equal(await shownId(), 'after', 'the waiting host question follows');
    assert.deepEqual(bridge.sent('confirm').map((m) => m.yes), [true, false, true, false]);
    await page.keyboard.press('Escape');
    assert.equal(bridge.sent('confirm').length, 4, 'no confirm after a host question');
  });

  test('ended clears the queue, and the sheet takes the keyboard while shown', async () => {
    await bridge.send(q(11));
    await bridge.send(q(12));
    assert.ok(await page.evaluate(() => document.getElementById('app').inert));
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.ok(['ask-no', 'ask-yes'].includes(await focused()), 'Tab stays in the sheet');
    await bridge.send({ t: 'ended', text: 'Your technician ended the session.' });
    assert.equal(await shownId(), null);
    assert.equal(await screen(), 's-ended');
    assert.deepEqual(bridge.sent('ask'), []);
  });
});

describe('ended', () => {
  const lengths = [
    { name: 'under a minute counts as one', ms: 20000, text: 'The session lasted 1 minute.' },
    { name: 'rounded to whole minutes', ms: 90000, text: 'The session lasted 2 minutes.' },
    { name: 'long sessions in minutes', ms: 7260000, text: 'The session lasted 121 minutes.' },
  ];
  for (const c of lengths) {
    test('session length: ' + c.name, async () => {
      await open({ clock: true });
      await bridge.send(liveMsg());
      await page.clock.runFor(c.ms);
      await bridge.send({ t: 'ended', text: 'Your technician ended the session.' });
      assert.equal(await text('#ended-text'), 'Your technician ended the session.');
      assert.equal(await text('#ended-length'), c.text);
    });
  }

  test('without a live session no length; an empty text gets the default line; the two buttons', async () => {
    await open({ clock: true });
    await bridge.send({ t: 'ended', text: '' });
    assert.equal(await screen(), 's-ended');
    assert.ok(!(await visible('#ended-length')));
    assert.match(await text('#ended-text'), /no longer see or use your computer/);
    await page.locator('#again').click();
    assert.equal(await screen(), 's-code');
    assert.equal(await boxes(), '');
    assert.deepEqual(bridge.got, [{ t: 'ready' }], 'another code is the page\'s own business');
    await bridge.send({ t: 'ended', text: '' });
    await page.locator('#close').click();
    await until(() => bridge.sent('close').length === 1, 'close');
  });

  test('the next live session starts its timer and feed afresh', async () => {
    await open({ clock: true });
    await bridge.send(liveMsg());
    await bridge.send({ t: 'activity', text: 'Old line.' });
    await page.clock.runFor(125000);
    await bridge.send({ t: 'ended', text: '' });
    await bridge.send(liveMsg());
    assert.equal(await text('#timer'), '0:00');
    assert.equal(await page.locator('.line').count(), 0);
  });
});

describe('an application window', () => {
  // [key, prevented]
  const keys = [
    ['F5', true], ['Control+r', true], ['Control+Shift+R', true], ['Control+p', true], ['Control+f', true],
    ['F3', true], ['Control+g', true], ['Control+u', true], ['Control+s', true], ['Control+Equal', true],
    ['Control+Minus', true], ['Control+0', true], ['Alt+ArrowLeft', true], ['Alt+ArrowRight', true],
    ['a', false], ['Control+a', false], ['Control+c', false], ['Tab', false],
  ];
  test('reload, print, find, zoom, view-source and navigation keys are swallowed; others pass', async () => {
    await open();
    await bridge.send(liveMsg());
    await page.locator('#chat-text').focus();
    await page.evaluate(() => {
      window.__keys = [];
      window.addEventListener('keydown', (e) => window.__keys.push(e.defaultPrevented));
    });
    for (const [key, prevented] of keys) {
      await page.keyboard.press(key);
      const got = await page.evaluate(() => window.__keys.pop());
      assert.equal(got, prevented, key);
      await page.locator('#chat-text').focus();
    }
    // Keys that the test keyboard can't press arrive as the events the browser would make.
    for (const key of ['BrowserBack', 'BrowserForward', 'BrowserRefresh']) {
      const prevented = await page.$eval('#chat-text', (e, k) => !e.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true })), key);
      assert.ok(prevented, key);
    }
    assert.equal(bridge.sent('ready').length, 1, 'nothing reloaded');
  });

  test('context menu only in input fields and the feed; drops and Ctrl+wheel do nothing', async () => {
    await open();
    await bridge.send(liveMsg());
    await bridge.send({ t: 'activity', text: 'Something happened.' });
    const menu = (sel) => page.$eval(sel, (e) => !e.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true })));
    assert.equal(await menu('.top'), true, 'header');
    assert.equal(await menu('#live-title'), true, 'name');
    assert.equal(await menu('#chat-text'), false, 'chat box');
    assert.equal(await menu('.line .text'), false, 'feed');
    const refused = (make) => page.evaluate((m) => !document.body.dispatchEvent(new Function('return ' + m)()), make);
    assert.ok(await refused("new DragEvent('dragover', { bubbles: true, cancelable: true })"));
    assert.ok(await refused("new DragEvent('drop', { bubbles: true, cancelable: true })"));
    assert.ok(await refused("new WheelEvent('wheel', { bubbles: true, cancelable: true, ctrlKey: true, deltaY: -100 })"));
    assert.ok(!(await refused("new WheelEvent('wheel', { bubbles: true, cancelable: true, deltaY: -100 })")));
  });

  test('keyboard alone: every action can be reached with Tab and shows its focus', async () => {
    await open();
    await bridge.send(liveMsg());
    const seen = [];
    for (let i = 0; i < 6; i++) {
      await page.keyboard.press('Tab');
      const [id, ring] = await page.evaluate(() => {
        const e = document.activeElement;
        const s = getComputedStyle(e);
        return [e.id || e.getAttribute('aria-label'), s.boxShadow !== 'none' || s.outlineStyle !== 'none'];
      });
      seen.push(id);
      assert.ok(ring, id + ' shows its focus');
    }
    for (const id of ['feed', 'chat-text', 'chat-send', 'send-file', 'pause', 'end']) assert.ok(seen.includes(id), id);
  });

  test('reduced motion stops the animations', async () => {
    await open({ reducedMotion: 'reduce' });
    await bridge.send({ t: 'code', error: 'Wrong code.' });
    const names = await page.evaluate(() => [
      getComputedStyle(document.getElementById('boxes')).animationName,
      getComputedStyle(document.querySelector('.radar span')).animationName,
      getComputedStyle(document.getElementById('s-code')).animationName,
    ]);
    assert.deepEqual(names, ['none', 'none', 'none']);
  });
});

describe('about and licences', () => {
  test('the footer opens the notices over the screen, asked for once; Close and Escape give the screen back', async () => {
    await open();
    await bridge.send({ t: 'version', text: '0.4.0' });
    await bridge.send({ t: 'code' });
    assert.equal(await text('#about-open'), 'About and licences');
    await page.locator('#about-open').click();
    assert.ok(await visible('#about'));
    assert.equal(await text('#about-version'), '0.4.0');
    await until(async () => (await text('#about-text')) === NOTICES, 'the notices');
    assert.match(await text('#about-text'), /\nnlohmann-json3-dev /);
    assert.equal(await page.evaluate(() => document.getElementById('app').inert), true);
    assert.equal(await focused(), 'about-close');
    // The text scrolls inside the panel, which stays within the window.
    const [box, pre] = await page.evaluate(() => [document.querySelector('.about-box').getBoundingClientRect().bottom,
      document.getElementById('about-text').scrollHeight > document.getElementById('about-text').clientHeight]);
    assert.ok(box <= 820 && pre, 'scrolls inside the panel');
    await shot('about');
    await page.keyboard.press('Escape');
    assert.equal(await visible('#about'), false);
    assert.equal(await focused(), 'about-open');
    assert.equal(bridge.sent('ready').length, 1, 'no navigation');
    await page.locator('#about-open').click();
    await page.locator('#about-close').click();
    assert.equal(await visible('#about'), false);
    assert.equal(await screen(), 's-code');
    assert.equal(bridge.sent('licences').length, 1);
  });

  test('a new screen or a question closes it', async () => {
    await open();
    await bridge.send({ t: 'code' });
    for (const msg of [consentMsg(), { t: 'ask', id: 7, title: 'Sam is asking for permission', text: 'x', yes: 'Allow', no: "Don't allow", icon: 'record' }]) {
      await page.locator('#about-open').click();
      assert.ok(await visible('#about'));
      await bridge.send(msg);
      assert.equal(await visible('#about'), false, msg.t);
    }
    assert.ok(await visible('#sheet'));
    assert.equal(await focused(), 'ask-no');
  });
});

describe('reload', () => {
  test('during a live session: version, banner, screen, lines and only the open questions come back', async () => {
    await open();
    await bridge.send({ t: 'version', text: '0.4.0' });
    await bridge.send({ t: 'dev', text: 'Development build — connects to the local test broker only.' });
    await bridge.send({ t: 'code' });
    await bridge.send({ t: 'wait', title: 'Connecting to Tovrin…', text: 'This only takes a moment.' });
    await bridge.send(consentMsg());
    await page.locator('#allow-all').click();
    await bridge.send(liveMsg());
    await bridge.send({ t: 'activity', text: 'Sam is sending you a file: report.pdf' });
    await bridge.send({ t: 'chat', from: 'Sam', text: 'Hello!' });
    await bridge.send({ t: 'ask', id: 2, title: 'answered', text: 'x', yes: 'Allow', no: "Don't allow", icon: 'record' });
    await bridge.send({ t: 'ask', id: 3, title: 'open', text: 'y', yes: 'Allow', no: "Don't allow", icon: 'elevate' });
    await pastGuard();
    await page.locator('#ask-yes').click();
    await until(() => bridge.sent('ask').length === 1, 'answer');
    await bridge.send({ t: 'rec', on: true });
    await bridge.send({ t: 'paused', on: true });
    bridge.clear();

    await page.reload();
    await until(() => bridge.sent('ready').length === 1, 'ready again');
    await until(async () => (await screen()) === 's-live', 'live screen');
    await until(() => page.locator('#sheet:not([hidden])').count(), 'sheet');
    assert.equal(await text('#version'), 'Version 0.4.0');
    assert.ok(await visible('#dev'));
    assert.equal(await text('#ask-title'), 'open');
    assert.ok(await visible('#rec'));
    assert.ok(await visible('#paused-bar'));
    assert.deepEqual(await page.$$eval('#feed > *', (ls) => ls.map((l) => l.querySelector('.text').textContent)),
      ['Sam is sending you a file: report.pdf', 'Hello!', 'Recording started.']);
    assert.deepEqual(bridge.sent('consent'), [], 'the answered consent is not asked again');
    await pastGuard();
    await page.locator('#ask-yes').click();
    await until(() => bridge.sent('ask').length === 1, 'answer after reload');
    assert.deepEqual(bridge.sent('ask'), [{ t: 'ask', id: 3, yes: true }]);
  });

  test('during the consent question it is asked again; after the session it shows the ended screen', async () => {
    await open();
    await bridge.send(consentMsg({ id: 5 }));
    await page.reload();
    await until(async () => (await screen()) === 's-consent', 'consent again');
    await page.locator('#decline').click();
    await until(() => bridge.sent('consent').length === 1, 'declined');
    assert.deepEqual(bridge.sent('consent'), [{ t: 'consent', id: 5, allow: false, perms: [] }]);
    await bridge.send({ t: 'ended', text: 'You declined the connection.' });
    await page.reload();
    await until(async () => (await screen()) === 's-ended', 'ended again');
    assert.equal(await text('#ended-text'), 'You declined the connection.');
  });
});

describe('screenshots', () => {
  const feed = async () => {
    await bridge.send({ t: 'activity', text: 'Sam started viewing your screen.' });
    await bridge.send({ t: 'chat', from: 'Sam', text: 'Hi! I can see your screen now. Could you open the printer settings for me?' });
    await bridge.send({ t: 'activity', text: 'Sam is sending you a file: PrinterDriver-4.2.zip' });
    await bridge.send({ t: 'activity', text: 'Sam opened a command window (every command is logged).' });
    await bridge.send({ t: 'rec', on: true });
  };
  const screens = [
    ['code', async () => { await bridge.send({ t: 'version', text: '0.4.0' }); await bridge.send({ t: 'code' }); await page.keyboard.type('482'); }],
    ['code-dev', async () => {
      await bridge.send({ t: 'version', text: '0.4.0' });
      await bridge.send({ t: 'dev', text: 'Development build — connects to the local test broker only.' });
      await bridge.send({ t: 'code' });
    }],
    ['wait', async () => { await bridge.send({ t: 'wait', title: 'Connecting to Tovrin…', text: 'This only takes a moment.' }); }],
    ['consent', async () => { await bridge.send(consentMsg()); }],
    ['consent-resume-admin', async () => { await bridge.send(consentMsg({ resume: true, elevated: true })); }],
    ['consent-view-only', async () => { await bridge.send(consentMsg({ perms: PERMS.filter((p) => p.id === 'view' || p.id === 'chat'), job: '' })); }],
    ['live', async () => {
      await bridge.send(liveMsg());
      await feed();
      await page.locator('#chat-text').fill('Yes, one moment');
    }],
    ['live-paused', async () => { await bridge.send(liveMsg()); await feed(); await bridge.send({ t: 'paused', on: true }); }],
    ['live-ask', async () => {
      await bridge.send(liveMsg());
      await feed();
      await bridge.send({ t: 'ask', id: 3, title: 'Sam Carter is asking for permission', text: 'Sam Carter from Tovrin is asking to: record the session (kept for 90 days, then deleted).\n\nA red "Recording" label shows while it\'s on.\n\nAllow this?', yes: 'Allow', no: "Don't allow", icon: 'record' });
    }],
    ['ended', async () => {
      await bridge.send(liveMsg());
      await bridge.send({ t: 'ended', text: 'Your technician ended the session.' });
    }],
  ];
  for (const [name, setUp] of screens) {
    test(name, async () => {
      await open();
      await setUp();
      await page.waitForTimeout(350);
      await shot(name);
    });
  }
  for (const [name, options] of [
    ['consent@200', { scale: 2 }], ['live@200', { scale: 2 }], ['code@200', { scale: 2 }],
    ['consent@min', { viewport: { width: 400, height: 640 } }], ['live@min', { viewport: { width: 400, height: 640 } }],
  ]) {
    test(name, async () => {
      await open(options);
      const base = name.split('@')[0];
      await screens.find(([n]) => n === base)[1]();
      await page.waitForTimeout(350);
      await shot(name);
    });
  }
});
