#!/usr/bin/env node
// Whole sessions on bad networks and through failures: the real agent in
// console mode (in its own window for the long session), the dev broker and
// the technician console in headless Chromium, on a private Xvfb, in a network namespace of their own whose
// loopback is made lossy, slow or narrow (netshape.js), or cut.
//
// Usage: node reliability.js --case <name> [--agent <tov-connect>] [--key <broker-key.pem>]
//                            [--file-mb n] [--seconds n] [--changes n] [--minutes n]
//                            [--page-print <appui_page_print>] [--xwindow <appui_xwindow>] [--shots <folder>]
// Cases:
//   clean, loss2, loss10, delay150, rate1m — the session under that network
//     from the join on: pictures shown per second on a busy screen,
//     capture-to-decode latency, a file each way (digest, time), chat
//     delivery; then the session must still be alive and end cleanly.
//   cut20 — the console's network cut for 20 s mid-transfer, then restored and
//     a new connection asked for: the agent never took the peer for lost, the
//     picture comes back with a key frame, files and chat work again, nothing
//     is left on disk.
//   cut80 — cut for 80 s: the agent notices the silent peer (about 30 s), waits
//     75 s for it, ends the session as "peer_failed" with its sentence, and
//     leaves no temporary file.
//   broker — the broker drops every connection mid-transfer: the agent ends
//     with its sentence, closes the peer, leaves no temporary file.
//   kill — the agent is killed (SIGKILL) mid-transfer and started again: no
//     temporary file survives the new start.
//   soak — a long session (--minutes, 3 by default) through the agent's own
//     window (customerwindow.js; the window's page laid out with
//     --page-print, worked with --xwindow and xdotool, its pictures in
//     --shots, TOVC_DEV_WARNING the build's banner): the command window
//     asked for mid-session and allowed with a click, then a command in it
//     every 10 s, the screen always changing, a file each way every minute,
//     chat every 10 s; the agent's memory, descriptors and threads sampled
//     every minute.
// Prints one line per check, "RESULT <json>" with the figures, and
// "N passed, N failed"; exits non-zero when a check failed.
'use strict';

const crypto = require('crypto');
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { parseArgs, Run } = require('./harness');
const { installProbe, measureLatency, bitrate, noiseBitmaps, median, percentile } = require('./latency');
const net = require('./netshape');
const x11 = require('./x11');
const { CustomerWindow } = require('./customerwindow');
const { SCREEN_PERMS } = require('./window');
const { descendants } = require('./proctree');

const ROOT = path.resolve(__dirname, '..', '..');
const DEFAULTS = {
  case: '', agent: path.join(ROOT, 'build/default/agent/cmd/tov-connect/tov-connect'),
  key: path.join(ROOT, 'build/default/devbroker/broker-key.pem'), port: 8790, timeout: 60000,
  'file-mb': 0, seconds: 10, changes: 20, pause: 400, minutes: 3, inside: false,
  'page-print': path.join(ROOT, 'build/default/agent/internal/frontend/appui/appui_page_print'),
  xwindow: path.join(ROOT, 'build/default/agent/internal/frontend/appui/appui_xwindow'), shots: '',
};
const NETWORKS = {
  clean: { shape: {}, fileMb: 4 },
  loss2: { shape: { loss: 2 }, fileMb: 4 },
  loss10: { shape: { loss: 10 }, fileMb: 4 },
  delay150: { shape: { delay: 150, jitter: 30 }, fileMb: 1 },
  rate1m: { shape: { rate: 1000 }, fileMb: 1 },
};
const CASES = ['cut20', 'cut80', 'broker', 'kill', 'soak'];
const CHATS = 5;
// The time a chat line or a command's output may take in the long session.
const REPLY_MS = 10000;
const ENDED = 'Session ended. Tovrin can no longer see your screen.';
const PEER_FAILED = 'The session stopped: the connection to your technician failed';
const DROPPED = 'The connection to your technician dropped';
const BROKER_LOST = 'The session stopped: connection to Tovrin lost';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const sha256 = (b) => crypto.createHash('sha256').update(b).digest('hex');
const round = (v, d = 0) => (Number.isFinite(v) ? Number(v.toFixed(d)) : null);

class Checks {
  constructor() { this.results = []; }
  check(name, ok, detail = '') {
    this.results.push(!!ok);
    console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${detail ? ` — ${detail}` : ''}`);
    return ok;
  }
  get failed() { return this.results.filter((r) => !r).length; }
}

// --- the session's parts as the scripts here drive them -------------------

const filesDir = (run) => path.join(run.home, 'Downloads', 'Mirra Connect');
const partFiles = (run) => {
  const dir = filesDir(run);
  return fs.existsSync(dir) ? fs.readdirSync(dir).filter((n) => /^\.tovc-.*\.part$/.test(n)) : [];
};

// Resolves when the agent's output has `text` (polled often: chat delivery is timed by it).
async function agentSaid(agent, text, ms, from = 0) {
  const end = Date.now() + ms;
  while (!agent.out.includes(text, from)) {
    if (Date.now() > end || agent.exit !== null) {
      throw new Error(`agent never printed "${text}"\n--- agent output (end) ---\n${agent.out.slice(-1500)}`);
    }
    await sleep(5);
  }
}

async function startSession(run, o) {
  await run.joinAndAllow(o.agent, await run.newSession());
  try {
    // Generous: on a bad line and a busy machine the first picture took up to 50 s.
    await run.until("['ctl','file','term','screen'].every((c) => s.channels.includes(c))", 120000);
    await run.until("s.screen.mode === 'video' && s.screen.frames > 0", 120000);
  } catch (e) {
    const seen = await run.page.evaluate(() => ({
      channels: consoleState.channels, mode: consoleState.screen.mode, frames: consoleState.screen.frames,
      peer: pc ? pc.connectionState : 'none',
    }));
    throw new Error(`the session never showed the screen: ${JSON.stringify(seen)}\n${run.agent.out}`);
  }
}

// The screen keeps changing (a new pattern every 100 ms) until the returned stop.
function busyScreen(files) {
  let on = true;
  const done = (async () => {
    for (let n = 0; on; n++) {
      await x11.bitmapRoot(files[n % files.length]).catch(() => {});
      await sleep(100);
    }
  })();
  return async () => {
    on = false;
    await done;
  };
}

// The technician says `text` in the console's chat.
function sendChat(run, text) {
  return run.page.evaluate((t) => {
    document.getElementById('chatText').value = t;
    document.getElementById('chatForm').requestSubmit();
  }, text);
}

// Milliseconds for one chat line from the console to the customer's console.
async function chat(run, text, ms) {
  const from = run.agent.out.length;
  const t0 = Date.now();
  await sendChat(run, text);
  await agentSaid(run.agent, `Sam Taylor: ${text}`, ms, from);
  return Date.now() - t0;
}

// Starts sending `size` random bytes from the console to the customer's PC
// as `name` (made in the page: handing megabytes over from here is slow);
// the counts of answers before it and the file's digest.
function startPut(run, name, size) {
  return run.page.evaluate(async ({ name, size }) => {
    const buf = new Uint8Array(size);
    for (let off = 0; off < size; off += 65536) crypto.getRandomValues(buf.subarray(off, Math.min(size, off + 65536)));
    const counts = { saved: consoleState.saved.length, errors: consoleState.errors.length, digest: await sha256Hex(buf) };
    sendFile(new File([buf], name)).catch(() => {});
    return counts;
  }, { name, size });
}

const digestOf = (file) => (fs.existsSync(file) ? sha256(fs.readFileSync(file)) : '');

// Sends a file to the customer's PC; its time and whether it was stored intact.
async function put(run, name, size, ms) {
  const t0 = Date.now();
  const before = await startPut(run, name, size);
  await run.until(`s.saved.length > ${before.saved} || s.errors.length > ${before.errors}`, ms);
  const saved = (await run.st('saved'))[before.saved];
  const file = saved && path.join(filesDir(run), saved.name);
  const intact = !!file && digestOf(file) === before.digest;
  return {
    ms: Date.now() - t0, intact, file, digest: before.digest,
    error: saved ? '' : JSON.stringify((await run.st('errors')).slice(before.errors)),
  };
}

// Copies a file from the customer's PC to the console; its time and digest.
async function fetchFile(run, file, ms) {
  const t0 = Date.now();
  const before = await run.page.evaluate((p) => {
    const n = consoleState.fetched.length;
    sendOn('file', { t: 'get', id: `r${Date.now() % 1e9}`, path: p });
    return n;
  }, file);
  await run.until(`s.fetched.length > ${before} || s.errors.length > 0`, ms);
  const got = (await run.st('fetched'))[before];
  return { ms: Date.now() - t0, ok: !!got && got.ok, sha256: got ? got.sha256 : '' };
}

// The console's peer connection: its state and the key frames it decoded.
function peerState(page) {
  return page.evaluate(async () => {
    if (!pc) return { state: 'none', keyFrames: 0, framesDecoded: 0 };
    let keyFrames = 0;
    let framesDecoded = 0;
    (await pc.getStats()).forEach((r) => {
      if (r.type === 'inbound-rtp' && r.kind === 'video') {
        keyFrames += r.keyFramesDecoded || 0;
        framesDecoded += r.framesDecoded || 0;
      }
    });
    return { state: pc.connectionState, keyFrames, framesDecoded };
  });
}

// Ends the session from the customer's side; it must end as normal.
async function endByCustomer(run, c, ms) {
  run.agent.proc.kill('SIGINT');
  await agentSaid(run.agent, ENDED, ms);
  await agentSaid(run.agent, 'Press Enter to close.', ms);
  run.agent.type('');
  c.check('the session ends by the customer with "Session ended." and exit 0', (await run.agent.exited) === 0);
}

// --- cases ----------------------------------------------------------------

// One session on a bad network: its figures.
async function network(o, c, busy) {
  const { shape, fileMb } = NETWORKS[o.case];
  const size = Math.round((o['file-mb'] || fileMb) * 1e6);
  const run = await Run.start(o);
  const undo = await net.impair(shape);
  const fig = { case: o.case, shape, fileBytes: size };
  try {
    let t0 = Date.now();
    await startSession(run, o);
    fig.joinToPictureMs = Date.now() - t0;
    c.check('the session starts and shows the screen', true, `${fig.joinToPictureMs} ms from the code`);

    await installProbe(run.page);
    const lat = await measureLatency(run.page, o);
    Object.assign(fig, { latencyMedianMs: round(median(lat.latencies)), latencyP95Ms: round(percentile(lat.latencies, 0.95)), missed: lat.missed });
    c.check('every screen change shows in the console', lat.missed === 0, `${lat.missed} of ${o.changes} missed`);

    const rate = await bitrate(run.page, o.seconds, busy);
    Object.assign(fig, { shownFps: round(rate.shown, 1), agentFps: round(rate.fps, 1), kbps: round(rate.kbps) });

    const chats = [];
    for (let i = 0; i < CHATS; i++) chats.push(await chat(run, `line ${i} on ${o.case}`, o.timeout));
    Object.assign(fig, { chatMedianMs: round(median(chats)), chatMaxMs: Math.max(...chats) });
    c.check('every chat line arrives', chats.length === CHATS);

    const up = await put(run, `up-${o.case}.bin`, size, 600000);
    fig.upMs = up.ms;
    c.check('a file sent to the customer is stored with its digest', up.intact, `${size} bytes in ${up.ms} ms ${up.error}`);
    if (up.intact) {
      const down = await fetchFile(run, up.file, 600000);
      fig.downMs = down.ms;
      c.check('the file copied back arrives with its digest', down.ok && down.sha256 === up.digest, `${down.ms} ms`);
    }
    c.check('no temporary file is left', partFiles(run).length === 0, partFiles(run).join(' '));

    await undo();
    t0 = Date.now();
    await chat(run, 'still there?', o.timeout);
    c.check('the session is alive at the end', (await peerState(run.page)).state === 'connected', `${Date.now() - t0} ms chat`);
    await endByCustomer(run, c, o.timeout);
  } finally {
    await undo().catch(() => {});
    await run.close();
  }
  return fig;
}

// A 20 MB file under way to the customer's PC when the fault strikes.
async function transferUnderWay(run, c) {
  await startPut(run, 'interrupted.bin', 20e6);
  const end = Date.now() + 20000;
  while (partFiles(run).length === 0 && Date.now() < end) await sleep(20);
  c.check('a transfer is under way when the fault strikes', partFiles(run).length === 1, partFiles(run).join(' '));
}

async function cut20(o, c, stopBusy) {
  const run = await Run.start(o);
  const fig = { case: 'cut20' };
  try {
    await startSession(run, o);
    await transferUnderWay(run, c);
    await net.cutConsole(o.port, run.agent.proc.pid);
    const cutAt = Date.now();
    await sleep(20000);
    await net.restoreConsole();
    fig.dropSeenByAgent = run.agent.out.includes(DROPPED);
    c.check('20 s of silence is not taken for a lost peer', !fig.dropSeenByAgent);
    // The technician's console asks for a new connection once it is back.
    const restored = Date.now();
    const before = await peerState(run.page);
    await run.page.evaluate(() => toBroker({ t: 'rtc.reset' }));
    await run.until("['ctl','file','term','screen'].every((ch) => s.channels.includes(ch))", o.timeout);
    const framesBefore = await run.st('screen.frames');
    await run.until(`s.screen.frames > ${framesBefore}`, o.timeout);
    fig.backMs = Date.now() - restored;
    const after = await peerState(run.page);
    c.check('after the cut a new connection brings the picture back', after.state === 'connected' && after.framesDecoded > 0,
      `${fig.backMs} ms after the network came back (${before.state} before the reset)`);
    c.check('the new picture starts with a key frame', after.keyFrames >= 1, `${after.keyFrames} key frames decoded`);
    c.check('the session outlived the cut', run.agent.exit === null && !run.agent.out.includes('The session stopped'),
      `cut ${Math.round((restored - cutAt) / 1000)} s`);

    // The interrupted transfer must not block the next one.
    const up = await put(run, 'after-cut.bin', 1e6, o.timeout);
    c.check('a file sent after the reconnection is stored with its digest', up.intact, up.error);
    fig.chatMs = await chat(run, 'back again', o.timeout);
    c.check('chat works after the reconnection', true, `${fig.chatMs} ms`);
    await stopBusy();
    c.check('no temporary file is left after the next transfer', partFiles(run).length === 0, partFiles(run).join(' '));
    await endByCustomer(run, c, o.timeout);
    c.check('no temporary file is left after the end', partFiles(run).length === 0, partFiles(run).join(' '));
  } finally {
    await net.restoreConsole().catch(() => {});
    await run.close();
  }
  return fig;
}

async function cut80(o, c) {
  const run = await Run.start(o);
  const fig = { case: 'cut80' };
  try {
    await startSession(run, o);
    await transferUnderWay(run, c);
    await net.cutConsole(o.port, run.agent.proc.pid);
    const cutAt = Date.now();
    const restore = sleep(80000).then(() => net.restoreConsole());
    await agentSaid(run.agent, DROPPED, 60000);
    fig.droppedAfterMs = Date.now() - cutAt;
    c.check('the agent tells the customer that the peer is lost', true,
      `${Math.round(fig.droppedAfterMs / 1000)} s after the cut`);
    await agentSaid(run.agent, PEER_FAILED, 150000);
    fig.endedAfterMs = Date.now() - cutAt;
    c.check('the agent ends the session with its sentence', true,
      `${Math.round(fig.endedAfterMs / 1000)} s after the cut; told the customer first: ` +
      `${run.agent.out.includes("Your technician didn't reconnect. Session ended.")}`);
    await restore;
    await run.until('s.ended !== null', 60000).catch(() => {});
    const ended = await run.st('ended');
    c.check('the console hears "peer_failed" once its network is back', ended && ended.reason === 'peer_failed', JSON.stringify(ended));
    c.check('no temporary file is left', partFiles(run).length === 0, partFiles(run).join(' '));
    await agentSaid(run.agent, 'Press Enter to close.', o.timeout);
    run.agent.type('');
    c.check('the agent exits with 0 after Enter', (await run.agent.exited) === 0);
  } finally {
    await net.restoreConsole().catch(() => {});
    await run.close();
  }
  return fig;
}

async function brokerGone(o, c) {
  const run = await Run.start(o);
  const fig = { case: 'broker' };
  try {
    await startSession(run, o);
    await transferUnderWay(run, c);
    const t0 = Date.now();
    run.server.kill();
    await agentSaid(run.agent, BROKER_LOST, o.timeout);
    fig.endedAfterMs = Date.now() - t0;
    const line = run.agent.out.split('\n').find((l) => l.includes(BROKER_LOST));
    c.check('the agent ends the session with its sentence', true, `${fig.endedAfterMs} ms: ${line.trim()}`);
    await run.page.waitForFunction(() => !pc || ['closed', 'failed', 'disconnected'].includes(pc.connectionState) ||
      Object.values(chans).every((ch) => ch.readyState !== 'open'), null, { timeout: o.timeout }).catch(() => {});
    const peer = await run.page.evaluate(() => ({
      state: pc ? pc.connectionState : 'none', open: Object.values(chans).filter((ch) => ch.readyState === 'open').map((ch) => ch.label),
    }));
    c.check("the agent closes the peer (the console's channels close)", peer.open.length === 0, JSON.stringify(peer));
    c.check('no temporary file is left', partFiles(run).length === 0, partFiles(run).join(' '));
    await agentSaid(run.agent, 'Press Enter to close.', o.timeout);
    run.agent.type('');
    c.check('the agent exits with 0 after Enter', (await run.agent.exited) === 0);
  } finally {
    await run.close();
  }
  return fig;
}

async function killed(o, c) {
  const run = await Run.start(o);
  const fig = { case: 'kill' };
  try {
    await startSession(run, o);
    await transferUnderWay(run, c);
    run.agent.proc.kill('SIGKILL');
    await run.agent.exited;
    const left = partFiles(run);
    c.check('the killed agent left its temporary file behind', left.length === 1, left.join(' '));

    // The technician starts a new session and the customer starts the agent
    // again with its code, in the same home folder.
    await run.page.reload();
    await startSession(run, o);
    c.check('no temporary file survives the next start', partFiles(run).length === 0, partFiles(run).join(' '));
    const up = await put(run, 'after-restart.bin', 1e6, o.timeout);
    c.check('a file sent after the restart is stored with its digest', up.intact, up.error);
    await endByCustomer(run, c, o.timeout);
    c.check('no temporary file is left after the end', partFiles(run).length === 0, partFiles(run).join(' '));
  } finally {
    await run.close();
  }
  return fig;
}

// The agent's resident memory (KiB), open descriptors and threads, and the
// resident memory of the processes it started (its window's web engine, the
// command window's shell).
function resources(pid) {
  const status = (p) => fs.readFileSync(`/proc/${p}/status`, 'utf8');
  const field = (text, name) => Number((text.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm')) || [])[1]);
  const own = status(pid);
  let helpersRssKiB = 0;
  for (const p of descendants(pid)) {
    try {
      helpersRssKiB += field(status(p), 'VmRSS') || 0;
    } catch {
      // It ended meanwhile.
    }
  }
  return {
    rssKiB: field(own, 'VmRSS'), fds: fs.readdirSync(`/proc/${pid}/fd`).length, threads: field(own, 'Threads'),
    helpersRssKiB,
  };
}

// Runs each function given to it alone, in turn.
function oneAtATime() {
  let tail = Promise.resolve();
  return (fn) => {
    const result = tail.then(fn);
    tail = result.catch(() => {});
    return result;
  };
}

// Runs `step(n)` every 10 s until `stop.on` is false (a slow step makes the
// next one start sooner); counts in fig[name] the steps done and the misses,
// and keeps the slowest time.
async function every10s(stop, fig, name, step) {
  fig[name] = { done: 0, missed: 0, maxMs: 0 };
  const start = Date.now();
  for (let n = 0; stop.on; n++) {
    try {
      fig[name].maxMs = Math.max(fig[name].maxMs, await step(n));
    } catch (e) {
      fig[name].missed++;
      console.log(`     ${name} ${n} missed: ${String(e.message || e).split('\n')[0]}`);
    }
    fig[name].done++;
    await sleep(Math.max(0, start + (n + 1) * 10000 - Date.now()));
  }
}

// Milliseconds for one command typed into the console's command window
// to show its output there.
async function command(run, n, ms) {
  const from = (await run.st('term')).length;
  const t0 = Date.now();
  await run.page.evaluate((line) => {
    document.getElementById('termIn').value = line;
    document.getElementById('termForm').requestSubmit();
  }, `echo soak-${n}`);
  await run.until(`s.term.includes('soak-${n}\\n', ${from})`, ms);
  return Date.now() - t0;
}

// The technician asks for the command window mid-session, the customer
// allows it with a click in the agent's window, and the console opens it.
async function openCommandWindow(run, win, c, ms) {
  const answer = await win.allowAsked('terminal');
  c.check('a click on Allow grants the command window', answer.perm === 'terminal' && answer.allow, JSON.stringify(answer));
  await run.page.click('#termOpen');
  await run.until("s.audit.some((a) => a.what === 'agent: terminal_opened')", ms);
  await command(run, 'open', ms);
}

// A long session through the agent's window with a command window open:
// the screen always changing, a file each way every minute, chat and a
// command every 10 s; the agent's resources sampled every minute.
async function soak(o, c, busy) {
  const run = await Run.start(o);
  const fig = { case: 'soak', minutes: o.minutes, samples: [] };
  const stop = { on: true };
  const loops = [];
  let stopBusy = async () => {};
  try {
    const shots = o.shots || fs.mkdtempSync(path.join(run.home, 'shots-'));
    fs.mkdirSync(shots, { recursive: true });
    const win = await CustomerWindow.join({ ...o, shots }, run, await run.newSession());
    c.check('a click on "See and control my screen" allows everything offered',
      Object.keys(SCREEN_PERMS).every((p) => win.allowed.includes(p)), win.allowed.join(', '));
    await run.until("['ctl','file','term','screen'].every((c) => s.channels.includes(c))", 120000);
    await run.until("s.screen.mode === 'video' && s.screen.frames > 0", 120000);
    await openCommandWindow(run, win, c, o.timeout);
    stopBusy = busyScreen(busy);
    const pid = run.agent.proc.pid;
    const started = Date.now();
    fig.samples.push({ min: 0, ...resources(pid) });
    // The technician's chat is seen as a change in the window's feed, where
    // file transfers also leave a line: the two never overlap.
    const feed = oneAtATime();
    const say = (n) => feed(() => win.shownInFeed(() => sendChat(run, `soak line ${n}`), REPLY_MS));
    loops.push(every10s(stop, fig, 'chat', say), every10s(stop, fig, 'commands', (n) => command(run, n, REPLY_MS)));
    let transfers = 0;
    for (let m = 1; m <= o.minutes; m++) {
      const ok = await feed(async () => {
        const up = await put(run, `soak-${m}.bin`, 2e6, o.timeout);
        const down = up.intact ? await fetchFile(run, up.file, o.timeout) : { ok: false };
        await sleep(1000);  // the feed's lines for the transfer
        if (up.intact) fs.rmSync(up.file);
        return c.check(`minute ${m}: a file each way arrives intact`, up.intact && down.ok && down.sha256 === up.digest, up.error);
      });
      if (!ok) break;
      transfers++;
      await sleep(Math.max(0, started + m * 60000 - Date.now()));
      fig.samples.push({ min: m, ...resources(pid) });
      console.log(`     minute ${m}: ${JSON.stringify(fig.samples.at(-1))}`);
    }
    stop.on = false;
    await Promise.all(loops);
    await stopBusy();
    fig.transfers = transfers;
    c.check('every chat line shows in the window in time', fig.chat.missed === 0,
      `${fig.chat.done - fig.chat.missed} of ${fig.chat.done}, slowest ${fig.chat.maxMs} ms`);
    c.check("every command's output reaches the console in time", fig.commands.missed === 0,
      `${fig.commands.done - fig.commands.missed} of ${fig.commands.done}, slowest ${fig.commands.maxMs} ms`);
    await run.page.click('#termClose');
    await run.until('s.exit !== null', o.timeout);
    c.check('the command window closes', true, `exit code ${await run.st('exit')}`);
    await win.close();
    await run.until('s.ended !== null', o.timeout);
    const ended = await run.st('ended');
    c.check('closing the window ends the session as the customer', ended.reason === 'ended_by_customer', JSON.stringify(ended));
    const exit = await Promise.race([run.agent.exited, sleep(o.timeout).then(() => 'still running')]);
    c.check('the agent exits with 0 once its window is closed', exit === 0, String(exit));
  } finally {
    stop.on = false;
    await Promise.all(loops);
    await stopBusy();
    await run.close();
  }
  return fig;
}

async function inside(o) {
  await net.setup();
  const c = new Checks();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tovc-reliability-'));
  const busy = noiseBitmaps(dir, 8);
  await x11.movePointer(0, 0);
  let fig = null;
  let stopBusy = async () => {};
  try {
    if (NETWORKS[o.case]) {
      fig = await network(o, c, busy);
    } else {
      // A changing screen, so that there is always a picture to resume.
      if (o.case !== 'soak') stopBusy = busyScreen(busy);
      const run = { cut20, cut80, broker: brokerGone, kill: killed, soak }[o.case];
      fig = await run(o, c, o.case === 'soak' ? busy : stopBusy);
    }
  } catch (e) {
    c.check('no step failed', false, String(e.message || e).split('\n')[0]);
    console.log(String(e.message || e).split('\n').slice(1).join('\n'));
  } finally {
    await stopBusy();
    fs.rmSync(dir, { recursive: true, force: true });
  }
  if (fig) console.log(`RESULT ${JSON.stringify({ ...fig, load: os.loadavg().map((l) => round(l, 1)) })}`);
  console.log(`${c.results.length - c.failed} passed, ${c.failed} failed`);
  process.exitCode = c.failed ? 1 : 0;
}

function main() {
  const argv = process.argv.slice(2);
  const o = parseArgs(argv, DEFAULTS, ['port', 'timeout', 'file-mb', 'seconds', 'changes', 'pause', 'minutes']);
  if (!NETWORKS[o.case] && !CASES.includes(o.case)) {
    throw new Error(`--case must be one of ${[...Object.keys(NETWORKS), ...CASES].join(', ')}`);
  }
  const needed = o.case === 'soak' ? [o.agent, o.key, o['page-print'], o.xwindow] : [o.agent, o.key];
  for (const f of needed) if (!fs.existsSync(f)) throw new Error(`${f} is missing (build it first)`);
  if (o.inside) return inside(o);
  const scripts = path.join(ROOT, 'scripts');
  const child = spawn(path.join(scripts, 'in-netns.sh'),
    [path.join(scripts, 'with-xvfb.sh'), process.execPath, __filename, ...argv, '--inside'], { stdio: 'inherit' });
  return new Promise((resolve) => child.on('exit', (code) => { process.exitCode = code ?? 1; resolve(); }));
}

Promise.resolve().then(main).catch((e) => {
  console.error(String(e.stack || e));
  process.exit(1);
});
