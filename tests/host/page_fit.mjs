// The page on screens from a small phone to a desktop, in chromium and Firefox ESR: nothing
// reaches past the right or left edge (no sideways scrolling), and every control a finger
// must hit is at least 24 by 24 CSS px; the same for the login form and the form that sets the
// first login, each with an error on show. Screenshots at 360 and 1280 px of the page, the
// login form and the first-use form go to ARTIFACTS_DIR (chromium's).
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { check, done, inEachBrowser, limitRun, openGate, openLoaded } from './page_lib.mjs';

const WIDTHS = [320, 360, 390, 768, 1280];
const artifacts = process.env.ARTIFACTS_DIR;
const SHOT_WIDTHS = [360, 1280];

// The two forms without a session, each with the longest message it shows.
const GATES = [
  {
    name: 'login',
    firstUse: false,
    async act(page) {
      await page.type('#signin-form [name=name]', 'surveyor');
      await page.type('#signin-form [name=password]', 'a-wrong-password');
      await page.click('#signin-form button[type=submit]');
      await page.waitForSelector('#signin-msg.err');
    },
  },
  {
    name: 'first-use',
    firstUse: true,
    async act(page) {
      await page.type('#first-use-form [name=name]', 'surveyor');
      await page.type('#first-use-form [name=password]', 'field-pass-1');
      await page.type('#first-use-form [name=repeat]', 'field-pass-1');
      await page.click('#first-use-form button[type=submit]');
      await page.waitForSelector('#first-use-msg.err');
    },
  },
];

limitRun(240);

// Names of the most bytes a name may have, in one long line of the card each.
const listFile = join(process.env.HOST_STATE || '/tmp', 'fit-antennas.txt');
writeFileSync(listFile, Array.from({ length: 40 }, (_, i) => 'WIDE-ANTENNA-NAME-' + String(i).padStart(2, '0')).join('\n') + '\n');

// What sticks out: elements past either edge of the viewport, and the page's scroll width.
function overflow() {
  const width = document.documentElement.clientWidth;
  const out = [];
  for (const element of document.body.querySelectorAll('*')) {
    const box = element.getBoundingClientRect();
    if (box.width === 0 && box.height === 0)
      continue;
    if (box.right > width + 0.5 || box.left < -0.5)
      out.push(`${element.tagName.toLowerCase()}${element.id ? '#' + element.id : ''}` +
        `${element.className && typeof element.className === 'string' ? '.' + element.className.split(' ')[0] : ''}` +
        ` ${Math.round(box.left)}..${Math.round(box.right)}`);
  }
  const scroll = document.documentElement.scrollWidth;
  if (scroll > width)
    out.unshift(`page scrolls sideways: ${scroll} px in ${width} px`);
  return out;
}

// Controls smaller than 24 by 24 px.
function smallTargets() {
  const out = [];
  for (const element of document.querySelectorAll('button, input, select, textarea, a[href], summary')) {
    const box = element.getBoundingClientRect();
    if (box.width === 0 && box.height === 0)
      continue;
    if (box.width < 24 || box.height < 24)
      out.push(`${element.tagName.toLowerCase()}[${element.name || element.id || element.textContent.trim()}] ` +
        `${box.width.toFixed(1)}x${box.height.toFixed(1)}`);
  }
  return out;
}

await inEachBrowser(async (session, which) => {
  for (const width of WIDTHS) {
    await check(`${which.name} ${width} px: nothing past the edges, targets at least 24x24`, async () => {
      const page = await openLoaded(session, width, 800);
      try {
        const problems = [...await page.evaluate(overflow), ...await page.evaluate(smallTargets)];
        if (problems.length)
          throw new Error(problems.slice(0, 6).join('; '));
        if (SHOT_WIDTHS.includes(width) && which.name === 'chromium' && artifacts) {
          // A few seconds of readings, so the chart shows lines.
          await page.waitForFunction(() => document.getElementById('chart-ant1').getAttribute('d').includes('L'));
          await page.screenshot({ path: join(artifacts, `page-${width}.png`), fullPage: true });
        }
      } finally {
        await page.close();
      }
    });
    for (const gate of GATES) {
      await check(`${which.name} ${width} px, the ${gate.name} form with an error: nothing past the edges, targets at least 24x24`, async () => {
        const page = await openGate(session, width, 800, {
          firstUse: gate.firstUse, attempt: { status: gate.firstUse ? 503 : 401, body: '{"Res":-1}' },
        });
        try {
          await gate.act(page);
          const problems = [...await page.evaluate(overflow), ...await page.evaluate(smallTargets)];
          if (problems.length)
            throw new Error(problems.slice(0, 6).join('; '));
          if (SHOT_WIDTHS.includes(width) && which.name === 'chromium' && artifacts)
            await page.screenshot({ path: join(artifacts, `${gate.name}-${width}.png`), fullPage: true });
        } finally {
          await page.close();
        }
      });
    }
  }
  await check(`${which.name} 320 px with a list uploaded: nothing past the edges`, async () => {
    const page = await openLoaded(session, 320, 800);
    try {
      const input = await page.$('#antenna-file');
      await input.uploadFile(listFile);
      await page.click('#antenna-form button[type=submit]');
      await page.waitForFunction(() => document.getElementById('antenna-msg').classList.contains('ok'));
      const problems = [...await page.evaluate(overflow), ...await page.evaluate(smallTargets)];
      if (problems.length)
        throw new Error(problems.slice(0, 6).join('; '));
    } finally {
      await page.close();
    }
  });
});
done();
