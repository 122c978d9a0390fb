// The first-use page: the receiver has no login yet (its stored password is empty), so the web
// server serves only this page and its path to credset. The login set here is the one every
// page asks for afterwards; credset takes it with the old password empty.
'use strict';

const $ = (id) => document.getElementById(id);
const MIN_PASSWORD_CHARACTERS = 8;

function show(kind, text) {
  $('first-use-msg').className = 'msg ' + kind;
  $('first-use-msg').textContent = text;
}

// Why the entries cannot be sent, or null.
function problem(fields) {
  const bytes = (text) => new TextEncoder().encode(text).length;
  const name = fields.name.value, password = fields.newPass.value;
  if (name === '')
    return 'Enter a user name.';
  if (/[:\r\n]/.test(name))
    return 'A user name cannot hold a colon.';
  if (bytes(name) > 16)
    return `User name is too long: ${bytes(name)} bytes, at most 16 fit.`;
  if ([...password].length < MIN_PASSWORD_CHARACTERS)
    return `Password is too short: at least ${MIN_PASSWORD_CHARACTERS} characters.`;
  if (bytes(password) > 16)
    return `Password is too long: ${bytes(password)} bytes, at most 16 fit.`;
  if (password !== fields.repeat.value)
    return 'The passwords differ.';
  return null;
}

// The receiver's daemon hands the login to the web server within a moment; once it has, this
// page is closed and the main page asks for the login.
async function whenLoginTaken() {
  for (let tries = 0; tries < 50; tries++) {
    const response = await fetch('/first-use/', { redirect: 'manual', cache: 'no-store' }).catch(() => null);
    if (response && response.type === 'opaqueredirect')
      return true;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  return false;
}

$('first-use-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  const form = event.target, fields = form.elements;
  const why = problem(fields);
  if (why) {
    show('err', why + ' Nothing was sent.');
    return;
  }
  form.querySelector('button').disabled = true;
  show('', 'Setting the login…');
  let answer = null;
  try {
    const response = await fetch('/first-use/credset', {
      method: 'POST',
      cache: 'no-store',
      body: JSON.stringify({ name: fields.name.value, newPass: fields.newPass.value, oldPass: '' }),
    });
    if (response.ok)
      answer = await response.json().catch(() => null);
  } catch (e) {
    answer = null;
  }
  if (answer === null || answer.Res !== 0) {
    form.querySelector('button').disabled = false;
    show('err', answer === null ? 'The receiver cannot be reached, or gave no readable answer.'
      : 'The receiver did not take the login; it may have one already: reload the page.');
    return;
  }
  form.reset();
  show('ok', 'Login set. Opening the settings; the browser asks for the new login.');
  await whenLoginTaken();
  location.assign('/');
});
