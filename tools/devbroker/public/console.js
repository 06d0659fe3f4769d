// The technician console: talks to the dev broker over /v1/console and to
// the agent over WebRTC (the agent offers; the broker relays the signalling).
// `window.consoleState` mirrors what the page shows, for automated checks.
// With ?video=0 in its address the page refuses the video track (answers it
// inactive), so the agent sends still frames.
'use strict';

const $ = (id) => document.getElementById(id);
const state = {
  code: '', agent: 'none', channels: [], info: null, chats: [], sent: [], saved: [], errors: [],
  listing: null, fetched: [], term: '', exit: null, tools: [], perms: [], audit: [], ended: null,
};
window.consoleState = state;

let broker = null;
let pc = null;
const chans = {};
let seq = 0;

function log(el, text) {
  const div = document.createElement('div');
  div.textContent = text;
  $(el).appendChild(div);
  $(el).scrollTop = $(el).scrollHeight;
}

function toBroker(m) {
  if (broker && broker.readyState === 1) broker.send(JSON.stringify(m));
}

function sendOn(label, m) {
  const ch = chans[label];
  if (ch && ch.readyState === 'open') ch.send(JSON.stringify(m));
}

async function sha256Hex(buf) {
  const d = await crypto.subtle.digest('SHA-256', buf);
  return [...new Uint8Array(d)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

// --- signalling --------------------------------------------------------

function newPeer() {
  if (pc) pc.close();
  for (const k of Object.keys(chans)) delete chans[k];
  state.channels = [];
  pc = new RTCPeerConnection({ iceServers: [] });
  pc.onicecandidate = (e) => toBroker({ t: 'rtc.candidate', candidate: e.candidate ? e.candidate.toJSON() : null });
  pc.ontrack = (e) => { $('video').srcObject = e.streams[0] || new MediaStream([e.track]); };
  pc.ondatachannel = (e) => setupChannel(e.channel);
  pc.onconnectionstatechange = () => { $('agentState').textContent = `peer ${pc.connectionState}`; };
}

const refuseVideo = new URLSearchParams(location.search).get('video') === '0';

async function onOffer(sdp) {
  newPeer();
  await pc.setRemoteDescription({ type: 'offer', sdp });
  if (refuseVideo) for (const t of pc.getTransceivers()) t.direction = 'inactive';
  const answer = await pc.createAnswer();
  await pc.setLocalDescription(answer);
  toBroker({ t: 'rtc.answer', sdp: pc.localDescription.sdp });
}

function onBroker(m) {
  switch (m.t) {
    case 'session.code':
      state.code = m.code;
      $('code').textContent = m.code;
      $('codeBox').hidden = false;
      $('start').hidden = true;
      return;
    case 'agent.joined':
      state.agent = 'joined';
      $('agentState').textContent = 'customer is deciding…';
      return;
    case 'agent.consent':
      state.agent = m.decision;
      $('agentState').textContent = m.decision === 'allow' ? `allowed: ${m.perms.join(', ')}` : 'declined';
      return;
    case 'rtc.offer':
      onOffer(m.sdp).catch((e) => log('audit', `answer failed: ${e}`));
      return;
    case 'rtc.candidate':
      if (pc && m.candidate) pc.addIceCandidate(m.candidate).catch(() => {});
      return;
    case 'perm.answer':
      state.perms.push({ perm: m.perm, allow: m.allow });
      log('audit', `permission ${m.perm}: ${m.allow ? 'allowed' : 'refused'}`);
      return;
    case 'agent.gone':
      state.agent = 'gone';
      $('agentState').textContent = 'the agent disconnected';
      return;
    case 'audit':
      state.audit.push({ what: m.what, detail: m.detail });
      log('audit', `${m.at.slice(11, 19)} ${m.what} ${JSON.stringify(m.detail)}`);
      return;
    case 'session.end':
      state.ended = { reason: m.reason, by: m.by };
      $('agentState').textContent = `session ended (${m.reason})`;
      if (pc) pc.close();
      return;
    default:
  }
}

function startSession() {
  const perms = [...document.querySelectorAll('#grantPerms input:checked')].map((i) => i.value);
  broker = new WebSocket(`${location.protocol === 'https:' ? 'wss' : 'ws'}://${location.host}/v1/console`);
  broker.onopen = () => toBroker({ t: 'session.new', tech: $('tech').value, job: $('job').value, perms });
  broker.onmessage = (e) => onBroker(JSON.parse(e.data));
}

// --- data channels -----------------------------------------------------

function setupChannel(ch) {
  ch.binaryType = 'arraybuffer';
  chans[ch.label] = ch;
  ch.onopen = () => {
    state.channels.push(ch.label);
    $('channels').textContent = state.channels.join(', ');
    if (ch.label === 'ctl') sendOn('ctl', { t: 'hello', features: screenView.features });
  };
  ch.onmessage = (e) => {
    if (ch.label === 'file') return onFile(e.data);
    if (ch.label === 'screen') return screenView.onScreen(e.data);
    if (typeof e.data !== 'string') return;
    const m = JSON.parse(e.data);
    if (ch.label === 'ctl' || ch.label === 'ptr') screenView.onMessage(ch.label, m);
    if (ch.label === 'ctl') onCtl(m);
    if (ch.label === 'term') onTerm(m);
  };
}

function onCtl(m) {
  switch (m.t) {
    case 'info':
      state.info = m;
      $('info').textContent = JSON.stringify(m, null, 1);
      return;
    case 'chat':
      state.chats.push({ from: 'customer', text: m.text });
      log('chatLog', `Customer: ${m.text}`);
      return;
    case 'notice':
      log('audit', `notice: ${m.text}`);
      return;
    case 'tool.result':
      state.tools.push(m);
      $('toolOut').textContent =
        JSON.stringify(m.error || m.data, null, 1) + (m.truncated ? '\n(cut to what one message holds)' : '');
      return;
    default:
  }
}

function onTerm(m) {
  if (m.t === 'out') {
    state.term += m.data;
    $('termOut').textContent = state.term;
  } else if (m.t === 'exit') {
    state.exit = m.code;
  }
}

// --- files ---------------------------------------------------------------

let incoming = null;

async function sendFile(file) {
  const id = `f${Date.now() % 1e9}`;
  const buf = await file.arrayBuffer();
  sendOn('file', { t: 'put', id, name: file.name, size: buf.byteLength });
  const ch = chans.file;
  for (let off = 0; off < buf.byteLength; off += 16384) {
    while (ch.bufferedAmount > 1 << 20) await new Promise((r) => setTimeout(r, 20));
    ch.send(buf.slice(off, off + 16384));
    $('fileProgress').textContent = `sending ${file.name}: ${Math.round((100 * off) / buf.byteLength)}%`;
  }
  sendOn('file', { t: 'end', id, sha256: await sha256Hex(buf) });
  state.sent.push({ id, name: file.name });
  $('fileProgress').textContent = `sent ${file.name}, waiting for the customer's PC to check it…`;
}

function onFile(data) {
  if (typeof data !== 'string') {
    if (incoming) {
      incoming.parts.push(data);
      incoming.got += data.byteLength;
      $('fileProgress').textContent = `fetching ${incoming.name}: ${Math.round((100 * incoming.got) / (incoming.size || 1))}%`;
    }
    return;
  }
  const m = JSON.parse(data);
  switch (m.t) {
    case 'saved':
      state.saved.push(m);
      $('fileProgress').textContent = `saved on the customer's PC as ${m.name}`;
      return;
    case 'error':
      state.errors.push(m);
      $('fileProgress').textContent = `file error: ${m.error}`;
      return;
    case 'listing':
      state.listing = m;
      showListing(m);
      return;
    case 'begin':
      incoming = { id: m.id, name: m.name, size: m.size, got: 0, parts: [] };
      return;
    case 'end':
      if (incoming && incoming.id === m.id) finishFetch(incoming, m);
      incoming = null;
      return;
    default:
  }
}

async function finishFetch(f, end) {
  const blob = new Blob(f.parts);
  const digest = await sha256Hex(await blob.arrayBuffer());
  const ok = digest === end.sha256 && blob.size === end.size;
  state.fetched.push({ name: f.name, size: blob.size, sha256: digest, ok, text: ok && blob.size < 65536 ? await blob.text() : '' });
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = f.name;
  a.textContent = `${f.name} (${blob.size} bytes, ${ok ? 'verified' : 'DIGEST MISMATCH'})`;
  $('fetched').replaceChildren(a);
}

function showListing(m) {
  const box = $('listing');
  box.replaceChildren();
  if (m.error) return log('listing', `${m.path}: ${m.error}`);
  if (m.parent) {
    const up = document.createElement('div');
    up.textContent = '⬑ ..';
    up.onclick = () => sendOn('file', { t: 'list', path: m.parent });
    box.appendChild(up);
  }
  for (const e of m.entries || []) {
    const div = document.createElement('div');
    div.className = e.dir ? 'dir' : 'file';
    div.textContent = e.dir ? `${e.name}/` : `${e.name} (${e.size} bytes)`;
    div.onclick = () => sendOn('file', e.dir ? { t: 'list', path: e.path } : { t: 'get', id: `g${++seq}`, path: e.path });
    box.appendChild(div);
  }
  if (m.truncated) {
    const more = document.createElement('p');
    more.textContent = `Only the first ${(m.entries || []).length} items of this folder are shown.`;
    box.appendChild(more);
  }
}

// --- controls ------------------------------------------------------------

$('newSession').onclick = startSession;
$('endSession').onclick = () => toBroker({ t: 'session.end' });
$('chatForm').onsubmit = (e) => {
  e.preventDefault();
  const text = $('chatText').value;
  if (!text) return;
  sendOn('ctl', { t: 'chat', text });
  state.chats.push({ from: 'tech', text });
  log('chatLog', `You: ${text}`);
  $('chatText').value = '';
};
$('sendFile').onchange = () => { if ($('sendFile').files[0]) sendFile($('sendFile').files[0]); };
$('listForm').onsubmit = (e) => { e.preventDefault(); sendOn('file', { t: 'list', path: $('listPath').value }); };
$('termOpen').onclick = () => sendOn('term', { t: 'open' });
$('termClose').onclick = () => sendOn('term', { t: 'close' });
$('termForm').onsubmit = (e) => {
  e.preventDefault();
  sendOn('term', { t: 'in', data: $('termIn').value });
  $('termIn').value = '';
};
for (const b of document.querySelectorAll('[data-tool]')) {
  b.onclick = () => sendOn('ctl', { t: 'tool', op: b.dataset.tool, seq: ++seq });
}
$('permAsk').onclick = () => toBroker({ t: 'perm.request', perm: $('permName').value });
$('recOn').onclick = () => toBroker({ t: 'rec.state', on: true });
$('recOff').onclick = () => toBroker({ t: 'rec.state', on: false });
$('shot').onclick = () => toBroker({ t: 'shot.taken' });
$('reset').onclick = () => toBroker({ t: 'rtc.reset' });
