// One whole session for scripts that drive it: the dev broker, the
// technician console in a headless browser (tools/console/browser.js:
// Chromium through Playwright, or Firefox with TOVC_CONSOLE_BROWSER=firefox)
// and the real agent in console mode, whose consent is answered on its
// standard input.
'use strict';

const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { openPage } = require('../console/browser');
const { serve } = require('./broker');

// Options given as --name value; names in `numbers` take numbers.
function parseArgs(argv, defaults, numbers) {
  const o = { ...defaults };
  for (let i = 0; i < argv.length; i++) {
    const name = argv[i].replace(/^--?/, '');
    if (!(name in o)) throw new Error(`unknown option ${argv[i]}`);
    if (typeof o[name] === 'boolean') {
      o[name] = true;
    } else {
      o[name] = numbers.includes(name) ? Number(argv[++i]) : argv[++i];
    }
  }
  return o;
}

// The agent: its output collected, waits for a text to appear. `env` is
// added to this process's environment.
class AgentProcess {
  constructor(bin, args, home, env = {}) {
    this.out = '';
    this.exit = null;
    this.proc = spawn(bin, args, {
      env: { ...process.env, HOME: home, ...env }, stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.proc.stdout.on('data', (d) => { this.out += d.toString(); });
    this.proc.stderr.on('data', (d) => { this.out += d.toString(); });
    this.exited = new Promise((r) => this.proc.on('exit', (code) => { this.exit = code; r(code); }));
  }
  async waitFor(text, ms) {
    const end = Date.now() + ms;
    while (!this.out.includes(text)) {
      if (Date.now() > end || this.exit !== null) throw new Error(`agent never printed "${text}"`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  type(line) { this.proc.stdin.write(`${line}\n`); }
}

// The broker with the console page open in the browser, and later the
// agent (`browserName` says which browser).
// `query` is added to the page's address (for example "?video=0"). With
// `tls` ({ cert, key }) the broker serves over TLS, and the page takes its
// certificate as it is: only the agent's checks are under test.
class Run {
  static async start({ key, port, timeout, query = '', tls = null }) {
    const r = new Run();
    r.timeout = timeout;
    r.home = fs.mkdtempSync(path.join(os.tmpdir(), 'tovc-e2e-'));
    try {
      r.server = await serve({ port, kid: 'dev-1', key, tech: 'Sam Taylor', tls });
      const opened = await openPage({ insecureCerts: !!tls, chromiumArgs: ['--use-fake-ui-for-media-stream'] });
      r.browser = opened.browser;
      r.page = opened.page;
      r.browserName = opened.name;
      await r.page.goto(`${tls ? 'https' : 'http'}://127.0.0.1:${port}/${query}`);
    } catch (e) {
      await r.close();
      throw e;
    }
    return r;
  }

  // A member of the page's window.consoleState.
  st(expr) { return this.page.evaluate(`window.consoleState.${expr}`); }

  // Waits until `expr` over the console state `s` holds.
  async until(expr, ms = this.timeout) {
    await this.page.waitForFunction(`(() => { const s = window.consoleState; return ${expr}; })()`, null,
      { timeout: ms });
  }

  // Starts a session in the page; its code.
  async newSession() {
    await this.page.click('#newSession');
    await this.until('s.code.length === 6');
    return this.st('code');
  }

  // Starts the agent in console mode with the code. `launcher` (a command
  // and its arguments, such as the script that runs a Windows program under
  // Wine) runs it, with `env` added to the environment.
  startAgent(agentBin, code, { launcher = [], env = {} } = {}) {
    const [bin, ...args] = [...launcher, agentBin, '--console', '--code', code];
    this.agent = new AgentProcess(bin, args, this.home, env);
    return this.agent;
  }

  // Runs the agent with the code and lets the customer allow; the console
  // has the verified decision when this returns.
  async joinAndAllow(agentBin, code, launch) {
    this.startAgent(agentBin, code, launch);
    await this.agent.waitFor('Type yes to allow, anything else to decline: ', this.timeout);
    this.agent.type('yes');
    await this.until("s.agent === 'allow'");
  }

  async close() {
    if (this.agent && this.agent.exit === null) {
      this.agent.proc.kill('SIGKILL');
      await this.agent.exited;
    }
    if (this.browser) await this.browser.close();
    if (this.server) this.server.close();
    fs.rmSync(this.home, { recursive: true, force: true });
  }
}

module.exports = { parseArgs, AgentProcess, Run };
