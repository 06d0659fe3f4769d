#!/usr/bin/env node
// Whole sessions with the Windows program under Wine, worked through its
// native window: the dev broker and the technician console (headless
// Chromium) run here, the program and winctl (tools/wintest) under Wine on an
// Xvfb of the run's own. The customer's side is worked only as a person
// would: winctl finds the windows and clicks and types with real input. The
// screen is read back from Xvfb's own frame buffer file (XWD).
//
// Usage (inside a loopback-only network namespace, as the test runs it):
//   node wine.js --agent <tov-connect.exe> --winctl <winctl.exe> --key <broker-key.pem>
//                --prefix <wine prefix folder> [--port 8790] [--timeout 30000]
//                [--file-mb 20] [--file-timeout 300000]
// The prefix is made on first use. Prints one line per check and
// "N passed, N failed"; exits non-zero when a check failed.
'use strict';

const { spawn } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');
const { parseArgs, AgentProcess, Run } = require('./harness');

const SCREEN = { w: 1280, h: 720 };
const ROOT_COLOUR = [32, 128, 192];  // #2080c0
const LASER_RED = [229, 26, 26];
const TECH = 'Sam Taylor';
const ENDED = 'Session ended. Tovrin can no longer see your screen.';
const BASIC_MODE = 'Using basic picture mode (no video encoder on this PC).';
// The main window's controls in the order the window makes them, and the
// ids of the buttons of its live layout, the consent window and message boxes.
const MAIN = { status: 1, codeBox: 3, connect: 4, log: 8, chatBox: 9, send: 10 };
const ID = { end: 105, allow: 107, decline: 108, no: 7 };
const MAIN_CLASS = 'TOVConnectMain';
const CONSENT_CLASS = 'TOVConnectConsent';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function args() {
  const o = parseArgs(process.argv.slice(2),
    { agent: '', winctl: '', key: '', prefix: '', port: 8790, timeout: 30000, 'file-mb': 20, 'file-timeout': 300000 },
    ['port', 'timeout', 'file-mb', 'file-timeout']);
  for (const k of ['agent', 'winctl', 'key', 'prefix']) if (!o[k]) throw new Error(`--${k} is needed`);
  o.prefix = path.resolve(o.prefix);
  return o;
}

// Waits until `probe` gives a value that `ok` accepts; throws `what` after `ms`.
async function poll(probe, ok, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await probe();
    if (ok(v)) return v;
    if (Date.now() > end) throw new Error(`timed out: ${what} (last: ${JSON.stringify(v)})`);
    await sleep(100);
  }
}

// Runs a program to its end with its output ignored: Wine's services, which
// the first program of a server starts, would otherwise hold the output open.
function runQuiet(cmd, argv, env, ms = 120000) {
  return new Promise((resolve, reject) => {
    const p = spawn(cmd, argv, { env, stdio: 'ignore' });
    const t = setTimeout(() => p.kill('SIGKILL'), ms);
    p.on('error', reject);
    p.on('exit', (code) => { clearTimeout(t); resolve(code); });
  });
}

// An Xvfb of the run's own, its frame buffer mapped into a file as an XWD
// image, which is the screen as X shows it.
class Display {
  static start() {
    const d = new Display();
    d.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tovc-xvfb-'));
    d.proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${SCREEN.w}x${SCREEN.h}x24`, '-fbdir', d.dir,
      '-noreset', '-nolisten', 'tcp'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
    return new Promise((resolve, reject) => {
      let out = '';
      d.proc.stdio[3].on('data', (b) => {
        out += b.toString();
        if (out.includes('\n')) {
          d.name = `:${out.trim()}`;
          resolve(d);
        }
      });
      d.proc.on('exit', () => reject(new Error('Xvfb ended before it showed its display')));
    });
  }

  // The colour [r, g, b] of the screen pixel (x, y), read from the XWD file.
  pixel(x, y) {
    const f = fs.readFileSync(path.join(this.dir, 'Xvfb_screen0'));
    const field = (i) => f.readUInt32BE(i * 4);
    const headerSize = field(0);
    const [bitsPerPixel, bytesPerLine, ncolours] = [field(11), field(12), field(19)];
    if (bitsPerPixel !== 32) throw new Error(`unexpected XWD pixel size ${bitsPerPixel}`);
    const at = headerSize + ncolours * 12 + y * bytesPerLine + x * 4;
    return [f[at + 2], f[at + 1], f[at]];  // little-endian 0x00RRGGBB
  }

  close() {
    this.proc.kill('SIGTERM');
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// The Wine prefix with a wineserver of this run: started inside the test's
// network namespace, since Wine's sockets live in the wineserver.
class Wine {
  static async start(prefix, display) {
    const w = new Wine();
    w.prefix = prefix;
    w.env = {
      ...process.env, WINEPREFIX: prefix, WINEARCH: 'win64', WINEDEBUG: '-all',
      WINEDLLOVERRIDES: 'mscoree,mshtml=', DISPLAY: display,
    };
    await runQuiet('wineserver', ['-k'], w.env);  // one left by an interrupted run
    await runQuiet('wineserver', ['-w'], w.env);
    if (!fs.existsSync(path.join(prefix, '.tovc-ready'))) {
      // wineboot returns before the prefix's set-up programs have finished
      // (they still replace the user's folders with links): wait for them.
      await runQuiet('wine', ['wineboot', '-i'], w.env, 300000);
      await runQuiet('wineserver', ['-w'], w.env, 300000);
      await runQuiet('wine', ['winecfg', '/v', 'win10'], w.env);
      await runQuiet('wineserver', ['-w'], w.env);
      fs.writeFileSync(path.join(prefix, '.tovc-ready'), '');
    }
    w.ownFolders();
    await runQuiet('wineserver', ['-p'], w.env);
    await runQuiet('wine', ['wineboot'], w.env);
    return w;
  }

  // A new prefix links the user's Desktop, Downloads and the like to the
  // Unix home folder; the run's files stay inside the prefix instead.
  ownFolders() {
    const users = path.join(this.prefix, 'drive_c', 'users');
    for (const user of fs.readdirSync(users)) {
      for (const name of fs.readdirSync(path.join(users, user))) {
        const p = path.join(users, user, name);
        // An entry may go between the listing and the look at it.
        const st = fs.lstatSync(p, { throwIfNoEntry: false });
        if (!st || !st.isSymbolicLink()) continue;
        fs.rmSync(p, { force: true });
        fs.mkdirSync(p, { recursive: true });
      }
    }
  }

  // The Windows user's profile folder, as a Unix path and as Windows sees it.
  profile() {
    const users = path.join(this.prefix, 'drive_c', 'users');
    const name = fs.readdirSync(users).find((n) => n !== 'Public');
    return { unix: path.join(users, name), win: `C:\\users\\${name}` };
  }

  async stop() {
    await runQuiet('wineserver', ['-k'], this.env);
    await runQuiet('wineserver', ['-w'], this.env);
  }
}

// winctl under Wine: one JSON request per line, one answer per line.
class WinCtl {
  constructor(exe, env) {
    this.proc = spawn('wine', [exe], { env, stdio: ['pipe', 'pipe', 'ignore'] });
    this.waiting = [];
    readline.createInterface({ input: this.proc.stdout }).on('line', (line) => {
      const w = this.waiting.shift();
      if (w) w(line);
    });
    this.chain = Promise.resolve();
  }

  // One request; its answer, or an error carrying winctl's reason.
  call(op, fields = {}) {
    const next = this.chain.then(() => new Promise((resolve, reject) => {
      const t = setTimeout(() => reject(new Error(`winctl ${op} gave no answer`)), 60000);
      this.waiting.push((line) => {
        clearTimeout(t);
        const a = JSON.parse(line);
        if (a.error) reject(new Error(`winctl ${op}: ${a.error}`));
        else resolve(a);
      });
      this.proc.stdin.write(`${JSON.stringify({ op, ...fields })}\n`);
    }));
    this.chain = next.catch(() => {});
    return next;
  }

  async find(cls, title = '', ms = 30000) { return (await this.call('find', { cls, title, ms })).hwnd; }
  async child(hwnd, index) { return (await this.call('child', { hwnd, index })).hwnd; }
  async item(hwnd, id) { return (await this.call('item', { hwnd, id })).hwnd; }
  async text(hwnd) { return (await this.call('text', { hwnd })).text; }
  click(hwnd) { return this.call('click', { hwnd }); }
  type(text) { return this.call('type', { text }); }

  close() {
    this.proc.stdin.end();
    return new Promise((r) => {
      const t = setTimeout(() => { this.proc.kill('SIGKILL'); r(); }, 10000);
      this.proc.on('exit', () => { clearTimeout(t); r(); });
    });
  }
}

const near = (a, b, tol) => a.every((v, i) => Math.abs(v - b[i]) <= tol);
const sha256 = (buf) => crypto.createHash('sha256').update(buf).digest('hex');

// The customer at the Wine PC, working the program's windows through
// winctl, and the technician at the console.
class Customer {
  constructor(o, r, ctl, wine, check) {
    Object.assign(this, { o, r, ctl, wine, check, ms: o.timeout });
  }

  until(expr) { return this.r.until(expr, this.ms); }

  // Starts the program (with `argv`) and finds its main window.
  async start(argv = []) {
    this.agent = new AgentProcess('wine', [this.o.agent, ...argv], this.r.home, this.wine.env);
    this.r.agent = this.agent;
    this.main = await this.ctl.find(MAIN_CLASS);
  }

  async control(name) { return this.ctl.child(this.main, MAIN[name]); }
  async textOf(name) { return this.ctl.text(await this.control(name)); }

  async status(want, what) {
    return poll(() => this.textOf('status'), (t) => t === want, this.ms, what);
  }

  // Types the console's code into the window and clicks Connect.
  async joinByTyping() {
    const code = await this.r.newSession();
    await this.ctl.click(await this.control('codeBox'));
    await this.ctl.type(code);
    await poll(() => this.textOf('codeBox'), (t) => t === code, this.ms, 'the typed code in the code box');
    await this.ctl.click(await this.control('connect'));
    await this.until("s.agent === 'joined'");
    this.check('a code typed into the window and Connect join the session', true, code);
  }

  // Clicks `button` (ID.allow or ID.decline) in the consent window.
  async answerConsent(button) {
    const consent = await this.ctl.find(CONSENT_CLASS);
    await this.ctl.click(await this.ctl.item(consent, button));
    await this.until(`s.audit.some((a) => a.what === '${button === ID.allow ? 'consent_allow' : 'consent_decline'}')`);
  }

  async allow() {
    await this.answerConsent(ID.allow);
    const allowed = (await this.r.st("audit.find((a) => a.what === 'consent_allow')")).detail.perms;
    this.check('a click on Allow in the consent window allows the session', true, allowed.join(', '));
  }

  async chat() {
    const { r, ctl } = this;
    await r.page.fill('#chatText', 'Hello from your technician');
    await r.page.press('#chatText', 'Enter');
    const log = await poll(() => this.textOf('log'), (t) => t.includes(`${TECH}: Hello from your technician`),
      this.ms, 'the technician\'s chat in the window\'s log');
    this.check('the technician\'s chat shows in the window\'s log with its time', /^\d\d:\d\d {2}/m.test(log));
    await ctl.click(await this.control('chatBox'));
    await ctl.type('Thanks, I can see it');
    await ctl.click(await this.control('send'));
    await this.until("s.chats.some((c) => c.from === 'customer' && c.text === 'Thanks, I can see it')");
    this.check('the customer\'s chat typed into the window reaches the console', true);
  }

  // Still frames of the Wine desktop in its colour, and the window saying why.
  async picture() {
    await this.until("s.screen.mode === 'still' && s.screen.stills > 0");
    const still = await this.r.page.evaluate(() => {
      const c = document.getElementById('still');
      const centre = c.getContext('2d').getImageData(c.width >> 1, c.height >> 1, 1, 1).data;
      return { w: c.width, h: c.height, centre: Array.from(centre.slice(0, 3)) };
    });
    this.check('the Wine desktop shows in the console as still frames in its colour',
      near(still.centre, ROOT_COLOUR, 12), `centre ${JSON.stringify(still.centre)}, ${still.w}×${still.h}`);
    const status = await this.textOf('status');
    const log = await this.textOf('log');
    this.check('the window\'s status says the picture is in basic mode, and the log doesn\'t repeat it',
      status === BASIC_MODE && log.split(BASIC_MODE).length <= 2, `status "${status}"`);
  }

  // A restart asked for, refused with a click on No.
  async refuseRestart() {
    await this.r.page.evaluate(() => sendOn('ctl', { t: 'reboot', mode: 'normal' }));
    const box = await this.ctl.find('#32770', 'Mirra Connect — Restart computer');
    await this.ctl.click(await this.ctl.item(box, ID.no));
    await this.r.page.waitForFunction(() => document.getElementById('audit').textContent
      .includes('Restart didn\'t happen: the customer chose not to restart'), null, { timeout: this.ms });
    this.check('a restart is asked in a question box and a click on No refuses it', true);
  }

  async endFromWindow() {
    await this.ctl.click(await this.ctl.item(this.main, ID.end));
    await this.until('s.ended !== null');
    const ended = await this.r.st('ended');
    this.check('End session in the window ends it for the console', ended.reason === 'ended_by_customer',
      JSON.stringify(ended));
    await this.status(ENDED, 'the outcome in the window');
    this.check('the window shows the outcome on its code entry', true);
  }

  // Another code typed into the same window; the technician ends it.
  async secondSessionEndedByTechnician() {
    await this.r.page.goto(`http://127.0.0.1:${this.o.port}/`);
    await this.joinByTyping();
    await this.allow();
    await this.until("s.channels.includes('ctl')");
    await this.r.page.click('#endSession');
    await this.until('s.ended !== null');
    await this.status(ENDED, 'the outcome of the second session');
    this.check('the technician ends the second session; the window shows the outcome', true);
  }

  async closeWindow() {
    await this.ctl.call('close', { hwnd: this.main });
    const exit = await Promise.race([this.agent.exited, sleep(this.ms).then(() => 'still running')]);
    this.check('closing the window between sessions ends the program with 0', exit === 0, String(exit));
  }

  // A code on the command line joins at once; the customer declines.
  async autoJoinDeclined() {
    await this.r.page.goto(`http://127.0.0.1:${this.o.port}/`);
    const code = await this.r.newSession();
    await this.start(['--code', code]);
    await this.until("s.agent === 'joined'");
    this.check('--code joins without the code being typed', true);
    await this.answerConsent(ID.decline);
    this.check('a click on Decline declines; the console sees it', true);
    await this.status('You declined. Nothing was shared.', 'the decline in the window');
    this.check('the window says "You declined. Nothing was shared."', true);
  }
}

async function main() {
  const o = args();
  const results = [];
  const check = (name, ok, detail = '') => {
    results.push(!!ok);
    console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${detail ? ` — ${detail}` : ''}`);
  };
  const ms = o.timeout;
  const display = await Display.start();
  let wine = null;
  let ctl = null;
  let r = null;
  try {
    await runQuiet('xsetroot', ['-solid', `#${ROOT_COLOUR.map((c) => c.toString(16).padStart(2, '0')).join('')}`],
      { ...process.env, DISPLAY: display.name });
    const started = Date.now();
    wine = await Wine.start(o.prefix, display.name);
    console.log(`     Wine ready in ${((Date.now() - started) / 1000).toFixed(1)} s`);
    ctl = new WinCtl(o.winctl, wine.env);
    r = await Run.start({ key: o.key, port: o.port, timeout: ms });
    const profile = wine.profile();
    const inbox = { unix: path.join(profile.unix, 'Downloads', 'Mirra Connect'), win: `${profile.win}\\Downloads\\Mirra Connect` };
    // The run empties this folder and writes into it: never outside the prefix.
    if (!fs.realpathSync(path.dirname(inbox.unix)).startsWith(`${fs.realpathSync(o.prefix)}${path.sep}`)) {
      throw new Error(`${path.dirname(inbox.unix)} leads outside the prefix`);
    }
    fs.rmSync(inbox.unix, { recursive: true, force: true });

    const customer = new Customer(o, r, ctl, wine, check);
    await customer.start();
    check('the program opens its native window', true);
    await customer.joinByTyping();
    await customer.allow();
    await r.until('s.channels.length >= 5', ms);
    const channels = await r.st('channels');
    check('the five channels open', channels.length === 5, channels.join(', '));
    await customer.chat();
    await customer.picture();
    await fileChecks(r, inbox, check, o['file-mb'] << 20, o['file-timeout']);
    await inputChecks(r, ctl, check, ms);
    await clipboardChecks(r, ctl, check, ms);
    await laserCheck(r, display, check, ms);
    await customer.refuseRestart();
    await customer.endFromWindow();
    await customer.secondSessionEndedByTechnician();
    await customer.closeWindow();
    await customer.autoJoinDeclined();
  } catch (e) {
    check('no step failed', false, String(e.message || e).split('\n')[0]);
    if (r && r.agent) console.log(`--- agent output ---\n${r.agent.out}`);
  } finally {
    if (ctl) await ctl.close();
    if (r) await r.close();
    if (wine) await wine.stop();
    display.close();
  }
  const failed = results.filter((ok) => !ok).length;
  console.log(`${results.length - failed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

// A file each way, with matching digests, and the folder listed.
async function fileChecks(r, inbox, check, bytes, ms) {
  const mb = `${bytes / (1 << 20)} MB`;
  const toCustomer = crypto.randomBytes(bytes);
  let t0 = Date.now();
  const upload = path.join(r.home, 'to-customer.bin');
  fs.writeFileSync(upload, toCustomer);
  await r.page.setInputFiles('#sendFile', upload, { timeout: ms });
  await r.until('s.saved.length > 0 || s.errors.length > 0', ms);
  const saved = (await r.st('saved'))[0];
  const onDisk = saved && path.join(inbox.unix, saved.name);
  check(`${mb} from the console arrive in Downloads\\Mirra Connect intact`,
    onDisk && fs.existsSync(onDisk) && sha256(fs.readFileSync(onDisk)) === sha256(toCustomer),
    `${saved ? saved.name : JSON.stringify(await r.st('errors'))}, ${((Date.now() - t0) / 1000).toFixed(1)} s`);

  const toTech = crypto.randomBytes(bytes);
  fs.writeFileSync(path.join(inbox.unix, 'from-customer.bin'), toTech);
  await r.page.fill('#listPath', inbox.win);
  await r.page.click('#listForm button');
  await r.until(`s.listing && s.listing.path === ${JSON.stringify(inbox.win)}`, ms);
  const names = ((await r.st('listing')).entries || []).map((e) => e.name).sort();
  check('the folder is listed', names.join(',') === 'from-customer.bin,to-customer.bin', names.join(', '));
  t0 = Date.now();
  await r.page.click('#listing div.file >> text=from-customer.bin');
  await r.until('s.fetched.length > 0', ms);
  const got = (await r.st('fetched'))[0];
  check(`${mb} from the customer's PC reach the console intact`, got.ok && got.sha256 === sha256(toTech),
    `${got.size} bytes, ${((Date.now() - t0) / 1000).toFixed(1)} s`);
}

// The picture's place on the page; a point of the screen there.
async function pageAt(r, x, y) {
  const b = await r.page.evaluate(() => {
    const el = document.getElementById('still');
    el.scrollIntoView({ block: 'nearest' });
    const rect = el.getBoundingClientRect();
    return { x: rect.left, y: rect.top, w: rect.width, h: rect.height };
  });
  return { x: b.x + ((x + 0.5) / SCREEN.w) * b.w, y: b.y + ((y + 0.5) / SCREEN.h) * b.h };
}

// The technician's pointer, click and typing reach a window on the Wine
// desktop that records what it receives.
async function inputChecks(r, ctl, check, ms) {
  const rect = { x: 40, y: 40, w: 360, h: 200 };
  await ctl.call('recorder', rect);
  await sleep(500);  // a frame that shows it, so the click lands on it in the picture
  const target = { x: rect.x + 100, y: rect.y + 60 };
  const at = await pageAt(r, target.x, target.y);
  await r.page.mouse.move(at.x, at.y, { steps: 4 });
  await r.page.mouse.down();
  await r.page.mouse.up();
  const clicks = (await poll(() => ctl.call('recorded'), (a) => a.clicks.length > 0, ms, 'a click in the recorder')).clicks;
  // One pixel of the page's picture spans about two screen pixels.
  const [x, y] = clicks[0];
  check('a click in the console lands where it was made in a Wine window',
    Math.abs(x - target.x) <= 3 && Math.abs(y - target.y) <= 3, `${x},${y} for ${target.x},${target.y}`);
  await r.page.fill('#typeText', 'Tovrin 42');
  await r.page.press('#typeText', 'Enter');
  const chars = (await poll(() => ctl.call('recorded'), (a) => a.chars.length >= 9, ms, 'typed text in the recorder')).chars;
  check('text typed in the console reaches the Wine window', chars === 'Tovrin 42', JSON.stringify(chars));
}

// Clipboard text both ways: the console's reaches the Windows clipboard, and
// a text copied on the PC reaches the console.
async function clipboardChecks(r, ctl, check, ms) {
  const toPC = 'From the technician — ünïcode';
  await r.page.evaluate((text) => sendOn('ctl', { t: 'clip', text }), toPC);
  // Read once the agent has set it: a reader holding the clipboard open
  // meanwhile would make the agent's one attempt fail as "clipboard busy".
  await r.until("s.audit.some((a) => a.what === 'agent: clipboard' && a.detail.direction === 'to_customer')", ms);
  const got = (await ctl.call('clipget')).text;
  check('the console\'s clipboard text reaches the PC\'s clipboard', got === toPC, JSON.stringify(got));
  await r.page.evaluate(() => {
    window.clipsSeen = [];
    chans.ctl.addEventListener('message', (e) => {
      const m = typeof e.data === 'string' ? JSON.parse(e.data) : {};
      if (m.t === 'clip') window.clipsSeen.push(m.text);
    });
  });
  const fromPC = 'Copied on the customer\'s PC';
  await ctl.call('clipset', { text: fromPC });
  await r.page.waitForFunction((t) => window.clipsSeen.includes(t), fromPC, { timeout: ms });
  check('text copied on the PC reaches the console', true);
}

// The laser dot drawn on the Wine screen where the technician points.
async function laserCheck(r, display, check, ms) {
  const spot = { x: 0.25, y: 0.75 };
  const px = { x: Math.round(spot.x * SCREEN.w), y: Math.round(spot.y * SCREEN.h) };
  const red = () => {
    for (let dy = -3; dy <= 3; dy++) {
      for (let dx = -3; dx <= 3; dx++) {
        const c = display.pixel(px.x + dx, px.y + dy);
        if (near(c, LASER_RED, 40)) return c;
      }
    }
    return display.pixel(px.x, px.y);
  };
  // A dot shows for about 1.5 s after each point, so points keep coming.
  const end = Date.now() + ms;
  let seen = null;
  while (Date.now() < end && !seen) {
    await r.page.evaluate((p) => sendOn('ptr', { t: 'laser', x: p.x, y: p.y }), spot);
    await sleep(200);
    const c = red();
    if (near(c, LASER_RED, 40)) seen = c;
  }
  check('the laser dot shows on the Wine screen where the technician points', !!seen,
    `${px.x},${px.y}: ${JSON.stringify(seen || display.pixel(px.x, px.y))}`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
