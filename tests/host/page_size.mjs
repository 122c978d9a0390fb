// The bytes the page takes as served: the HTML and every style sheet and script it names,
// uncompressed. A phone on a weak link in the field loads all of it; 64 KiB at most.
import { check, done, limitRun, url } from './page_lib.mjs';

const LIMIT = 64 * 1024;

limitRun(60);

async function bytes(path) {
  const response = await fetch(new URL(path, url));
  if (!response.ok)
    throw new Error(`${path}: HTTP ${response.status}`);
  return { text: await response.clone().text(), size: (await response.arrayBuffer()).byteLength };
}

await check(`the page's HTML, CSS and script together at most ${LIMIT} bytes`, async () => {
  const html = await bytes('/');
  const names = [...html.text.matchAll(/<(?:script[^>]*\ssrc|link[^>]*\shref)="([^"]+)"/g)]
    .map((match) => match[1])
    .filter((name) => !name.startsWith('data:'));
  const sizes = { html: html.size, css: 0, js: 0 };
  const parts = [`index.html ${html.size}`];
  for (const name of names) {
    const { size } = await bytes(name);
    sizes[name.endsWith('.css') ? 'css' : 'js'] += size;
    parts.push(`${name} ${size}`);
  }
  const total = sizes.html + sizes.css + sizes.js;
  console.log(`   HTML ${sizes.html}, CSS ${sizes.css}, script ${sizes.js}: ${total} bytes (${parts.join(', ')})`);
  if (!names.some((name) => name.endsWith('.js')) || !names.some((name) => name.endsWith('.css')))
    throw new Error(`the page names no script or no style sheet: ${names.join(', ')}`);
  if (total > LIMIT)
    throw new Error(`${total} bytes`);
});

done();
