#!/usr/bin/env node
// The Windows program joins the dev broker over TLS under Wine, in console
// mode, each trust case in a Wine prefix of its own (a certificate removed
// from a prefix's Root store stays trusted, so no prefix ever changes case):
// - a prefix that has never trusted the build's test authority: the program
//   refuses the broker's certificate, and no agent reaches the broker;
// - a prefix whose Root store holds the authority: with the same code, the
//   whole session runs (consent, channels, a chat) and the technician ends it.
// Prints one line per check and "N passed, N failed"; exits non-zero when a
// check failed. Run it inside a loopback-only network namespace.
//
// Usage: node wintls.js --agent <tov-connect-tls-test.exe> --trust-root <trust-root.exe>
//                       --key <broker-key.pem> --tls <folder> --wine <wine-run.sh>
//                       --prefixes <folder> [--port 8791] [--timeout 60000]
// The --tls folder holds ca.pem, broker-tls-cert.pem and broker-tls-key.pem;
// the prefixes are made (once, and kept) in the --prefixes folder.
'use strict';

const { spawnSync } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { parseArgs, Run } = require('./harness');

// Making a prefix takes Wine a while on a busy machine.
const PREFIX_MS = 180000;

function args() {
  const o = parseArgs(process.argv.slice(2), {
    agent: '', 'trust-root': '', key: '', tls: '', wine: '', prefixes: '', port: 8791, timeout: 60000,
  }, ['port', 'timeout']);
  for (const k of ['agent', 'trust-root', 'key', 'tls', 'wine', 'prefixes']) {
    if (!o[k]) throw new Error(`--${k} is required`);
  }
  return o;
}

// How the harness runs the program under Wine in `prefix`, with a
// wineserver started in this namespace.
const underWine = (o, prefix) => ({ launcher: [o.wine], env: { TOVC_WINE_NETNS: '1', TOVC_WINE_PREFIX: prefix } });

// The prefix that trusts the authority in `caPem`. A new authority gets a
// new prefix: the old one would go on trusting the old authority.
function trustingPrefix(o, caPem) {
  const prefix = path.join(o.prefixes, 'wineprefix-tls-trusted');
  const mark = path.join(prefix, `.tovc-trusts-${crypto.createHash('sha256').update(caPem).digest('hex')}`);
  if (fs.existsSync(mark)) return prefix;
  fs.rmSync(prefix, { recursive: true, force: true });
  const { env } = underWine(o, prefix);
  const r = spawnSync(o.wine, [o['trust-root']], {
    input: caPem, env: { ...process.env, ...env }, encoding: 'utf8', timeout: PREFIX_MS,
  });
  if (r.status !== 0) throw new Error(`trust-root failed (${r.status ?? r.error}): ${r.stderr}`);
  fs.writeFileSync(mark, '');
  return prefix;
}

// Ends whatever a failed run left running in the prefix.
function endWine(prefix) {
  spawnSync('wineserver', ['-k'], { env: { ...process.env, WINEPREFIX: prefix }, stdio: 'ignore' });
}

async function main() {
  const o = args();
  const results = [];
  const check = (name, ok, detail = '') => {
    results.push(ok);
    console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${detail ? ` — ${detail}` : ''}`);
  };
  const caPem = fs.readFileSync(path.join(o.tls, 'ca.pem'));
  const tls = { cert: path.join(o.tls, 'broker-tls-cert.pem'), key: path.join(o.tls, 'broker-tls-key.pem') };
  const untrusting = path.join(o.prefixes, 'wineprefix-tls-untrusted');
  let trusting = null;
  let run = null;
  try {
    trusting = trustingPrefix(o, caPem);
    run = await Run.start({ key: o.key, port: o.port, timeout: o.timeout, tls });
    let agentUpgrades = 0;
    run.server.on('upgrade', (req) => { if (req.url.startsWith('/v1/agent')) agentUpgrades++; });
    const code = await run.newSession();

    const refused = run.startAgent(o.agent, code, underWine(o, untrusting));
    // Until it has given up, or (wrongly) joined and waits for consent.
    const settled = (p) => p.then(() => true, () => false);
    await Promise.race([settled(refused.waitFor('Press Enter to close.', PREFIX_MS)),
      settled(run.until("s.agent !== 'none'", PREFIX_MS))]);
    const sentence = 'The session stopped: could not reach Tovrin: tls: certificate verify failed: ' +
      'unable to get local issuer certificate';
    const lines = refused.out.split(/\r?\n/).filter(Boolean);
    check('without the authority the program refuses the broker\'s certificate', lines.includes(sentence),
      lines.slice(-2).join(' | '));
    check('no agent reached the broker', agentUpgrades === 0 && (await run.st('agent')) === 'none',
      `${agentUpgrades} agent connections`);
    if (!lines.includes(sentence)) throw new Error('the program did not refuse the certificate');
    refused.type('');
    check('it exits with 0 after Enter', (await refused.exited) === 0);

    await run.joinAndAllow(o.agent, code, underWine(o, trusting));
    const agent = run.agent;
    check('with the authority trusted the program joins with the same code and is allowed', agentUpgrades === 1);
    await run.until("['ctl','file','term'].every((c) => s.channels.includes(c))");
    check('data channels open', true, (await run.st('channels')).join(', '));
    await run.page.fill('#chatText', 'Hello over TLS');
    await run.page.press('#chatText', 'Enter');
    await agent.waitFor('Sam Taylor: Hello over TLS', o.timeout);
    check('chat reaches the customer', true);

    await run.page.click('#endSession');
    await agent.waitFor('Session ended. Tovrin can no longer see your screen.', o.timeout);
    await run.until('s.ended !== null');
    check('the technician ends the session', (await run.st('ended')).reason === 'ended_by_tech');
    await agent.waitFor('Press Enter to close.', o.timeout);
    agent.type('');
    check('the program exits with 0 after Enter', (await agent.exited) === 0);
  } catch (e) {
    check('no step failed', false, String(e.message || e).split('\n')[0]);
    if (run && run.agent) console.log(`--- agent output ---\n${run.agent.out}`);
  } finally {
    if (run) await run.close();
    for (const prefix of [untrusting, trusting]) if (prefix) endWine(prefix);
  }
  const failed = results.filter((r) => !r).length;
  console.log(`${results.length - failed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
