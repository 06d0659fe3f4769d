#!/usr/bin/env node
// Drives one whole session end to end: the dev broker, the technician console
// in headless Chromium (Playwright) and the real agent in console mode, whose
// consent is answered on its standard input. Prints one line per check and
// "N passed, N failed" at the end; exits non-zero when a check failed.
//
// Usage: node e2e.js --agent <tov-connect> --key <broker-key.pem> [--port 8790]
//                   [--screenshot <file.png>]
// With an X display (DISPLAY set) the agent shares that screen, and the run
// also checks that it shows in the console, saving a screenshot of the page
// when asked.
'use strict';

const { spawn } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { chromium } = require('playwright-core');
const { serve } = require('./broker');

const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--allow-loopback-in-peer-connection', '--disable-features=WebRtcHideLocalIpsWithMdns',
  '--use-fake-ui-for-media-stream',
];

function args() {
  const o = { agent: '', key: '', port: 8790, timeout: 20000, screenshot: '' };
  const a = process.argv.slice(2);
  for (let i = 0; i < a.length; i++) {
    const name = a[i].replace(/^--?/, '');
    o[name] = name === 'port' || name === 'timeout' ? Number(a[++i]) : a[++i];
  }
  if (!o.agent || !o.key) throw new Error('usage: e2e.js --agent <tov-connect> --key <broker-key.pem>');
  return o;
}

// The agent's console: its output collected, waits for a text to appear.
class AgentProcess {
  constructor(bin, code, home) {
    this.out = '';
    this.exit = null;
    this.proc = spawn(bin, ['--console', '--code', code], {
      env: { ...process.env, HOME: home }, stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.proc.stdout.on('data', (d) => { this.out += d.toString(); });
    this.proc.stderr.on('data', (d) => { this.out += d.toString(); });
    this.exited = new Promise((r) => this.proc.on('exit', (code) => { this.exit = code; r(code); }));
  }
  async waitFor(text, ms) {
    const end = Date.now() + ms;
    while (!this.out.includes(text)) {
      if (Date.now() > end || this.exit !== null) throw new Error(`agent never printed "${text}"`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  type(line) { this.proc.stdin.write(`${line}\n`); }
}

async function main() {
  const o = args();
  const results = [];
  const check = (name, ok, detail = '') => {
    results.push(ok);
    console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${detail ? ` — ${detail}` : ''}`);
  };
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tovc-e2e-'));
  const server = await serve({ port: o.port, kid: 'dev-1', key: o.key, tech: 'Sam Taylor' });
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_FLAGS });
  let agent = null;
  try {
    const page = await browser.newPage();
    const st = (expr) => page.evaluate(`window.consoleState.${expr}`);
    const until = async (expr, ms = o.timeout) => {
      await page.waitForFunction(`(() => { const s = window.consoleState; return ${expr}; })()`, null, { timeout: ms });
    };
    await page.goto(`http://127.0.0.1:${o.port}/`);
    await page.click('#newSession');
    await until('s.code.length === 6');
    const code = await st('code');
    check('the console gets a code', /^\d{6}$/.test(code), code);

    agent = new AgentProcess(o.agent, code, home);
    await agent.waitFor('Type yes to allow, anything else to decline: ', o.timeout);
    agent.type('yes');
    await until("s.agent === 'allow'");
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
    const dir = path.join(home, 'Downloads', 'Mirra Connect');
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
      await page.click(`#listing div.file >> text=report.bin`);
      await until('s.fetched.length > 0');
      const got = (await st('fetched'))[0];
      check('the file is fetched back intact', got.ok && got.sha256 === digest, `${got.size} bytes`);
    }

    if (process.env.DISPLAY) {
      await until('s.screen && s.screen.mode && s.screen.stats');
      const screen = await st('screen');
      // The picture as the page decoded it: its centre colour, and the whole
      // frame (headless page screenshots leave video elements black).
      const frame = await page.evaluate(() => {
        const v = document.getElementById('video');
        if (!v || !v.videoWidth) return null;
        const c = document.createElement('canvas');
        c.width = v.videoWidth;
        c.height = v.videoHeight;
        const g = c.getContext('2d');
        g.drawImage(v, 0, 0);
        const centre = Array.from(g.getImageData(c.width >> 1, c.height >> 1, 1, 1).data.slice(0, 3));
        return { centre, png: c.toDataURL('image/png') };
      });
      check("the customer's screen shows in the console", true,
        `${screen.mode}, centre pixel ${JSON.stringify(frame && frame.centre)}, stats ${JSON.stringify(screen.stats)}`);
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
    if (agent) console.log(`--- agent output ---\n${agent.out}`);
  } finally {
    if (agent && agent.exit === null) agent.proc.kill('SIGKILL');
    await browser.close();
    server.close();
    fs.rmSync(home, { recursive: true, force: true });
  }
  const failed = results.filter((r) => !r).length;
  console.log(`${results.length - failed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
