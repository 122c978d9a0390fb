// The receiver's configuration page. Every request is a POST with a JSON body: a GET query
// string reaches the programs undecoded, and browsers percent-encode quotes and braces.
'use strict';

// REQUEST_TIMEOUT_MS (limits.js, made by the build) is above the web server's own limit for a
// program, so a hanging program is reported the way the server ends it.

const $ = (id) => document.getElementById(id);

// The web server runs at most 8 programs at once for a session (or an address) and refuses
// more with 503 and Retry-After before any program starts. The page keeps below that (on
// loading it reads nine programs), and a refused request, which changed nothing, waits and goes
// again: another tab of the same session may hold places too.
const MOST_AT_ONCE = 6;
const CAP_RETRIES = 3;
let inFlight = 0;
const waitingForPlace = [];

async function takePlace() {
  if (inFlight < MOST_AT_ONCE) {
    inFlight++;
    return;
  }
  await new Promise((resolve) => waitingForPlace.push(resolve));
}

function givePlace() {
  const next = waitingForPlace.shift();
  if (next)
    next();
  else
    inFlight--;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// One answer from a program: {ok: true, answer} or {ok: false, error, status, retryAfter}.
// A 401 means the session has ended (expired, logged out elsewhere, or the login changed on
// another browser): the page then shows its login form.
async function call(program, request = {}, options = {}) {
  for (let tries = 1; ; tries++) {
    await takePlace();
    let result;
    try {
      result = await callOnce(program, request, options);
    } finally {
      givePlace();
    }
    if (result.status !== 503 || result.retryAfter === null || result.retryAfter > 5 || tries > CAP_RETRIES)
      return result;
    await sleep(result.retryAfter * 1000);
  }
}

async function callOnce(program, request, options) {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), options.timeout || REQUEST_TIMEOUT_MS);
  const epoch = sessionEpoch;
  try {
    const response = await fetch('/cgi-bin/' + program, {
      method: 'POST',
      body: options.body || JSON.stringify(request),
      signal: abort.signal,
      cache: 'no-store',
    });
    // An answer from before the session ended belongs to nobody now.
    if (epoch !== sessionEpoch)
      return { ok: false, error: 'the session has ended' };
    if (response.status === 401) {
      sessionEnded('Your session has ended. Log in again.');
      return { ok: false, error: 'the session has ended' };
    }
    if (!response.ok)
      return { ok: false, status: response.status, retryAfter: retryAfter(response),
        error: 'the device answered HTTP ' + response.status };
    const text = await response.text();
    let answer;
    try {
      answer = JSON.parse(text);
    } catch (e) {
      return { ok: false, error: 'the device gave no readable answer' };
    }
    if (answer === null || typeof answer !== 'object' || Array.isArray(answer))
      return { ok: false, error: 'the device gave no readable answer' };
    setLink(true);
    return { ok: true, answer };
  } catch (e) {
    setLink(false);
    return { ok: false, error: e.name === 'AbortError' ? 'no answer in time' : 'the device cannot be reached' };
  } finally {
    clearTimeout(timer);
  }
}

function setLink(up) {
  $('link').className = 'link ' + (up ? 'up' : 'down');
  $('link-text').textContent = up ? 'Connected' : 'No connection';
}

// A result line of a card; a failure may offer to run its action again. The settings' cards
// take none while they are hidden: a late answer from an ended session says nothing there.
function show(id, kind, text, retry) {
  const element = $(id);
  if (!sessionOpen && $('settings').contains(element))
    return;
  element.className = 'msg ' + kind;
  element.textContent = text;
  if (!retry)
    return;
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'retry';
  button.textContent = 'Try again';
  button.addEventListener('click', retry);
  element.append(' ', button);
}

// ---- Field limits ------------------------------------------------------------------------------
// The receiver stores each text in a field of fixed size, counted in bytes of UTF-8, and a longer
// text would be cut there without a word: a token or a password would then silently differ from
// the one typed. So a form with a text over its field's size (data-max-bytes) is not sent.

const encoder = new TextEncoder();

function fieldName(input) {
  return input.closest('label').firstChild.textContent.trim();
}

// Shows the first text of the form that does not fit and returns true; false when all fit.
function refuseOverLimit(form, msg) {
  for (const input of form.querySelectorAll('[data-max-bytes]')) {
    const limit = Number(input.dataset.maxBytes);
    const bytes = encoder.encode(input.value).length;
    input.classList.toggle('over', bytes > limit);
    if (bytes > limit) {
      show(msg, 'err', `${fieldName(input)} is too long: ${bytes} bytes, at most ${limit} fit ` +
        '(accented letters and symbols take 2 to 4 each). Nothing was sent.');
      input.focus();
      return true;
    }
  }
  return false;
}

// ---- The login's rules -------------------------------------------------------------------------
// The receiver enforces them; the page only says them before anything is sent. The limits come
// from the build (limits.js); a page served without them leaves the check to the receiver.

const LOGIN_LIMITS = {
  nameMax: typeof LOGIN_NAME_MAX === 'number' ? LOGIN_NAME_MAX : null,
  passwordMin: typeof LOGIN_PASSWORD_MIN === 'number' ? LOGIN_PASSWORD_MIN : null,
  passwordMax: typeof LOGIN_PASSWORD_MAX === 'number' ? LOGIN_PASSWORD_MAX : null,
};

// A name is printable ASCII, one byte a character, so its limit is also the input's maxlength.
// A password may hold any character but the control ones: its limit is in bytes, and a password
// over it is refused with its size named (data-max-bytes), never cut behind the dots.
function applyLoginLimits() {
  for (const input of document.querySelectorAll('#signin-form [name=name], #first-use-form [name=name], #login-form [name=name]')) {
    if (LOGIN_LIMITS.nameMax !== null) {
      input.maxLength = LOGIN_LIMITS.nameMax;
      input.dataset.maxBytes = LOGIN_LIMITS.nameMax;
    }
  }
  for (const input of document.querySelectorAll('#signin-form [type=password], #first-use-form [type=password], #login-form [type=password]')) {
    if (LOGIN_LIMITS.passwordMin !== null && input.autocomplete === 'new-password')
      input.minLength = LOGIN_LIMITS.passwordMin;
    if (LOGIN_LIMITS.passwordMax !== null && input.name !== 'repeat')
      input.dataset.maxBytes = LOGIN_LIMITS.passwordMax;
  }
  const name = LOGIN_LIMITS.nameMax === null ? '' : ` of 1 to ${LOGIN_LIMITS.nameMax} characters`;
  const password = LOGIN_LIMITS.passwordMin === null || LOGIN_LIMITS.passwordMax === null ? ''
    : ` of ${LOGIN_LIMITS.passwordMin} to ${LOGIN_LIMITS.passwordMax} bytes (accented letters and symbols take 2 to 4 each)`;
  for (const rules of document.querySelectorAll('[data-rules]'))
    rules.textContent = `A user name${name}: letters, digits, spaces and punctuation, no colon. ` +
      `A password${password}, without control characters.`;
}

// Why a new login cannot be sent, with the field to correct, or null. Sizes are checked by
// refuseOverLimit; these are the rest of the rules.
function newLoginProblem(name, password, repeat) {
  if (name.value === '')
    return { field: name, text: 'Enter a user name.' };
  if (!/^[\x20-\x7e]+$/.test(name.value) || name.value.includes(':'))
    return { field: name, text: 'A user name holds letters, digits, spaces and punctuation only, and no colon.' };
  if (LOGIN_LIMITS.passwordMin !== null && encoder.encode(password.value).length < LOGIN_LIMITS.passwordMin)
    return { field: password, text: `${fieldName(password)} is too short: at least ${LOGIN_LIMITS.passwordMin} bytes.` };
  if (/[\x00-\x1f\x7f]/.test(password.value))
    return { field: password, text: `${fieldName(password)} holds a control character.` };
  if (password.value !== repeat.value)
    return { field: repeat, text: 'The passwords differ.' };
  return null;
}

// The wait a 429 asks for, in seconds, or null.
function retryAfter(response) {
  const seconds = Number(response.headers.get('Retry-After'));
  return Number.isInteger(seconds) && seconds >= 0 ? seconds : null;
}

function waitText(seconds) {
  if (seconds === null)
    return 'a while';
  if (seconds < 120)
    return seconds + (seconds === 1 ? ' second' : ' seconds');
  return Math.ceil(seconds / 60) + ' minutes';
}

function setPill(id, enabled) {
  const pill = $(id);
  pill.className = 'pill ' + (enabled ? 'on' : 'off');
  pill.textContent = enabled ? 'Enabled' : 'Disabled';
}

// Runs one action with its buttons disabled, so a slow receiver cannot get the same change twice.
async function busy(form, action) {
  const buttons = form.querySelectorAll('button');
  buttons.forEach((button) => { button.disabled = true; });
  try {
    await action();
  } finally {
    buttons.forEach((button) => { button.disabled = false; });
  }
}

// ---- Remote access: tunnex, portvia and ddns share one protocol ------------------------------

const services = [
  { program: 'tunnex', title: 'Tunnel service A', keys: ['RN', 'authtoken', 'region'] },
  { program: 'portvia', title: 'Tunnel service B', keys: ['RN', 'authtoken'] },
  { program: 'ddns', title: 'Dynamic DNS', keys: ['SP', 'username', 'password', 'RN'] },
];

// An entry the user has changed keeps what they typed until the receiver takes a change of the
// form: a read that answers late (a slow device) never overwrites it.
function fill(input, value) {
  if (input.dataset.typed !== undefined)
    return;
  if (input.type === 'checkbox')
    input.checked = value;
  else
    input.value = value;
}

function untyped(form) {
  for (const input of form.elements)
    delete input.dataset.typed;
}

// Reads the stored settings into the form; after a failed change only the state, so the
// entries stay for another try.
async function loadService(service, quiet, keepEntries) {
  const form = $(service.program + '-form');
  const result = await call(service.program);
  if (!result.ok || result.answer.Res !== 'success') {
    show(service.program + '-msg', 'err', 'Could not read the settings: ' +
      (result.error || 'the receiver did not answer them'), () => loadService(service));
    return;
  }
  if (!keepEntries)
    for (const key of service.keys)
      fill(form.elements[key], result.answer[key] ?? '');
  setPill(service.program + '-state', result.answer.State === 1);
  if (!quiet)
    show(service.program + '-msg', '', '');
}

function wireService(service) {
  const form = $(service.program + '-form');
  const msg = service.program + '-msg';

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    if (refuseOverLimit(form, msg))
      return;
    busy(form, async () => {
      const request = {};
      for (const key of service.keys)
        request[key] = key === 'region' ? Number(form.elements[key].value) : form.elements[key].value;
      show(msg, 'busy', 'Saving…');
      const result = await call(service.program, request);
      const saved = result.ok && result.answer.Res === 'success' && result.answer.State === 1;
      if (saved)
        untyped(form);
      await loadService(service, true, !saved);
      if (saved)
        show(msg, 'ok', 'Saved. ' + service.title + ' is enabled.');
      else
        show(msg, 'err', 'Not saved: ' + (result.error || 'the receiver did not take the change'),
          () => form.requestSubmit());
    });
  });

  const disable = form.querySelector('[data-disable]');
  disable.addEventListener('click', () => {
    busy(form, async () => {
      show(msg, 'busy', 'Disabling…');
      const result = await call(service.program, { key: '' });
      const disabled = result.ok && result.answer.Res === 'success' && result.answer.State === 0;
      if (disabled)
        untyped(form);
      await loadService(service, true, !disabled);
      if (disabled)
        show(msg, 'ok', service.title + ' is disabled.');
      else
        show(msg, 'err', 'Not disabled: ' + (result.error || 'the receiver did not take the change'),
          () => disable.click());
    });
  });
}

// ---- Inertial navigation ----------------------------------------------------------------------

// The unit's state, or "unavailable" when it could not be read: never a stale value.
function showImu(state) {
  $('ins-imu').className = 'pill neutral';
  $('ins-imu').textContent = state === undefined ? 'IMU state unavailable' : 'IMU state ' + state;
}

async function loadIns(formToo) {
  const result = await call('ins');
  if (!result.ok || result.answer.Res !== 'Success') {
    showImu(undefined);
    if (formToo)
      show('ins-msg', 'err', 'Could not read the settings: ' +
        (result.error || 'the receiver did not answer them'), () => loadIns(true));
    return;
  }
  const answer = result.answer;
  showImu(answer.imuState);
  if (!formToo)
    return;
  const form = $('ins-form');
  fill(form.elements.enable, answer.enable !== 0);
  // A record this page never wrote may hold no valid mode; the choice then stays at mode 1.
  if (answer.mode >= 1 && answer.mode <= 8)
    fill(form.elements.mode, String(answer.mode));
  fill(form.elements.initSV, answer.initSV);
}

function wireIns() {
  const form = $('ins-form');
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    busy(form, async () => {
      const request = {
        enable: form.elements.enable.checked ? 1 : 0,
        mode: Number(form.elements.mode.value),
        initSV: Number(form.elements.initSV.value),
      };
      show('ins-msg', 'busy', 'Applying… (the receiver confirms the change)');
      const result = await call('ins', request);
      const applied = result.ok && result.answer.Res === 'Success';
      if (applied)
        untyped(form);
      await loadIns(applied);
      if (applied)
        show('ins-msg', 'ok', 'Applied.');
      else
        show('ins-msg', 'err', 'Not applied: ' + (result.error || 'the receiver did not take the change'),
          () => form.requestSubmit());
    });
  });
}

// ---- Base station ID and login ----------------------------------------------------------------

async function loadStation() {
  const result = await call('stationmark');
  if (!result.ok || typeof result.answer.id !== 'string') {
    show('station-msg', 'err', 'Could not read the station ID: ' +
      (result.error || 'the receiver did not answer it'), loadStation);
    return;
  }
  fill($('station-form').elements.id, result.answer.id);
}

function wireStation() {
  const form = $('station-form');
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    if (refuseOverLimit(form, 'station-msg'))
      return;
    busy(form, async () => {
      show('station-msg', 'busy', 'Saving…');
      const result = await call('stationmark', { id: form.elements.id.value });
      // A change is answered with an empty object; a refused one with "Res": "failed".
      if (result.ok && Object.keys(result.answer).length === 0) {
        untyped(form);
        await loadStation();
        show('station-msg', 'ok', 'Station ID saved.');
      } else {
        show('station-msg', 'err', 'Not saved: ' + (result.error || 'the receiver did not take the change'),
          () => form.requestSubmit());
      }
    });
  });
}

async function loadLogin() {
  const result = await call('credset');
  if (!result.ok || result.answer.Res !== 0) {
    show('login-msg', 'err', 'Could not read the login: ' +
      (result.error || 'the receiver did not answer it'), loadLogin);
    return;
  }
  $('login-user').textContent = 'User: ' + result.answer.name;
}

function wireLogin() {
  const form = $('login-form');
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    const fields = form.elements;
    if (refuseOverLimit(form, 'login-msg'))
      return;
    const problem = newLoginProblem(fields.name, fields.newPass, fields.repeat);
    if (problem) {
      show('login-msg', 'err', problem.text + ' Nothing was sent.');
      problem.field.focus();
      return;
    }
    busy(form, async () => {
      show('login-msg', 'busy', 'Checking…');
      const result = await call('credset', {
        name: fields.name.value,
        newPass: fields.newPass.value,
        oldPass: fields.oldPass.value,
      });
      const changed = result.ok && result.answer.Res === 0;
      if (changed)
        form.reset();
      await loadLogin();
      if (changed)
        show('login-msg', 'ok', 'Login changed. Other browsers logged in before must log in again.');
      else if (result.status === 429)
        show('login-msg', 'err', 'Not changed: too many wrong passwords. Try again in ' +
          waitText(result.retryAfter) + '.');
      else if (result.status === 503)
        show('login-msg', 'err', 'Not changed: ' + loginRefusal(result, ''));
      else if (result.ok && result.answer.Res === -1)
        show('login-msg', 'err', 'Not changed: the current password is wrong, or the receiver ' +
          'could not store the change.', () => form.requestSubmit());
      else
        show('login-msg', 'err', 'Not changed: ' + (result.error || 'the receiver did not take the change'),
          () => form.requestSubmit());
    });
  });
}

// ---- Antenna list -----------------------------------------------------------------------------

// aerlist answers "failed" only when no list is stored: a new receiver's state, not a fault.
function noListYet(result) {
  if (!result.ok || result.answer.Res !== 'failed')
    return false;
  $('antenna-count').textContent = 'No list';
  show('antenna-msg', 'note', 'No list uploaded yet.');
  return true;
}

async function loadAntennas() {
  const list = $('antenna-list');
  const result = await call('aerlist');
  list.replaceChildren();
  if (noListYet(result))
    return true;
  if (!result.ok || result.answer.Res !== 'Success' || !Array.isArray(result.answer.data)) {
    $('antenna-count').textContent = 'No list';
    show('antenna-msg', 'err', 'Could not read the antenna list: ' +
      (result.error || 'none is stored yet, or the receiver could not read it'), loadAntennas);
    return false;
  }
  for (const name of result.answer.data) {
    const item = document.createElement('li');
    item.textContent = name;
    list.append(item);
  }
  const count = result.answer.data.length;
  $('antenna-count').textContent = count + (count === 1 ? ' model' : ' models');
  return true;
}

// The receiver's table holds 800 names of at most 20 bytes; the list is read back that way,
// so a longer list or name would come back cut. Returns why a list does not fit, or null.
const MAX_ANTENNAS = 800;
const MAX_ANTENNA_BYTES = 20;

async function antennaListProblem(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  let lines = 0;
  for (let start = 0; start < bytes.length; lines++) {
    let end = bytes.indexOf(10, start);
    const next = end === -1 ? bytes.length : end + 1;
    if (end === -1)
      end = bytes.length;
    if (end > start && bytes[end - 1] === 13)
      end--;
    if (lines === MAX_ANTENNAS)
      return `it has more than ${MAX_ANTENNAS} names, the most the receiver holds`;
    if (end - start > MAX_ANTENNA_BYTES)
      return `line ${lines + 1} is ${end - start} bytes long, an antenna name holds at most ${MAX_ANTENNA_BYTES}`;
    start = next;
  }
  return null;
}

function wireAntennas() {
  const form = $('antenna-form');
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    const file = $('antenna-file').files[0];
    if (!file) {
      show('antenna-msg', 'err', 'Choose a list file first.');
      return;
    }
    busy(form, async () => {
      show('antenna-msg', 'busy', 'Checking ' + file.name + '…');
      const problem = await antennaListProblem(file);
      if (problem) {
        show('antenna-msg', 'err', `${file.name} does not fit: ${problem}. Nothing was sent.`);
        return;
      }
      const body = new FormData();
      body.append('file', file, file.name);
      show('antenna-msg', 'busy', 'Uploading ' + file.name + '…');
      const result = await call('aerkind', null, { body });
      const stored = result.ok && result.answer.Res === 'Success';
      await loadAntennas();
      if (stored)
        show('antenna-msg', 'ok', 'Uploaded ' + file.name + '.');
      else
        show('antenna-msg', 'err', 'Upload failed: ' + (result.error || 'the list was not stored'),
          () => form.requestSubmit());
    });
  });
  $('antenna-reload').addEventListener('click', () => {
    show('antenna-msg', '', '');
    loadAntennas();
  });
}

// ---- Live status ------------------------------------------------------------------------------

function setBar(fill, percent) {
  $(fill).style.width = Math.max(0, Math.min(100, percent)) + '%';
}

// A status value, or "unavailable" (the receiver's records could not be read, or no answer):
// an old value shown as if it were current would mislead.
function showStatus(name, percent, text) {
  const known = Number.isFinite(percent);
  $(name + '-text').textContent = known ? text : 'unavailable';
  $(name + '-text').classList.toggle('unavailable', !known);
  setBar(name + '-fill', known ? percent : 0);
}

// The last progress read, or NaN: it sets the pace of the next read.
let lastProgress = NaN;

async function pollProgress() {
  const result = await call('fillmeter', {}, { timeout: 5000 });
  const text = result.ok ? result.answer.res : undefined;
  if (typeof text === 'string' && /^-?\d+\.\d\d$/.test(text)) {
    lastProgress = parseFloat(text);
    showStatus('progress', lastProgress, text + ' %');
  } else {
    lastProgress = NaN;
    showStatus('progress', NaN);
  }
}

function signalLog(result) {
  if (!result.ok || result.answer.Res !== 'ok')
    return {};
  try {
    return JSON.parse(result.answer.log) ?? {};
  } catch (e) {
    return {};
  }
}

async function pollSignal() {
  const log = signalLog(await call('aersignal', {}, { timeout: 5000 }));
  showStatus('sqi1', log.Ant1SQI, String(log.Ant1SQI));
  showStatus('sqi2', log.Ant2SQI, String(log.Ant2SQI));
  signalChart.add(log.Ant1SQI, log.Ant2SQI);
}

// ---- Polling ----------------------------------------------------------------------------------
// Every read starts a program on the receiver, so the page reads only what a person can see:
// nothing while the tab is hidden, the upgrade progress quickly only while an upgrade runs, and
// each program again only once its last answer is in.

const SIGNAL_MS = 1000;
const PROGRESS_RUNNING_MS = 500;
const PROGRESS_IDLE_MS = 10000;
const IMU_MS = 5000;

// Runs poll, then again pace() ms after each answer, from start() until stop().
function poller(poll, pace) {
  let timer = null;
  let running = false;
  let wanted = false;
  const run = async () => {
    timer = null;
    running = true;
    try {
      await poll();
    } finally {
      running = false;
    }
    if (wanted && timer === null)
      timer = setTimeout(run, pace());
  };
  return {
    start() {
      wanted = true;
      if (!running && timer === null)
        run();
    },
    stop() {
      wanted = false;
      clearTimeout(timer);
      timer = null;
    },
  };
}

// The first read of the inertial settings fills the form too; later ones only the unit's state.
let insRead = false;

function pollIns() {
  const formToo = !insRead;
  insRead = true;
  return loadIns(formToo);
}

const pollers = [
  poller(pollSignal, () => SIGNAL_MS),
  poller(pollProgress, () => (lastProgress > 0 && lastProgress < 100 ? PROGRESS_RUNNING_MS : PROGRESS_IDLE_MS)),
  poller(pollIns, () => IMU_MS),
];

function followVisibility() {
  pollers.forEach((p) => (document.hidden || !sessionOpen ? p.stop() : p.start()));
}

// ---- The session ------------------------------------------------------------------------------
// The web server starts a program only for a live session (a cookie the login program sets,
// which the page's script never sees). The page asks the login program whether there is one
// and shows the settings, the login form, or on a new receiver the form that sets the first
// login. With the login off the answer is always "a session".

let sessionOpen = false;
// Counts the sessions this page has shown, so an answer that arrives after its session ended
// is recognised.
let sessionEpoch = 0;

// Asks the login program: {status, answer, retryAfter}, status 0 when nothing came back.
async function askLogin(request) {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), REQUEST_TIMEOUT_MS);
  try {
    const response = await fetch('/cgi-bin/login', {
      method: 'POST', body: JSON.stringify(request), signal: abort.signal, cache: 'no-store',
    });
    const answer = await response.json().catch(() => null);
    setLink(true);
    return { status: response.status, answer, retryAfter: retryAfter(response) };
  } catch (e) {
    setLink(false);
    return { status: 0, answer: null, retryAfter: null };
  } finally {
    clearTimeout(timer);
  }
}

// Why a login answer is no success, as the person at the form needs to read it.
function loginRefusal(result, wrong) {
  switch (result.status) {
    case 0: return 'The receiver cannot be reached.';
    case 401: return wrong;
    case 429: return `Too many attempts. Try again in ${waitText(result.retryAfter)}.`;
    case 503: return 'The receiver cannot log anyone in at the moment (its login is unavailable). ' +
      'Try again later; if it persists, restart the receiver.';
    default: return `The receiver answered HTTP ${result.status}.`;
  }
}

function gateMessage(id, kind, text, field) {
  show(id, kind, text);
  for (const input of $(id).closest('form').querySelectorAll('input'))
    input.removeAttribute('aria-invalid');
  if (field && kind === 'err')
    field.setAttribute('aria-invalid', 'true');
}

// Shows one form of the gate (signin or first-use), focused on its first field.
function showGate(which, kind, text) {
  const wasOpen = sessionOpen;
  sessionOpen = false;
  followVisibility();
  if (wasOpen)
    clearSettings();
  $('settings').hidden = true;
  $('logout').hidden = true;
  $('gate').hidden = false;
  $('signin').hidden = which !== 'signin';
  $('first-use').hidden = which !== 'first-use';
  const form = $(which + '-form');
  form.reset();
  gateMessage(which + '-msg', kind || '', text || '');
  form.elements[0].focus();
}

function showSettings() {
  if (sessionOpen)
    return;
  sessionOpen = true;
  sessionEpoch++;
  $('gate').hidden = true;
  $('settings').hidden = false;
  $('logout').hidden = false;
  services.forEach((service) => loadService(service));
  loadStation();
  loadLogin();
  loadAntennas();
  followVisibility();
}

// What the page read goes with the session: tokens and passwords stay in no hidden form.
function clearSettings() {
  sessionEpoch++;
  insRead = false;
  for (const form of $('settings').querySelectorAll('form')) {
    form.reset();
    untyped(form);
  }
  for (const element of $('settings').querySelectorAll('.msg')) {
    element.className = 'msg';
    element.textContent = '';
  }
  for (const element of $('settings').querySelectorAll('.over'))
    element.classList.remove('over');
  $('antenna-list').replaceChildren();
  for (const id of ['tunnex-state', 'portvia-state', 'ddns-state', 'antenna-count', 'login-user'])
    $(id).textContent = '–';
}

function sessionEnded(text) {
  if (sessionOpen)
    showGate('signin', 'note', text);
}

// Asks whether there is a session and shows what follows from the answer.
async function openPage() {
  const result = await askLogin({});
  const answer = result.answer;
  if (result.status === 200 && answer && answer.Res === 0) {
    if (answer.session === true)
      showSettings();
    else
      showGate(answer.firstUse === true ? 'first-use' : 'signin');
    return;
  }
  showGate('signin', 'err', 'Could not ask the receiver for the login: ' +
    loginRefusal(result, 'it refused.'));
  $('signin-msg').append(' ', retryButton(openPage));
}

function retryButton(action) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'retry';
  button.textContent = 'Try again';
  button.addEventListener('click', action);
  return button;
}

// Keeps a form's button off for the wait a 429 asked for.
function holdOff(form, seconds) {
  const button = form.querySelector('button[type=submit]');
  button.disabled = true;
  setTimeout(() => { button.disabled = false; }, Math.min(seconds ?? 1, 3600) * 1000);
}

function wireSignin() {
  const form = $('signin-form');
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const fields = form.elements;
    if (fields.name.value === '' || fields.password.value === '') {
      const empty = fields.name.value === '' ? fields.name : fields.password;
      gateMessage('signin-msg', 'err', `Enter the ${fieldName(empty).toLowerCase()}.`, empty);
      empty.focus();
      return;
    }
    if (refuseOverLimit(form, 'signin-msg'))
      return;
    const button = form.querySelector('button[type=submit]');
    button.disabled = true;
    gateMessage('signin-msg', 'busy', 'Logging in…');
    const result = await askLogin({ name: fields.name.value, password: fields.password.value });
    button.disabled = false;
    if (result.status === 200 && result.answer && result.answer.Res === 0) {
      form.reset();
      gateMessage('signin-msg', '', '');
      showSettings();
      $('settings').focus();
      return;
    }
    fields.password.value = '';
    gateMessage('signin-msg', 'err', loginRefusal(result, 'The user name or the password is wrong.'),
      result.status === 401 ? fields.password : null);
    if (result.status === 429)
      holdOff(form, result.retryAfter);
    fields.password.focus();
  });
}

function wireFirstUse() {
  const form = $('first-use-form');
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const fields = form.elements;
    if (refuseOverLimit(form, 'first-use-msg'))
      return;
    const problem = newLoginProblem(fields.name, fields.password, fields.repeat);
    if (problem) {
      gateMessage('first-use-msg', 'err', problem.text + ' Nothing was sent.', problem.field);
      problem.field.focus();
      return;
    }
    const button = form.querySelector('button[type=submit]');
    button.disabled = true;
    gateMessage('first-use-msg', 'busy', 'Setting the login…');
    const result = await askLogin({ name: fields.name.value, password: fields.password.value });
    button.disabled = false;
    if (result.status === 200 && result.answer && result.answer.Res === 0) {
      showSettings();
      show('login-msg', 'ok', 'Login set. The receiver asks for it from now on.');
      $('settings').focus();
      return;
    }
    if (result.status === 409) {
      showGate('signin', 'err', 'Another browser set the login first: log in with that one.');
      return;
    }
    if (result.status === 400) {
      gateMessage('first-use-msg', 'err', 'The receiver refused this name or password: ' +
        $('first-use-rules').textContent, fields.name);
      fields.name.focus();
      return;
    }
    gateMessage('first-use-msg', 'err', loginRefusal(result, 'The receiver refused the login.'));
    fields.name.focus();
  });
}

function wireLogout() {
  $('logout').addEventListener('click', async () => {
    $('logout').disabled = true;
    const result = await askLogin({ logout: true });
    $('logout').disabled = false;
    if (result.status !== 200) {
      show('login-msg', 'err', 'Not logged out: ' + loginRefusal(result, 'the receiver refused.'));
      return;
    }
    // With the login off there is nothing to end: the receiver still answers "a session".
    const after = await askLogin({});
    if (after.status === 200 && after.answer && after.answer.session === true) {
      $('logout').hidden = true;
      show('login-msg', 'note', 'The login is off on this receiver: there is no session to end.');
      return;
    }
    showGate(after.answer && after.answer.firstUse === true ? 'first-use' : 'signin', 'ok', 'Logged out.');
  });
}

document.addEventListener('DOMContentLoaded', () => {
  document.addEventListener('input', (event) => {
    event.target.classList.remove('over');
    event.target.dataset.typed = '';
  });
  applyLoginLimits();
  services.forEach(wireService);
  wireIns();
  wireStation();
  wireLogin();
  wireAntennas();
  wireSignin();
  wireFirstUse();
  wireLogout();
  document.addEventListener('visibilitychange', followVisibility);
  openPage();
});
