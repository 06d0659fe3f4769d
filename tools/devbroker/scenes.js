// Scripted screen content for the screen-sharing benchmarks: a headed
// Chromium window covering the whole private X display, with a long page of
// text that can stand still, scroll a fixed number of pixels per painted
// frame, or have a window dragged over it. The page counts its own painted
// frames, so a report can say how fast the content really changed. Beside
// it, scenes drawn by a plain X client of our own (XScenes).
'use strict';

const { spawn } = require('child_process');
const { chromium } = require('playwright-core');
const { placeWindows } = require('./x11');

// Prose-like lines of varied length, so that every scrolled row looks
// different to an encoder's motion search.
function textLines(count) {
  const words = ['session', 'screen', 'console', 'pointer', 'network', 'picture', 'customer', 'window',
    'keyboard', 'update', 'setting', 'printer', 'driver', 'folder', 'message', 'account', 'the', 'a',
    'of', 'to', 'and', 'is', 'was', 'with', 'from', 'after', 'before', 'restart', 'install', 'open'];
  let seed = 12345;
  const next = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed;
  };
  const lines = [];
  for (let n = 1; n <= count; n++) {
    const length = 6 + (next() % 14);
    const line = Array.from({ length }, () => words[next() % words.length]).join(' ');
    lines.push(`${String(n).padStart(5)}  ${line}.`);
  }
  return lines.join('\n');
}

const PAGE = `<!doctype html><html><head><title>Scripted screen</title><style>
html, body { margin: 0; background: #ffffff; overflow-x: hidden; }
body { font: 15px/19px "DejaVu Sans Mono", monospace; color: #1a1a1a; }
#text { white-space: pre; padding: 8px 16px; }
#win { position: fixed; left: 200px; top: 150px; width: 640px; height: 420px; display: none;
  background: #f2f2f2; border: 1px solid #404040; box-shadow: 4px 4px 12px rgba(0,0,0,.35);
  font: 13px/17px sans-serif; overflow: hidden; }
#win .bar { height: 26px; background: #2b5797; color: #fff; padding: 4px 10px; box-sizing: border-box; }
#win .body { padding: 10px; white-space: pre; color: #222; }
</style></head><body><div id="text"></div>
<div id="win"><div class="bar">Printer settings</div><div class="body"></div></div>
<script>
const scene = { mode: 'still', painted: 0, step: 30 };
window.scene = scene;
const win = document.getElementById('win');
let t = 0;
function tick() {
  scene.painted++;
  if (scene.mode === 'scroll') {
    const end = document.documentElement.scrollHeight - innerHeight;
    window.scrollTo(0, scrollY + scene.step >= end ? 0 : scrollY + scene.step);
  } else if (scene.mode === 'drag') {
    // Round and round an ellipse, about 12 px per frame, as a hand drags.
    t += 0.012;
    win.style.left = Math.round(640 + 560 * Math.cos(t)) + 'px';
    win.style.top = Math.round(330 + 280 * Math.sin(t * 1.3)) + 'px';
  }
  requestAnimationFrame(tick);
}
requestAnimationFrame(tick);
</script></body></html>`;

// The content window, fullscreen; the pointer is kept out of the way by the caller.
class Scenes {
  static NAMES = ['still', 'scroll', 'drag'];

  // `size`: the screen's; `step`: pixels the text scrolls per painted frame.
  static async open(size, step) {
    const s = new Scenes();
    s.browser = await chromium.launch({
      executablePath: '/usr/bin/chromium', headless: false,
      args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--window-position=0,0',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
        '--disable-features=Translate', '--class=tovc-scenes'],
    });
    const context = await s.browser.newContext({ viewport: null });
    s.page = await context.newPage();
    await s.page.setContent(PAGE);
    // Fullscreen: no tab strip or toolbar in the picture. Without a window
    // manager the window keeps its size, so it is then stretched over the screen.
    const cdp = await context.newCDPSession(s.page);
    const { windowId } = await cdp.send('Browser.getWindowForTarget');
    await cdp.send('Browser.setWindowBounds', { windowId, bounds: { windowState: 'fullscreen' } });
    await placeWindows('^Scripted screen', { x: 0, y: 0, w: size.w, h: size.h });
    await s.page.evaluate(([text, px]) => {
      window.scene.step = px;
      document.getElementById('text').textContent = text;
      document.querySelector('#win .body').textContent = text.split('\n').slice(0, 40).join('\n');
    }, [textLines(4000), step]);
    return s;
  }

  // 'still' (the text page with a window on it), 'scroll' or 'drag'.
  async show(mode) {
    await this.page.evaluate((m) => {
      window.scene.mode = m;
      document.getElementById('win').style.display = m === 'scroll' ? 'none' : 'block';
    }, mode);
  }

  painted() { return this.page.evaluate(() => window.scene.painted); }

  async close() { await this.browser.close(); }
}

// The same kind of content drawn by a plain X client (xscenes, built from
// ./xscenes): one process per scene, started by show(), which returns once
// its first frame is on the screen. It prints its painted frames as it goes.
class XScenes {
  static NAMES = ['text', 'terminal', 'xdrag', 'photo', 'files'];

  // `bin`: the xscenes program; `step`: pixels scrolled per frame.
  constructor(bin, step) {
    this.bin = bin;
    this.step = step;
    this.before = 0; // frames painted by the scenes already closed
    this.count = 0;
    this.proc = null;
  }

  async show(mode) {
    await this.stop();
    const proc = spawn(this.bin, [mode, '--step', String(this.step)], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.proc = proc;
    this.exited = new Promise((r) => proc.once('exit', r));
    let rest = '';
    proc.stdout.on('data', (d) => {
      const lines = (rest + d.toString()).split('\n');
      rest = lines.pop();
      if (lines.length) this.count = Number(lines[lines.length - 1]);
    });
    const end = Date.now() + 10000;
    while (this.count === 0) {
      if (proc.exitCode !== null || Date.now() > end) throw new Error(`xscenes ${mode} painted nothing`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  async painted() { return this.before + this.count; }

  // Its standard input closing ends it.
  async stop() {
    if (!this.proc) return;
    this.proc.stdin.end();
    await this.exited;
    this.before += this.count;
    this.count = 0;
    this.proc = null;
  }

  close() { return this.stop(); }
}

module.exports = { Scenes, XScenes };
