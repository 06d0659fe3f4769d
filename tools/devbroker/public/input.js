// The technician's mouse and keyboard on the shared screen. Moves go on
// "ptr", buttons, wheel, keys and typed text on "ctl"; positions are
// fractions of the customer's monitor. Keys reach the customer while the
// picture has focus (a click on it gives it focus); when it loses focus,
// whatever is still held down is released.
'use strict';

(() => {
  const view = window.screenView;
  const box = view.box;
  const buttons = new Set(); // buttons pressed on the picture and not yet let go
  let holding = false; // a key or button went down since the last release

  // Browsers report wheel turns in pixels, lines or pages; the agent takes
  // 120 units per notch (a notch is 100 pixels or 3 lines here).
  const WHEEL_UNITS = [1.2, 40, 1200];
  const wheelUnits = (delta, mode) => Math.round(delta * WHEEL_UNITS[mode]);

  box.addEventListener('pointermove', (e) => {
    const p = view.fraction(e.clientX, e.clientY);
    if (p) sendOn('ptr', { t: 'move', x: p.x, y: p.y });
  });

  box.addEventListener('mousedown', (e) => {
    e.preventDefault();
    box.focus();
    const p = view.fraction(e.clientX, e.clientY);
    if (!p) return;
    buttons.add(e.button);
    holding = true;
    sendOn('ctl', { t: 'btn', b: e.button, down: true, x: p.x, y: p.y });
  });

  // A button let go outside the picture is still let go on the customer's PC.
  window.addEventListener('mouseup', (e) => {
    if (!buttons.delete(e.button)) return;
    const p = view.fraction(e.clientX, e.clientY) || { x: 0, y: 0 };
    sendOn('ctl', { t: 'btn', b: e.button, down: false, x: p.x, y: p.y });
  });

  box.addEventListener('contextmenu', (e) => e.preventDefault());

  box.addEventListener('wheel', (e) => {
    e.preventDefault();
    const dx = wheelUnits(e.deltaX, e.deltaMode);
    const dy = wheelUnits(e.deltaY, e.deltaMode);
    if (dx || dy) sendOn('ctl', { t: 'wheel', dx, dy });
  }, { passive: false });

  const key = (down) => (e) => {
    if (!e.code) return;
    e.preventDefault();
    holding = holding || down;
    sendOn('ctl', { t: 'key', code: e.code, down });
  };
  box.addEventListener('keydown', key(true));
  box.addEventListener('keyup', key(false));

  box.addEventListener('blur', () => {
    if (!holding) return;
    holding = false;
    buttons.clear();
    sendOn('ctl', { t: 'release' });
  });

  document.getElementById('typeForm').onsubmit = (e) => {
    e.preventDefault();
    const text = document.getElementById('typeText').value;
    if (text) sendOn('ctl', { t: 'type', text });
    document.getElementById('typeText').value = '';
  };
})();
