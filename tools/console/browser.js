// The technician's browser for the test pages, with a fresh profile each
// time: headless Debian Chromium through Playwright, or with
// TOVC_CONSOLE_BROWSER=firefox headless Debian Firefox ESR over WebDriver
// BiDi through puppeteer-core (Playwright's Firefox is a build of its own).
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { chromium } = require('playwright-core');

const flags = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--allow-loopback-in-peer-connection', '--disable-features=WebRtcHideLocalIpsWithMdns',
];

// On top of puppeteer's own test profile (no updates, no telemetry, no
// plug-in downloads, offline detection off): plain host candidates instead
// of mDNS names, media without prompts, and no probing of the network.
const firefoxPrefs = {
  'media.peerconnection.ice.obfuscate_host_addresses': false,
  'media.navigator.permission.disabled': true,
  'network.captive-portal-service.enabled': false,
  'network.connectivity-service.enabled': false,
  'dom.push.connection.enabled': false,
};

function browserName() {
  const name = process.env.TOVC_CONSOLE_BROWSER || 'chromium';
  if (name !== 'chromium' && name !== 'firefox') throw new Error(`unknown TOVC_CONSOLE_BROWSER ${name}`);
  return name;
}

function launchBrowser(extraArgs = []) {
  return chromium.launch({
    executablePath: process.env.TOVC_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [...flags, ...extraArgs],
  });
}

// A puppeteer page behind the part of Playwright's page interface that the
// test drivers use, so that they drive either browser alike.
class BidiPage {
  constructor(page) {
    this.page = page;
    this.mouse = page.mouse;
    this.keyboard = page.keyboard;
  }

  goto(url) { return this.page.goto(url); }
  on(event, fn) { this.page.on(event, fn); }
  exposeFunction(name, fn) { return this.page.exposeFunction(name, fn); }
  evaluate(fn, arg) { return this.page.evaluate(fn, arg); }
  waitForFunction(expr, arg, { timeout } = {}) {
    return this.page.waitForFunction(expr, { timeout, polling: 50 }, arg);
  }

  click(selector) { return this.page.click(selector); }
  fill(selector, value) { return this.page.locator(selector).fill(value); }
  async press(selector, key) {
    await this.page.focus(selector);
    await this.page.keyboard.press(key);
  }
  selectOption(selector, value) { return this.page.select(selector, value); }
  screenshot(options) { return this.page.screenshot(options); }

  // A file given as { name, buffer } is chosen from a folder of its own,
  // so that the page sees its name.
  async setInputFiles(selector, { name, buffer }) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tovc-upload-'));
    try {
      const file = path.join(dir, name);
      fs.writeFileSync(file, buffer);
      const input = await this.page.$(selector);
      await input.uploadFile(file);
      await input.dispose();
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  }
}

async function openFirefox(insecureCerts) {
  const puppeteer = require('puppeteer-core');
  const browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: process.env.TOVC_FIREFOX || '/usr/bin/firefox-esr',
    headless: true,
    acceptInsecureCerts: insecureCerts,
    extraPrefsFirefox: firefoxPrefs,
  });
  try {
    const [first] = await browser.pages();
    return { browser, page: new BidiPage(first || await browser.newPage()) };
  } catch (e) {
    await browser.close().catch(() => {});
    throw e;
  }
}

// Chromium offers loopback host candidates only to pages allowed the camera
// and microphone: `mediaOrigin` is given them.
async function openChromium(insecureCerts, mediaOrigin, chromiumArgs) {
  const browser = await launchBrowser(chromiumArgs);
  try {
    const context = await browser.newContext({ ignoreHTTPSErrors: insecureCerts });
    if (mediaOrigin) await context.grantPermissions(['camera', 'microphone'], { origin: mediaOrigin });
    return { browser, page: await context.newPage() };
  } catch (e) {
    await browser.close().catch(() => {});
    throw e;
  }
}

// The browser TOVC_CONSOLE_BROWSER names, with one blank page: { name,
// browser, page }; browser.close() ends it. `insecureCerts` takes any
// server certificate as it is.
async function openPage({ insecureCerts = false, mediaOrigin = '', chromiumArgs = [] } = {}) {
  const name = browserName();
  const opened = name === 'firefox' ? await openFirefox(insecureCerts)
    : await openChromium(insecureCerts, mediaOrigin, chromiumArgs);
  return { name, ...opened };
}

module.exports = { launchBrowser, openPage, browserName, flags };
