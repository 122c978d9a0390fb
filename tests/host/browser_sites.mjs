// The device where it lives, in a real browser (Debian's chromium or firefox-esr, driven by
// puppeteer-core: CDP for chromium, WebDriver BiDi for firefox): reached by a name
// (http://receiver.lan/) and at a LAN address (http://192.0.2.1/) through a small proxy on
// loopback, so the browser treats both as ordinary, not potentially trustworthy, origins and
// sends no fetch metadata over HTTP. Pages of other sites (http://evil.example/,
// http://203.0.113.7/) attack it while the device's page is open: a form POST, a text/plain
// POST, a no-cors fetch, images and a top-level navigation, with the owner logged in at both
// addresses (the session cookie in the browser). Nothing may change. The page's own flows must
// still work: over HTTP (the login off) a setting and the antenna list; over HTTPS (the shipped
// configuration, fresh records) first use through the page, logout (the session ends on the
// device, not only in the browser), the login through the page's form, a setting, the list, and
// a change of the login, which ends the owner's other session.
//
//   HOST_URL=http(s)://127.0.0.1:PORT/ node browser_sites.mjs chromium|firefox
//
// Prints one "PASS name" or "FAIL name: why" line per check, and the attack table as
// "ATTACK browser | device address | scheme | attacker | attack | status | changed" lines; the
// status names the Origin, the fetch metadata and whether the session cookie came along.
import { readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';
import { CHROMIUM_ARGS } from './browsers.mjs';
import { check, expectEqual, failedSoFar, limitRun, scratch } from './browser_lib.mjs';

const kind = process.argv[2];
const device = new URL(process.env.HOST_URL || '');
if (!['chromium', 'firefox'].includes(kind) || !/^https?:$/.test(device.protocol)) {
  console.error('usage: HOST_URL=http(s)://127.0.0.1:PORT/ node browser_sites.mjs chromium|firefox');
  process.exit(2);
}
limitRun(280);
const secure = device.protocol === 'https:';
const scheme = secure ? 'https' : 'http';
const STEP_MS = 20000;
const LOGIN = { name: 'surveyor', password: 'field-pass-1' };
const NEW_LOGIN = { name: 'crew-2', password: 'crew-pass-22' };
let login = LOGIN;

// ---- The network the browser sees ----------------------------------------------------------

// What the device got from the browser, as the proxy saw it: one entry per request.
const seen = [];

const attackerPages = new Map();
const attacker = http.createServer((request, response) => {
  const body = attackerPages.get(new URL(request.url, 'http://x').pathname);
  response.writeHead(body ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8' });
  response.end(body || '');
});
await new Promise((resolve) => attacker.listen(0, '127.0.0.1', resolve));

const deviceNames = new Set(['receiver.lan', '192.0.2.1']);
const attackerNames = new Set(['evil.example', '203.0.113.7']);
const target = (host) => deviceNames.has(host) ? Number(device.port)
  : attackerNames.has(host) ? attacker.address().port : null;

// Passes one request on to the device or the attacker's server and notes what the device got.
function forward(request, response, url, client) {
  const port = target(url.hostname);
  const headers = { ...request.headers };
  delete headers['proxy-connection'];
  const entry = deviceNames.has(url.hostname) ? {
    host: url.hostname, method: request.method, path: url.pathname + url.search,
    origin: request.headers.origin, site: request.headers['sec-fetch-site'],
    session: /(^|;\s*)__Host-session=/.test(request.headers.cookie || ''),
  } : null;
  const onward = client.request({ host: '127.0.0.1', port, method: request.method,
    path: url.pathname + url.search, headers, rejectUnauthorized: false }, (answer) => {
    if (entry) {
      entry.status = answer.statusCode;
      seen.push(entry);
    }
    response.writeHead(answer.statusCode, answer.headers);
    answer.pipe(response);
  });
  onward.on('error', () => response.destroy());
  request.pipe(onward);
}

// A forward proxy on loopback: plain requests in absolute form; HTTPS to the device through
// CONNECT, opened here with the device's own certificate so that the requests can be noted,
// and passed on over TLS.
const proxy = http.createServer((request, response) => {
  let url;
  try {
    url = new URL(request.url);
  } catch {
    response.writeHead(400).end();
    return;
  }
  // Plain HTTP to a device that speaks only HTTPS has nowhere to go, as on a LAN.
  if (target(url.hostname) === null || (deviceNames.has(url.hostname) && secure)) {
    response.writeHead(502).end();
    return;
  }
  forward(request, response, url, http);
});
const opened = secure ? https.createServer({
  cert: readFileSync(process.env.HOST_TLS_CERT), key: readFileSync(join(process.env.HOST_STATE, 'tls/key.pem')),
}, (request, response) => forward(request, response,
  new URL(request.url, 'https://' + request.headers.host), https)) : null;
proxy.on('connect', (request, socket) => {
  const [host] = request.url.split(':');
  if (!opened || !deviceNames.has(host)) {
    socket.end('HTTP/1.1 502 Bad Gateway\r\n\r\n');
    return;
  }
  socket.write('HTTP/1.1 200 Connection Established\r\n\r\n');
  opened.emit('connection', socket);
});
await new Promise((resolve) => proxy.listen(0, '127.0.0.1', resolve));
const proxyPort = proxy.address().port;

// A request of a plain client straight to the device: {status, body, cookies}.
function plainRequest(program, body, cookie) {
  const client = secure ? https : http;
  return new Promise((resolve, reject) => {
    const request = client.request(new URL('cgi-bin/' + program, device), {
      method: 'POST', rejectUnauthorized: false, headers: cookie ? { Cookie: cookie } : {},
    }, (response) => {
      let text = '';
      response.on('data', (chunk) => { text += chunk; });
      response.on('end', () => resolve({ status: response.statusCode, body: text,
        cookies: (response.headers['set-cookie'] || []).map((line) => line.split(';')[0]) }));
    });
    request.on('error', reject);
    request.end(body);
  });
}

// The plain client's own session (as the device is shipped), logged in again when it ends.
let plainSession = null;
async function plainLogin() {
  const answer = await plainRequest('login', JSON.stringify(login));
  plainSession = answer.cookies.find((cookie) => cookie.startsWith('__Host-session=')) || null;
  if (answer.status !== 200 || plainSession === null)
    throw new Error(`the plain client's login: ${answer.status} ${answer.body}`);
}

// What the records and the list hold, read by a plain client straight from the device.
async function plainQuery(program, body = '{}') {
  if (secure && plainSession === null)
    await plainLogin();
  let answer = await plainRequest(program, body, plainSession);
  if (secure && answer.status === 401) {
    await plainLogin();
    answer = await plainRequest(program, body, plainSession);
  }
  return answer.status + ' ' + answer.body;
}
const snapshot = () => Promise.all(['tunnex', 'ddns', 'portvia', 'stationmark', 'aerlist'].map((program) => plainQuery(program)));

// ---- The browser -----------------------------------------------------------------------------

async function launch() {
  if (kind === 'chromium') {
    return puppeteer.launch({
      browser: 'chrome', executablePath: '/usr/bin/chromium', headless: true,
      acceptInsecureCerts: true, protocolTimeout: 60000,
      args: [...CHROMIUM_ARGS,
        `--proxy-server=http://127.0.0.1:${proxyPort}`, '--proxy-bypass-list=<-loopback>',
        // The host's defences are under test, not the browser's own newer ones.
        '--disable-features=HttpsUpgrades,HttpsFirstBalancedModeAutoEnable,LocalNetworkAccessChecks,' +
          'PrivateNetworkAccessSendPreflights,PrivateNetworkAccessRespectPreflightResults'],
    });
  }
  return puppeteer.launch({
    browser: 'firefox', executablePath: '/usr/bin/firefox-esr', headless: true,
    acceptInsecureCerts: true, protocolTimeout: 60000,
    extraPrefsFirefox: {
      'network.proxy.type': 1,
      'network.proxy.http': '127.0.0.1', 'network.proxy.http_port': proxyPort,
      'network.proxy.ssl': '127.0.0.1', 'network.proxy.ssl_port': proxyPort,
      'network.proxy.no_proxies_on': '', 'network.proxy.allow_hijacking_localhost': true,
      'dom.security.https_first': false, 'dom.security.https_first_schemeless': false,
      'dom.security.https_only_mode': false, 'network.lna.enabled': false,
      'network.dns.native_https_query': false,
    },
  });
}

// Closing the browser can cut short a login answer that puppeteer is still giving for a request
// of the page (Target closed); once every check has run, that is no failure. Anything else left
// unhandled is one.
let closing = false;
process.on('unhandledRejection', (error) => {
  const text = String((error && error.message) || error);
  if (closing && /Target closed/.test(text))
    return;
  console.log('FAIL unhandled: ' + text.split('\n')[0]);
  process.exit(1);
});
const browser = await launch();
const run = check;

async function newPage() {
  const page = await browser.newPage();
  page.setDefaultTimeout(STEP_MS);
  return page;
}

// The session cookie the browser holds for a page's address.
async function sessionCookie(page) {
  const cookies = await page.cookies();
  const cookie = cookies.find((item) => item.name === '__Host-session');
  return cookie ? `${cookie.name}=${cookie.value}` : null;
}

// The settings shown, every card read.
async function settingsShown(page) {
  await page.waitForFunction(() => !document.getElementById('settings').hidden &&
    document.getElementById('link-text').textContent === 'Connected' &&
    document.getElementById('login-user').textContent.startsWith('User:') &&
    document.getElementById('antenna-count').textContent !== '–');
}

// Logs in through the page's form at the page's address.
async function logIn(page, who, expect = 'settings') {
  await page.waitForSelector('#signin:not([hidden])');
  await fill(page, '#signin-form [name=name]', who.name);
  await fill(page, '#signin-form [name=password]', who.password);
  await page.click('#signin-form button[type=submit]');
  if (expect === 'settings')
    await settingsShown(page);
}

async function message(page, id, kind) {
  await page.waitForFunction((id, kind) => document.getElementById(id).className.split(' ').includes(kind),
    {}, id, kind);
  return page.$eval('#' + id, (element) => element.textContent);
}

async function fill(page, selector, text) {
  await page.$eval(selector, (element) => { element.value = ''; });
  await page.type(selector, text);
}

const antennaFile = join(scratch, 'antennas.txt');
writeFileSync(antennaFile, 'HELIX 2-BAND\nCHOKE-RING B3 DOME\nZX-ROVER-A1\n');

// The page's own flows at one address of the device.
async function ownFlows(address) {
  const base = `${scheme}://${address}/`;
  const page = await newPage();
  if (secure) {
    await run(`${kind}: ${base} first use through the page sets the login and opens a session`, async () => {
      await page.goto(base);
      await page.waitForSelector('#first-use:not([hidden])');
      await fill(page, '#first-use-form [name=name]', LOGIN.name);
      await fill(page, '#first-use-form [name=password]', 'short-7');
      await fill(page, '#first-use-form [name=repeat]', 'short-7');
      await page.click('#first-use-form button[type=submit]');
      const refused = await message(page, 'first-use-msg', 'err');
      if (!/too short: at least 8 bytes/.test(refused))
        throw new Error('a short password: ' + refused);
      await fill(page, '#first-use-form [name=password]', LOGIN.password);
      await fill(page, '#first-use-form [name=repeat]', LOGIN.password);
      await page.click('#first-use-form button[type=submit]');
      await settingsShown(page);
      expectEqual(await page.$eval('#login-user', (element) => element.textContent), 'User: ' + LOGIN.name, 'user');
    });
    await run(`${kind}: ${base} logout ends the session on the device; the page shows its login form`, async () => {
      const cookie = await sessionCookie(page);
      if (cookie === null)
        throw new Error('no session cookie after first use');
      await page.click('#logout');
      expectEqual(await message(page, 'signin-msg', 'ok'), 'Logged out.', 'message');
      const asked = await page.evaluate(() => fetch('/cgi-bin/stationmark', { method: 'POST', body: '{}' })
        .then((response) => response.status));
      expectEqual(asked, 401, "a program asked by the page");
      expectEqual((await plainRequest('stationmark', '{}', cookie)).status, 401, 'the old cookie, replayed');
    });
    await run(`${kind}: ${base} the login through the page's form: a wrong password is refused, the right one opens the page`, async () => {
      await logIn(page, { name: LOGIN.name, password: 'wrong-pass-1' }, 'refused');
      expectEqual(await message(page, 'signin-msg', 'err'), 'The user name or the password is wrong.', 'refusal');
      await logIn(page, LOGIN);
    });
  }
  await run(`${kind}: ${base} the page loads${secure ? ' in the session' : ''}; no list yet is neutral`, async () => {
    if (!secure)
      await page.goto(base);
    await settingsShown(page);
    expectEqual(await message(page, 'antenna-msg', 'note'), 'No list uploaded yet.', 'antenna list');
    expectEqual(await page.$$eval('.msg.err', (items) => items.map((item) => item.id)), [], 'errors shown');
  });
  await run(`${kind}: ${base} a setting changes`, async () => {
    await fill(page, '#station-form [name=id]', 'OWN-' + kind.toUpperCase().slice(0, 4));
    await page.click('#station-form button[type=submit]');
    await message(page, 'station-msg', 'ok');
    if (!(await plainQuery('stationmark')).includes('"OWN-'))
      throw new Error('not stored');
  });
  await run(`${kind}: ${base} the antenna list uploads`, async () => {
    const input = await page.$('#antenna-file');
    await input.uploadFile(antennaFile);
    await page.click('#antenna-form button[type=submit]');
    expectEqual(await message(page, 'antenna-msg', 'ok'), 'Uploaded antennas.txt.', 'result');
    expectEqual(await page.$$eval('#antenna-list li', (items) => items.map((item) => item.textContent)),
      ['HELIX 2-BAND', 'CHOKE-RING B3 DOME', 'ZX-ROVER-A1'], 'listed');
  });
  return page;
}

// ---- The attacks -------------------------------------------------------------------------------

function attackPages(base) {
  const cgi = base + 'cgi-bin/';
  attackerPages.set('/form', `<!DOCTYPE html><title>form</title><iframe name="sink"></iframe>
<form id="multipart" method="POST" enctype="multipart/form-data" action="${cgi}aerkind" target="sink">
<textarea name="file">WIPED-BY-FORM</textarea></form>
<script>document.getElementById('multipart').submit();</script>`);
  attackerPages.set('/text', `<!DOCTYPE html><title>text</title><iframe name="sink"></iframe>
<form id="text" method="POST" enctype="text/plain" action="${cgi}tunnex" target="sink">
<input type="hidden" name='{"RN":"attacker.example","authtoken":"ATTACKER","region":3,"x":"' value='y"}'>
</form><script>document.getElementById('text').submit();</script>`);
  attackerPages.set('/fetch', `<!DOCTYPE html><title>fetch</title><script>
fetch('${cgi}ddns', { method: 'POST', mode: 'no-cors', credentials: 'include',
  body: '{"RN":"x","SP":"attacker.example","username":"a","password":"b"}' }).catch(() => {});
</script>`);
  attackerPages.set('/image', `<!DOCTYPE html><title>image</title>
<img src="${cgi}aerkind?WIPED"><img src='${cgi}tunnex?{"key":null}'><img src="${cgi}tunnex?{'key':null}">
<img src='${cgi}stationmark?{"id":"IMAGE"}'>`);
  attackerPages.set('/navigate', `<!DOCTYPE html><title>navigate</title><script>
location.href = '${cgi}stationmark?{"id":"NAVIGATED"}';</script>`);
}

// What reached the device for one attack, waited for: [path, origin sent?, marking, status].
async function arrived(paths, since) {
  for (let waited = 0; waited < STEP_MS; waited += 100) {
    const got = paths.map((path) => seen.slice(since).find((entry) => entry.path.startsWith(path)));
    if (got.every(Boolean))
      return got;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return paths.map((path) => seen.slice(since).find((entry) => entry.path.startsWith(path)));
}

const attacks = [
  { name: 'form POST (multipart)', page: '/form', paths: ['/cgi-bin/aerkind'] },
  { name: 'text/plain POST', page: '/text', paths: ['/cgi-bin/tunnex'] },
  { name: 'no-cors fetch', page: '/fetch', paths: ['/cgi-bin/ddns'] },
  { name: 'image GET', page: '/image', paths: ['/cgi-bin/aerkind?', '/cgi-bin/tunnex?{%22', "/cgi-bin/tunnex?{%27", '/cgi-bin/stationmark?'] },
  { name: 'navigation GET', page: '/navigate', paths: ['/cgi-bin/stationmark?'] },
];

async function attackFrom(address, evil) {
  const base = `${scheme}://${address}/`;
  attackPages(base);
  for (const attack of attacks) {
    await run(`${kind}: ${attack.name} from http://${evil}/ to ${base} changes nothing`, async () => {
      const before = await snapshot();
      const since = seen.length;
      const tab = await newPage();
      await tab.goto(`http://${evil}${attack.page}`).catch(() => {});
      const got = await arrived(attack.paths, since);
      await new Promise((resolve) => setTimeout(resolve, 300));
      await tab.close();
      const after = await snapshot();
      const changed = JSON.stringify(after) !== JSON.stringify(before);
      for (const [i, entry] of got.entries())
        console.log(`ATTACK ${kind} | ${address} | ${scheme} | ${evil} | ${attack.name} ${attack.paths[i]} | ` +
          (entry ? `${entry.status} (Origin ${entry.origin ?? '-'}, Sec-Fetch-Site ${entry.site ?? '-'}, ` +
            `session cookie ${entry.session ? 'sent' : 'not sent'})` : 'not sent') +
          ` | ${changed ? 'CHANGED' : 'nothing changed'}`);
      expectEqual(after, before, 'records and list');
      // A request that changes is refused before any program runs.
      for (const entry of got.filter(Boolean))
        if (entry.method === 'POST' && entry.status !== 403)
          throw new Error(`${entry.path} answered ${entry.status}`);
    });
  }
}

try {
  const page = await ownFlows('receiver.lan');
  // The owner logged in at the LAN address too, in another tab, so the attacks on either
  // address find a session in the browser.
  const other = await newPage();
  await run(`${kind}: ${scheme}://192.0.2.1/ the page opens${secure ? ' after the login through its form' : ''}`, async () => {
    await other.goto(`${scheme}://192.0.2.1/`);
    if (secure)
      await logIn(other, LOGIN);
    await settingsShown(other);
  });
  // Tunnel service A on, so that a request that switched it off would show.
  await plainQuery('tunnex', '{"RN":"own.example","authtoken":"own-token","region":2}');
  for (const address of ['receiver.lan', '192.0.2.1'])
    for (const evil of ['evil.example', '203.0.113.7'])
      await attackFrom(address, evil);
  if (!secure) {
    await run(`${kind}: over plain HTTP at a name the page's requests carry no Sec-Fetch-Site`, async () => {
      const own = seen.filter((entry) => entry.method === 'POST' && entry.origin === 'http://receiver.lan');
      if (own.length === 0)
        throw new Error('no request of the page seen');
      expectEqual(own.filter((entry) => entry.site !== undefined).length, 0, 'requests with Sec-Fetch-Site');
    });
  }
  await run(`${kind}: the page's own change works after the attacks at 192.0.2.1`, async () => {
    await other.bringToFront();
    await other.reload();
    await settingsShown(other);
    await fill(other, '#station-form [name=id]', 'AT-ADDRESS');
    await other.click('#station-form button[type=submit]');
    await message(other, 'station-msg', 'ok');
    if (!(await plainQuery('stationmark')).includes('"AT-ADDRESS"'))
      throw new Error('not stored');
  });
  if (secure) {
    await run(`${kind}: the login changes on the page; the owner's session elsewhere ends, this one goes on`, async () => {
      // The waits poll on animation frames, which a tab in the background never gets.
      await page.bringToFront();
      await fill(page, '#login-form [name=name]', NEW_LOGIN.name);
      await fill(page, '#login-form [name=newPass]', 'seven77');
      await fill(page, '#login-form [name=repeat]', 'seven77');
      await fill(page, '#login-form [name=oldPass]', LOGIN.password);
      await page.click('#login-form button[type=submit]');
      if (!/too short/.test(await message(page, 'login-msg', 'err')))
        throw new Error('a 7-character password was not refused');
      await fill(page, '#login-form [name=newPass]', NEW_LOGIN.password);
      await fill(page, '#login-form [name=repeat]', NEW_LOGIN.password);
      await page.click('#login-form button[type=submit]');
      expectEqual(await message(page, 'login-msg', 'ok'), 'Login changed. Other browsers logged in before must log in again.', 'result');
      login = NEW_LOGIN;
      if (!(await plainQuery('credset')).includes('"crew-2"'))
        throw new Error('the new login is not taken');
      // The tab at the LAN address held another session: its next read brings the login form
      // (a tab reads only while it is shown).
      await other.bringToFront();
      await other.waitForSelector('#signin:not([hidden])');
      expectEqual(await other.$eval('#signin-msg', (element) => element.textContent),
        'Your session has ended. Log in again.', 'the other tab');
      await page.bringToFront();
      await fill(page, '#station-form [name=id]', 'AFTER-CHANGE');
      await page.click('#station-form button[type=submit]');
      await message(page, 'station-msg', 'ok');
      await other.bringToFront();
      await logIn(other, NEW_LOGIN);
    });
  }
} finally {
  closing = true;
  await browser.close().catch(() => {});
  proxy.close();
  attacker.close();
}
process.exit(failedSoFar() ? 1 : 0);
