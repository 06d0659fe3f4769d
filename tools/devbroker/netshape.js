// Bad networks on the loopback of a test's own network namespace. The
// kernel here has no netem, so each effect comes from what it has: loss from
// an iptables "statistic" rule, delay from netdelay.py holding packets of an
// NFQUEUE queue, a rate limit from a tbf queueing discipline on lo. A cut
// drops every UDP packet (only the peer connection uses UDP here) and the
// TCP packets of the console's broker connection, so the technician's side
// goes silent while the agent's broker connection stays up.
'use strict';

const { execFile, spawn } = require('child_process');
const path = require('path');

const CHAIN = 'TOVC_SHAPE';
const CUT = 'TOVC_CUT';
const QUEUE = 7;

function sh(cmd, args) {
  return new Promise((resolve, reject) => {
    execFile(cmd, args, { timeout: 10000 }, (err, stdout, stderr) =>
      (err ? reject(new Error(`${cmd} ${args.join(' ')}: ${stderr || err.message}`)) : resolve(stdout)));
  });
}
const iptables = (...args) => sh('iptables', ['-w', ...args]);

// Only inside a namespace of our own: these rules would hit the whole machine.
async function ownNamespace() {
  const links = await sh('ip', ['-o', 'link']);
  if (links.trim().split('\n').length !== 1) throw new Error('netshape: not in a loopback-only network namespace');
}

// Loopback with an Ethernet-sized MTU, so that TCP segments look like a real
// link's and the rate limit can meter them; then the two chains.
async function setup() {
  await ownNamespace();
  await sh('ip', ['link', 'set', 'lo', 'mtu', '1500']);
  for (const c of [CUT, CHAIN]) {
    await iptables('-N', c);
    await iptables('-A', 'OUTPUT', '-o', 'lo', '-j', c);
  }
}

// Applies { loss (per cent), delay and jitter (ms), rate (kbit/s) }; each
// absent or zero effect is left out. Returns an undo function.
async function impair({ loss = 0, delay = 0, jitter = 0, rate = 0 }) {
  let delayer = null;
  if (loss > 0) {
    await iptables('-A', CHAIN, '-m', 'statistic', '--mode', 'random', '--probability', String(loss / 100), '-j', 'DROP');
  }
  if (delay > 0) {
    delayer = spawn('/usr/bin/python3', [path.join(__dirname, 'netdelay.py'), '--queue', String(QUEUE),
      '--delay', String(delay), '--jitter', String(jitter)], { stdio: ['ignore', 'pipe', 'inherit'] });
    await new Promise((resolve, reject) => {
      delayer.stdout.once('data', resolve);
      delayer.once('exit', (code) => reject(new Error(`netdelay.py exited with ${code}`)));
    });
    await iptables('-A', CHAIN, '-j', 'NFQUEUE', '--queue-num', String(QUEUE));
  }
  if (rate > 0) {
    // A burst of two full segments and at most 400 ms of queue.
    const limit = Math.max(6000, Math.round((rate * 1000) / 8 * 0.4));
    await sh('tc', ['qdisc', 'add', 'dev', 'lo', 'root', 'tbf', 'rate', `${rate}kbit`, 'burst', '3000', 'limit', String(limit)]);
  }
  return async () => {
    await iptables('-F', CHAIN);
    if (rate > 0) await sh('tc', ['qdisc', 'del', 'dev', 'lo', 'root']);
    if (delayer) {
      delayer.kill('SIGTERM');
      await new Promise((r) => (delayer.exitCode !== null ? r() : delayer.once('exit', r)));
    }
  };
}

// The local ports of the established TCP connections to `port` that belong
// to no process in `except` (the agent's).
async function clientPorts(port, except) {
  const out = await sh('ss', ['-tnpH', 'state', 'established', `( dport = :${port} )`]);
  const ports = [];
  for (const line of out.split('\n')) {
    const m = line.match(/127\.0\.0\.1:(\d+)\s+127\.0\.0\.1:\d+(.*)$/);
    if (!m) continue;
    const pids = [...m[2].matchAll(/pid=(\d+)/g)].map((x) => Number(x[1]));
    if (!pids.some((p) => except.includes(p))) ports.push(Number(m[1]));
  }
  return ports;
}

// Cuts the console off: the peer connection and its broker connection.
// Returns the ports of the broker connections that were cut.
async function cutConsole(brokerPort, agentPid) {
  const ports = await clientPorts(brokerPort, [agentPid]);
  await iptables('-A', CUT, '-p', 'udp', '-j', 'DROP');
  for (const p of ports) {
    await iptables('-A', CUT, '-p', 'tcp', '--sport', String(p), '-j', 'DROP');
    await iptables('-A', CUT, '-p', 'tcp', '--dport', String(p), '-j', 'DROP');
  }
  return ports;
}

const restoreConsole = () => iptables('-F', CUT);

module.exports = { setup, impair, cutConsole, restoreConsole };
