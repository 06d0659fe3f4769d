// The X display that the agent shares, seen and changed from outside with
// the standard X utilities: where the pointer is, the root window's picture,
// and an xev window that reports what reaches it.
'use strict';

const { execFile, spawn } = require('child_process');

function run(cmd, args) {
  return new Promise((resolve, reject) => {
    execFile(cmd, args, { timeout: 10000 }, (err, stdout) => (err ? reject(err) : resolve(stdout)));
  });
}

// The pointer's position on the screen, in pixels.
async function pointer() {
  const out = await run('xdotool', ['getmouselocation', '--shell']);
  const value = (name) => Number((out.match(new RegExp(`^${name}=(-?\\d+)$`, 'm')) || [])[1]);
  return { x: value('X'), y: value('Y') };
}

const movePointer = (x, y) => run('xdotool', ['mousemove', String(x), String(y)]);

// The screen's size in pixels.
async function screenSize() {
  const out = await run('xdotool', ['getdisplaygeometry']);
  const [w, h] = out.trim().split(/\s+/).map(Number);
  return { w, h };
}

// Moves the windows whose title matches `name` (and sizes them, given w and
// h) once one exists. Retried: a search walks every window, and one that
// closes meanwhile makes it fail.
async function placeWindows(name, { x, y, w, h }, ms = 10000) {
  const args = ['search', '--name', name];
  if (w) args.push('windowsize', '%@', String(w), String(h));
  args.push('windowmove', '%@', String(x), String(y));
  const end = Date.now() + ms;
  for (;;) {
    try {
      await run('xdotool', args);
      return;
    } catch (err) {
      if (Date.now() > end) throw new Error(`no window "${name}" could be placed: ${err.message}`);
    }
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Paints the root window one colour ('#rrggbb') or tiles it with an X bitmap file.
const solidRoot = (colour) => run('xsetroot', ['-solid', colour]);
const bitmapRoot = (file) => run('xsetroot', ['-fg', 'white', '-bg', 'black', '-bitmap', file]);

// An xev window at a place of the screen (no window manager moves it) and
// what xev printed so far.
class XevWindow {
  constructor({ x, y, w, h }) {
    this.rect = { x, y, w, h };
    this.out = '';
    this.proc = spawn('xev', ['-geometry', `${w}x${h}+${x}+${y}`], { stdio: ['ignore', 'pipe', 'pipe'] });
    this.proc.stdout.on('data', (d) => { this.out += d.toString(); });
    this.proc.stderr.on('data', (d) => { this.out += d.toString(); });
  }

  async waitFor(pattern, ms) {
    const end = Date.now() + ms;
    while (!pattern.test(this.out)) {
      if (Date.now() > end) throw new Error(`xev never showed ${pattern}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  // The key symbols of the KeyPress events so far, modifiers left out.
  keysPressed() {
    const syms = [...this.out.matchAll(/KeyPress event[^]*?keysym 0x[0-9a-f]+, ([^)]+)\)/g)].map((m) => m[1]);
    return syms.filter((s) => !/^(Shift|Control|Alt|Meta|Super)_[LR]$/.test(s));
  }

  close() { this.proc.kill('SIGTERM'); }
}

module.exports = { pointer, movePointer, screenSize, placeWindows, solidRoot, bitmapRoot, XevWindow };
