// axe-core's WCAG 2.1 A and AA rules on every screen of the page, in chromium and Firefox ESR.
// axe is put into the page by the test only; the device never serves it.
//
// SCREENS lists the screens: each brings a freshly loaded page into its state (open, when the
// screen is not the settings, brings the page there). A new screen of the page is one more entry.
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { check, done, inEachBrowser, limitRun, openGate, openLoaded } from './page_lib.mjs';

const require = createRequire(import.meta.url);
const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];

limitRun(240);

const scratch = process.env.HOST_STATE || '/tmp';
const listFile = join(scratch, 'a11y-antennas.txt');
writeFileSync(listFile, ['HELIX 2-BAND', 'CHOKE-RING B3 DOME', 'ZX-ROVER-A1'].join('\n') + '\n');

async function waitForMessage(page, id, kind) {
  await page.waitForFunction((id, kind) => document.getElementById(id).classList.contains(kind), {}, id, kind);
}

const SCREENS = [
  {
    name: 'the settings, as loaded',
    async setup() {},
  },
  {
    name: 'an error shown (a station ID too long, with its field marked)',
    async setup(page) {
      await page.type('#station-form [name=id]', 'A-STATION-ID-OF-24-BYTES');
      await page.click('#station-form button[type=submit]');
      await waitForMessage(page, 'station-msg', 'err');
    },
  },
  {
    name: 'a failure with its retry button (a program not answering)',
    async setup(page) {
      await page.setRequestInterception(true);
      page.on('request', (request) => {
        if (request.url().includes('/cgi-bin/aerlist'))
          request.respond({ status: 502, contentType: 'text/plain', body: '' });
        else
          request.continue();
      });
      await page.click('#antenna-reload');
      await page.waitForSelector('#antenna-msg button.retry');
    },
  },
  {
    name: 'the login form, a wrong password announced',
    open: (session) => openGate(session, 390, 800, { attempt: { status: 401, body: '{"Res":-1}' } }),
    async setup(page) {
      await page.type('#signin-form [name=name]', 'surveyor');
      await page.type('#signin-form [name=password]', 'a-wrong-password');
      await page.click('#signin-form button[type=submit]');
      await waitForMessage(page, 'signin-msg', 'err');
    },
  },
  {
    name: 'the first-use form, a short password refused',
    open: (session) => openGate(session, 390, 800, { firstUse: true }),
    async setup(page) {
      await page.type('#first-use-form [name=name]', 'surveyor');
      await page.type('#first-use-form [name=password]', 'short');
      await page.click('#first-use-form button[type=submit]');
      await waitForMessage(page, 'first-use-msg', 'err');
    },
  },
  {
    name: 'a list uploaded',
    async setup(page) {
      const input = await page.$('#antenna-file');
      await input.uploadFile(listFile);
      await page.click('#antenna-form button[type=submit]');
      await waitForMessage(page, 'antenna-msg', 'ok');
      await page.waitForFunction(() => document.querySelectorAll('#antenna-list li').length === 3);
    },
  },
];

await inEachBrowser(async (session, which) => {
  for (const screen of SCREENS) {
    await check(`${which.name} ${screen.name}: no axe violation (WCAG 2.1 A, AA)`, async () => {
      const page = await (screen.open ? screen.open(session) : openLoaded(session, 390, 800));
      try {
        await screen.setup(page);
        await page.evaluate(axeSource);
        const results = await page.evaluate((tags) =>
          window.axe.run(document, { runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'] })
            .then((r) => ({
              passes: r.passes.length,
              violations: r.violations.map((v) =>
                `${v.id} (${v.nodes.length}: ${v.nodes.slice(0, 2).map((n) => n.target.join(' ')).join(', ')})`),
            })), TAGS);
        if (results.violations.length)
          throw new Error(results.violations.join('; '));
        console.log(`   ${which.name} ${screen.name}: 0 violations, ${results.passes} rules pass`);
      } finally {
        await page.close();
      }
    });
  }
});
done();
