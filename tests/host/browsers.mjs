// The two browsers the page is checked in, driven the same way through puppeteer-core: Debian's
// chromium over its DevTools protocol and Firefox ESR over WebDriver BiDi. Neither is downloaded.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';

// Debian's chromium, headless on a machine without a GPU or a sandbox, quiet on the network
// but for what the page asks.
export const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

export const BROWSERS = [
  {
    name: 'chromium',
    options: {
      browser: 'chrome',
      executablePath: '/usr/bin/chromium',
      args: [...CHROMIUM_ARGS, '--hide-scrollbars'],
    },
  },
  {
    name: 'firefox',
    options: {
      browser: 'firefox',
      executablePath: '/usr/bin/firefox-esr',
      extraPrefsFirefox: { 'network.proxy.type': 0, 'app.update.enabled': false },
    },
  },
];

// Starts one browser headless with a profile of its own, removed again by close().
export async function launchBrowser(which) {
  const profile = mkdtempSync(join(tmpdir(), 'page-' + which.name + '-'));
  const browser = await puppeteer.launch({
    headless: true,
    timeout: 60000,
    protocolTimeout: 60000,
    userDataDir: profile,
    ...which.options,
  });
  return {
    browser,
    name: which.name,
    async close() {
      await browser.close().catch(() => {});
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A fresh tab at the given size, as a phone or a desktop shows the page.
export async function openPage(session, width, height = 800) {
  const page = await session.browser.newPage();
  page.setDefaultTimeout(15000);
  await page.setViewport({ width, height });
  return page;
}
