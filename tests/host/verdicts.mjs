// The verdicts every browser test prints: one "PASS name" or "FAIL name: why" line per check,
// and a bound on the whole run.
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

// A failure found outside a check (a browser that does not start).
export function fail(name, why) {
  failed++;
  console.log('FAIL ' + name + ': ' + why);
}

export function failedSoFar() {
  return failed;
}

export function expectEqual(actual, expected, what) {
  const a = JSON.stringify(actual), e = JSON.stringify(expected);
  if (a !== e)
    throw new Error(`${what}: got ${a.slice(0, 400)}, expected ${e.slice(0, 400)}`);
}

// Nothing may hang the test run.
export function limitRun(seconds) {
  setTimeout(() => {
    console.log(`FAIL run: took longer than ${seconds} s`);
    process.exit(1);
  }, seconds * 1000).unref();
}
