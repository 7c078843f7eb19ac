// Holds the build output to what the shell embeds: exactly one page, one
// script bundle and one stylesheet, named as the page names them, within the
// size budget. Usage: node tools/check-dist.mjs [output-dir]   (default dist/)
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';

const dist = process.argv[2] ? resolve(process.argv[2]) : new URL('../dist/', import.meta.url).pathname;
const budget = { js: 400_000, css: 16_000, html: 1_000 };
const fail = (text) => {
  console.error(`dist check: ${text}`);
  process.exit(1);
};

const top = readdirSync(dist).sort();
if (top.join(',') !== 'assets,index.html') fail(`unexpected top-level entries: ${top.join(', ')}`);
const assets = readdirSync(join(dist, 'assets')).sort();
const js = assets.filter((name) => /^index-[A-Za-z0-9_-]{8}\.js$/.test(name));
const css = assets.filter((name) => /^index-[A-Za-z0-9_-]{8}\.css$/.test(name));
if (assets.length !== 2 || js.length !== 1 || css.length !== 1) fail(`unexpected assets: ${assets.join(', ')}`);

const page = readFileSync(join(dist, 'index.html'), 'utf8');
for (const name of [...js, ...css]) {
  if (!page.includes(`"/assets/${name}"`)) fail(`index.html does not name /assets/${name}`);
}
if (/<script(?![^>]*\bsrc=)/.test(page) || /<style/.test(page)) fail('index.html holds inline script or style');

const sizes = {
  js: statSync(join(dist, 'assets', js[0])).size,
  css: statSync(join(dist, 'assets', css[0])).size,
  html: statSync(join(dist, 'index.html')).size,
};
for (const kind of Object.keys(budget)) {
  if (sizes[kind] > budget[kind]) fail(`${kind} is ${sizes[kind]} bytes, budget ${budget[kind]}`);
}
console.log(`dist: ${js[0]} ${sizes.js} B, ${css[0]} ${sizes.css} B, index.html ${sizes.html} B`);
