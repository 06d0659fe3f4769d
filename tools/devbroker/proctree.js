// CPU time of processes and their descendants, from /proc, for benchmarks
// that compare what whole programs cost (a multi-process browser included).
'use strict';

const fs = require('fs');

const TICKS_PER_SECOND = 100; // USER_HZ on Linux

// pid → { ppid, ticks (user + system) } of every process that can be read.
function processTable() {
  const table = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      // The command name may hold spaces and parentheses; the fields start after the last ')'.
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      table.set(Number(name), { ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // The process ended while the table was read.
    }
  }
  return table;
}

// The pids whose command line contains `text`.
function pidsWithArgument(text) {
  const pids = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (fs.readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0').includes(text)) pids.push(Number(name));
    } catch {
      // Gone or not ours to read.
    }
  }
  return pids;
}

// `roots` and everything they started that still runs, as a set of pids.
function tree(table, roots) {
  const children = new Map();
  for (const [pid, { ppid }] of table) children.set(ppid, [...(children.get(ppid) || []), pid]);
  const seen = new Set();
  const stack = roots.filter((p) => table.has(p));
  while (stack.length) {
    const pid = stack.pop();
    if (seen.has(pid)) continue;
    seen.add(pid);
    stack.push(...(children.get(pid) || []));
  }
  return seen;
}

// CPU milliseconds used so far by `roots` and everything they started that still runs.
function cpuMs(roots) {
  const table = processTable();
  let ticks = 0;
  for (const pid of tree(table, roots)) ticks += table.get(pid).ticks;
  return (ticks * 1000) / TICKS_PER_SECOND;
}

// The processes that `pid` started, and theirs, still running.
function descendants(pid) {
  return [...tree(processTable(), [pid])].filter((p) => p !== pid);
}

module.exports = { cpuMs, descendants, pidsWithArgument };
