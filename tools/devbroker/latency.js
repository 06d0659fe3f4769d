#!/usr/bin/env node
// Measures how long a change of the customer's screen takes to show in the
// technician console, with the real agent, the dev broker and the console
// page in headless Chromium: the root window of a private Xvfb changes
// colour many times, and the page notes when the first decoded picture with
// the new colour is ready (the video frame as the decoder hands it over, or
// the still frame once drawn). Once in video mode and once with the video
// refused (still frames). Then the bitrate that the agent's statistics report
// for each quality preset on a still screen and on busy ones (new random
// patterns ten times a second). Prints the figures as a Markdown section.
//
// With --backends (for example webrtcbin,dc: the agent's TOVC_TRANSPORT
// values) it measures the latency instead with each WebRTC stack of the
// agent in turn, and beside them Chromium's own screen sharing: a headed
// Chromium on the same Xvfb captures the screen and sends it as H.264 over a
// peer connection to a page in headless Chromium, which notes the colours
// the same way. --bench <rtc_browser_bench> runs that benchmark first, in
// the same namespace, for each stack's data-channel throughput and CPU per
// 720p frame sent, so one run gives the whole comparison.
//
// Usage: node latency.js [--agent <tov-connect>] [--key <broker-key.pem>]
//                        [--changes 60] [--pause 400] [--seconds 4]
//                        [--backends webrtcbin,dc [--bench <rtc_browser_bench>]]
// The agent and key default to build/default's. The script runs itself in a
// network namespace of its own with a private Xvfb (the agent's broker
// address is fixed at 127.0.0.1:8790).
'use strict';

const { execFile, spawn } = require('child_process');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { chromium } = require('playwright-core');
const { parseArgs, Run } = require('./harness');
const x11 = require('./x11');

const ROOT = path.resolve(__dirname, '..', '..');
const DEFAULTS = {
  agent: path.join(ROOT, 'build/default/agent/cmd/tov-connect/tov-connect'),
  key: path.join(ROOT, 'build/default/devbroker/broker-key.pem'),
  port: 8790, timeout: 20000, changes: 60, pause: 400, seconds: 4, inside: false, backends: '', bench: '',
};
// The agent's stacks by their TOVC_TRANSPORT value: the name that the
// benchmark uses, and the origin line that each puts in its offer (to be
// sure which one ran).
const STACKS = {
  webrtcbin: { name: 'webrtcbin', origin: /^o=- /m },
  dc: { name: 'libdatachannel', origin: /^o=rtc /m },
};
const PRESETS = ['auto', 'sharp', 'smooth', 'low'];
// Neighbours differ by far more than the colour error of the video, so a
// picture is never mistaken for the one before it.
const PALETTE = ['#c03030', '#30a040', '#3050d0', '#e0c020', '#202020', '#e0e0e0'];
const TOLERANCE = 48; // per colour channel
const NOISE_FRAMES = 8;

const now = () => performance.timeOrigin + performance.now();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const rgbOf = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
const median = (xs) => percentile(xs, 0.5);
function percentile(xs, p) {
  if (!xs.length) return NaN;
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.max(0, Math.ceil(p * s.length) - 1)];
}
const mean = (xs) => (xs.length ? xs.reduce((a, b) => a + b, 0) / xs.length : NaN);
const ms = (v) => (Number.isNaN(v) ? '—' : v.toFixed(0));

// Random 256 × 256 X bitmaps of black and white cells of `cell` pixels,
// for a busy screen; removed with their folder.
function noiseBitmaps(dir, cell) {
  const files = [];
  for (let n = 0; n < NOISE_FRAMES; n++) {
    const cells = [...Array((256 / cell) ** 2)].map(() => Math.random() < 0.5);
    const bytes = [];
    for (let y = 0; y < 256; y++) {
      for (let x = 0; x < 256; x += 8) {
        let b = 0;
        for (let i = 0; i < 8; i++) if (cells[Math.floor(y / cell) * (256 / cell) + Math.floor((x + i) / cell)]) b |= 1 << i;
        bytes.push(`0x${b.toString(16).padStart(2, '0')}`);
      }
    }
    const rows = [];
    for (let i = 0; i < bytes.length; i += 16) rows.push(bytes.slice(i, i + 16).join(', '));
    const file = path.join(dir, `noise${cell}-${n}.xbm`);
    fs.writeFileSync(file, '#define noise_width 256\n#define noise_height 256\n' +
      `static unsigned char noise_bits[] = {\n${rows.join(',\n')}};\n`);
    files.push(file);
  }
  return files;
}

// The page notes the first picture showing the wanted colour at its centre,
// and keeps the statistics messages.
function installProbe(page) {
  return page.evaluate((tolerance) => {
    const probe = { want: null, seen: 0, stats: [], frames: 0 };
    window.latencyProbe = probe;
    const c = document.createElement('canvas');
    c.width = 1;
    c.height = 1;
    const g = c.getContext('2d', { willReadFrequently: true });
    window.screenView.onFrame = (el, at) => {
      probe.frames++;
      if (!probe.want) return;
      const w = el.videoWidth || el.width;
      const h = el.videoHeight || el.height;
      g.drawImage(el, w >> 1, h >> 1, 1, 1, 0, 0, 1, 1);
      const px = g.getImageData(0, 0, 1, 1).data;
      if (probe.want.every((v, i) => Math.abs(v - px[i]) <= tolerance)) {
        probe.seen = at;
        probe.want = null;
      }
    };
    window.screenView.onStats = (m) => probe.stats.push(m);
  }, TOLERANCE);
}

// Milliseconds from each colour change (xsetroot done) to the page's
// picture with it; changes never seen within 5 s count as missed.
async function measureLatency(page, o) {
  const latencies = [];
  const setTimes = [];
  let missed = 0;
  for (let i = 0; i < o.changes; i++) {
    const colour = PALETTE[i % PALETTE.length];
    await page.evaluate((rgb) => Object.assign(window.latencyProbe, { want: rgb, seen: 0 }), rgbOf(colour));
    const asked = now();
    await x11.solidRoot(colour);
    const set = now();
    setTimes.push(set - asked);
    try {
      await page.waitForFunction(() => window.latencyProbe.seen > 0, null, { timeout: 5000, polling: 20 });
      latencies.push((await page.evaluate(() => window.latencyProbe.seen)) - set);
    } catch {
      missed++;
      await page.evaluate(() => { window.latencyProbe.want = null; });
    }
    // Uneven pauses, so that changes don't keep the same phase to the capture ticks.
    await sleep(o.pause * (0.75 + Math.random() / 2));
  }
  return { latencies, setTimes, missed };
}

// The statistics of `seconds` (the first message after the start is partial
// and left out), and the pictures per second that the page showed, while
// `busyFiles` (if given) keep changing the screen.
async function bitrate(page, seconds, busyFiles) {
  const start = Date.now();
  const frames0 = await page.evaluate(() => {
    window.latencyProbe.stats = [];
    return window.latencyProbe.frames;
  });
  const end = start + (seconds + 1) * 1000;
  for (let n = 0; Date.now() < end; n++) {
    if (busyFiles) {
      await x11.bitmapRoot(busyFiles[n % busyFiles.length]);
      await sleep(100);
    } else {
      await sleep(200);
    }
  }
  const seen = await page.evaluate(() => window.latencyProbe);
  const stats = seen.stats.slice(1);
  return {
    kbps: mean(stats.map((s) => s.kbps)), fps: mean(stats.map((s) => s.fps)), last: stats.at(-1),
    shown: ((seen.frames - frames0) * 1000) / (Date.now() - start),
  };
}

async function setPreset(run, name) {
  await run.page.evaluate((n) => sendOn('ctl', { t: 'quality', name: n }), name);
  await run.until(`s.screen.stats && s.screen.stats.preset === ${JSON.stringify(name)}`);
}

// A session in `mode` with the probe installed; `fn(run)` measures it.
// `run.offer` is the agent's offer as the broker relayed it (the page's own
// copy is Chromium's rewrite of it).
async function withSession(o, mode, fn) {
  const run = await Run.start({ ...o, query: mode === 'still' ? '?video=0' : '' });
  run.page.on('websocket', (ws) => ws.on('framereceived', ({ payload }) => {
    if (typeof payload !== 'string' || !payload.includes('"rtc.offer"')) return;
    try {
      const m = JSON.parse(payload);
      if (m.t === 'rtc.offer') run.offer = m.sdp;
    } catch {
      // not an offer after all
    }
  }));
  try {
    await run.joinAndAllow(o.agent, await run.newSession());
    await run.until(`s.screen.mode === '${mode}' && s.screen.frames > 0 && s.screen.stats`);
    await installProbe(run.page);
    return await fn(run);
  } finally {
    await run.close();
  }
}

const latencyOf = async (run, o, mode) => ({
  mode, encoder: (await run.st('screen.stats')).encoder, ...(await measureLatency(run.page, o)),
});

// One session in one mode: its latencies and its bitrates.
function measureMode(o, mode, busy) {
  return withSession(o, mode, async (run) => {
    const result = await latencyOf(run, o, mode);
    result.rates = [];
    for (const preset of mode === 'video' ? PRESETS : ['auto']) {
      await setPreset(run, preset);
      await x11.solidRoot(PALETTE[0]);
      await sleep(1500);
      const still = await bitrate(run.page, o.seconds, null);
      const cells = await bitrate(run.page, o.seconds, busy.cells);
      const noise = await bitrate(run.page, o.seconds, busy.noise);
      result.rates.push({ preset, still, cells, noise });
    }
    return result;
  });
}

// The agent's latency with one of its stacks (a TOVC_TRANSPORT value), in
// both modes. The agent inherits this process's environment.
async function measureStack(o, stack) {
  const backend = STACKS[stack];
  if (!backend) throw new Error(`unknown backend ${stack}: use ${Object.keys(STACKS).join(' or ')}`);
  const before = process.env.TOVC_TRANSPORT;
  process.env.TOVC_TRANSPORT = stack;
  try {
    const modes = {};
    for (const mode of ['video', 'still']) {
      console.error(`measuring ${backend.name}, ${mode}…`);
      modes[mode] = await withSession(o, mode, async (run) => {
        if (!backend.origin.test(run.offer || '')) {
          throw new Error(`TOVC_TRANSPORT=${stack}, but the offer came from another stack`);
        }
        const latency = await latencyOf(run, o, mode);
        if (mode !== 'video') return latency;
        const { mime, ...received } = await receivedVideo(run.page);
        return { ...latency, ...received };
      });
    }
    return { name: backend.name, modes };
  } finally {
    if (before === undefined) delete process.env.TOVC_TRANSPORT;
    else process.env.TOVC_TRANSPORT = before;
  }
}

// What the page's peer connection (its global `pc`) received as video: the
// codec, the picture's size and the mean wait in the jitter buffer.
function receivedVideo(page) {
  return page.evaluate(async () => {
    const stats = [...(await pc.getStats()).values()];
    const rtp = stats.find((v) => v.type === 'inbound-rtp' && v.kind === 'video');
    if (!rtp) return { mime: '?', w: 0, h: 0, jitterMs: NaN };
    const codec = stats.find((v) => v.id === rtp.codecId);
    return {
      mime: codec ? codec.mimeType : '?', w: rtp.frameWidth, h: rtp.frameHeight,
      jitterMs: (rtp.jitterBufferDelay / rtp.jitterBufferEmittedCount) * 1000,
    };
  });
}

// Chromium's own screen sharing: a headed Chromium on this Xvfb, its window
// off the screen, shares the whole screen (at its full size, like the
// agent's default preset) as H.264 to a page in headless Chromium that shows
// it in a <video> and reports each frame like the console does. Both pages
// come from a blank page served on loopback (screen capture needs a secure
// origin) and connect without trickling.
const ANCHOR_PAGE = '<!doctype html><video id="video" autoplay muted playsinline width="640"></video>';

function sendScreen({ w, h }) {
  return (async () => {
    const stream = await navigator.mediaDevices.getDisplayMedia({
      video: { frameRate: 30, width: { ideal: w }, height: { ideal: h } }, audio: false,
    });
    window.pc = new RTCPeerConnection({ iceServers: [] });
    const t = pc.addTransceiver(stream.getVideoTracks()[0], { direction: 'sendonly', streams: [stream] });
    const codecs = RTCRtpSender.getCapabilities('video').codecs;
    const h264 = codecs.filter((c) => c.mimeType === 'video/H264');
    if (!h264.length) throw new Error('no H.264 encoder');
    t.setCodecPreferences([...h264, ...codecs.filter((c) => c.mimeType !== 'video/H264')]);
    await pc.setLocalDescription();
    await new Promise((r) => (pc.iceGatheringState === 'complete' ? r()
      : pc.addEventListener('icegatheringstatechange', () => pc.iceGatheringState === 'complete' && r())));
    return pc.localDescription.sdp;
  })();
}

function receiveScreen(offer) {
  return (async () => {
    const video = document.getElementById('video');
    window.screenView = {};
    window.pc = new RTCPeerConnection({ iceServers: [] });
    pc.ontrack = (e) => {
      video.srcObject = e.streams[0] || new MediaStream([e.track]);
      const next = () => video.requestVideoFrameCallback(() => {
        if (screenView.onFrame) screenView.onFrame(video, performance.timeOrigin + performance.now());
        next();
      });
      next();
    };
    await pc.setRemoteDescription({ type: 'offer', sdp: offer });
    await pc.setLocalDescription();
    await new Promise((r) => (pc.iceGatheringState === 'complete' ? r()
      : pc.addEventListener('icegatheringstatechange', () => pc.iceGatheringState === 'complete' && r())));
    return pc.localDescription.sdp;
  })();
}

async function measureChromium(o, size) {
  console.error('measuring Chromium↔Chromium…');
  const server = http.createServer((req, res) => res.end(ANCHOR_PAGE));
  await new Promise((r) => server.listen(o.port + 1, '127.0.0.1', r));
  const url = `http://127.0.0.1:${o.port + 1}/`;
  const common = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--allow-loopback-in-peer-connection', '--disable-features=WebRtcHideLocalIpsWithMdns',
    '--autoplay-policy=no-user-gesture-required'];
  const browsers = [];
  try {
    // Chromium offers loopback candidates only to pages with camera and
    // microphone permission.
    const launch = async (headless, args) => {
      const b = await chromium.launch({ executablePath: '/usr/bin/chromium', headless, args: [...common, ...args] });
      browsers.push(b);
      const context = await b.newContext();
      await context.grantPermissions(['camera', 'microphone'], { origin: url.slice(0, -1) });
      const page = await context.newPage();
      await page.goto(url);
      return page;
    };
    const sender = await launch(false, ['--auto-select-desktop-capture-source=Entire screen',
      '--enable-usermedia-screen-capturing', '--disable-backgrounding-occluded-windows',
      '--window-size=200,150', `--window-position=${size.w + 100},${size.h + 100}`]);
    const receiver = await launch(true, []);
    const offer = await sender.evaluate(sendScreen, size);
    const answer = await receiver.evaluate(receiveScreen, offer);
    await sender.evaluate((sdp) => pc.setRemoteDescription({ type: 'answer', sdp }), answer);
    try {
      await receiver.waitForFunction(() => document.getElementById('video').videoWidth > 0, null,
        { timeout: o.timeout });
    } catch {
      const state = await receiver.evaluate(() => pc.connectionState);
      throw new Error(`no picture from Chromium's screen sharing (connection ${state})`);
    }
    // The agent's sessions are measured from their first statistics on, a
    // second or two after the first picture: the same head start here.
    await sleep(2000);
    await installProbe(receiver);
    const result = await measureLatency(receiver, o);
    const { mime, ...received } = await receivedVideo(receiver);
    const video = { mode: 'video', encoder: mime, ...received, ...result };
    return { name: 'Chromium↔Chromium', modes: { video } };
  } finally {
    for (const b of browsers) await b.close();
    server.close();
  }
}

// The data-channel and 720p video figures of rtc_browser_bench, per stack
// name (and "ChromiumToChromium").
async function runBench(o) {
  console.error('running the transport benchmark…');
  const out = await new Promise((resolve, reject) => {
    execFile(o.bench, ['--benchmark_format=json', '--benchmark_min_time=0.5'],
      { timeout: 600000, maxBuffer: 1 << 24 }, (err, stdout) => (err ? reject(err) : resolve(stdout)));
  });
  const figures = {};
  for (const b of JSON.parse(out).benchmarks) {
    const [stack, what] = b.name.split('/');
    const f = (figures[stack] ||= {});
    if (what === 'VideoDecoded') Object.assign(f, { cpuPerFrame: b.cpu_ms_per_frame, decodedFps: b.decoded_fps });
    else f.mibPerSecond = b.bytes_per_second / (1 << 20);
  }
  return figures;
}

const loadNow = () => os.loadavg().map((v) => v.toFixed(1)).join(', ');

function sideBySideReport(o, size, columns, bench, loads) {
  const fixed = (v, d) => (v === undefined || Number.isNaN(v) ? '—' : v.toFixed(d));
  const row = (label, cell) => `| ${label} | ${columns.map(cell).join(' | ')} |`;
  const lat = (mode) => (c) => {
    const r = c.modes[mode];
    return r ? `${ms(median(r.latencies))} / ${ms(percentile(r.latencies, 0.95))} (${r.missed} missed)` : '—';
  };
  const benchOf = (c) => (bench && bench[c.bench]) || {};
  const lines = [
    '## rtc — both backends side by side', '',
    '```',
    `node tools/devbroker/latency.js --backends ${o.backends}` +
      `${o.bench ? ' --bench build/<preset>/agent/internal/rtc/rtc_browser_bench' : ''} \\`,
    `    [--changes ${o.changes}] [--pause ${o.pause}]`,
    '```', '',
    `Screen ${size.w} × ${size.h}; ${o.changes} colour changes per case, ${o.pause} ms apart on average;`,
    'latency from `xsetroot` done to the first decoded picture with the new colour, median / 95th percentile ms.', '',
    `| | ${columns.map((c) => c.name).join(' | ')} |`,
    `|---|${columns.map(() => '---|').join('')}`,
    row('capture-to-decode latency, video', lat('video')),
    row('capture-to-decode latency, still frames', lat('still')),
    row('video encoder (size received)', (c) => `${c.modes.video.encoder} (${c.modes.video.w} × ${c.modes.video.h})`),
    row('mean wait in the receiver\'s jitter buffer, video, ms', (c) => fixed(c.modes.video.jitterMs, 0)),
  ];
  if (bench) {
    lines.push(
      row('data channel, 16 KiB messages, MiB/s', (c) => fixed(benchOf(c).mibPerSecond, 1)),
      row('CPU per 720p30 frame sent, ms (frames decoded per s)', (c) => (benchOf(c).cpuPerFrame === undefined ? '—'
        : `${fixed(benchOf(c).cpuPerFrame, 2)} (${fixed(benchOf(c).decodedFps, 1)})`)));
  }
  lines.push('', 'Load average (1, 5, 15 min) on the shared machine:', '');
  for (const [when, load] of loads) lines.push(`- ${when}: ${load}`);
  return lines.join('\n');
}

async function sideBySide(o, size) {
  const loads = [['start', loadNow()]];
  let bench = null;
  if (o.bench) {
    bench = await runBench(o);
    loads.push(['after the transport benchmark', loadNow()]);
  }
  const columns = [];
  for (const stack of o.backends.split(',')) {
    const c = await measureStack(o, stack.trim());
    columns.push({ ...c, bench: c.name });
    loads.push([`after ${c.name}`, loadNow()]);
  }
  columns.push({ ...(await measureChromium(o, size)), bench: 'ChromiumToChromium' });
  loads.push(['end', loadNow()]);
  return sideBySideReport(o, size, columns, bench, loads);
}

function report(o, results, size) {
  const lines = [
    '## screen pipeline — latency', '',
    'Capture-to-decode latency: the root window of a private Xvfb changes colour (`xsetroot -solid`), and',
    'the console page notes when the first decoded picture showing the new colour is ready',
    '(`requestVideoFrameCallback` for video; the still frame drawn, for still frames). Real agent, dev',
    'broker and console page in headless Chromium on loopback; the pointer is drawn by the console.', '',
    '```',
    'node tools/devbroker/latency.js [--agent build/<preset>/agent/cmd/tov-connect/tov-connect \\',
    `    --key build/<preset>/devbroker/broker-key.pem] [--changes ${o.changes}] [--pause ${o.pause}] [--seconds ${o.seconds}]`,
    '```', '',
    `Screen ${size.w} × ${size.h}; ${o.changes} changes per mode, ${o.pause} ms apart on average.`, '',
    '| mode | encoder | median ms | 95th percentile ms | missed | xsetroot median ms |',
    '|---|---|---|---|---|---|',
  ];
  for (const r of results) {
    lines.push(`| ${r.mode === 'video' ? 'video' : 'still frames'} | ${r.encoder} | ${ms(median(r.latencies))} | ` +
      `${ms(percentile(r.latencies, 0.95))} | ${r.missed} | ${ms(median(r.setTimes))} |`);
  }
  lines.push('', `Bitrate that the agent's statistics report (kbit/s, mean over ${o.seconds} s), with the frames per second`,
    'that they report / that the page showed in brackets;',
    'busy = a random black-and-white 256 × 256 pattern tiled over the screen, a new one every 100 ms,',
    'of 8-pixel cells or of single pixels (noise); the target is the video bitrate at the end of the busy run:', '',
    '| mode | preset | encoded size | still screen | busy, 8-pixel cells | busy, pixel noise | target kbit/s |',
    '|---|---|---|---|---|---|---|');
  for (const r of results) {
    for (const { preset, still, cells, noise } of r.rates) {
      const last = cells.last || {};
      const rate = (b) => `${ms(b.kbps)} (${b.fps.toFixed(1)} / ${b.shown.toFixed(1)})`;
      lines.push(`| ${r.mode === 'video' ? 'video' : 'still frames'} | ${preset} | ${last.w} × ${last.h} | ` +
        `${rate(still)} | ${rate(cells)} | ${rate(noise)} | ` +
        `${r.mode === 'video' ? last.target : '—'} |`);
    }
  }
  return lines.join('\n');
}

async function inside(o) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tovc-latency-'));
  try {
    const busy = { cells: noiseBitmaps(dir, 8), noise: noiseBitmaps(dir, 1) };
    const size = await x11.screenSize();
    await x11.movePointer(0, 0);
    if (o.backends) {
      console.log(await sideBySide(o, size));
      return;
    }
    const results = [];
    for (const mode of ['video', 'still']) {
      console.error(`measuring ${mode}…`);
      results.push(await measureMode(o, mode, busy));
    }
    console.log(report(o, results, size));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function main() {
  const argv = process.argv.slice(2);
  const o = parseArgs(argv, DEFAULTS, ['port', 'timeout', 'changes', 'pause', 'seconds']);
  for (const f of [o.agent, o.key, ...(o.bench ? [o.bench] : [])]) {
    if (!fs.existsSync(f)) throw new Error(`${f} is missing (build it first)`);
  }
  if (o.inside) return inside(o);
  const scripts = path.join(ROOT, 'scripts');
  const child = spawn(path.join(scripts, 'in-netns.sh'),
    [path.join(scripts, 'with-xvfb.sh'), process.execPath, __filename, ...argv, '--inside'], { stdio: 'inherit' });
  return new Promise((resolve) => child.on('exit', (code) => { process.exitCode = code ?? 1; resolve(); }));
}

if (require.main === module) {
  Promise.resolve().then(main).catch((e) => {
    console.error(String(e.stack || e));
    process.exit(1);
  });
}

module.exports = { installProbe, measureLatency, bitrate, noiseBitmaps, median, percentile };
