// What the page checks share: one "PASS name" / "FAIL name: why" line per check, a bound on
// the whole run, and a page opened in a given browser and waited for until every card is read.
import { BROWSERS, launchBrowser, openPage } from './browsers.mjs';
import { fail, failedSoFar } from './verdicts.mjs';

export const url = process.env.HOST_URL;
if (!url) {
  console.log('FAIL setup: HOST_URL is not set (run under scripts/serve.sh)');
  process.exit(1);
}

export { check, expectEqual, limitRun } from './verdicts.mjs';

export function done() {
  process.exit(failedSoFar() ? 1 : 0);
}

// Runs body(session, which) in each browser, started afresh for it and closed after it; a
// browser that does not start is a failure of its own.
export async function inEachBrowser(body) {
  for (const which of BROWSERS) {
    let session;
    try {
      session = await launchBrowser(which);
    } catch (error) {
      fail(which.name, 'does not start: ' + String(error.message).split('\n')[0]);
      continue;
    }
    try {
      await body(session, which);
    } finally {
      await session.close();
    }
  }
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Every card has had its first answer: the status lines, the settings and the antenna list.
export async function openLoaded(session, width, height) {
  const page = await openPage(session, width, height);
  await page.goto(url);
  await page.waitForFunction(() =>
    document.getElementById('link-text').textContent === 'Connected' &&
    ['tunnex-state', 'portvia-state', 'ddns-state', 'antenna-count'].every((id) =>
      document.getElementById(id).textContent !== '–') &&
    document.getElementById('ins-imu').textContent.startsWith('IMU') &&
    document.getElementById('sqi1-text').textContent !== '–');
  return page;
}

// The page as a browser without a session sees it: the login form, or on a receiver in first
// use the form that sets the first login. The login program's answers are given here (the host
// runs with the login off), attempts answered with `attempt` ({status, body}). The page asks
// its status first, when it loads (WebDriver BiDi shows no request's body to tell them apart).
export async function openGate(session, width, height, { firstUse = false, attempt } = {}) {
  const page = await openPage(session, width, height);
  await page.setRequestInterception(true);
  let asked = 0;
  page.on('request', (request) => {
    if (!request.url().endsWith('/cgi-bin/login'))
      return request.continue();
    const status = asked++ === 0;
    return request.respond({
      status: status ? 200 : attempt.status, contentType: 'application/json',
      body: status ? JSON.stringify({ firstUse, session: false, Res: 0 }) : attempt.body,
    });
  });
  await page.goto(url);
  await page.waitForSelector(firstUse ? '#first-use:not([hidden])' : '#signin:not([hidden])');
  return page;
}
