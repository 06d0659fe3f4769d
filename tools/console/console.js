// The technician's side of a session: answers the agent's offer, keeps the
// agent's data channels and shows its screen track. Events go to
// window.tovcReport (set by whoever drives the page); commands are the
// methods of window.tovc.
'use strict';

(() => {
  const report = (ev) => { if (window.tovcReport) window.tovcReport(ev); };
  const log = (text) => { document.getElementById('log').textContent += text + '\n'; };

  const toBase64 = (bytes) => {
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(s);
  };
  const fromBase64 = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));

  let pc = null;
  const channels = new Map();
  const counters = new Map(); // label -> {messages, bytes, first, last}
  let countOnly = false;

  // Still frames from "screen": 12-byte header (0x50, 1, picture type, 0,
  // picture id u32, chunk index u16, chunk count u16, big-endian), then a
  // piece of the JPEG file. The pieces of one id, in index order, are the file.
  const stills = { parts: new Map(), received: 0, shownID: -1, bad: 0 };

  function onScreenChunk(bytes) {
    if (bytes.length < 12 || bytes[0] !== 0x50 || bytes[1] !== 1 || bytes[2] !== 1) { stills.bad++; return; }
    const dv = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const id = dv.getUint32(4), index = dv.getUint16(8), count = dv.getUint16(10);
    let p = stills.parts.get(id);
    if (!p) { p = { count, pieces: new Array(count), got: 0 }; stills.parts.set(id, p); }
    if (index >= count || p.count !== count || p.pieces[index]) { stills.bad++; return; }
    p.pieces[index] = bytes.slice(12);
    if (++p.got < count) return;
    // The channel is ordered: an older picture still incomplete never completes.
    for (const k of stills.parts.keys()) if (k <= id) stills.parts.delete(k);
    stills.received++;
    showStill(id, new Blob(p.pieces, { type: 'image/jpeg' }));
  }

  async function showStill(id, jpeg) {
    let bmp;
    try { bmp = await createImageBitmap(jpeg); } catch (e) { stills.bad++; return; }
    if (id < stills.shownID) return; // a newer picture was decoded first
    const c = document.getElementById('still');
    c.width = bmp.width;
    c.height = bmp.height;
    c.getContext('2d').drawImage(bmp, 0, 0);
    stills.shownID = id;
    report({ t: 'still', id, width: bmp.width, height: bmp.height });
  }

  // The colours of the size × size pixels around (fx, fy), fractions of the
  // picture, row by row as [r, g, b]; null before the first picture.
  function area(picture, w, h, fx, fy, size) {
    if (!w || !h) return null;
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const g = c.getContext('2d', { willReadFrequently: true });
    g.drawImage(picture, 0, 0);
    const x = Math.max(0, Math.min(w - size, Math.floor(fx * w) - Math.floor(size / 2)));
    const y = Math.max(0, Math.min(h - size, Math.floor(fy * h) - Math.floor(size / 2)));
    const d = g.getImageData(x, y, size, size).data;
    const out = [];
    for (let i = 0; i < d.length; i += 4) out.push([d[i], d[i + 1], d[i + 2]]);
    return out;
  }
  const videoArea = (fx, fy, size) => {
    const v = document.getElementById('screen');
    return area(v, v.videoWidth, v.videoHeight, fx, fy, size);
  };
  const stillArea = (fx, fy, size) => {
    const c = document.getElementById('still');
    return stills.shownID < 0 ? null : area(c, c.width, c.height, fx, fy, size);
  };

  function onChannel(ch) {
    ch.binaryType = 'arraybuffer';
    channels.set(ch.label, ch);
    counters.set(ch.label, { messages: 0, bytes: 0, first: 0, last: 0 });
    ch.onopen = () => { log('open ' + ch.label); report({ t: 'open', label: ch.label }); };
    ch.onclose = () => report({ t: 'close', label: ch.label });
    ch.onmessage = (e) => {
      const text = typeof e.data === 'string';
      const bytes = text ? new TextEncoder().encode(e.data) : new Uint8Array(e.data);
      const c = counters.get(ch.label);
      const now = performance.now();
      if (!c.messages) c.first = now;
      c.messages++; c.bytes += bytes.length; c.last = now;
      if (ch.label === 'screen' && !text) onScreenChunk(bytes);
      if (!countOnly) report({ t: 'msg', label: ch.label, text, data: toBase64(bytes) });
    };
    if (ch.readyState === 'open') ch.onopen();
  }

  window.tovc = {
    // Answers an offer; with {video: 'inactive'} the video section is
    // answered inactive, with {video: 'reject'} the browser is left without
    // H.264, as one built without it, and rejects the section itself.
    // Returns the answer's SDP.
    async answer(sdp, opts = {}) {
      pc = new RTCPeerConnection({ iceServers: [] });
      pc.onicecandidate = (e) => report({ t: 'candidate', candidate: e.candidate ? e.candidate.toJSON() : null });
      pc.onconnectionstatechange = () => report({ t: 'state', state: pc.connectionState });
      pc.ondatachannel = (e) => onChannel(e.channel);
      pc.ontrack = (e) => {
        const v = document.getElementById('screen');
        v.srcObject = new MediaStream([e.track]);
        v.play().catch(() => {});
      };
      await pc.setRemoteDescription({ type: 'offer', sdp });
      for (const t of pc.getTransceivers()) {
        if (opts.video === 'reject') {
          const codecs = RTCRtpReceiver.getCapabilities('video').codecs;
          t.setCodecPreferences(codecs.filter((c) => !/h264/i.test(c.mimeType)));
        } else if (opts.video) {
          t.direction = opts.video;
        }
      }
      const answer = await pc.createAnswer();
      await pc.setLocalDescription(answer);
      return pc.localDescription.sdp;
    },
    async addCandidate(c) { await pc.addIceCandidate(c); },
    send(label, text, b64) {
      const ch = channels.get(label);
      if (!ch || ch.readyState !== 'open') throw new Error('channel not open: ' + label);
      const bytes = fromBase64(b64);
      ch.send(text ? new TextDecoder().decode(bytes) : bytes);
    },
    // Sends `count` text messages "<prefix><n>" on a channel at once.
    sendMany(label, count, prefix) {
      const ch = channels.get(label);
      for (let i = 0; i < count; i++) ch.send(prefix + i);
    },
    bufferedAmount(label) { const c = channels.get(label); return c ? c.bufferedAmount : 0; },
    // Opens a channel of the console's own (the agent closes it).
    openChannel(label) { onChannel(pc.createDataChannel(label)); },
    countOnly(on) { countOnly = on; },
    counters(label) { return counters.get(label) || null; },
    openLabels() { return [...channels.values()].filter((c) => c.readyState === 'open').map((c) => c.label); },
    channelState(label) { const c = channels.get(label); return c ? c.readyState : 'none'; },
    async videoStats() {
      if (!pc) return null;
      const stats = await pc.getStats();
      for (const s of stats.values()) {
        if (s.type === 'inbound-rtp' && s.kind === 'video') {
          return { framesDecoded: s.framesDecoded || 0, keyFramesDecoded: s.keyFramesDecoded || 0,
                   frameWidth: s.frameWidth || 0, frameHeight: s.frameHeight || 0, pliCount: s.pliCount || 0,
                   firCount: s.firCount || 0, nackCount: s.nackCount || 0,
                   packetsReceived: s.packetsReceived || 0, jitterBufferDelay: s.jitterBufferDelay || 0,
                   jitterBufferEmittedCount: s.jitterBufferEmittedCount || 0, timestamp: s.timestamp };
        }
      }
      return null;
    },
    // The video's colour at (fx, fy), fractions of the picture: [r, g, b],
    // or null before the first frame.
    videoPixel(fx, fy) { const a = videoArea(fx, fy, 1); return a && a[0]; },
    videoArea,
    // The same for the last still frame shown.
    stillPixel(fx, fy) { const a = stillArea(fx, fy, 1); return a && a[0]; },
    stillArea,
    // Pictures reassembled so far, the one shown, chunks refused, and the
    // page's clock (ms) for rates.
    stillStats() {
      const c = document.getElementById('still');
      return { received: stills.received, shownID: stills.shownID, width: c.width, height: c.height,
               bad: stills.bad, now: performance.now() };
    },
    connectionState() { return pc ? pc.connectionState : 'none'; },
    close() { if (pc) pc.close(); },

    // Chromium-to-Chromium data-channel throughput on this machine, in
    // bytes per second, for comparison with the agent.
    async loopbackThroughput(totalBytes, messageSize) {
      const a = new RTCPeerConnection(), b = new RTCPeerConnection();
      a.onicecandidate = (e) => e.candidate && b.addIceCandidate(e.candidate);
      b.onicecandidate = (e) => e.candidate && a.addIceCandidate(e.candidate);
      const ch = a.createDataChannel('bench');
      ch.binaryType = 'arraybuffer';
      const done = new Promise((resolve) => {
        b.ondatachannel = (e) => {
          let got = 0, start = 0;
          e.channel.onmessage = (m) => {
            if (!start) start = performance.now();
            got += m.data.byteLength;
            if (got >= totalBytes) resolve((got - messageSize) / ((performance.now() - start) / 1000));
          };
        };
      });
      await a.setLocalDescription();
      await b.setRemoteDescription(a.localDescription);
      await b.setLocalDescription();
      await a.setRemoteDescription(b.localDescription);
      await new Promise((r) => { ch.onopen = r; });
      const msg = new Uint8Array(messageSize);
      ch.bufferedAmountLowThreshold = 1 << 20;
      let sent = 0;
      while (sent < totalBytes) {
        if (ch.bufferedAmount > 4 << 20) await new Promise((r) => { ch.onbufferedamountlow = r; });
        ch.send(msg);
        sent += messageSize;
      }
      const rate = await done;
      a.close(); b.close();
      return rate;
    },
  };
})();
