#!/usr/bin/env node
// Whole sessions through the customer's real window: the agent opens its page
// in WebKitGTK on the X display of the run (a private Xvfb), the dev broker
// runs, and the technician console is driven in headless Chromium. The
// customer's side is worked only from outside, as a person would: keys typed
// and clicks made with xdotool (XTest), the window closed the way its close
// button does. Where to click comes from the same page laid out in Chromium
// at the window's size. Every screen is saved as a PNG in --shots.
//
// Usage: node window.js --agent <tov-connect> --key <broker-key.pem> --shots <folder>
//                       --page-print <appui_page_print> --xwindow <appui_xwindow> [--port 8790]
// TOVC_DEV_WARNING is the build's development banner (it moves the page down).
// Prints one line per check and "N passed, N failed"; exits non-zero when a
// check failed.
'use strict';

const { execFile, execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { parseArgs, AgentProcess, Run } = require('./harness');

const WIDTH = 460;
const HEIGHT = 820;
const TECH = 'Sam Taylor';
// The permissions that the consent screen offers, in the agent's words.
const SCREEN_PERMS = {
  view: 'See your screen',
  control: 'Use your mouse and keyboard',
  clipboard: 'Copy and paste between your PC and theirs',
  chat: 'Chat with you',
  files: 'Send files to you and copy files from your PC',
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Two colours ([r, g, b]) alike, allowing for a hovered shade.
const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 32);

function args() {
  const o = parseArgs(process.argv.slice(2), {
    agent: '', key: '', shots: '', 'page-print': '', xwindow: '', port: 8790, timeout: 30000,
  }, ['port', 'timeout']);
  for (const k of ['agent', 'key', 'shots', 'page-print', 'xwindow']) {
    if (!o[k]) throw new Error(`--${k} is needed`);
  }
  if (!process.env.DISPLAY) throw new Error('an X display of the run\'s own is needed (DISPLAY)');
  return o;
}

function run(cmd, argv) {
  return new Promise((resolve, reject) => {
    execFile(cmd, argv, { timeout: 10000 }, (err, stdout, stderr) => (err ? reject(new Error(`${cmd} ${argv.join(' ')}: ${stderr || err.message}`)) : resolve(stdout)));
  });
}

// Where every thread of a process that should have ended is waiting (gdb's
// answer, when gdb is there).
function stacks(pid) {
  try {
    return execFileSync('gdb', ['-p', String(pid), '-batch', '-ex', 'thread apply all bt'],
      { timeout: 60000, stdio: ['ignore', 'pipe', 'pipe'] }).toString();
  } catch (e) {
    return `no stacks: ${e.message}`;
  }
}

// Waits until `probe` gives a value that `ok` accepts; throws `what` after `ms`.
async function poll(probe, ok, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await probe();
    if (ok(v)) return v;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await sleep(150);
  }
}

// The page as the agent shows it, laid out by Chromium at the window's size:
// where each control is. It gets the same messages as the real window, the
// build's development banner (TOVC_DEV_WARNING) first.
class Layout {
  static async open(browser, html) {
    const l = new Layout();
    l.page = await browser.newPage({ viewport: { width: WIDTH, height: HEIGHT } });
    await l.page.setContent(html);
    const dev = process.env.TOVC_DEV_WARNING || '';
    await l.send({ t: 'version', text: '0' }, ...(dev ? [{ t: 'dev', text: dev }] : []));
    return l;
  }

  async send(...msgs) {
    for (const m of msgs) await this.page.evaluate((msg) => window.tov.recv(msg), m);
    await this.settle();
  }

  async click(selector) {
    await this.page.click(selector);
    await this.page.mouse.move(0, 0);  // nothing stays hovered, as in the window
    await this.settle();
  }

  // Entrances and shakes end at once; the endless ones (radar, pulse) run on.
  settle() {
    return this.page.evaluate(() => document.getAnimations()
      .filter((a) => a.effect && a.effect.getComputedTiming().endTime !== Infinity).forEach((a) => a.finish()));
  }

  // The middle of an element and its rectangle, in the page's pixels, with
  // a small probe inside its left padding and the colour expected there.
  async rect(selector) {
    await this.settle();
    const r = await this.page.evaluate((s) => {
      const e = document.querySelector(s);
      const b = e.getBoundingClientRect();
      const bg = getComputedStyle(e).backgroundColor.match(/\d+/g).slice(0, 3).map(Number);
      return { x: Math.round(b.left), y: Math.round(b.top), w: Math.round(b.width), h: Math.round(b.height), bg };
    }, selector);
    if (!r.w || !r.h) throw new Error(`${selector} isn't shown in the laid-out page`);
    const cx = Math.round(r.x + r.w / 2), cy = Math.round(r.y + r.h / 2);
    return { ...r, selector, cx, cy, probe: { x: r.x + 3, y: cy - 3, w: 5, h: 6 } };
  }
}

// The agent's window on the display, seen and worked from outside.
class AgentWindow {
  constructor(o, id) {
    this.o = o;
    this.id = id;
    this.n = 0;
  }

  static async find(o, pid, ms) {
    const out = await poll(() => run('xdotool', ['search', '--onlyvisible', '--pid', String(pid), '--name', 'Mirra Connect'])
      .catch(() => ''), (s) => s.trim() !== '', ms, 'the agent\'s window never showed');
    const w = new AgentWindow(o, out.trim().split('\n')[0]);
    const geo = await run('xdotool', ['getwindowgeometry', w.id]);
    const num = (re) => (geo.match(re) || []).slice(1).map(Number);
    [w.x, w.y] = num(/Position: (-?\d+),(-?\d+)/);
    [w.w, w.h] = num(/Geometry: (\d+)x(\d+)/);
    return w;
  }

  // Saves the window's picture; its size and, for each rectangle given, the
  // hash of its pixels and its mean colour.
  async shot(file, rects = []) {
    const out = await run(this.o.xwindow, ['shot', this.id, file, ...rects.map((r) => `${r.x},${r.y},${r.w},${r.h}`)]);
    const [size, ...regions] = out.trim().split('\n');
    return {
      size,
      regions: regions.map((line) => {
        const [hash, rgb] = line.split(' ');
        return { hash, rgb: rgb.split(',').map(Number) };
      }),
    };
  }

  // Waits until the window shows the screen whose control `at` (a rectangle
  // from the laid-out page) is in its place with its colour, and has stopped
  // moving there; saves the picture as the next numbered screenshot.
  // `looks` may judge the probe's colour instead.
  async shows(name, at, ms, looks = (rgb) => near(rgb, at.bg)) {
    const tmp = path.join(this.o.shots, '.settling.png');
    let last = '';
    let seen = null;
    try {
      await poll(async () => {
        const s = await this.shot(tmp, [at.probe]);
        seen = s.regions[0].rgb;
        const settled = s.regions[0].hash === last;
        last = s.regions[0].hash;
        return settled && looks(seen);
      }, (ok) => ok, ms, '');
    } catch {
      if (fs.existsSync(tmp)) fs.renameSync(tmp, path.join(this.o.shots, `${String(++this.n).padStart(2, '0')}-${name}-not-shown.png`));
      throw new Error(`the window never showed ${name}: ${at.selector} is rgb(${seen}), laid out as rgb(${at.bg})`);
    }
    const file = path.join(this.o.shots, `${String(++this.n).padStart(2, '0')}-${name}.png`);
    fs.renameSync(tmp, file);
    return file;
  }

  // Gives the window the keyboard and clicks into `at`, where typing goes.
  async focus(at) {
    await run('xdotool', ['windowfocus', '--sync', this.id]);
    await this.click(at);
    await sleep(200);
  }

  // Clicks the middle of `at`, then moves the pointer off the window so that
  // nothing is left hovered.
  async click(at) {
    await run('xdotool', ['mousemove', String(this.x + at.cx), String(this.y + at.cy)]);
    await sleep(50);
    await run('xdotool', ['click', '1']);
    await sleep(50);
    await run('xdotool', ['mousemove', '0', '0']);
  }

  async type(text) {
    await run('xdotool', ['type', '--delay', '80', text]);
  }

  async key(name) {
    await run('xdotool', ['key', name]);
  }

  close() {
    return run(this.o.xwindow, ['close', this.id]);
  }
}

// The agent started with its window on the run's display (`args` added to
// its command line); the window.
function startWithWindow(o, r, args, ms) {
  r.agent = new AgentProcess(o.agent, args, r.home, { WEBKIT_DISABLE_COMPOSITING_MODE: '1', XDG_DATA_HOME: '' });
  return AgentWindow.find(o, r.agent.proc.pid, ms);
}

// Allows everything the consent screen offers with a click on "See and
// control my screen"; the permissions the console's audit shows allowed.
async function allowAllByClick(r, win, layout, name, ms) {
  // The question as the agent puts it: the console's job, the offered
  // permissions in words, and the administrator note when it runs as root.
  const job = await r.page.inputValue('#job');
  await layout.send({
    t: 'consent', id: 1, tech: TECH, job, resume: false, elevated: process.getuid() === 0,
    perms: Object.entries(SCREEN_PERMS).map(([id, label]) => ({ id, label, hint: '', locked: id === 'view' })),
  });
  const allowAll = await layout.rect('#allow-all');
  await win.shows(name, allowAll, ms);
  await win.click(allowAll);
  await r.until("s.agent === 'allow'", ms);
  return (await r.st("audit.find((a) => a.what === 'consent_allow')")).detail.perms;
}

async function main() {
  const o = args();
  fs.mkdirSync(o.shots, { recursive: true });
  for (const f of fs.readdirSync(o.shots)) if (f.endsWith('.png')) fs.rmSync(path.join(o.shots, f));
  const html = execFileSync(o['page-print'], { maxBuffer: 1 << 24 }).toString('utf8');
  const results = [];
  const check = (name, ok, detail = '') => {
    results.push(!!ok);
    console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${detail ? ` — ${detail}` : ''}`);
  };
  const r = await Run.start({ ...o, timeout: o.timeout });
  const ms = o.timeout;
  const until = (expr) => r.until(expr, ms);
  const consoleUrl = `http://127.0.0.1:${o.port}/`;
  let layout = null;
  try {
    layout = await Layout.open(r.browser, html);
    const win = await startWithWindow(o, r, [], ms);
    const agent = r.agent;
    check('the agent opens its window at 460 × 820', win.w === WIDTH && win.h === HEIGHT, `${win.w}x${win.h}`);

    // Types a code into the boxes, which enables Connect. A key lost on its
    // way into the window (seen now and then on a loaded machine) leaves
    // Connect disabled; the code is then typed again, and the run says so.
    const typeCode = async (code, name) => {
      await layout.send({ t: 'code' });
      const first = await layout.rect('.digit');
      await layout.page.focus('.digit');
      for (const d of code) await layout.page.keyboard.press(d);
      const connect = await layout.rect('#connect');
      for (let attempt = 1; ; attempt++) {
        await win.focus(first);
        await win.type(code);
        try {
          return await win.shows(name, connect, attempt < 3 ? 5000 : ms);
        } catch (e) {
          if (attempt === 3) throw e;
          console.log(`     a key was lost typing ${code}; typing it again`);
        }
      }
    };

    // One session from the code to the live screen, the customer working the
    // window; `again` for the one started from the ended screen.
    const join = async (again) => {
      const code = await r.newSession();
      await typeCode(code, again ? 'code-again-typed' : 'code-typed');
      check('six digits typed into the window enable Connect', true, code);
      await win.key('Return');
      await until("s.agent === 'joined' || s.agent === 'allow'");
      check(`${again ? 'another code' : 'the code'} typed into the window joins the session`, true);

      const allowed = await allowAllByClick(r, win, layout, again ? 'consent-again' : 'consent', ms);
      check('a click on "See and control my screen" allows everything offered',
        Object.keys(SCREEN_PERMS).every((p) => allowed.includes(p)), allowed.join(', '));
      await until("['ctl','file','screen'].every((c) => s.channels.includes(c)) && s.screen.mode === 'video' && s.screen.frames > 0");
      check('the console shows the customer\'s screen', true);
      // The granted permissions in words, in the order of their names.
      const granted = Object.keys(SCREEN_PERMS).sort().map((id) => SCREEN_PERMS[id]);
      await layout.send({ t: 'live', tech: TECH, perms: granted });
      await win.shows(again ? 'live-again' : 'live', await layout.rect('#end'), ms);
    };

    // A code that no session has: the code entry comes back with the reason
    // under the boxes.
    await layout.send({ t: 'code' });
    await win.shows('code', await layout.rect('#connect'), ms);
    await typeCode('000000', 'code-wrong-typed');
    await win.key('Return');
    await layout.send({ t: 'code', error: 'The code is wrong.' });
    const error = await layout.rect('#code-error');
    const errorLine = { ...error, probe: { x: error.x, y: error.y, w: error.w, h: error.h } };
    await win.shows('code-wrong', errorLine, ms, ([red, green]) => red - green > 10);  // red words on white
    check('a wrong code shows the code entry again with the reason', true);

    await join(false);

    // The technician's chat shows in the feed.
    const feed = await layout.rect('#feed');
    const feedShot = path.join(o.shots, '.feed.png');
    const feedHash = async () => (await win.shot(feedShot, [feed])).regions[0].hash;
    const before = await feedHash();
    await r.page.fill('#chatText', 'Hello from your technician');
    await r.page.press('#chatText', 'Enter');
    const changed = await poll(feedHash, (h) => h !== before, ms, '').then(() => true, () => false);
    fs.rmSync(feedShot, { force: true });
    check('the technician\'s chat shows on the live screen', changed);
    await win.shows('live-chat', await layout.rect('#end'), ms);

    // The customer's chat, typed into the chat box.
    await win.click(await layout.rect('#chat-text'));
    await win.type('Thanks, I can see it');
    await win.key('Return');
    await until("s.chats.some((c) => c.from === 'customer' && c.text === 'Thanks, I can see it')");
    check('the customer\'s chat reaches the console', true);

    // Pause and Resume from the page reach the screen pipeline.
    await win.click(await layout.rect('#pause'));
    await until("s.audit.some((a) => a.what === 'agent: share_paused')");
    check('Pause on the page pauses sharing (the console sees "share_paused")', true);
    await layout.send({ t: 'paused', on: true });
    const resume = await layout.rect('#paused-resume');
    await win.shows('paused', resume, ms);
    await win.click(resume);
    await until("s.audit.some((a) => a.what === 'agent: share_resumed')");
    check('Resume on the page resumes sharing (the console sees "share_resumed")', true);
    await layout.send({ t: 'paused', on: false });

    // "End session" asks first; the customer confirms.
    await win.click(await layout.rect('#end'));
    await layout.click('#end');
    const yes = await layout.rect('#ask-yes');
    await win.shows('end-question', yes, ms);
    check('"End session" asks "End the session?" first', await r.st('ended') === null);
    await sleep(600);  // the sheet ignores clicks in its first half second
    await win.click(yes);
    await until('s.ended !== null');
    check('confirming ends the session as the customer', (await r.st('ended')).reason === 'ended_by_customer',
      JSON.stringify(await r.st('ended')));
    await layout.send({ t: 'ended', text: 'Session ended. Tovrin can no longer see your screen.' });
    await win.shows('ended', await layout.rect('#close'), ms);
    check('the agent keeps running after the session', agent.exit === null);

    // Another code from the ended screen, without restarting the agent.
    await win.click(await layout.rect('#again'));
    await layout.click('#again');
    await win.shows('code-again', await layout.rect('#connect'), ms);
    await r.page.goto(consoleUrl);
    await join(true);

    // Closing the window mid-session ends the session.
    await win.close();
    await until('s.ended !== null');
    check('closing the window ends the session (the console sees the customer end it)',
      (await r.st('ended')).reason === 'ended_by_customer', JSON.stringify(await r.st('ended')));
    const exit = await Promise.race([agent.exited, sleep(ms).then(() => 'still running')]);
    check('the agent exits with 0 once its window is closed', exit === 0, String(exit));
    if (exit !== 0 && agent.exit === null) console.log(stacks(agent.proc.pid));
  } catch (e) {
    check('no step failed', false, String(e.message || e).split('\n')[0]);
    // What the window was expected to look like, beside what it showed.
    if (layout) await layout.page.screenshot({ path: path.join(o.shots, 'expected-at-failure.png') }).catch(() => {});
    if (r.agent) console.log(`--- agent output ---\n${r.agent.out}`);
  } finally {
    fs.rmSync(path.join(o.shots, '.settling.png'), { force: true });
    await r.close();
  }
  const failed = results.filter((ok) => !ok).length;
  console.log(`${results.length - failed} passed, ${failed} failed; screenshots in ${o.shots}`);
  process.exit(failed ? 1 : 0);
}

if (require.main === module) {
  main().catch((e) => {
    console.error(e);
    process.exit(1);
  });
}

module.exports = { TECH, SCREEN_PERMS, Layout, AgentWindow, poll, startWithWindow, allowAllByClick };
