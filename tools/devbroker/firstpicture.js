#!/usr/bin/env node
// How long the technician waits for the first picture once the customer says
// "yes": the real agent in console mode, the dev broker and the console page
// in headless Chromium, the console open before the customer answers. The
// customer reads the question for --think ms, then types "yes"; the page
// notes when the offer arrives, when the connection is up, when the first
// data channel opens and when the first picture is decoded (the video frame
// as the decoder hands it over, or the still frame once drawn). Each of the
// agent's WebRTC stacks (--backends: its TOVC_TRANSPORT values) runs --runs
// sessions, each with a new agent process. Beside them, Chromium's own
// screen sharing on the same display: getDisplayMedia → first frame decoded
// by a page in headless Chromium (chromeshare.js). Prints a Markdown table.
//
// Usage: node firstpicture.js [--agent <tov-connect>] [--key <broker-key.pem>]
//                             [--runs 10] [--think 1500] [--backends webrtcbin,dc]
//                             [--chromium] [--launcher <command>]
// The agent and key default to build/default's. --launcher runs the agent
// through a command (for example scripts/wine-run.sh for the Windows
// program). The script runs itself in a network namespace of its own with a
// private Xvfb.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { parseArgs, Run } = require('./harness');
const { ChromeShare } = require('./chromeshare');
const { median, percentile } = require('./latency');
const { runIsolated } = require('./isolate');
const x11 = require('./x11');

const ROOT = path.resolve(__dirname, '..', '..');
const DEFAULTS = {
  agent: path.join(ROOT, 'build/default/agent/cmd/tov-connect/tov-connect'),
  key: path.join(ROOT, 'build/default/devbroker/broker-key.pem'),
  port: 8790, timeout: 30000, runs: 10, think: 1500, backends: 'webrtcbin,dc', chromium: false,
  launcher: '', inside: false,
};
const STAGES = ['offer', 'connected', 'channel', 'media', 'picture'];

const now = () => performance.timeOrigin + performance.now();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const loadNow = () => os.loadavg()[0].toFixed(1);
const ms = (v) => (v === undefined ? '—' : String(Math.round(v)));

// Notes the first time of each stage in the page (milliseconds since the
// epoch). The page makes its peer connection only when the offer comes, so
// wrapping the constructor now catches it.
function installMarks(page) {
  return page.evaluate(() => {
    const marks = {};
    window.firstMarks = marks;
    const mark = (k) => { if (!(k in marks)) marks[k] = performance.timeOrigin + performance.now(); };
    const Base = window.RTCPeerConnection;
    window.RTCPeerConnection = class extends Base {
      constructor(...a) {
        super(...a);
        this.addEventListener('datachannel', (e) => e.channel.addEventListener('open', () => mark('channel')));
        // A received track unmutes with its first packet.
        this.addEventListener('track', (e) => e.track.addEventListener('unmute', () => mark('media')));
        this.addEventListener('connectionstatechange', () => this.connectionState === 'connected' && mark('connected'));
      }
      setRemoteDescription(d) {
        if (d && d.type === 'offer') mark('offer');
        return super.setRemoteDescription(d);
      }
    };
    window.screenView.onFrame = () => mark('picture');
  });
}

// One session: the stages' times after "yes", in milliseconds.
async function agentSession(o, backend) {
  const run = await Run.start({ key: o.key, port: o.port, timeout: o.timeout });
  try {
    await installMarks(run.page);
    const code = await run.newSession();
    const launcher = o.launcher ? o.launcher.split(' ') : [];
    const agent = run.startAgent(o.agent, code, { launcher, env: { TOVC_TRANSPORT: backend } });
    await agent.waitFor('Type yes to allow, anything else to decline: ', o.timeout);
    await sleep(o.think);
    const yes = now();
    agent.type('yes');
    const pictured = await run.page.waitForFunction(() => 'picture' in window.firstMarks, null,
      { timeout: o.timeout }).then(() => true, () => false);
    const marks = await run.page.evaluate(() => window.firstMarks);
    const r = Object.fromEntries(STAGES.filter((k) => k in marks).map((k) => [k, marks[k] - yes]));
    if (!pictured) console.error(`no picture; the agent's last output:\n${agent.out.slice(-700)}`);
    return r;
  } finally {
    await run.close();
  }
}

// Chromium's own sharing: getDisplayMedia → the first frame the receiving
// page decodes. The receiving page's camera permission (which lets it offer
// loopback candidates) is granted before the clock starts.
async function chromiumSession(o, size) {
  const share = await ChromeShare.launch({ port: o.port + 1, size });
  try {
    await share.page.evaluate(async () => {
      (await navigator.mediaDevices.getUserMedia({ video: true })).getTracks().forEach((t) => t.stop());
      window.firstPicture = 0;
      window.screenView.onFrame = (el, t) => { window.firstPicture = window.firstPicture || t; };
    });
    const start = now();
    const connected = share.connect({ size, fps: 30, kbps: 0 });
    await share.page.waitForFunction(() => window.firstPicture > 0, null, { timeout: o.timeout });
    const first = await share.page.evaluate(() => window.firstPicture);
    await connected;
    return { picture: first - start };
  } finally {
    await share.close();
  }
}

async function measure(name, o, session) {
  const rows = [];
  const loads = [loadNow()];
  for (let i = 0; i < o.runs; i++) {
    const r = await session();
    console.error(`${name} ${i + 1}/${o.runs}: ${STAGES.map((k) => `${k} ${ms(r[k])}`).join(', ')}`);
    rows.push(r);
  }
  loads.push(loadNow());
  const stat = (k, f) => {
    const xs = rows.map((r) => r[k]).filter((v) => v !== undefined);
    return xs.length ? f(xs) : undefined;
  };
  const cells = STAGES.map((k) => `${ms(stat(k, median))} / ${ms(stat(k, (xs) => percentile(xs, 0.95)))}`);
  const missed = rows.filter((r) => r.picture === undefined).length;
  return `| ${name} | ${o.runs}${missed ? ` (${missed} without a picture)` : ''} | ${cells.join(' | ')} | ` +
    `${loads.join(' → ')} |`;
}

async function inside(o) {
  // The broker logs every session's events on standard output: only the
  // table goes there.
  const print = console.log;
  console.log = () => {};
  const size = await x11.screenSize();
  await x11.movePointer(0, 0);
  const lines = [
    `Screen ${size.w} × ${size.h}; the customer answers ${o.think} ms after the question shows;`,
    'milliseconds after "yes" (median / 95th percentile); load average (1 minute) before → after.', '',
    '| stack | sessions | offer at the console | connected | first channel open | first video packet | first picture | load |',
    '|---|---|---|---|---|---|---|---|',
  ];
  for (const backend of o.backends.split(',').filter(Boolean)) {
    lines.push(await measure(backend, o, () => agentSession(o, backend)));
  }
  if (o.chromium) {
    lines.push(await measure('Chromium getDisplayMedia', o, () => chromiumSession(o, size)));
  }
  print(lines.join('\n'));
}

function main() {
  const argv = process.argv.slice(2);
  const o = parseArgs(argv, DEFAULTS, ['port', 'timeout', 'runs', 'think']);
  for (const f of [o.agent, o.key]) {
    if (!fs.existsSync(f)) throw new Error(`${f} is missing (build it first)`);
  }
  if (o.inside) return inside(o);
  return runIsolated(__filename, argv);
}

if (require.main === module) {
  Promise.resolve().then(main).catch((e) => {
    console.error(String(e.stack || e));
    process.exit(1);
  });
}
