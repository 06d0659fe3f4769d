// Runs a script again inside a network namespace of its own (loopback only)
// with a private Xvfb, adding --inside to its arguments; resolves when it
// ends, with its exit status as this process's.
'use strict';

const { spawn } = require('child_process');
const path = require('path');

const SCRIPTS = path.resolve(__dirname, '..', '..', 'scripts');

function runIsolated(script, argv) {
  const child = spawn(path.join(SCRIPTS, 'in-netns.sh'),
    [path.join(SCRIPTS, 'with-xvfb.sh'), process.execPath, script, ...argv, '--inside'], { stdio: 'inherit' });
  return new Promise((resolve) => child.on('exit', (code) => { process.exitCode = code ?? 1; resolve(); }));
}

module.exports = { runIsolated };
