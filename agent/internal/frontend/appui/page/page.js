// The customer's window. The agent drives it with window.tov.recv(message);
// the page answers through the host's bound function tovSend. Every text that
// comes from the agent is set as text, never as markup.
(function () {
  'use strict';

  const $ = (id) => document.getElementById(id);

  // 24 × 24 line drawings, stroked in the current colour.
  const ICONS = {
    check: '<path d="M5 12.5l4.5 4.5L19 7.5"/>',
    view: '<rect x="3" y="4" width="18" height="12" rx="2"/><path d="M8 20h8M12 16v4"/>',
    control: '<path d="M6 3l12 8.5-5.2 1.2L15.5 19l-2.6 1.2-2.6-6.2L6 17.5z"/>',
    clipboard: '<rect x="5" y="4" width="14" height="17" rx="2"/><path d="M9 4V3h6v1M9 10h6M9 14h6"/>',
    chat: '<path d="M4 5h16v11H10l-6 4z"/>',
    files: '<path d="M7 3h7l5 5v13H7z"/><path d="M14 3v5h5"/>',
    terminal: '<rect x="3" y="4" width="18" height="16" rx="2"/><path d="M7 9l3 3-3 3M12.5 15H17"/>',
    elevate: '<path d="M12 3l8 3v6c0 4.8-3.4 8-8 9-4.6-1-8-4.2-8-9V6z"/><path d="M12 8v7M9 11l3-3 3 3"/>',
    record: '<circle cx="12" cy="12" r="8"/><circle cx="12" cy="12" r="3.5" fill="currentColor"/>',
    restart: '<path d="M20 12a8 8 0 1 1-2.4-5.7"/><path d="M20 4v5h-5"/>',
    info: '<circle cx="12" cy="12" r="9"/><path d="M12 11v6M12 7.5v.2"/>',
    pause: '<path d="M9 5v14M15 5v14"/>',
    play: '<path d="M7 5l12 7-12 7z"/>',
    end: '<path d="M12 3v8"/><path d="M6.3 6.8a8 8 0 1 0 11.4 0"/>',
    send: '<path d="M4 12L20 4l-5 16-3.5-6.5z"/><path d="M11.5 13.5L20 4"/>',
    lock: '<rect x="5" y="11" width="14" height="10" rx="2"/><path d="M8 11V8a4 4 0 0 1 8 0v3"/>',
  };

  function icon(name) {
    const span = document.createElement('span');
    span.innerHTML = svg(name);
    return span;
  }

  function svg(name) {
    return '<svg viewBox="0 0 24 24" aria-hidden="true">' + (ICONS[name] || ICONS.info) + '</svg>';
  }

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function str(v) {
    return typeof v === 'string' ? v : '';
  }

  function initials(name) {
    const words = str(name).trim().split(/\s+/).filter(Boolean);
    if (words.length === 0) return '?';
    const first = Array.from(words[0])[0];
    const last = words.length > 1 ? Array.from(words[words.length - 1])[0] : '';
    return (first + last).toUpperCase();
  }

  // ---- Talking to the agent

  function out(msg) {
    if (typeof window.tovSend === 'function') {
      const r = window.tovSend(JSON.stringify(msg));
      if (r && typeof r.catch === 'function') r.catch(() => {});
      return;
    }
    (window.__tovOut = window.__tovOut || []).push(msg);
  }

  // ---- Screens

  let current = '';

  function show(id) {
    if (current === id) return;
    closeAbout();
    for (const s of document.querySelectorAll('.screen')) s.hidden = s.id !== id;
    const screen = $(id);
    screen.classList.remove('enter');
    void screen.offsetWidth;  // restarts the entrance animation
    screen.classList.add('enter');
    current = id;
    if (!$('app').inert) focusScreen();
  }

  function focusScreen() {
    if (current === 's-code') {
      (digits.find((d) => d.value === '') || digits[0]).focus();
      return;
    }
    const heading = $(current).querySelector('h1');
    if (heading) heading.focus({ preventScroll: true });
  }

  // ---- Toast

  let toastTimer = 0;

  function toast(text) {
    const t = $('toast');
    t.textContent = text;
    t.classList.add('show');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => t.classList.remove('show'), 4000);
  }

  // ---- Code entry

  const digits = Array.from(document.querySelectorAll('.digit'));
  const boxes = $('boxes');

  function code() {
    return digits.map((d) => d.value).join('');
  }

  function refreshCode() {
    $('connect').disabled = !/^[0-9]{6}$/.test(code());
    for (const d of digits) d.classList.toggle('filled', d.value !== '');
  }

  function clearError() {
    $('code-error').textContent = '';
    boxes.classList.remove('bad');
  }

  // Writes digits into the boxes from box `from` on; a whole code always
  // starts at the first box.
  function fillFrom(from, text) {
    const got = text.replace(/[^0-9]/g, '').slice(0, 6);
    if (got === '') return;
    const start = got.length === 6 ? 0 : Math.min(from, 6 - got.length);
    Array.from(got).forEach((c, k) => { digits[start + k].value = c; });
    clearError();
    refreshCode();
    digits[Math.min(start + got.length, 5)].focus();
  }

  function submitCode() {
    if ($('connect').disabled) return;
    out({ t: 'code', code: code() });
    setWait('Connecting to Tovrin…', 'Checking your code.');
  }

  function resetCode(error) {
    for (const d of digits) d.value = '';
    refreshCode();
    $('code-error').textContent = error;
    boxes.classList.toggle('bad', error !== '');
    boxes.classList.remove('shake');
    if (error !== '') {
      void boxes.offsetWidth;
      boxes.classList.add('shake');
    }
  }

  digits.forEach((d, i) => {
    d.addEventListener('keydown', (e) => {
      if (e.ctrlKey || e.metaKey || e.altKey) return;
      const k = e.key;
      if (/^[0-9]$/.test(k)) {
        e.preventDefault();
        d.value = k;
        clearError();
        refreshCode();
        if (i < 5) digits[i + 1].focus();
      } else if (k === 'Backspace' && d.value === '' && i > 0) {
        e.preventDefault();
        digits[i - 1].value = '';
        refreshCode();
        digits[i - 1].focus();
      } else if (k === 'ArrowLeft' && i > 0) {
        e.preventDefault();
        digits[i - 1].focus();
      } else if (k === 'ArrowRight' && i < 5) {
        e.preventDefault();
        digits[i + 1].focus();
      } else if (k === 'Home' || k === 'End') {
        e.preventDefault();
        digits[k === 'Home' ? 0 : 5].focus();
      } else if (k === 'Enter') {
        e.preventDefault();
        submitCode();
      } else if (k.length === 1) {
        e.preventDefault();  // letters and signs have no place in a code
      }
    });
    // Input that bypasses the keys (an input method, autofill, drag).
    d.addEventListener('input', () => {
      const v = d.value;
      d.value = '';
      if (v.replace(/[^0-9]/g, '') !== '') fillFrom(i, v);
      refreshCode();
    });
    d.addEventListener('paste', (e) => {
      e.preventDefault();
      fillFrom(i, e.clipboardData ? e.clipboardData.getData('text') : '');
    });
    d.addEventListener('focus', () => d.select());
  });
  $('connect').addEventListener('click', submitCode);

  // ---- Waiting

  function setWait(title, text) {
    $('wait-title').textContent = title;
    $('wait-text').textContent = text;
    show('s-wait');
  }

  // ---- Consent

  const LOCKED_TOAST = 'Your technician needs to see your screen to help you. To say no, choose Decline.';
  let consentID = null;
  let offered = [];

  function consentPerm(p) {
    const li = el('li', 'perm');
    const pic = el('span', 'picon');
    pic.innerHTML = svg(p.id);
    const words = el('div', 'words');
    words.append(el('div', 'label', p.label), el('div', 'phint', p.hint));
    const sw = el('button', 'switch');
    sw.type = 'button';
    sw.setAttribute('role', 'switch');
    sw.setAttribute('aria-checked', 'true');
    sw.setAttribute('aria-label', p.label);
    sw.dataset.perm = p.id;
    if (p.locked) {
      sw.setAttribute('aria-disabled', 'true');
      sw.setAttribute('aria-describedby', 'toast');
    }
    sw.addEventListener('click', () => {
      if (p.locked) {
        toast(LOCKED_TOAST);
        return;
      }
      sw.setAttribute('aria-checked', sw.getAttribute('aria-checked') === 'true' ? 'false' : 'true');
    });
    li.append(pic, words, sw);
    return li;
  }

  function setChoosing(on) {
    $('s-consent').classList.toggle('choosing', on);
    $('consent-quick').hidden = on;
    $('consent-chosen').hidden = !on;
    $('choose').setAttribute('aria-expanded', String(on));
    $('consent-list-title').textContent = on ? 'Choose what they can do:' : 'They are asking to:';
    for (const e of document.querySelectorAll('#consent-perms .switch, #consent-perms .phint')) e.hidden = !on;
  }

  function onConsent(m) {
    if (!Number.isInteger(m.id)) return;
    consentID = m.id;
    offered = (Array.isArray(m.perms) ? m.perms : [])
      .filter((p) => p && typeof p.id === 'string')
      .map((p) => ({ id: p.id, label: str(p.label) || p.id, hint: str(p.hint), locked: p.locked === true }));
    const tech = str(m.tech) || 'Your technician';
    $('consent-step').textContent = m.resume ? 'Reconnect' : 'Step 2 of 2';
    $('consent-initials').textContent = initials(tech);
    $('consent-title').textContent = tech;
    $('consent-job').textContent = 'Job ' + str(m.job);
    $('consent-job').hidden = str(m.job) === '';
    $('consent-wants').textContent = m.resume ? 'wants to reconnect to this computer.' : 'wants to connect to this computer.';
    $('consent-admin').hidden = !m.elevated;
    $('consent-perms').replaceChildren(...offered.map(consentPerm));
    const control = offered.some((p) => p.id === 'control');
    $('allow-all').hidden = !control;
    $('allow-view').classList.toggle('go', !control);
    setChoosing(false);
    show('s-consent');
  }

  function answerConsent(allow, perms) {
    if (consentID === null) return;
    out({ t: 'consent', id: consentID, allow: allow, perms: perms });
    consentID = null;
    if (allow) setWait('Connecting to Tovrin…', 'Starting the session…');
    else setWait('Connection declined', 'Letting Tovrin know that you said no…');
  }

  $('allow-view').addEventListener('click', () => answerConsent(true, ['view']));
  $('allow-all').addEventListener('click', () => answerConsent(true, offered.map((p) => p.id)));
  $('allow-chosen').addEventListener('click', () => {
    const on = Array.from(document.querySelectorAll('#consent-perms .switch[aria-checked="true"]'));
    answerConsent(true, on.map((s) => s.dataset.perm));
  });
  $('choose').addEventListener('click', () => {
    setChoosing(true);
    const first = document.querySelector('#consent-perms .switch');
    if (first) first.focus();
  });
  $('decline').addEventListener('click', () => answerConsent(false, []));

  // ---- Set-up

  const SETUP = {
    screen: ['Screen recording', 'So your technician can see your screen.'],
    control: ['Accessibility', 'So your technician can use your mouse and keyboard.'],
  };

  function onSetup(m) {
    const steps = Array.isArray(m.steps) ? m.steps : [];
    $('setup-steps').replaceChildren(...steps.filter((s) => s && typeof s.id === 'string').map((s) => {
      const [label, text] = SETUP[s.id] || [s.id, ''];
      const li = el('li', 'step');
      li.dataset.step = s.id;
      const mark = el('span', 'state-icon');
      mark.innerHTML = svg('check');
      const words = el('div', 'words');
      const slow = el('div', 'slow', 'Still waiting — you may need to close and reopen Mirra Connect after turning it on.');
      slow.hidden = true;
      words.append(el('div', 'label', label), el('div', 'phint', text), slow);
      const open = el('button', 'btn small', 'Open settings');
      open.type = 'button';
      open.setAttribute('aria-label', 'Open the ' + label + ' setting');
      open.addEventListener('click', () => out({ t: 'open-setting', which: s.id }));
      li.append(mark, words, open);
      markStep(li, s.done === true, false);
      return li;
    }));
    show('s-setup');
  }

  function markStep(li, done, slow) {
    li.classList.toggle('done', done);
    li.querySelector('.slow').hidden = done || !slow;
    li.querySelector('button').hidden = done;
  }

  function onSetupStep(m) {
    for (const li of document.querySelectorAll('#setup-steps .step')) {
      if (li.dataset.step === m.id) markStep(li, m.done === true, m.slow === true);
    }
  }

  // ---- Live session

  let liveStart = 0;
  let timer = 0;
  let paused = false;

  function elapsed(ms) {
    const s = Math.floor(ms / 1000);
    const two = (n) => String(n).padStart(2, '0');
    if (s < 3600) return Math.floor(s / 60) + ':' + two(s % 60);
    return Math.floor(s / 3600) + ':' + two(Math.floor(s / 60) % 60) + ':' + two(s % 60);
  }

  function tick() {
    $('timer').textContent = elapsed(Date.now() - liveStart);
  }

  function chipIcon(words) {
    const w = words.toLowerCase();
    if (w.includes('screen')) return 'view';
    if (w.includes('mouse')) return 'control';
    if (w.includes('paste')) return 'clipboard';
    if (w.includes('chat')) return 'chat';
    if (w.includes('file')) return 'files';
    if (w.includes('command')) return 'terminal';
    if (w.includes('administrator')) return 'elevate';
    if (w.includes('record')) return 'record';
    return 'check';
  }

  function onLive(m) {
    const tech = str(m.tech) || 'Your technician';
    if (!liveStart) {
      liveStart = Date.now();
      timer = setInterval(tick, 1000);
      $('feed').replaceChildren();
      $('rec').hidden = true;
      setPaused(false);
    }
    tick();
    $('live-initials').textContent = initials(tech);
    $('live-title').textContent = tech + ' from Tovrin';
    const perms = (Array.isArray(m.perms) ? m.perms : []).filter((p) => typeof p === 'string');
    $('chips').replaceChildren(...perms.map((p) => {
      const li = el('li', 'chip');
      li.append(icon(chipIcon(p)), document.createTextNode(p));
      return li;
    }));
    show('s-live');
  }

  function setPaused(on) {
    paused = on;
    $('paused-bar').hidden = !on;
    $('live-state').textContent = on ? 'Sharing paused' : 'Viewing your screen';
    $('live-dot').classList.toggle('paused', on);
    const b = $('pause');
    b.querySelector('[data-icon]').innerHTML = svg(on ? 'play' : 'pause');
    b.querySelector('.label').textContent = on ? 'Resume' : 'Pause';
  }

  // The feed follows new lines only when the customer hasn't scrolled back.
  function addToFeed(node) {
    const f = $('feed');
    const atEnd = f.scrollHeight - f.scrollTop - f.clientHeight <= 40;
    f.appendChild(node);
    while (f.childElementCount > 500) f.firstElementChild.remove();
    if (atEnd) f.scrollTop = f.scrollHeight;
  }

  function activityIcon(text) {
    if (/file/i.test(text)) return 'file';
    if (/restart/i.test(text)) return 'restart';
    if (/command|terminal|powershell/i.test(text)) return 'command';
    if (/record/i.test(text)) return 'record';
    return 'info';
  }

  const ACTIVITY_ICONS = { file: 'files', restart: 'restart', command: 'terminal', record: 'record', info: 'info' };

  function activity(text) {
    if (current !== 's-live' || text === '') return;
    const kind = activityIcon(text);
    const line = el('div', 'line ' + kind);
    line.dataset.kind = kind;
    const ic = el('span', 'licon');
    ic.innerHTML = svg(ACTIVITY_ICONS[kind]);
    const now = new Date();
    const time = el('time', '', String(now.getHours()).padStart(2, '0') + ':' + String(now.getMinutes()).padStart(2, '0'));
    line.append(ic, el('span', 'text', text), time);
    addToFeed(line);
  }

  function bubble(from, text, mine) {
    const b = el('div', mine ? 'bubble me' : 'bubble');
    b.append(el('span', 'from', from), el('div', 'text', text));
    addToFeed(b);
  }

  function onChat(m) {
    const from = str(m.from) || 'Technician';
    const text = str(m.text);
    bubble(from, text, false);
    if (document.hidden || current !== 's-live') toast(from + ': ' + (text.length > 140 ? text.slice(0, 140) + '…' : text));
  }

  function refreshLeft() {
    const n = $('chat-text').value.length;
    $('chat-left').textContent = n >= 1800 ? (2000 - n) + ' characters left' : '';
  }

  $('chat-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const input = $('chat-text');
    const text = input.value.trim();
    if (text === '') return;
    out({ t: 'chat', text: text });
    bubble('You', text, true);
    input.value = '';
    refreshLeft();
  });
  $('chat-text').addEventListener('input', refreshLeft);
  $('send-file').addEventListener('click', () => out({ t: 'file' }));
  $('pause').addEventListener('click', () => out({ t: paused ? 'resume' : 'pause' }));
  $('paused-resume').addEventListener('click', () => out({ t: 'resume' }));
  $('end').addEventListener('click', () => ask({
    id: -1,
    title: 'End the session?',
    text: 'Your technician will no longer be able to see or use your computer.',
    yes: 'End session',
    no: 'Cancel',
    icon: 'end',
  }));

  // ---- Questions: one sheet at a time, the rest wait in order.

  const END_QUESTION = -1;
  const asks = [];
  let shownAt = 0;
  let confirming = false;
  let focusBefore = null;

  function ask(q) {
    if (!Number.isInteger(q.id) || asks.some((a) => a.id === q.id)) return;
    asks.push(q);
    if (asks.length === 1) showAsk();
  }

  function showAsk() {
    const q = asks[0];
    const sheet = $('sheet');
    if (!q) {
      if (!sheet.hidden) {
        sheet.hidden = true;
        $('app').inert = false;
        if (focusBefore && focusBefore.isConnected && !focusBefore.closest('[hidden]')) focusBefore.focus();
        else focusScreen();
      }
      if (confirming) out({ t: 'confirm', yes: false });
      confirming = false;
      return;
    }
    closeAbout();
    if (sheet.hidden) focusBefore = document.activeElement;
    const kind = str(q.icon);
    const ic = $('ask-icon');
    ic.innerHTML = svg(kind === 'restart' || kind === 'end' ? kind : (ICONS[kind] ? kind : 'info'));
    ic.className = 'ask-icon' + (kind === 'end' ? ' stop' : kind === 'restart' || kind === 'elevate' ? ' warn' : '');
    $('ask-title').textContent = str(q.title);
    $('ask-text').textContent = str(q.text);
    $('ask-yes').textContent = str(q.yes) || 'Yes';
    $('ask-no').textContent = str(q.no) || 'No';
    $('ask-yes').className = 'btn ' + (q.id === END_QUESTION ? 'stop' : 'go');
    $('app').inert = true;
    sheet.hidden = false;
    shownAt = performance.now();
    confirming = q.id === END_QUESTION;
    out({ t: 'confirm', yes: confirming });
    $('ask-no').focus();
  }

  function dropAsk(id) {
    const i = asks.findIndex((a) => a.id === id);
    if (i < 0) return;
    asks.splice(i, 1);
    if (i === 0) showAsk();
  }

  // A click that lands right as a sheet appears was meant for what was
  // underneath; it answers nothing.
  function answer(yes, byKey) {
    const q = asks[0];
    if (!q || (!byKey && performance.now() - shownAt < 500)) return;
    asks.shift();
    if (q.id === END_QUESTION) {
      if (yes) out({ t: 'end' });
    } else {
      out({ t: 'ask', id: q.id, yes: yes });
    }
    showAsk();
  }

  $('ask-yes').addEventListener('click', () => answer(true, false));
  $('ask-no').addEventListener('click', () => answer(false, false));

  // ---- Ended

  function onEnded(m) {
    asks.length = 0;
    showAsk();
    $('ended-text').textContent = str(m.text) || 'Your technician can no longer see or use your computer.';
    const length = $('ended-length');
    length.hidden = !liveStart;
    if (liveStart) {
      const minutes = Math.max(1, Math.round((Date.now() - liveStart) / 60000));
      length.textContent = 'The session lasted ' + minutes + (minutes === 1 ? ' minute.' : ' minutes.');
    }
    clearInterval(timer);
    liveStart = 0;
    show('s-ended');
  }

  $('close').addEventListener('click', () => out({ t: 'close' }));
  $('again').addEventListener('click', () => {
    resetCode('');
    show('s-code');
  });

  // ---- About and licences: the agent sends the notices the program
  // carries when the panel first opens.

  let aboutFrom = null;
  let licencesAsked = false;

  function openAbout() {
    if (asks.length > 0 || !$('about').hidden) return;
    aboutFrom = document.activeElement;
    if (!licencesAsked) {
      licencesAsked = true;
      out({ t: 'licences' });
    }
    $('about-version').textContent = $('version').dataset.version || '';
    $('app').inert = true;
    $('about').hidden = false;
    $('about-close').focus();
  }

  function closeAbout() {
    if ($('about').hidden) return;
    $('about').hidden = true;
    $('app').inert = false;
    if (aboutFrom && aboutFrom.isConnected && !aboutFrom.closest('[hidden]')) aboutFrom.focus();
    else focusScreen();
  }

  $('about-open').addEventListener('click', openAbout);
  $('about-close').addEventListener('click', closeAbout);

  // ---- Messages from the agent

  const handlers = {
    version: (m) => {
      $('version').textContent = 'Version ' + str(m.text);
      $('version').dataset.version = str(m.text);
    },
    licences: (m) => {
      $('about-text').textContent = str(m.text) || 'This build carries no list of third-party software.';
    },
    dev: (m) => {
      $('dev').textContent = str(m.text);
      $('dev').hidden = str(m.text) === '';
    },
    code: (m) => {
      resetCode(str(m.error));
      show('s-code');
      focusScreen();
    },
    wait: (m) => setWait(str(m.title), str(m.text)),
    status: (m) => {
      if (current === 's-wait') $('wait-text').textContent = str(m.text);
      else activity(str(m.text));
    },
    consent: onConsent,
    setup: onSetup,
    'setup-step': onSetupStep,
    'setup-done': () => setWait('Connecting to Tovrin…', 'Starting the session…'),
    live: onLive,
    activity: (m) => activity(str(m.text)),
    chat: onChat,
    rec: (m) => {
      $('rec').hidden = m.on !== true;
      if (m.on === true) activity('Recording started.');
    },
    paused: (m) => setPaused(m.on === true),
    ask: (m) => ask({ id: m.id, title: m.title, text: m.text, yes: m.yes, no: m.no, icon: m.icon }),
    askCancel: (m) => dropAsk(m.id),
    ended: onEnded,
    toast: (m) => toast(str(m.text)),
  };

  window.tov = {
    recv(m) {
      if (!m || typeof m !== 'object' || typeof m.t !== 'string') return;
      const h = Object.prototype.hasOwnProperty.call(handlers, m.t) ? handlers[m.t] : null;
      if (h) h(m);
    },
  };

  // ---- An application window, not a browser

  function swallowed(e) {
    const k = e.key;
    const ctrl = e.ctrlKey || e.metaKey;
    if (['F3', 'F5', 'F7', 'BrowserBack', 'BrowserForward', 'BrowserRefresh', 'BrowserSearch'].includes(k)) return true;
    if (e.altKey && ['ArrowLeft', 'ArrowRight', 'Home'].includes(k)) return true;
    return ctrl && /^[rpfgus0=+_-]$/i.test(k);
  }

  window.addEventListener('keydown', (e) => {
    if (swallowed(e)) {
      e.preventDefault();
      return;
    }
    if (!$('about').hidden && e.key === 'Escape') {
      e.preventDefault();
      closeAbout();
      return;
    }
    if (asks.length === 0) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      answer(false, true);
    } else if (e.key === 'Tab') {
      // The sheet keeps the keyboard: Tab goes between its two answers.
      e.preventDefault();
      (document.activeElement === $('ask-no') ? $('ask-yes') : $('ask-no')).focus();
    }
  }, true);
  window.addEventListener('contextmenu', (e) => {
    if (!(e.target instanceof Element && e.target.closest('input, textarea, .feed'))) e.preventDefault();
  });
  for (const type of ['dragover', 'drop']) window.addEventListener(type, (e) => e.preventDefault());
  window.addEventListener('wheel', (e) => { if (e.ctrlKey) e.preventDefault(); }, { passive: false });

  for (const h of document.querySelectorAll('main h1')) h.tabIndex = -1;
  for (const e of document.querySelectorAll('[data-icon]')) e.innerHTML = svg(e.dataset.icon);
  $('s-wait').hidden = false;
  current = 's-wait';
  out({ t: 'ready' });
})();
