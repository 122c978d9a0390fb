// The signal quality chart, in chromium and Firefox ESR, with the stand-in's moving values:
// it follows the reads the page makes anyway, keeps ten minutes, breaks its lines where no
// value was read, says its numbers in words and stays readable on a 320 px phone.
import { check, done, inEachBrowser, expectEqual, limitRun, openLoaded, sleep } from './page_lib.mjs';

limitRun(180);

// Drawn from fixed readings.
// Each case: readings [seconds, antenna 1, antenna 2] (null: could not be read) and what the
// chart then shows.
const CASES = [
  {
    name: 'eleven minutes of readings: the first minute has left the chart',
    readings: Array.from({ length: 661 }, (_, i) => [i, 50, 60]),
    moves: [1, 1], points: [601, 601], top: '100',
    words: 'Last 10 minutes. Antenna 1: now 50, lowest 50, highest 50. Antenna 2: now 60, lowest 60, highest 60.',
  },
  {
    name: 'a hidden tab for 30 s: both lines break there',
    readings: [[0, 40, 40], [1, 45, 45], [31, 50, 50], [32, 55, 55]],
    moves: [2, 2], points: [4, 4], top: '100',
    words: 'Last 1 minute. Antenna 1: now 55, lowest 40, highest 55. Antenna 2: now 55, lowest 40, highest 55.',
  },
  {
    name: 'antenna 2 unreadable for a moment: only its line breaks',
    readings: [[0, 70, 30], [1, 71, null], [2, 72, 32], [3, 73, null]],
    moves: [1, 2], points: [4, 2], top: '100',
    words: 'Last 1 minute. Antenna 1: now 73, lowest 70, highest 73. Antenna 2: now unavailable, lowest 30, highest 32.',
  },
  {
    name: 'a value over 100: the scale goes to 255',
    readings: [[0, 20, 255], [1, 20, 250]],
    moves: [1, 1], points: [2, 2], top: '255',
    words: 'Last 1 minute. Antenna 1: now 20, lowest 20, highest 20. Antenna 2: now 250, lowest 250, highest 255.',
  },
];

// Moves and points of each line, the scale's top, the words.
function drawn() {
  const count = (id, pattern) => (document.getElementById(id).getAttribute('d').match(pattern) || []).length;
  return {
    moves: [count('chart-ant1', /M/g), count('chart-ant2', /M/g)],
    points: [count('chart-ant1', /[ML]/g), count('chart-ant2', /[ML]/g)],
    top: document.getElementById('chart-top').textContent,
    words: document.getElementById('chart-numbers').textContent,
  };
}

await inEachBrowser(async (session, which) => {

  await check(`${which.name}: the chart follows the page's own reads of the signal quality`, async () => {
    const page = await openLoaded(session, 320, 700);
    try {
      let reads = 0;
      page.on('requestfinished', (request) => {
        if (request.url().includes('/cgi-bin/aersignal'))
          reads++;
      });
      const before = await page.evaluate(drawn);
      await sleep(4000);
      const after = await page.evaluate(drawn);
      const added = after.points[0] - before.points[0];
      if (reads < 2 || Math.abs(added - reads) > 1)
        throw new Error(`${reads} reads, ${added} points added`);
      // The words carry the value the page shows.
      const [shown, words] = await page.evaluate(() =>
        [document.getElementById('sqi1-text').textContent, document.getElementById('chart-numbers').textContent]);
      if (!words.includes('Antenna 1: now ' + shown))
        throw new Error(`"${words}" against ${shown} shown`);
      // Readable on a small phone: the plot keeps most of the card's width and its height.
      const box = await page.$eval('.plot svg', (svg) => svg.getBoundingClientRect().toJSON());
      if (box.width < 200 || box.height < 100)
        throw new Error(`the plot is ${box.width}x${box.height} px at 320 px`);
    } finally {
      await page.close();
    }
  });

  let page;
  try {
    page = await openLoaded(session, 390, 700);
  } catch (error) {
    console.log(`FAIL ${which.name}: the page does not load: ${String(error.message).split('\n')[0]}`);
  }
  for (const [index, entry] of page ? CASES.entries() : []) {
    await check(`${which.name}: ${entry.name}`, async () => {
      // All in one turn of the page's script, so no read of its own comes between; hours
      // after the page's own readings, which thus leave the chart.
      const got = await page.evaluate((readings, hours, drawnSource) => {
        const base = Date.now() + hours * 3600000;
        for (const [second, ant1, ant2] of readings)
          signalChart.add(ant1 ?? NaN, ant2 ?? NaN, base + second * 1000);
        return new Function('return ' + drawnSource)()();
      }, entry.readings, index + 1, drawn.toString());
      expectEqual(got, { moves: entry.moves, points: entry.points, top: entry.top, words: entry.words }, 'drawn');
    });
  }
});
done();
