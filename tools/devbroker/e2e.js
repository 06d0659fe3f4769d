#!/usr/bin/env node
// Drives one whole session end to end: the dev broker, the technician console
// in a headless browser (Chromium, or Firefox with
// TOVC_CONSOLE_BROWSER=firefox) and the real agent in console mode, whose
// consent is answered on its standard input. Prints one line per check and
// "N passed, N failed" at the end; exits non-zero when a check failed.
//
// Usage: node e2e.js --agent <tov-connect> --key <broker-key.pem> [--port 8790]
//                   [--screenshot <file.png>] [--desktop]
// With an X display (DISPLAY set) the agent shares that screen, and the run
// also checks that it shows in the console, as video where the browser
// decodes H.264 and as still frames where it can't, saving a screenshot of
// the page when asked. --desktop (Chromium only, and only on an X display of
// the run's own, such as a private Xvfb) also works that desktop: the
// technician moves the pointer, clicks, scrolls and types into an xev window
// there, and a pointer moved on the desktop shows in the console.
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { browserName } = require('../console/browser');
const { parseArgs, Run } = require('./harness');
const x11 = require('./x11');

function args() {
  const o = parseArgs(process.argv.slice(2),
    { agent: '', key: '', port: 8790, timeout: 20000, screenshot: '', desktop: false }, ['port', 'timeout']);
  if (!o.agent || !o.key) throw new Error('usage: e2e.js --agent <tov-connect> --key <broker-key.pem>');
  if (o.desktop && !process.env.DISPLAY) throw new Error('--desktop needs an X display (DISPLAY)');
  if (o.desktop && browserName() !== 'chromium') throw new Error('--desktop drives Chromium only');
  return o;
}

// Waits until `probe` gives a value that `ok` accepts, or until `ms` passed;
// the last value.
async function poll(probe, ok, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await probe();
    if (ok(v) || Date.now() > end) return v;
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The shared picture's place on the page (CSS pixels, the viewport's).
function pictureRect(page) {
  return page.evaluate(() => {
    const el = document.getElementById(window.consoleState.screen.mode === 'still' ? 'still' : 'video');
    el.scrollIntoView({ block: 'nearest' });
    const b = el.getBoundingClientRect();
    return { x: b.left, y: b.top, w: b.width, h: b.height };
  });
}

// The customer's screen in the console: video where the browser decodes
// H.264, still frames on "screen" where it can't. The picture as the page
// decoded it (headless page screenshots leave video elements black) is saved
// beside the page's screenshot when one is asked for.
async function screenChecks(run, check, o) {
  const { page } = run;
  const h264 = await page.evaluate(() =>
    RTCRtpReceiver.getCapabilities('video').codecs.some((c) => /h264/i.test(c.mimeType)));
  const want = h264 ? 'video' : 'still';
  await run.until(`s.screen.mode === '${want}' && s.screen.frames > 0 && s.screen.stats`).catch(() => {});
  const screen = await run.st('screen');
  const frame = await page.evaluate(() => {
    const still = window.consoleState.screen.mode === 'still';
    const el = document.getElementById(still ? 'still' : 'video');
    const w = still ? el.width : el.videoWidth;
    const h = still ? el.height : el.videoHeight;
    if (!w || !h) return null;
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const g = c.getContext('2d');
    g.drawImage(el, 0, 0);
    const centre = Array.from(g.getImageData(w >> 1, h >> 1, 1, 1).data.slice(0, 3));
    return { w, h, centre, png: c.toDataURL('image/png') };
  });
  check(`the customer's screen shows in the console as ${want}`,
    screen.mode === want && frame !== null && (h264 || screen.stills > 0),
    `${screen.mode} ${frame ? `${frame.w}×${frame.h}` : 'no picture'}, ${screen.stills} still frames, ` +
    `centre pixel ${JSON.stringify(frame && frame.centre)}, stats ${JSON.stringify(screen.stats)}`);
  if (o.screenshot && frame) {
    const framePath = o.screenshot.replace(/\.png$/, '') + '-frame.png';
    fs.writeFileSync(framePath, Buffer.from(frame.png.split(',')[1], 'base64'));
    console.log(`     decoded frame saved in ${framePath}`);
  }
  if (o.screenshot) {
    await page.screenshot({ path: o.screenshot, fullPage: true });
    console.log(`     console screenshot saved in ${o.screenshot}`);
  }
}

const near = (a, b, tol) => Math.abs(a.x - b.x) <= tol && Math.abs(a.y - b.y) <= tol;
const inside = (r, p) => p.x >= r.x && p.x < r.x + r.w && p.y >= r.y && p.y < r.y + r.h;

// The technician works the customer's desktop from the console, and the
// customer's pointer shows in the console. Only for a display of our own:
// this moves its pointer and opens a window on it.
async function desktopChecks(run, check, ms) {
  const { page } = run;
  const size = await x11.screenSize();
  const pic = await pictureRect(page);
  const at = (fx, fy) => ({ x: pic.x + fx * pic.w, y: pic.y + fy * pic.h });
  // One CSS pixel of the picture spans this many screen pixels.
  const tol = Math.ceil(size.w / pic.w) + 1;

  const moved = { x: Math.round(size.w * 0.6), y: Math.round(size.h * 0.3) };
  await x11.movePointer(moved.x, moved.y);
  await run.until(`s.screen.pointer && s.screen.pointer.v &&
    Math.abs(s.screen.pointer.x - ${moved.x / size.w}) < 0.002 && Math.abs(s.screen.pointer.y - ${moved.y / size.h}) < 0.002`, ms);
  const drawn = await page.evaluate(() => {
    const b = document.getElementById('pointer').getBoundingClientRect();
    return { x: b.left - 1, y: b.top - 1, w: b.width + 2, h: b.height + 2 };
  });
  check('a pointer moved on the desktop is drawn by the console', drawn.w > 2 && inside(drawn, at(0.6, 0.3)),
    `${moved.x},${moved.y} drawn at ${JSON.stringify(drawn)}`);

  const want = { x: Math.round(0.25 * (size.w - 1)), y: Math.round(0.75 * (size.h - 1)) };
  const to = at(0.25, 0.75);
  await page.mouse.move(to.x, to.y, { steps: 4 });
  const got = await poll(() => x11.pointer(), (p) => near(p, want, tol), ms);
  check('a move in the console moves the pointer on the desktop', near(got, want, tol),
    `${got.x},${got.y} for ${want.x},${want.y}`);

  const xev = new x11.XevWindow({
    x: Math.round(size.w * 0.5), y: Math.round(size.h * 0.5), w: Math.round(size.w * 0.3), h: Math.round(size.h * 0.3),
  });
  try {
    await xev.waitFor(/MapNotify/, ms);
    const r = xev.rect;
    const c = at((r.x + r.w / 2) / size.w, (r.y + r.h / 2) / size.h);
    await page.mouse.move(c.x, c.y);
    await page.mouse.down();
    await page.mouse.up();
    await xev.waitFor(/ButtonRelease event[^]*?button 1,/, ms);
    const press = xev.out.match(/ButtonPress event[^]*?root:\((\d+),(\d+)\)[^]*?button (\d+),/);
    const where = press ? { x: Number(press[1]), y: Number(press[2]) } : null;
    check('a click in the console lands in a window on the desktop', !!press && press[3] === '1' && inside(r, where),
      press ? `button ${press[3]} at ${where.x},${where.y}` : 'no ButtonPress');

    await page.mouse.wheel(0, 100);
    await xev.waitFor(/ButtonPress event[^]*?button 5,/, ms);
    check('the wheel turned in the console scrolls down there', true);

    for (const k of ['KeyH', 'KeyI', 'Shift+Digit1']) await page.keyboard.press(k);
    let keys = await poll(async () => xev.keysPressed(), (ks) => ks.length >= 3, ms);
    check('keys pressed on the picture reach the window', keys.join(' ') === 'h i exclam', keys.join(' '));

    await page.fill('#typeText', 'Tovrin 42');
    await page.press('#typeText', 'Enter');
    keys = await poll(async () => xev.keysPressed(), (ks) => ks.length >= 12, ms);
    check('typed text reaches the window', keys.slice(3).join(' ') === 'T o v r i n space 4 2', keys.slice(3).join(' '));
  } finally {
    xev.close();
  }
}

async function main() {
  const o = args();
  const results = [];
  const check = (name, ok, detail = '') => {
    results.push(ok);
    console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${detail ? ` — ${detail}` : ''}`);
  };
  const run = await Run.start(o);
  const { page } = run;
  const st = (expr) => run.st(expr);
  const until = (expr, ms) => run.until(expr, ms);
  try {
    const code = await run.newSession();
    check('the console gets a code', /^\d{6}$/.test(code), code);

    await run.joinAndAllow(o.agent, code);
    const agent = run.agent;
    check('the agent allowed with a verified signature', true);

    await until("['ctl','file','term'].every((c) => s.channels.includes(c))");
    check('data channels open', true, (await st('channels')).join(', '));
    await until('s.info !== null');
    const info = await st('info');
    check('"hello" is answered with "info"', info.t === 'info' && Array.isArray(info.perms), JSON.stringify(info.perms));

    await page.fill('#chatText', 'Hello from your technician');
    await page.press('#chatText', 'Enter');
    await agent.waitFor('Sam Taylor: Hello from your technician', o.timeout);
    check('chat reaches the customer', true);

    const body = crypto.randomBytes(100000);
    const digest = crypto.createHash('sha256').update(body).digest('hex');
    await page.setInputFiles('#sendFile', { name: 'report.bin', mimeType: 'application/octet-stream', buffer: body });
    await until('s.saved.length > 0 || s.errors.length > 0');
    const saved = (await st('saved'))[0];
    const dir = path.join(run.home, 'Downloads', 'Mirra Connect');
    const onDisk = saved && fs.existsSync(path.join(dir, saved.name)) ? fs.readFileSync(path.join(dir, saved.name)) : null;
    check('a file is saved on the customer\'s PC with its digest',
      onDisk !== null && crypto.createHash('sha256').update(onDisk).digest('hex') === digest,
      saved ? saved.name : JSON.stringify(await st('errors')));

    await page.fill('#listPath', dir);
    await page.click('#listForm button');
    await until(`s.listing && s.listing.path === ${JSON.stringify(dir)}`);
    const listing = await st('listing');
    const entry = (listing.entries || []).find((e) => e.name === 'report.bin');
    check('the files folder is listed', !!entry, `${(listing.entries || []).length} entries`);

    if (entry) {
      const row = await page.evaluate(() =>
        [...document.querySelectorAll('#listing > div')].findIndex((d) => d.textContent.startsWith('report.bin (')));
      await page.click(`#listing > div:nth-child(${row + 1})`);
      await until('s.fetched.length > 0');
      const got = (await st('fetched'))[0];
      check('the file is fetched back intact', got.ok && got.sha256 === digest, `${got.size} bytes`);
    }

    if (process.env.DISPLAY) await screenChecks(run, check, o);
    if (o.desktop) await desktopChecks(run, check, o.timeout);

    // The console front end answers every mid-session question "no", so the
    // command window stays closed here.
    await page.selectOption('#permName', 'terminal');
    await page.click('#permAsk');
    await until("s.perms.some((p) => p.perm === 'terminal')");
    const term = (await st('perms')).find((p) => p.perm === 'terminal');
    check('the console front end refuses the "terminal" permission', term.allow === false);

    agent.proc.kill('SIGINT');
    await agent.waitFor('Session ended. Tovrin can no longer see your screen.', o.timeout);
    check('Ctrl+C ends the session with "Session ended."', true);
    await until('s.ended !== null');
    check('the console sees the customer end it', (await st('ended')).reason === 'ended_by_customer');
    await agent.waitFor('Press Enter to close.', o.timeout);
    agent.type('');
    check('the agent exits with 0 after Enter', (await agent.exited) === 0);
  } catch (e) {
    check('no step failed', false, String(e.message || e).split('\n')[0]);
    if (run.agent) console.log(`--- agent output ---\n${run.agent.out}`);
  } finally {
    await run.close();
  }
  const failed = results.filter((r) => !r).length;
  console.log(`${results.length - failed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
