// The signal quality of both antennas over the last ten minutes, drawn as two lines from the
// values the page reads anyway. It asks the receiver for nothing itself.
'use strict';

const signalChart = (() => {
  const SPAN_MS = 10 * 60 * 1000;
  // Two reads further apart than this (a hidden tab, a lost connection) leave a gap in a line.
  const GAP_MS = 5000;
  const WIDTH = 600;
  const HEIGHT = 100;
  const samples = [];
  let top = 100;

  const round = (value) => Math.round(value * 10) / 10;

  // The path of one antenna: a move at every start and after every gap, lines in between.
  function path(key, now) {
    let d = '';
    let last = -Infinity;
    for (const sample of samples) {
      const value = sample[key];
      if (!Number.isFinite(value)) {
        last = -Infinity;
        continue;
      }
      const x = round(WIDTH - ((now - sample.t) / SPAN_MS) * WIDTH);
      const y = round(HEIGHT - (Math.min(value, top) / top) * HEIGHT);
      d += (sample.t - last > GAP_MS ? 'M' : 'L') + x + ' ' + y;
      last = sample.t;
    }
    return d;
  }

  // The numbers of one antenna in words: now, lowest and highest over the span.
  function summary(label, key) {
    const values = samples.map((sample) => sample[key]).filter(Number.isFinite);
    if (values.length === 0)
      return label + ': no reading';
    const now = samples[samples.length - 1][key];
    return label + ': now ' + (Number.isFinite(now) ? now : 'unavailable') + ', lowest ' +
      Math.min(...values) + ', highest ' + Math.max(...values);
  }

  function draw(now) {
    document.getElementById('chart-ant1').setAttribute('d', path('a1', now));
    document.getElementById('chart-ant2').setAttribute('d', path('a2', now));
    document.getElementById('chart-top').textContent = String(top);
    document.getElementById('chart-mid').textContent = String(top / 2);
    const minutes = samples.length ? Math.max(1, Math.round((now - samples[0].t) / 60000)) : 0;
    document.getElementById('chart-numbers').textContent =
      'Last ' + minutes + (minutes === 1 ? ' minute. ' : ' minutes. ') +
      summary('Antenna 1', 'a1') + '. ' + summary('Antenna 2', 'a2') + '.';
  }

  return {
    // One read of both antennas; a value that could not be read is not a number. The time is
    // the page's own, which a change of the phone's clock does not move.
    add(ant1, ant2, now = performance.now()) {
      samples.push({ t: now, a1: ant1, a2: ant2 });
      while (samples.length && now - samples[0].t > SPAN_MS)
        samples.shift();
      // The receiver gives 0 to 255; the scale stays at 100 unless a value goes beyond it.
      const highest = Math.max(100, ...samples.flatMap((s) => [s.a1, s.a2]).filter(Number.isFinite));
      top = highest > 100 ? 255 : 100;
      draw(now);
    },
  };
})();
