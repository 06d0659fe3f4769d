// The customer's side of a session worked through the agent's own window,
// with window.js's pieces: the agent started with the code on its command
// line, consent and the technician's mid-session questions answered with
// real clicks, the technician's chat seen arriving in the window's feed, and
// the window closed the way its close button does.
'use strict';

const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { TECH, SCREEN_PERMS, Layout, poll, startWithWindow, allowAllByClick } = require('./window');

// What the agent's question says the technician asks to do, per permission.
const ASKS_TO = { terminal: 'run commands and diagnostic tools (every command is logged)' };

class CustomerWindow {
  // Starts the agent with `code`, allows everything offered, and waits for
  // the live screen. `o` has agent, page-print, xwindow, shots and timeout.
  static async join(o, run, code) {
    const c = new CustomerWindow();
    c.run = run;
    c.ms = o.timeout;
    c.shots = o.shots;
    const html = execFileSync(o['page-print'], { maxBuffer: 1 << 24 }).toString('utf8');
    c.layout = await Layout.open(run.browser, html);
    c.win = await startWithWindow(o, run, ['--code', code], c.ms);
    c.allowed = await allowAllByClick(run, c.win, c.layout, 'consent', c.ms);
    const granted = Object.keys(SCREEN_PERMS).sort().map((id) => SCREEN_PERMS[id]);
    await c.layout.send({ t: 'live', tech: TECH, perms: granted });
    await c.win.shows('live', await c.layout.rect('#end'), c.ms);
    c.feed = await c.layout.rect('#feed');
    return c;
  }

  // The technician asks for `perm` from the console; the customer clicks
  // Allow once the question shows. Resolves when the console has the answer.
  async allowAsked(perm) {
    const before = (await this.run.st('perms')).length;
    await this.run.page.selectOption('#permName', perm);
    await this.run.page.click('#permAsk');
    await this.layout.send({
      t: 'ask', id: 1, title: `${TECH} is asking for permission`,
      text: `${TECH} from Tovrin is asking to: ${ASKS_TO[perm]}.\n\nAllow this?`,
      yes: 'Allow', no: "Don't allow", icon: perm,
    });
    const yes = await this.layout.rect('#ask-yes');
    await this.win.shows(`${perm}-question`, yes, this.ms);
    await new Promise((r) => setTimeout(r, 600));  // the sheet ignores clicks in its first half second
    await this.win.click(yes);
    await this.layout.click('#ask-yes');
    await this.run.until(`s.perms.length > ${before}`, this.ms);
    return (await this.run.st('perms'))[before];
  }

  async feedHash() {
    const file = path.join(this.shots, '.feed.png');
    try {
      return (await this.win.shot(file, [this.feed])).regions[0].hash;
    } finally {
      fs.rmSync(file, { force: true });
    }
  }

  // Milliseconds from `send` (which makes the technician say something) to
  // a change in the window's feed; throws after `ms`.
  async shownInFeed(send, ms) {
    const before = await this.feedHash();
    const t0 = Date.now();
    await send();
    await poll(() => this.feedHash(), (h) => h !== before, ms, 'the feed never changed');
    return Date.now() - t0;
  }

  close() { return this.win.close(); }
}

module.exports = { CustomerWindow };
