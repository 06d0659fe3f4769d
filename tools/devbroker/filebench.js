#!/usr/bin/env node
// Files beside the shared screen, through the real agent (console mode, dev
// broker, console page in headless Chromium) on a private Xvfb whose content
// scrolls text, for each transport backend of the Linux program:
//  - on clean loopback: a file copied from the customer's PC and one sent to
//    it, each timed, with the frames the console showed per second meanwhile;
//    the same with the video refused (still frames);
//  - at 2 % loss: the copy's rate, beside Chromium↔Chromium's data channel
//    on the same line (two connections in one page);
//  - at 1 Mbit/s, on a still screen and on scrolling text: how long a chat
//    line takes to reach the customer and the frames shown per second, with
//    no file and while a file is copied from the PC.
// Prints the figures as a Markdown section.
//
// Usage: node filebench.js [--agent <tov-connect>] [--key <broker-key.pem>]
//          [--mb 20] [--loss-mb 20] [--narrow-mb 1] [--chats 8]
//          [--transports webrtcbin,dc] [--short]
// --short (the bench tier's run): 4 MB each way on clean loopback and the
// 1 Mbit/s chat on a still screen, webrtcbin only. The script runs itself in a network
// namespace of its own with a private Xvfb.
'use strict';

const { spawn } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const readline = require('readline');
const { parseArgs, Run } = require('./harness');
const { installProbe, median } = require('./latency');
const { Scenes } = require('./scenes');
const { runIsolated } = require('./isolate');
const net = require('./netshape');
const x11 = require('./x11');

const ROOT = path.resolve(__dirname, '..', '..');
const DEFAULTS = {
  agent: path.join(ROOT, 'build/default/agent/cmd/tov-connect/tov-connect'),
  key: path.join(ROOT, 'build/default/devbroker/broker-key.pem'),
  port: 8790, timeout: 30000, mb: 20, 'loss-mb': 20, 'narrow-mb': 1, chats: 8, step: 30,
  transports: 'webrtcbin,dc', short: false, inside: false,
};
const MB = 1e6;

const now = () => performance.timeOrigin + performance.now();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const fixed = (v, d = 0) => (Number.isFinite(v) ? v.toFixed(d) : '—');
const loadAverage = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

// A session with the agent on `transport`, its screen shown in the console.
async function openSession(o, transport, still) {
  const run = await Run.start({ ...o, query: still ? '?video=0' : '' });
  try {
    await run.joinAndAllow(o.agent, await run.newSession(), { env: { TOVC_TRANSPORT: transport } });
    await run.until(`s.screen.mode === '${still ? 'still' : 'video'}' && s.screen.frames > 0`);
    await run.until("['ctl','file'].every((c) => s.channels.includes(c))");
    await installProbe(run.page);
  } catch (e) {
    await run.close();
    throw e;
  }
  run.shown = () => run.page.evaluate(() => window.latencyProbe.frames);
  return run;
}

// Runs `fn` and counts the frames the console showed meanwhile.
async function withFrames(run, fn) {
  const a = { at: now(), frames: await run.shown() };
  const result = await fn();
  const b = { at: now(), frames: await run.shown() };
  return { ...result, fps: ((b.frames - a.frames) * 1000) / (b.at - a.at) };
}

// Copies a file of `bytes` from the customer's PC to the console.
async function copyFromPC(run, bytes, name) {
  const file = path.join(run.home, name);
  fs.writeFileSync(file, crypto.randomBytes(bytes));
  const before = (await run.st('fetched')).length;
  const t0 = now();
  await run.page.evaluate(([id, p]) => sendOn('file', { t: 'get', id, path: p }), [name.replace(/\W/g, ''), file]);
  await run.until(`s.fetched.length > ${before} || s.errors.length > 0`, 600000);
  const ms = now() - t0;
  const got = (await run.st('fetched'))[before];
  if (!got || !got.ok || got.size !== bytes) throw new Error(`copy from the PC failed: ${JSON.stringify(await run.st('errors'))}`);
  return { ms, rate: bytes / MB / (ms / 1000) };
}

// Sends a file of `bytes`, made in the page, from the console to the PC.
async function sendToPC(run, bytes, name) {
  const before = (await run.st('saved')).length;
  const t0 = now();
  await run.page.evaluate(([n, size]) => {
    const buf = new Uint8Array(size);
    for (let off = 0; off < size; off += 65536) crypto.getRandomValues(buf.subarray(off, off + 65536));
    sendFile(new File([buf], n));
  }, [name, bytes]);
  await run.until(`s.saved.length > ${before} || s.errors.length > 0`, 600000);
  const ms = now() - t0;
  if ((await run.st('saved')).length <= before) throw new Error(`send to the PC failed: ${JSON.stringify(await run.st('errors'))}`);
  return { ms, rate: bytes / MB / (ms / 1000) };
}

// Sends chat lines from the console every `everyMs` while `busy()` holds
// (at least `min`, at most `max`), and returns the milliseconds each took
// to appear on the agent's output.
async function chatDelays(run, { min, max, everyMs, busy = () => false }) {
  const arrived = new Map();
  const onData = (d) => {
    const at = now();
    for (const m of d.toString().matchAll(/Sam Taylor: probe-(\d+)/g)) arrived.set(Number(m[1]), at);
  };
  run.agent.proc.stdout.on('data', onData);
  const sent = [];
  try {
    for (let i = 0; i < max && (i < min || busy()); i++) {
      sent.push(now());
      await run.page.evaluate((t) => sendOn('ctl', { t: 'chat', text: t }), `probe-${i}`);
      await sleep(everyMs);
    }
    const end = now() + 10000;
    while (arrived.size < sent.length && now() < end) await sleep(20);
  } finally {
    run.agent.proc.stdout.off('data', onData);
  }
  return sent.map((t, i) => (arrived.has(i) ? arrived.get(i) - t : Infinity));
}

// Chromium↔Chromium: `bytes` over a data channel between two connections
// in one page across loopback (the test console's own measure, in
// tools/console; timed from the first message received); MB/s.
function chromiumRate(bytes) {
  const peer = spawn(process.execPath, [path.join(ROOT, 'tools/console/peer.js')], { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    readline.createInterface({ input: peer.stdout }).on('line', (line) => {
      const m = JSON.parse(line);
      if (m.t === 'ready') {
        peer.stdin.write(`${JSON.stringify({ t: 'call', id: 1, fn: 'loopbackThroughput', args: [bytes, 16384] })}\n`);
      } else if (m.t === 'result' || m.t === 'fatal') {
        peer.stdin.end();
        if (m.error) reject(new Error(m.error));
        else resolve(m.value / MB);
      }
    });
    peer.on('exit', () => reject(new Error('the test console ended early')));
  });
}

// At 1 Mbit/s on `scene`: chat and frames with no file, then while a file
// is copied from the PC.
async function narrowLine(run, o, scenes, scene) {
  await scenes.show(scene);
  await sleep(5000); // the estimate finds the narrow line
  const alone = await withFrames(run, async () => ({ chats: await chatDelays(run, { min: 4, max: 4, everyMs: 1000 }) }));
  let copying = true;
  const copy = withFrames(run, () => copyFromPC(run, o['narrow-mb'] * MB, `narrow-${scene}.bin`))
    .finally(() => { copying = false; });
  await sleep(1000);
  const chats = await chatDelays(run, { min: 1, max: o.chats, everyMs: 1000, busy: () => copying });
  return { scene, alone, copy: await copy, chats };
}

// Everything measured for one transport.
async function measureTransport(o, transport, scenes) {
  const r = { transport, narrow: [] };
  const step = (what) => console.error(`${transport}: ${what}…`);
  // Each figure as it comes, so that a run cut short still says something.
  const got = (what, c) => {
    console.error(`${transport}: ${what}: ${JSON.stringify(c)} (load ${loadAverage()})`);
    return c;
  };
  let run = await openSession(o, transport, false);
  try {
    await scenes.show('scroll');
    await sleep(1000);
    step('clean loopback, video');
    r.idle = got('no file', await withFrames(run, () => sleep(3000)));
    r.fromPC = got('from the PC', await withFrames(run, () => copyFromPC(run, o.mb * MB, 'from-pc.bin')));
    r.toPC = got('to the PC', await withFrames(run, () => sendToPC(run, o.mb * MB, 'to-pc.bin')));
    if (!o.short) {
      step('2 % loss');
      const undo = await net.impair({ loss: 2 });
      try {
        r.lossFromPC = got('from the PC', await withFrames(run, () => copyFromPC(run, o['loss-mb'] * MB, 'loss.bin')));
        r.lossChromium = got('Chromium↔Chromium MB/s', await chromiumRate(o['loss-mb'] * MB));
      } finally {
        await undo();
      }
    }
    step('1 Mbit/s');
    const undo = await net.impair({ rate: 1000 });
    try {
      for (const scene of o.short ? ['still'] : ['still', 'scroll']) r.narrow.push(got(scene, await narrowLine(run, o, scenes, scene)));
    } finally {
      await undo();
    }
  } finally {
    await run.close();
  }
  if (o.short) return r;
  step('clean loopback, still frames');
  await scenes.show('scroll');
  run = await openSession(o, transport, true);
  try {
    r.stillIdle = got('no file', await withFrames(run, () => sleep(3000)));
    r.stillFromPC = got('from the PC', await withFrames(run, () => copyFromPC(run, o.mb * MB, 'still-from-pc.bin')));
    r.stillToPC = got('to the PC', await withFrames(run, () => sendToPC(run, o.mb * MB, 'still-to-pc.bin')));
  } finally {
    await run.close();
  }
  return r;
}

function report(o, results, size, load) {
  const ms = (xs) => (xs && xs.length ? `${fixed(median(xs))} / ${fixed(Math.max(...xs))}` : '—');
  const copy = (c) => (c ? `${fixed(c.ms / 1000, 1)} s (${fixed(c.rate, 2)} MB/s) | ${fixed(c.fps, 1)}` : '— | —');
  const args = o.short ? ' --short' :
    ` --mb ${o.mb} --loss-mb ${o['loss-mb']} --narrow-mb ${o['narrow-mb']} --chats ${o.chats} --transports ${o.transports}`;
  const lines = [
    '```', `node tools/devbroker/filebench.js${args}`, '```', '',
    `Screen ${size.w} × ${size.h}, text scrolling ${o.step} px a frame unless said. Load average before / after: ` +
      `${load.before} / ${load.after}.`, '',
    '| transport | what | time (rate) | frames shown/s meanwhile |', '|---|---|---|---|',
  ];
  for (const r of results) {
    const rows = [
      ['no file, video (3 s)', r.idle], [`${o.mb} MB from the PC, video`, r.fromPC], [`${o.mb} MB to the PC, video`, r.toPC],
      ['no file, still frames (3 s)', r.stillIdle],
      [`${o.mb} MB from the PC, still frames`, r.stillFromPC], [`${o.mb} MB to the PC, still frames`, r.stillToPC],
      [`${o['loss-mb']} MB from the PC at 2 % loss, video`, r.lossFromPC],
    ];
    for (const [what, c] of rows) {
      if (c) lines.push(`| ${r.transport} | ${what} | ${c.rate ? copy(c) : `— | ${fixed(c.fps, 1)}`} |`);
    }
    if (r.lossChromium) lines.push(`| Chromium↔Chromium | ${o['loss-mb']} MB at 2 % loss | — (${fixed(r.lossChromium, 2)} MB/s) | — |`);
  }
  lines.push('', `At 1 Mbit/s (${o['narrow-mb']} MB from the PC); chat from the console to the customer, median / worst ms:`, '',
    '| transport | screen | no file: chat ms | frames shown/s | while the file moves: chat ms | frames shown/s | file time (rate) |',
    '|---|---|---|---|---|---|---|');
  for (const r of results) {
    for (const n of r.narrow) {
      lines.push(`| ${r.transport} | ${n.scene === 'still' ? 'still' : 'text scrolling'} | ${ms(n.alone.chats)} | ` +
        `${fixed(n.alone.fps, 1)} | ${ms(n.chats)} | ${fixed(n.copy.fps, 1)} | ` +
        `${fixed(n.copy.ms / 1000, 1)} s (${fixed(n.copy.rate * 8, 2)} Mbit/s) |`);
    }
  }
  return lines.join('\n');
}

async function inside(o) {
  // The broker notes its sessions' events with console.log; they go to
  // stderr, so that stdout holds the report alone.
  const print = console.log;
  console.log = console.error;
  await net.setup();
  const size = await x11.screenSize();
  await x11.movePointer(0, 0);
  const load = { before: loadAverage() };
  const scenes = await Scenes.open(size, o.step);
  const results = [];
  try {
    await sleep(3000); // until the fullscreen notice has faded
    for (const t of o.short ? ['webrtcbin'] : o.transports.split(',')) results.push(await measureTransport(o, t, scenes));
  } finally {
    await scenes.close();
  }
  load.after = loadAverage();
  print(report(o, results, size, load));
}

function main() {
  const argv = process.argv.slice(2);
  const o = parseArgs(argv, DEFAULTS, ['port', 'timeout', 'mb', 'loss-mb', 'narrow-mb', 'chats', 'step']);
  if (o.short) Object.assign(o, { mb: 4, 'narrow-mb': 0.25, chats: 4 });
  for (const f of [o.agent, o.key]) if (!fs.existsSync(f)) throw new Error(`${f} is missing (build it first)`);
  if (o.inside) return inside(o);
  return runIsolated(__filename, argv);
}

if (require.main === module) {
  Promise.resolve().then(main).catch((e) => {
    console.error(String(e.stack || e));
    process.exit(1);
  });
}
