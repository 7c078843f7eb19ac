// A signed engine release on a loopback HTTPS server, for browser scenarios
// over the real back end: the test program zoq-e2e-release-server (its path
// comes from ZOQ_E2E_RELEASE_SERVER_BIN) writes the release, has the TUF peer
// sign it and serves it with a test CA of its own. Give `caFile` to the back
// end (createBackend({ caFile })) and `trustedRoot` to the page.
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const startTimeout = 60_000;

export const releaseServerAvailable = () => Boolean(process.env.ZOQ_E2E_RELEASE_SERVER_BIN);

// `padding`, `docsPadding`: bytes of pseudo-random data added to the runtime
// and the docs archive, so a transfer can be watched and cancelled part-way.
// `nextVersion`: the channel also lists that newer release of the same build.
export async function startReleaseServer({ padding = 0, docsPadding = 0, nextVersion = null } = {}) {
  const binary = process.env.ZOQ_E2E_RELEASE_SERVER_BIN;
  if (!binary) throw new Error('ZOQ_E2E_RELEASE_SERVER_BIN is not set');
  const directory = await mkdtemp(join(tmpdir(), 'zoq-e2e-release-'));
  const args = [directory, '--padding', String(padding), '--docs-padding', String(docsPadding)];
  if (nextVersion !== null) args.push('--next-version', nextVersion);
  const child = spawn(binary, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const waiting = [];
  let failure = null;
  createInterface({ input: child.stdout }).on('line', (line) => waiting.shift()?.resolve(JSON.parse(line)));
  void exited.then(({ code, signal }) => {
    failure = new Error(`zoq-e2e-release-server ended (${code ?? signal})`);
    for (const pending of waiting.splice(0)) pending.reject(failure);
  });
  const next = () =>
    failure ? Promise.reject(failure) : new Promise((resolve, reject) => waiting.push({ resolve, reject }));
  const request = async (line) => {
    const answer = next();
    child.stdin.write(`${line}\n`);
    const value = await answer;
    if (!value.ok) throw new Error(`release server: ${value.error}`);
    return value;
  };

  let timer;
  const ready = await Promise.race([
    next(),
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error('zoq-e2e-release-server did not start')), startTimeout);
    }),
  ]).finally(() => clearTimeout(timer));

  return {
    // {url, trustedRoot, caFile, release, sha256, archives: [{path, size, sha256}]},
    // with `nextVersion` also next: {release, sha256, archives}
    ...ready,
    // The page's repository source for this server.
    source: { kind: 'https', url: ready.url },
    // Archives come in `chunk`-byte pieces with `seconds` between them; 0: full speed.
    throttle: (chunk, seconds) => request(`throttle ${chunk} ${seconds}`),
    // Every request so far: [{path, range}].
    requests: async () => (await request('requests')).requests,
    async close() {
      child.stdin.end();
      const ended = await Promise.race([exited, new Promise((resolve) => setTimeout(() => resolve(null), 5000))]);
      if (ended === null) {
        child.kill('SIGKILL');
        await exited;
      }
      await rm(directory, { recursive: true, force: true });
    },
  };
}
