#!/usr/bin/env node
// Shares the same private X screen with the same scripted content twice in
// one run: through the real agent (console mode, dev broker, console page in
// headless Chromium) and through Chromium's own getDisplayMedia sent over an
// RTCPeerConnection (H.264 first) to a page in headless Chromium, both over
// the same network. For both: the delay of colour changes, and for each
// scene the frames the receiving page showed, bitrate, mean QP, key frames,
// freezes and the sender's CPU (the agent process; every process of the
// sending Chromium). Prints the figures as a Markdown section.
//
// Scenes: in a Chromium page, "still" (text with a window on it), "scroll"
// (the text scrolling `step` px per frame) and "drag" (the window moving over
// it); drawn by xscenes, a plain X client: "text" (core-font text with
// coloured blocks, scrolling), "terminal" (printing fast), "xdrag" (a window
// dragged over text), "photo" (panned) and "files" (a file list scrolling).
//
// Usage: node sidebyside.js [--agent <tov-connect>] [--key <broker-key.pem>]
//          [--xscenes <xscenes>] [--scenes still,scroll,drag] [--size 1920x1080]
//          [--network clean|loss2|loss10|rate1m]
//          [--seconds 10] [--changes 30] [--pause 400] [--step 30]
//          [--ceiling <kbit/s for Chromium's sender; 0 = its own default>]
//          [--only agent|chromium]
// The programs and key default to build/default's; the ceiling defaults to
// the agent's own at the screen's size and 30 frames/s. The script runs
// itself in a network namespace of its own with a private Xvfb of `size`;
// the network is made bad (netshape.js) once each side is connected.
'use strict';

const fs = require('fs');
const path = require('path');
const { parseArgs, Run } = require('./harness');
const { installProbe, measureLatency, median, percentile } = require('./latency');
const { ChromeShare } = require('./chromeshare');
const { Scenes, XScenes } = require('./scenes');
const net = require('./netshape');
const { cpuMs, pidsWithArgument } = require('./proctree');
const { runIsolated } = require('./isolate');
const x11 = require('./x11');

const ROOT = path.resolve(__dirname, '..', '..');
const DEFAULTS = {
  agent: path.join(ROOT, 'build/default/agent/cmd/tov-connect/tov-connect'),
  key: path.join(ROOT, 'build/default/devbroker/broker-key.pem'),
  xscenes: path.join(ROOT, 'build/default/tools/devbroker/xscenes/xscenes'),
  scenes: 'still,scroll,drag', size: '', network: 'clean',
  port: 8790, pagePort: 8791, timeout: 20000, seconds: 10, changes: 30, pause: 400, step: 30,
  ceiling: -1, only: '', inside: false,
};
const FPS = 30;
const NETWORKS = {
  clean: { label: 'clean loopback', shape: null },
  loss2: { label: '2 % of packets lost', shape: { loss: 2 } },
  loss10: { label: '10 % of packets lost', shape: { loss: 10 } },
  rate1m: { label: 'limited to 1 Mbit/s', shape: { rate: 1000 } },
};

const now = () => performance.timeOrigin + performance.now();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const mean = (xs) => (xs.length ? xs.reduce((x, y) => x + y, 0) / xs.length : NaN);
const fixed = (v, d = 0) => (Number.isFinite(v) ? v.toFixed(d) : '—');

// The agent's ceiling for a screen of this size at 30 frames/s (0.12 bit per pixel).
const agentCeilingKbps = (size) => Math.round(Math.min(10000, Math.max(1000, size.w * size.h * FPS * 0.12e-3)));

// The receiving page's inbound video statistics (both pages keep their
// connection in a global `pc`).
function received(page) {
  return page.evaluate(`(async () => {
    let v = null;
    (await pc.getStats()).forEach((s) => { if (s.type === 'inbound-rtp' && s.kind === 'video') v = s; });
    return v;
  })()`);
}

// Our agent, as a technician's console sees it.
async function openAgent(o) {
  const run = await Run.start(o);
  try {
    await run.joinAndAllow(o.agent, await run.newSession());
    await run.until("s.screen.mode === 'video' && s.screen.frames > 0 && s.screen.stats");
  } catch (e) {
    await run.close();
    throw e;
  }
  return {
    name: 'ours', page: run.page,
    cpu: () => cpuMs([run.agent.proc.pid]),
    encoder: async () => (await run.st('screen.stats')).encoder,
    targetKbps: async () => (await run.st('screen.stats')).target,
    // The agent's own statistics messages (a few a second) since the mark.
    encodedMark: () => run.page.evaluate(() => window.latencyProbe.stats.length),
    encoded: async (mark) => {
      const stats = (await run.page.evaluate(() => window.latencyProbe.stats)).slice(mark + 1);
      return { fps: mean(stats.map((m) => m.fps)), ms: mean(stats.map((m) => m.encMs)) };
    },
    close: () => run.close(),
  };
}

async function openChromium(o, size) {
  const kbps = o.ceiling < 0 ? agentCeilingKbps(size) : o.ceiling;
  const share = await ChromeShare.start({ port: o.pagePort, size, fps: FPS, kbps });
  try {
    await share.page.waitForFunction(() => document.getElementById('v').videoWidth > 0, null, { timeout: o.timeout });
  } catch (e) {
    await share.close();
    throw e;
  }
  return {
    name: 'Chromium', page: share.page,
    cpu: () => cpuMs(pidsWithArgument('--class=tovc-sender')),
    encoder: async () => `H.264 (${(await share.sent()).encoderImplementation})`,
    targetKbps: async () => Math.round((await share.sent()).targetBitrate / 1000),
    encodedMark: async () => ({ at: now(), ...(await share.sent()) }),
    encoded: async (a) => {
      const b = await share.sent();
      const frames = b.framesEncoded - a.framesEncoded;
      return { fps: (frames * 1000) / (now() - a.at), ms: ((b.totalEncodeTime - a.totalEncodeTime) * 1000) / frames };
    },
    close: () => share.close(),
  };
}

async function snapshot(side, scenes) {
  const [inbound, frames, painted] = await Promise.all([received(side.page),
    side.page.evaluate(() => window.latencyProbe.frames), scenes.painted()]);
  return { at: now(), cpu: side.cpu(), inbound, frames, painted };
}

// What one scene cost and looked like over `seconds`, after a second to settle.
async function measureScene(side, scenes, mode, o) {
  await scenes.show(mode);
  await sleep(1000);
  const mark = await side.encodedMark();
  const a = await snapshot(side, scenes);
  await sleep(o.seconds * 1000);
  const b = await snapshot(side, scenes);
  const encoded = await side.encoded(mark);
  const secs = (b.at - a.at) / 1000;
  const d = (name) => (b.inbound[name] || 0) - (a.inbound[name] || 0);
  const kbps = (d('bytesReceived') * 8) / secs / 1000;
  const target = await side.targetKbps();
  return {
    mode, content: (b.painted - a.painted) / secs, encoded: encoded.fps, encodeMs: encoded.ms,
    shown: (b.frames - a.frames) / secs, frameSize: `${b.inbound.frameWidth} × ${b.inbound.frameHeight}`,
    kbps, target, used: (100 * kbps) / target, qp: d('qpSum') / d('framesDecoded'),
    keys: d('keyFramesDecoded'), plis: d('pliCount'), freezes: d('freezeCount'),
    freezeMs: d('totalFreezesDuration') * 1000,
    jitterMs: (d('jitterBufferDelay') / d('jitterBufferEmittedCount')) * 1000,
    cpu: (b.cpu - a.cpu) / 10 / secs, cpuPerFrame: (b.cpu - a.cpu) / (b.frames - a.frames),
  };
}

// The two kinds of content: the scenes each has, how it opens, and how long
// it needs after opening.
const contentKinds = (o, size) => [
  // The page's fullscreen notice fades in about 5 s.
  { names: Scenes.NAMES, open: () => Scenes.open(size, o.step), settleMs: 5000 },
  { names: XScenes.NAMES, open: async () => new XScenes(o.xscenes, o.step), settleMs: 0 },
];

// The scenes of `names` that `kind` has, each measured, onto `results`.
async function measureScenes(side, kind, names, o, results) {
  const mine = names.filter((n) => kind.names.includes(n));
  if (!mine.length) return;
  const scenes = await kind.open();
  try {
    await sleep(kind.settleMs);
    for (const mode of mine) results.push(await measureScene(side, scenes, mode, o));
  } finally {
    await scenes.close();
  }
}

// The colour changes on the bare root window first, then the scenes in
// a content window that covers the screen.
async function measureSide(open, o, size) {
  const side = await open();
  let undo = null;
  try {
    const shape = NETWORKS[o.network].shape;
    if (shape) undo = await net.impair(shape);
    await installProbe(side.page);
    await x11.solidRoot('#808080');
    await sleep(1500);
    const result = { name: side.name, encoder: await side.encoder(), ...(await measureLatency(side.page, o)) };
    result.scenes = [];
    for (const kind of contentKinds(o, size)) await measureScenes(side, kind, o.scenes.split(','), o, result.scenes);
    return result;
  } finally {
    if (undo) await undo();
    await side.close();
  }
}

function report(o, results, size, load) {
  const ceiling = o.ceiling < 0 ? `${agentCeilingKbps(size)} kbit/s (the agent's)` :
    o.ceiling === 0 ? "Chromium's default" : `${o.ceiling} kbit/s`;
  const lines = [
    '```',
    `node tools/devbroker/sidebyside.js --scenes ${o.scenes} --size ${size.w}x${size.h} --network ${o.network} ` +
      `--seconds ${o.seconds} --changes ${o.changes} --step ${o.step}` +
      (o.ceiling >= 0 ? ` --ceiling ${o.ceiling}` : '') + (o.only ? ` --only ${o.only}` : ''),
    '```', '',
    `Screen ${size.w} × ${size.h}, ${FPS} frames/s asked of both; Chromium's sender ceiling ${ceiling}; ` +
      `network: ${NETWORKS[o.network].label}.`,
    `Load average before / between the sides / after: ${load.before} / ${load.between || '—'} / ${load.after}.`, '',
    '| side | encoder | latency median ms | 95th percentile ms | missed (of ' + o.changes + ') |',
    '|---|---|---|---|---|',
  ];
  for (const r of results) {
    lines.push(`| ${r.name} | ${r.encoder} | ${fixed(median(r.latencies))} | ` +
      `${fixed(percentile(r.latencies, 0.95))} | ${r.missed} |`);
  }
  lines.push('', `Scenes, ${o.seconds} s each (content frames/s = what the content painted):`, '',
    '| scene | side | content frames/s | frames encoded/s (encode ms) | frames shown/s | picture size | kbit/s | ' +
      'target kbit/s (used) | mean QP | key frames (PLI) | freezes (ms) | jitter buffer ms | CPU % of a core | ' +
      'CPU ms per shown frame |',
    '|---|---|---|---|---|---|---|---|---|---|---|---|---|---|');
  for (const mode of o.scenes.split(',')) {
    for (const r of results) {
      const s = r.scenes.find((x) => x.mode === mode);
      lines.push(`| ${mode} | ${r.name} | ${fixed(s.content)} | ${fixed(s.encoded, 1)} (${fixed(s.encodeMs, 1)}) | ` +
        `${fixed(s.shown, 1)} | ${s.frameSize} | ${fixed(s.kbps)} | ` +
        `${fixed(s.target)} (${fixed(s.used)} %) | ${fixed(s.qp, 1)} | ${s.keys} (${s.plis}) | ` +
        `${s.freezes} (${fixed(s.freezeMs)}) | ${fixed(s.jitterMs)} | ${fixed(s.cpu, 1)} | ` +
        `${fixed(s.cpuPerFrame, 1)} |`);
    }
  }
  return lines.join('\n');
}

const loadAverage = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

async function inside(o) {
  // The broker notes its sessions' events with console.log; they go to
  // stderr, so that stdout holds the report alone.
  const print = console.log;
  console.log = console.error;
  const size = await x11.screenSize();
  await x11.movePointer(0, 0);
  const load = { before: loadAverage() };
  const sides = {
    agent: () => openAgent(o),
    chromium: () => openChromium(o, size),
  };
  const results = [];
  if (NETWORKS[o.network].shape) await net.setup();
  for (const [name, open] of Object.entries(sides)) {
    if (o.only && o.only !== name) continue;
    if (results.length) load.between = loadAverage();
    console.error(`measuring ${name}…`);
    results.push(await measureSide(open, o, size));
  }
  load.after = loadAverage();
  print(report(o, results, size, load));
}

function main() {
  const argv = process.argv.slice(2);
  const numbers = ['port', 'pagePort', 'timeout', 'seconds', 'changes', 'pause', 'step', 'ceiling'];
  const o = parseArgs(argv, DEFAULTS, numbers);
  if (!NETWORKS[o.network]) throw new Error(`no network "${o.network}" (${Object.keys(NETWORKS).join(', ')})`);
  const names = o.scenes.split(',');
  const unknown = names.filter((n) => !Scenes.NAMES.includes(n) && !XScenes.NAMES.includes(n));
  if (unknown.length) throw new Error(`no scene ${unknown.join(', ')} (${[...Scenes.NAMES, ...XScenes.NAMES].join(', ')})`);
  const needed = [o.agent, o.key, ...(names.some((n) => XScenes.NAMES.includes(n)) ? [o.xscenes] : [])];
  for (const f of needed) if (!fs.existsSync(f)) throw new Error(`${f} is missing (build it first)`);
  if (o.inside) return inside(o);
  if (o.size) {
    if (!/^\d+x\d+$/.test(o.size)) throw new Error(`--size ${o.size}: width x height, such as 1280x720`);
    process.env.TOVC_XVFB_SIZE = `${o.size}x24`;
  }
  return runIsolated(__filename, argv);
}

if (require.main === module) {
  Promise.resolve().then(main).catch((e) => {
    console.error(String(e.stack || e));
    process.exit(1);
  });
}
