// The load one open page puts on the receiver: each request to /cgi-bin/ starts one program
// there. Counts the requests the page sends over a fixed window, in chromium and Firefox ESR,
// and prints them per second and per minute.
//
//   node page_load.mjs idle      the stand-in quiet (no upgrade): the tab visible, then hidden
//                                behind another tab, then shown again
//   node page_load.mjs upgrade   the stand-in's --demo moves the upgrade progress
//   node page_load.mjs open      no window: the page opened once, every card read, none failed
//
// Limits: visible and idle at most 1.5 a second, hidden none, never two requests to the same
// program at once; during an upgrade the progress is read at its fast pace.
import { BROWSERS } from './browsers.mjs';
import { check, done, expectEqual, inEachBrowser, limitRun, openLoaded, sleep } from './page_lib.mjs';

const mode = process.argv[2];
const WINDOW_S = Number(process.env.LOAD_WINDOW_S || 30);
if (!['idle', 'upgrade', 'open'].includes(mode)) {
  console.log('FAIL setup: usage: node page_load.mjs idle|upgrade|open');
  process.exit(2);
}
limitRun(60 + BROWSERS.length * (2 * WINDOW_S + 40));

// Every request to a program the page sends, and the most in flight to one program at once.
function watchPrograms(page) {
  const counts = {};
  const open = {};
  const watch = { counts, most: 0, mostProgram: '' };
  const program = (request) => {
    const match = /\/cgi-bin\/([a-z]+)/.exec(request.url());
    return match && match[1];
  };
  page.on('request', (request) => {
    const name = program(request);
    if (!name)
      return;
    counts[name] = (counts[name] || 0) + 1;
    open[name] = (open[name] || 0) + 1;
    if (open[name] > watch.most) {
      watch.most = open[name];
      watch.mostProgram = name;
    }
  });
  const finished = (request) => {
    const name = program(request);
    if (name)
      open[name]--;
  };
  page.on('requestfinished', finished);
  page.on('requestfailed', finished);
  return watch;
}

// The requests per program since a copy of the counts, over the given seconds.
function since(watch, before, seconds) {
  const counts = {};
  for (const [name, count] of Object.entries(watch.counts))
    if (count - (before[name] || 0) > 0)
      counts[name] = count - (before[name] || 0);
  const total = Object.values(counts).reduce((a, b) => a + b, 0);
  return { counts, total, perSecond: total / seconds };
}

async function countOver(watch, seconds) {
  const before = { ...watch.counts };
  await sleep(seconds * 1000);
  return since(watch, before, seconds);
}

function report(browser, state, result) {
  const parts = Object.entries(result.counts).map(([name, count]) => `${name} ${count}`).join(', ');
  console.log(`   ${browser} ${state}: ${result.total} programs started in ${WINDOW_S} s = ` +
    `${result.perSecond.toFixed(2)}/s, ${(result.perSecond * 60).toFixed(0)}/min (${parts || 'none'})`);
}

await inEachBrowser(async (session, which) => {
  if (mode === 'open') {
    await check(`${which.name} opens the page: every card read, none failed`, async () => {
      const page = await openLoaded(session, 390, 800);
      expectEqual(await page.$$eval('.msg.err', (items) => items.map((item) => item.id)), [],
        'cards with errors');
    });
    return;
  }
  try {
    const page = await openLoaded(session, 390, 800);
    const watch = watchPrograms(page);
    // The first reads of every card are over; what follows is the steady load.
    await sleep(2000);

    if (mode === 'idle') {
      let visible;
      await check(`${which.name} visible and idle: at most 1.5 programs a second`, async () => {
        visible = await countOver(watch, WINDOW_S);
        report(which.name, 'visible, idle', visible);
        if (visible.perSecond > 1.5)
          throw new Error(`${visible.perSecond.toFixed(2)} a second`);
        if (!visible.counts.aersignal)
          throw new Error('the signal quality was not read');
      });

      const other = await session.browser.newPage();
      await check(`${which.name} hidden behind another tab: no program started`, async () => {
        await other.bringToFront();
        await page.waitForFunction(() => document.visibilityState === 'hidden');
        // A read already under way when the tab was hidden may still end.
        await sleep(1000);
        const hidden = await countOver(watch, WINDOW_S);
        report(which.name, 'hidden', hidden);
        if (hidden.total !== 0)
          throw new Error(`${hidden.total} programs started: ${JSON.stringify(hidden.counts)}`);
      });

      await check(`${which.name} shown again: every reading goes on at once`, async () => {
        const before = { ...watch.counts };
        await page.bringToFront();
        await page.waitForFunction(() => document.visibilityState === 'visible');
        await sleep(3000);
        const again = since(watch, before, 3);
        for (const name of ['aersignal', 'fillmeter', 'ins'])
          if (!again.counts[name])
            throw new Error(`within 3 s: ${JSON.stringify(again.counts)}`);
      });
    } else {
      await check(`${which.name} during an upgrade: the progress read at its fast pace`, async () => {
        const upgrade = await countOver(watch, WINDOW_S);
        report(which.name, 'during an upgrade', upgrade);
        // Fast is every 0.5 s after the answer; the demo's ramp passes 100 and 0 every 40 s,
        // where the page may fall back to its slow pace for one read.
        const progress = upgrade.counts.fillmeter || 0;
        if (progress < WINDOW_S * 0.8)
          throw new Error(`progress read ${progress} times in ${WINDOW_S} s`);
      });
    }

    await check(`${which.name} never two requests to one program at once`, async () => {
      if (watch.most > 1)
        throw new Error(`${watch.most} to ${watch.mostProgram}`);
    });
  } catch (error) {
    console.log(`FAIL ${which.name}: ${String(error.message || error).split('\n')[0]}`);
  }
});
done();
