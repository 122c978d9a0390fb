// What the page checks share: one "PASS name" / "FAIL name: why" line per check, a bound on
// the whole run, and a page opened in a given browser and waited for until every card is read.
import { openPage } from './browsers.mjs';

export const url = process.env.HOST_URL;
if (!url) {
  console.log('FAIL setup: HOST_URL is not set (run under scripts/serve.sh)');
  process.exit(1);
}

let failed = 0;

export async function check(name, body) {
  try {
    await body();
    console.log('PASS ' + name);
  } catch (error) {
    failed++;
    console.log('FAIL ' + name + ': ' + String(error.message || error).split('\n')[0]);
  }
}

export function expectEqual(actual, expected, what) {
  const a = JSON.stringify(actual), e = JSON.stringify(expected);
  if (a !== e)
    throw new Error(`${what}: got ${a.slice(0, 400)}, expected ${e.slice(0, 400)}`);
}

export function limitRun(seconds) {
  setTimeout(() => {
    console.log(`FAIL run: took longer than ${seconds} s`);
    process.exit(1);
  }, seconds * 1000).unref();
}

export function done() {
  process.exit(failed ? 1 : 0);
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
