#!/usr/bin/env node
// Development broker for Mirra Connect, on loopback only.
//
// Agents connect to ws://127.0.0.1:<port>/v1/agent and speak the agent
// protocol; the technician console page is served at http://127.0.0.1:<port>/
// and talks to the broker on /v1/console. The broker issues a 6-digit code
// per technician session, signs agent grants with the build's development key,
// checks every signed consent decision, relays the WebRTC signalling, issues
// resume tickets and keeps the audit trail.
//
// Usage: node broker.js --key <broker-key.pem> [--port 8790] [--kid dev-1]
//        [--tech "Sam Taylor"] [--tls-cert <cert.pem> --tls-key <key.pem>]
// With a TLS certificate and its key, page and agents are served over TLS
// (https://, wss://) instead.
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const https = require('https');
const path = require('path');
const { WebSocketServer } = require('ws');

function parseArgs(argv) {
  const o = { port: 8790, kid: 'dev-1', key: '', tech: 'Sam Taylor', 'tls-cert': '', 'tls-key': '' };
  for (let i = 0; i < argv.length; i++) {
    const [name, inline] = argv[i].replace(/^--?/, '').split('=', 2);
    const value = inline !== undefined ? inline : argv[++i];
    if (!(name in o)) throw new Error(`unknown option ${argv[i]}`);
    o[name] = name === 'port' ? Number(value) : value;
  }
  if (!o.key) throw new Error('--key <broker-key.pem> is required');
  if (!o['tls-cert'] !== !o['tls-key']) throw new Error('--tls-cert and --tls-key go together');
  const tls = o['tls-cert'] ? { cert: o['tls-cert'], key: o['tls-key'] } : null;
  return { port: o.port, kid: o.kid, key: o.key, tech: o.tech, tls };
}

const b64url = (buf) => Buffer.from(buf).toString('base64url');
const randomToken = (bytes) => b64url(crypto.randomBytes(bytes));
const nowS = () => Math.floor(Date.now() / 1000);

const SCREEN_PERMS = ['view', 'control', 'clipboard', 'chat', 'files', 'terminal', 'elevate', 'record'];
const CODE_TTL_S = 600;
const RESUME_TTL_S = 600;

// The agent's public key (32 raw bytes, base64url) as a key object.
function agentKey(k) {
  const raw = Buffer.from(k || '', 'base64url');
  if (raw.length !== 32 || b64url(raw) !== k) return null;
  const spki = Buffer.concat([Buffer.from('302a300506032b6570032100', 'hex'), raw]);
  return crypto.createPublicKey({ key: spki, format: 'der', type: 'spki' });
}

function consentText(sid, jti, decision, perms, ts) {
  return `tovc1-consent\n${sid}\n${jti}\n${decision}\n${perms.join(',')}\n${ts}`;
}

class Broker {
  constructor(opts) {
    this.opts = opts;
    this.signKey = crypto.createPrivateKey(fs.readFileSync(opts.key));
    this.sessions = new Map(); // sid → session
    this.codes = new Map(); // code → sid
    this.tickets = new Map(); // resume ticket → { sid, exp }
  }

  grant(s, agentK) {
    const iat = nowS();
    const claims = {
      v: 1, aud: 'agent', typ: 'agent-grant', sid: s.sid, tid: 'tov', jti: randomToken(18),
      iat, nbf: iat, exp: iat + 600, perms: s.perms, tech: { name: s.tech },
      rec: false, cnf: { k: agentK },
    };
    if (s.job) claims.job = { ref: s.job };
    const head = `tovc1.${this.opts.kid}.${b64url(JSON.stringify(claims))}`;
    const sig = crypto.sign(null, Buffer.from(head), this.signKey);
    return { token: `${head}.${b64url(sig)}`, jti: claims.jti };
  }

  newSession(consoleWs, req) {
    let code;
    do code = String(crypto.randomInt(0, 1000000)).padStart(6, '0'); while (this.codes.has(code));
    const perms = Array.isArray(req.perms) ? req.perms.filter((p) => SCREEN_PERMS.includes(p)) : [];
    if (!perms.includes('view')) perms.unshift('view');
    const s = {
      sid: randomToken(12), code, codeExp: nowS() + CODE_TTL_S, tech: String(req.tech || this.opts.tech),
      job: req.job ? String(req.job) : '', perms, console: consoleWs, agent: null, audit: [],
    };
    this.sessions.set(s.sid, s);
    this.codes.set(code, s.sid);
    return s;
  }

  toConsole(s, m) {
    if (s.console && s.console.readyState === 1) s.console.send(JSON.stringify(m));
  }

  toAgent(s, m) {
    if (s.agent && s.agent.ws.readyState === 1) s.agent.ws.send(JSON.stringify(m));
  }

  log(s, what, detail) {
    const entry = { at: new Date().toISOString(), what, detail: detail || {} };
    s.audit.push(entry);
    this.toConsole(s, { t: 'audit', ...entry });
    console.log(`[${s.code}] ${what} ${JSON.stringify(detail || {})}`);
  }

  // --- the agent side ---------------------------------------------------

  onAgent(ws) {
    const a = { ws, key: null, keyObj: null, session: null, jti: '' };
    const ping = setInterval(() => ws.readyState === 1 && ws.ping(), 20000);
    ws.on('message', (data, isBinary) => {
      if (isBinary) return ws.close(1003, 'text only');
      let m;
      try { m = JSON.parse(data.toString('utf8')); } catch { return; }
      if (m && typeof m === 'object') this.agentMessage(a, m);
    });
    ws.on('close', () => {
      clearInterval(ping);
      const s = a.session;
      if (s && s.agent === a) {
        s.agent = null;
        this.log(s, 'agent_disconnected');
        this.toConsole(s, { t: 'agent.gone' });
      }
    });
  }

  joinError(a, code) {
    a.ws.send(JSON.stringify({ t: 'join.error', code }));
  }

  agentMessage(a, m) {
    const s = a.session;
    switch (m.t) {
      case 'agent.hello':
        a.key = typeof m.key === 'string' ? m.key : '';
        a.keyObj = agentKey(a.key);
        a.info = { version: m.version, os: m.os, osVersion: m.osVersion || '' };
        return;
      case 'agent.join':
        return this.join(a, m);
      case 'agent.consent':
        return s && this.consent(a, s, m);
      case 'agent.resume': {
        if (!s) return;
        const ticket = randomToken(32);
        this.tickets.set(ticket, { sid: s.sid, exp: nowS() + RESUME_TTL_S });
        this.log(s, 'resume_ticket', { purpose: m.purpose });
        return this.toAgent(s, { t: 'resume.ticket', ticket });
      }
      case 'agent.audit':
        return s && this.log(s, `agent: ${m.event}`, m.detail);
      case 'session.end':
        if (!s) return;
        this.log(s, 'ended_by_agent', { reason: m.reason });
        return this.toConsole(s, { t: 'session.end', reason: m.reason, by: 'agent' });
      case 'rtc.offer':
      case 'rtc.candidate':
      case 'perm.answer':
        if (s) this.toConsole(s, m);
        if (s && m.t === 'perm.answer') this.log(s, 'perm_answer', { perm: m.perm, allow: m.allow });
        return;
      default:
        return;
    }
  }

  join(a, m) {
    if (!a.keyObj) return this.joinError(a, 'invalid');
    let s = null;
    if (typeof m.code === 'string') {
      const sid = this.codes.get(m.code);
      s = sid && this.sessions.get(sid);
      if (!s) return this.joinError(a, 'invalid');
      this.codes.delete(m.code);
      if (s.codeExp < nowS()) return this.joinError(a, 'expired');
    } else if (typeof m.ticket === 'string') {
      const t = this.tickets.get(m.ticket);
      this.tickets.delete(m.ticket);
      s = t && t.exp >= nowS() && this.sessions.get(t.sid);
      if (!s) return this.joinError(a, 'expired');
    } else {
      return this.joinError(a, 'invalid');
    }
    if (s.agent) return this.joinError(a, 'in_use');
    s.agent = a;
    a.session = s;
    const g = this.grant(s, a.key);
    a.jti = g.jti;
    a.ws.send(JSON.stringify({ t: 'join.ok', grant: g.token, now: nowS() }));
    this.log(s, 'agent_joined', { ...a.info, by: m.code ? 'code' : 'ticket' });
    this.toConsole(s, { t: 'agent.joined', info: a.info });
  }

  consent(a, s, m) {
    const decision = m.decision === 'allow' ? 'allow' : 'decline';
    const perms = decision === 'allow' && Array.isArray(m.perms) ? m.perms.map(String) : [];
    let ok = false;
    try {
      const sig = Buffer.from(String(m.sig || ''), 'base64url');
      const text = consentText(s.sid, a.jti, decision, perms, Number(m.ts));
      ok = sig.length === 64 && Math.abs(Number(m.ts) - nowS()) <= 300 &&
        crypto.verify(null, Buffer.from(text), a.keyObj, sig);
    } catch { ok = false; }
    if (!ok) {
      this.log(s, 'consent_rejected', { decision });
      this.toAgent(s, { t: 'session.end', reason: 'consent_rejected' });
      return this.toConsole(s, { t: 'session.end', reason: 'consent_rejected', by: 'broker' });
    }
    this.log(s, `consent_${decision}`, { perms, verified: true });
    this.toConsole(s, { t: 'agent.consent', decision, perms, verified: true });
    if (decision === 'allow') this.toAgent(s, { t: 'ice', iceServers: [] });
  }

  // --- the console side -------------------------------------------------

  onConsole(ws) {
    let s = null;
    ws.on('message', (data) => {
      let m;
      try { m = JSON.parse(data.toString('utf8')); } catch { return; }
      if (!m || typeof m !== 'object') return;
      if (m.t === 'session.new') {
        s = this.newSession(ws, m);
        ws.send(JSON.stringify({ t: 'session.code', code: s.code, sid: s.sid, perms: s.perms, tech: s.tech }));
        this.log(s, 'session_created', { tech: s.tech, perms: s.perms });
        return;
      }
      if (!s) return;
      switch (m.t) {
        case 'rtc.answer':
        case 'rtc.candidate':
        case 'rtc.reset':
        case 'shot.taken':
          return this.toAgent(s, m);
        case 'perm.request':
          this.log(s, 'perm_request', { perm: m.perm });
          return this.toAgent(s, { t: 'perm.request', perm: String(m.perm || '') });
        case 'rec.state':
          this.log(s, 'recording', { on: !!m.on });
          return this.toAgent(s, { t: 'rec.state', on: !!m.on });
        case 'session.end':
          this.log(s, 'ended_by_tech');
          this.toAgent(s, { t: 'session.end', reason: 'ended_by_tech' });
          return this.toConsole(s, { t: 'session.end', reason: 'ended_by_tech', by: 'console' });
        default:
          return;
      }
    });
    ws.on('close', () => {
      if (!s) return;
      this.codes.delete(s.code);
      if (s.agent) this.toAgent(s, { t: 'session.end', reason: 'console_disconnected' });
      this.sessions.delete(s.sid);
    });
  }
}

const STATIC = {
  '/': 'index.html', '/console.js': 'console.js', '/console.css': 'console.css', '/screen.js': 'screen.js',
  '/input.js': 'input.js',
};
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css' };

// opts.tls: { cert, key } (PEM files) to serve over TLS.
function serve(opts) {
  const broker = new Broker(opts);
  const page = (req, res) => {
    const file = STATIC[new URL(req.url, 'http://x').pathname];
    if (!file || req.method !== 'GET') {
      res.writeHead(404).end('not found');
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)], 'Cache-Control': 'no-store' });
    res.end(fs.readFileSync(path.join(__dirname, 'public', file)));
  };
  const tls = opts.tls && { cert: fs.readFileSync(opts.tls.cert), key: fs.readFileSync(opts.tls.key) };
  const server = tls ? https.createServer(tls, page) : http.createServer(page);
  const agents = new WebSocketServer({ noServer: true, maxPayload: 65536 });
  const consoles = new WebSocketServer({ noServer: true, maxPayload: 1 << 20 });
  server.on('upgrade', (req, sock, head) => {
    const p = new URL(req.url, 'http://x').pathname;
    const wss = p === '/v1/agent' ? agents : p === '/v1/console' ? consoles : null;
    if (!wss) return sock.destroy();
    wss.handleUpgrade(req, sock, head, (ws) => (wss === agents ? broker.onAgent(ws) : broker.onConsole(ws)));
  });
  // kill() drops every connection at once, as the broker's process dying would.
  const sockets = new Set();
  server.on('connection', (sock) => {
    sockets.add(sock);
    sock.on('close', () => sockets.delete(sock));
  });
  server.kill = () => {
    server.close();
    for (const sock of sockets) sock.destroy();
  };
  return new Promise((resolve) => server.listen(opts.port, '127.0.0.1', () => resolve(server)));
}

if (require.main === module) {
  let opts;
  try { opts = parseArgs(process.argv.slice(2)); } catch (e) {
    console.error(String(e.message));
    process.exit(2);
  }
  serve(opts).then((server) => {
    const [web, ws] = opts.tls ? ['https', 'wss'] : ['http', 'ws'];
    const port = server.address().port;
    console.log(`dev broker: console at ${web}://127.0.0.1:${port}/ ; agents at ${ws}://127.0.0.1:${port}/v1/agent`);
  });
  const stop = () => process.exit(0);
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

module.exports = { serve, consentText };
