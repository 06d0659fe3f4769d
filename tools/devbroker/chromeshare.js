// Chromium's own screen sharing, for comparison with the agent: a headed
// Chromium on the X display captures the entire screen with getDisplayMedia
// (chosen without a prompt) and sends it over an RTCPeerConnection, H.264
// first in its codec preferences, to a page in headless Chromium. The
// receiving page calls `window.screenView.onFrame` for every decoded frame,
// as the console page does, so the same probes measure both.
'use strict';

const http = require('http');
const { chromium } = require('playwright-core');
const { placeWindows } = require('./x11');

const SENDER = `<!doctype html><html><body><script>
let pc, sender;
function gathered(pc) {
  return new Promise((r) => {
    if (pc.iceGatheringState === 'complete') return r();
    pc.addEventListener('icegatheringstatechange', () => pc.iceGatheringState === 'complete' && r());
  });
}
// H.264 first, packetization mode 1 and constrained baseline before the rest.
function h264First(codecs) {
  const rank = (c) => c.mimeType !== 'video/H264' ? 9 :
    (/packetization-mode=1/.test(c.sdpFmtpLine) ? 0 : 2) + (/profile-level-id=42e0/.test(c.sdpFmtpLine) ? 0 : 1);
  return [...codecs].sort((a, b) => rank(a) - rank(b));
}
async function makeOffer(w, h, fps) {
  const stream = await navigator.mediaDevices.getDisplayMedia({
    video: { width: { ideal: w }, height: { ideal: h }, frameRate: { ideal: fps, max: fps } }, audio: false });
  pc = new RTCPeerConnection({ iceServers: [] });
  const t = pc.addTransceiver(stream.getVideoTracks()[0], { direction: 'sendonly', streams: [stream] });
  t.setCodecPreferences(h264First(RTCRtpSender.getCapabilities('video').codecs));
  sender = t.sender;
  await pc.setLocalDescription(await pc.createOffer());
  await gathered(pc);
  return pc.localDescription.sdp;
}
async function takeAnswer(sdp, kbps) {
  await pc.setRemoteDescription({ type: 'answer', sdp });
  if (kbps > 0) {
    const p = sender.getParameters();
    p.encodings[0].maxBitrate = kbps * 1000;
    await sender.setParameters(p);
  }
}
async function sentStats() {
  let out = null;
  (await pc.getStats()).forEach((s) => { if (s.type === 'outbound-rtp' && s.kind === 'video') out = s; });
  return out;
}
</script></body></html>`;

const RECEIVER = `<!doctype html><html><body style="margin:0">
<video id="v" autoplay muted playsinline style="width:960px;height:540px"></video><script>
window.screenView = { onFrame: null, onStats: null };
let pc;
const video = document.getElementById('v');
const next = () => video.requestVideoFrameCallback(() => {
  if (screenView.onFrame) screenView.onFrame(video, performance.timeOrigin + performance.now());
  next();
});
next();
async function answerOffer(sdp) {
  // A camera granted once lets Chromium offer its loopback address.
  (await navigator.mediaDevices.getUserMedia({ video: true })).getTracks().forEach((t) => t.stop());
  pc = new RTCPeerConnection({ iceServers: [] });
  pc.ontrack = (e) => { video.srcObject = e.streams[0] || new MediaStream([e.track]); };
  await pc.setRemoteDescription({ type: 'offer', sdp });
  await pc.setLocalDescription(await pc.createAnswer());
  await new Promise((r) => {
    if (pc.iceGatheringState === 'complete') return r();
    pc.addEventListener('icegatheringstatechange', () => pc.iceGatheringState === 'complete' && r());
  });
  return pc.localDescription.sdp;
}
</script></body></html>`;

const COMMON_FLAGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--allow-loopback-in-peer-connection', '--disable-features=WebRtcHideLocalIpsWithMdns',
  '--autoplay-policy=no-user-gesture-required'];

function servePages(port) {
  const server = http.createServer((req, res) => {
    const body = { '/sender': SENDER, '/receiver': RECEIVER }[req.url];
    res.writeHead(body ? 200 : 404, { 'content-type': 'text/html' });
    res.end(body || '');
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

// Chromium's "… is sharing your screen" bar sits on the screen; moved off it
// (once it has appeared) so that it is not in the picture.
const hideSharingBar = (size) => placeWindows('is sharing your screen', { x: size.w + 100, y: size.h + 100 }, 5000);

// The sending Chromium is headed (screen capture needs the display) and
// its window sits outside the screen, so it is not in the picture.
class ChromeShare {
  static async start(opts) {
    const s = await ChromeShare.launch(opts);
    try {
      await s.connect(opts);
    } catch (e) {
      await s.close();
      throw e;
    }
    return s;
  }

  // Both browsers with their pages open, nothing captured yet.
  static async launch({ port, size }) {
    const s = new ChromeShare();
    try {
      s.server = await servePages(port);
      s.sendBrowser = await chromium.launch({
        executablePath: '/usr/bin/chromium', headless: false,
        args: [...COMMON_FLAGS, '--auto-select-desktop-capture-source=Entire screen',
          // Not --use-fake-ui-for-media-stream: its made-up screen source fails to start.
          '--enable-usermedia-screen-capturing',
          '--window-size=200,150', `--window-position=${size.w + 100},${size.h + 100}`, '--class=tovc-sender'],
      });
      s.recvBrowser = await chromium.launch({
        executablePath: '/usr/bin/chromium',
        args: ['--headless', ...COMMON_FLAGS, '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream'],
      });
      s.sender = await s.sendBrowser.newPage();
      s.page = await s.recvBrowser.newPage();
      await s.sender.goto(`http://127.0.0.1:${port}/sender`);
      await s.page.goto(`http://127.0.0.1:${port}/receiver`);
    } catch (e) {
      await s.close();
      throw e;
    }
    return s;
  }

  // getDisplayMedia, then the offer and answer between the two pages.
  async connect({ size, fps, kbps }) {
    const offer = await this.sender.evaluate(([w, h, f]) => window.makeOffer(w, h, f), [size.w, size.h, fps]);
    const answer = await this.page.evaluate((sdp) => window.answerOffer(sdp), offer);
    await this.sender.evaluate(([sdp, k]) => window.takeAnswer(sdp, k), [answer, kbps]);
    await hideSharingBar(size);
  }

  // The sender's outbound-rtp statistics (encoder, target bitrate, …).
  sent() { return this.sender.evaluate(() => window.sentStats()); }

  async close() {
    for (const b of [this.sendBrowser, this.recvBrowser]) if (b) await b.close();
    if (this.server) this.server.close();
  }
}

module.exports = { ChromeShare };
