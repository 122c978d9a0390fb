// What the browser tests share: Debian's chromium through playwright-core, and one
// "PASS name" or "FAIL name: why" line per check.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS } from './browsers.mjs';
import { failedSoFar } from './verdicts.mjs';

export const STEP_MS = 15000;

export { check, expectEqual, failedSoFar, limitRun } from './verdicts.mjs';

export const scratch = mkdtempSync(join(tmpdir(), 'host-browser-'));

export async function launch() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    timeout: 60000,
    args: CHROMIUM_ARGS,
  });
}

// A fresh profile, as a person's browser would be on first use.
export async function newContext(browser, options = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 1000 }, ...options });
  context.setDefaultTimeout(STEP_MS);
  return context;
}

// The page's script errors and the Content-Security-Policy violations chromium reports for it.
export function watchProblems(page) {
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error' && /Content.Security.Policy/i.test(message.text()))
      problems.push(message.text());
  });
  return problems;
}

export async function finish(browser) {
  await browser.close().catch(() => {});
  rmSync(scratch, { recursive: true, force: true });
  process.exit(failedSoFar() ? 1 : 0);
}
