// The shared screen in the technician console: the agent's H.264 track in
// the <video>, or JPEG still frames reassembled from the "screen" channel
// when there is no video; the pointer drawn here from "cur"/"curshape"
// (the console announces "pointer"), pause notices and the agent's
// statistics. State for automated checks: window.consoleState.screen;
// `onFrame` and `onStats` (set by a measuring script) hear of every picture
// shown and every statistics message.
'use strict';

window.screenView = (() => {
  const view = { mode: 'none', stills: 0, frames: 0, stats: null, paused: false, pointer: null, shapes: 0 };
  const pending = new Map(); // picture id → { count, parts, got }
  const shapes = new Map(); // shape id → { img, hx, hy }
  let shown = -1; // id of the still frame on screen

  const section = document.getElementById('screen');
  const video = document.getElementById('video');
  const box = document.createElement('div');
  box.id = 'screenBox';
  box.tabIndex = 0; // keyboard input goes to the customer while the picture has focus
  box.style.position = 'relative';
  video.replaceWith(box);
  box.appendChild(video);
  const still = document.createElement('canvas');
  still.id = 'still';
  still.hidden = true;
  still.style.width = '100%';
  box.appendChild(still);
  const pointer = document.createElement('img');
  pointer.id = 'pointer';
  pointer.style.cssText = 'position:absolute;pointer-events:none;display:none';
  box.appendChild(pointer);
  const notice = document.createElement('p');
  notice.id = 'shareNotice';
  section.insertBefore(notice, box.nextSibling);
  const stats = document.createElement('pre');
  stats.id = 'screenStats';
  section.appendChild(stats);

  function show(mode) {
    view.mode = mode;
    video.hidden = mode === 'still';
    still.hidden = mode !== 'still';
  }

  // The picture on screen, and its size in the agent's pixels.
  function picture() {
    if (view.mode === 'still') return { el: still, w: still.width, h: still.height };
    return { el: video, w: video.videoWidth, h: video.videoHeight };
  }

  // A point of the page as fractions (0..1) of the shared monitor; null
  // before there is a picture. The video is letterboxed inside its element.
  function fraction(clientX, clientY) {
    const pic = picture();
    if (!pic.w || !pic.h) return null;
    const r = pic.el.getBoundingClientRect();
    const scale = Math.min(r.width / pic.w, r.height / pic.h);
    const w = pic.w * scale;
    const h = pic.h * scale;
    const left = r.left + (r.width - w) / 2;
    const top = r.top + (r.height - h) / 2;
    const clamp = (v) => Math.round(Math.min(1, Math.max(0, v)) * 10000) / 10000;
    return { x: clamp((clientX - left) / w), y: clamp((clientY - top) / h) };
  }

  // Every picture that reaches the page, with the time it was ready to show
  // (milliseconds since the epoch): video frames as the decoder hands them
  // over, still frames once drawn.
  function framed(el) {
    view.frames++;
    if (api.onFrame) api.onFrame(el, performance.timeOrigin + performance.now());
  }

  // One watch per video source; a new source (a new connection) starts
  // another and the old one stops at its next frame.
  let videoWatch = 0;
  function watchVideo() {
    const watch = ++videoWatch;
    const next = () => video.requestVideoFrameCallback(() => {
      if (watch !== videoWatch) return;
      framed(video);
      next();
    });
    next();
  }

  function placePointer() {
    const p = view.pointer;
    const shape = p && shapes.get(p.s);
    const pic = picture();
    if (!p || !p.v || !shape || !pic.w) {
      pointer.style.display = 'none';
      return;
    }
    // Shapes come in screen pixels; scale them as the page scales the picture.
    const scale = pic.el.clientWidth / pic.w;
    const sx = pic.el.clientWidth * p.x;
    const sy = pic.el.clientHeight * p.y;
    pointer.src = shape.img;
    pointer.style.width = `${shape.w * scale}px`;
    pointer.style.left = `${sx - shape.hx * scale}px`;
    pointer.style.top = `${sy - shape.hy * scale}px`;
    pointer.style.display = 'block';
  }

  async function drawStill(id, parts) {
    const bmp = await createImageBitmap(new Blob(parts, { type: 'image/jpeg' }));
    if (id < shown && shown - id < 0x80000000) return; // an older picture finished late
    shown = id;
    still.width = bmp.width;
    still.height = bmp.height;
    still.getContext('2d').drawImage(bmp, 0, 0);
    bmp.close();
    view.stills++;
    show('still');
    placePointer();
    framed(still);
  }

  // One screen-channel message: 0x50, 1, type, 0, id (4), index (2), count (2), data.
  function onScreen(data) {
    const b = new DataView(data);
    if (b.byteLength < 12 || b.getUint8(0) !== 0x50 || b.getUint8(1) !== 1 || b.getUint8(2) !== 1) return;
    const id = b.getUint32(4);
    const index = b.getUint16(8);
    const count = b.getUint16(10);
    if (count === 0 || index >= count) return;
    let p = pending.get(id);
    if (!p) {
      p = { count, parts: new Array(count), got: 0 };
      pending.set(id, p);
    }
    if (p.count !== count || p.parts[index]) return;
    p.parts[index] = data.slice(12);
    if (++p.got < count) return;
    pending.delete(id);
    for (const old of pending.keys()) if (old < id) pending.delete(old);
    drawStill(id, p.parts).catch(() => {});
  }

  function onMessage(label, m) {
    switch (m.t) {
      case 'share':
        view.paused = !!m.paused;
        notice.textContent = view.paused ? 'The customer paused sharing.' : '';
        return;
      case 'stats':
        view.stats = m;
        if (api.onStats) api.onStats(m);
        stats.textContent = `${m.encoder} ${m.w}×${m.h} ${m.fps}/${m.maxFps} fps ${m.kbps} kbit/s ` +
          `(target ${m.target}) capture ${m.capMs} ms encode ${m.encMs} ms — ${m.capture}, preset ${m.preset}`;
        return;
      case 'curshape': {
        const img = `data:image/png;base64,${m.png}`;
        const probe = new Image();
        const entry = { img, hx: m.hx, hy: m.hy, w: 0 };
        probe.onload = () => { entry.w = probe.naturalWidth; placePointer(); };
        probe.src = img;
        shapes.set(m.id, entry);
        view.shapes = shapes.size;
        return;
      }
      case 'cur':
        if (label !== 'ptr') return;
        view.pointer = m;
        placePointer();
        return;
      default:
    }
  }

  video.addEventListener('loadeddata', () => {
    show('video');
    watchVideo();
  });
  window.addEventListener('resize', placePointer);
  window.consoleState.screen = view;
  const api = { onScreen, onMessage, fraction, box, features: ['pointer'], onFrame: null, onStats: null };
  return api;
})();
