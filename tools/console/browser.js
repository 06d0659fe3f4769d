// Headless Debian Chromium through Playwright, with a fresh profile.
'use strict';

const { chromium } = require('playwright-core');

const flags = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--allow-loopback-in-peer-connection', '--disable-features=WebRtcHideLocalIpsWithMdns',
];

function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.TOVC_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: flags,
  });
}

module.exports = { launchBrowser, flags };
