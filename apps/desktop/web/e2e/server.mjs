// Serves the built page on 127.0.0.1 as the shell serves its asset table:
// unknown paths fall back to index.html, and pages carry a strict policy so
// that inline script or style in the build would show up as a violation.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
const policy = "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; object-src 'none'; base-uri 'none'";

export async function serve(dist) {
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://x').pathname).replace(/^\/+/, '');
    let file = normalize(path === '' ? 'index.html' : path);
    if (file.startsWith('..')) file = 'index.html';
    let body;
    try {
      body = await readFile(join(dist, file));
    } catch {
      file = 'index.html';
      body = await readFile(join(dist, file));
    }
    const headers = { 'content-type': types[extname(file)] ?? 'application/octet-stream' };
    if (file.endsWith('.html')) headers['content-security-policy'] = policy;
    response.writeHead(200, headers);
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((r) => server.close(r)) };
}
