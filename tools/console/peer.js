#!/usr/bin/env node
// Drives the console page in a headless browser (browser.js: Chromium, or
// Firefox with TOVC_CONSOLE_BROWSER=firefox) and relays between it and
// whoever started this script, one JSON object per line:
//   stdin  {"t":"offer","sdp":…,"video":"inactive"?}  → stdout {"t":"answer","sdp":…}
//   stdin  {"t":"candidate","candidate":{…}|null}     → added to the page
//   stdin  {"t":"call","id":n,"fn":"name","args":[…]} → stdout {"t":"result","id":n,"value":…}
//                                                       or {"t":"result","id":n,"error":"…"}
//   stdout {"t":"ready"} once the page is loaded; page events ({"t":"candidate"},
//   {"t":"open"}, {"t":"msg"}, {"t":"state"}, …) as they happen.
// Ends (closing the browser) when stdin closes or on SIGTERM/SIGINT.
// With `--connect <port>` the lines go over a TCP connection to that port on
// 127.0.0.1 instead of stdin and stdout: a Windows test under Wine starts
// this script but gets no pipes to it.
'use strict';

const { startServer } = require('./server');
const { openPage } = require('./browser');
const net = require('net');
const readline = require('readline');

const connectAt = process.argv[2] === '--connect' ? Number(process.argv[3]) : 0;
// Half-open: the test's end of input leaves the way back open until the
// browser has closed.
const link = connectAt ? net.connect({ port: connectAt, host: '127.0.0.1', allowHalfOpen: true }) : null;
if (link) link.on('error', () => process.exit(1));
const input = link || process.stdin;
const output = link || process.stdout;

// The reader may be gone already when we shut down.
if (!link) output.on('error', () => {});

function emit(obj) { output.write(JSON.stringify(obj) + '\n'); }

async function main() {
  const server = await startServer();
  const { browser, page } = await openPage({ mediaOrigin: server.origin });
  let closing = false;
  const shutdown = async () => {
    if (closing) return;
    closing = true;
    await browser.close().catch(() => {});
    server.close();
    if (link) link.end(() => process.exit(0));
    else process.exit(0);
  };
  process.on('SIGTERM', shutdown);
  process.on('SIGINT', shutdown);

  page.on('pageerror', (e) => emit({ t: 'pageerror', error: String(e) }));
  // Firefox ends a section's candidates with an empty one before the end of
  // gathering (null), which is the only end mark this protocol has.
  const emptyCandidate = (ev) => ev.t === 'candidate' && ev.candidate && !ev.candidate.candidate;
  await page.exposeFunction('tovcReport', (ev) => { if (!emptyCandidate(ev)) emit(ev); });
  await page.goto(server.origin + '/console.html');
  emit({ t: 'ready' });

  const rl = readline.createInterface({ input });
  rl.on('line', async (line) => {
    let msg;
    try { msg = JSON.parse(line); } catch { emit({ t: 'error', error: 'bad line' }); return; }
    try {
      if (msg.t === 'offer') {
        const sdp = await page.evaluate(([s, v]) => window.tovc.answer(s, v ? { video: v } : {}), [msg.sdp, msg.video || '']);
        emit({ t: 'answer', sdp });
      } else if (msg.t === 'candidate') {
        if (msg.candidate) await page.evaluate((c) => window.tovc.addCandidate(c), msg.candidate);
      } else if (msg.t === 'call') {
        const value = await page.evaluate(([fn, args]) => window.tovc[fn](...args), [msg.fn, msg.args || []]);
        emit({ t: 'result', id: msg.id, value: value === undefined ? null : value });
      }
    } catch (e) {
      emit({ t: msg.t === 'call' ? 'result' : 'error', id: msg.id, error: String(e && e.message || e) });
    }
  });
  rl.on('close', shutdown);
}

main().catch((e) => {
  // On standard error too: the test that started us keeps only "ready".
  process.stderr.write(`peer.js: ${e && e.stack || e}\n`);
  emit({ t: 'fatal', error: String(e && e.stack || e) });
  if (link) link.end(() => process.exit(1));
  else process.exit(1);
});
