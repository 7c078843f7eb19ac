// A signed engine release on a loopback HTTPS server, for browser scenarios
// over the real back end: the test program zoq-e2e-release-server (its path
// comes from ZOQ_E2E_RELEASE_SERVER_BIN) writes the release, has the TUF peer
// sign it and serves it with a test CA of its own. Give `caFile` to the back
// end (createBackend({ caFile })) and `trustedRoot` to the page.
import { mkdtemp } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startLineServer } from './line-server.mjs';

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
  const server = await startLineServer('zoq-e2e-release-server', binary, args, directory);
  const { ready } = server;
  const request = (line) => server.request(line);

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
    close: () => server.close(),
  };
}
