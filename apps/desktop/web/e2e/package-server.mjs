// One signed repository of plugin and content packages on a loopback HTTPS
// server, for browser scenarios of the package views over the real back end:
// the test program zoq-e2e-package-server (its path comes from
// ZOQ_E2E_PACKAGE_SERVER_BIN) publishes the packages and a fake local Engine
// build that suits them, has the TUF peer sign the repository and serves it
// with a test CA of its own. Give `caFile` to the back end
// (createBackend({ caFile })), `source` and `trustedRoot` to the repository
// settings, and `build` to engine_register.
import { mkdtemp } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createBackend } from './backends/real.mjs';
import { startLineServer } from './line-server.mjs';

export const packageServerAvailable = () => Boolean(process.env.ZOQ_E2E_PACKAGE_SERVER_BIN);

export async function startPackageServer() {
  const binary = process.env.ZOQ_E2E_PACKAGE_SERVER_BIN;
  if (!binary) throw new Error('ZOQ_E2E_PACKAGE_SERVER_BIN is not set');
  const directory = await mkdtemp(join(tmpdir(), 'zoq-e2e-packages-'));
  const server = await startLineServer('zoq-e2e-package-server', binary, [directory], directory);
  const { ready } = server;

  return {
    // {url, trustedRoot, caFile, build, buildId, markup, release, sha256,
    //  plugins: [{id, version, display_name, digest, engine_build}],
    //  content: [{kind, id, version, name, digest}]}
    ...ready,
    // The page's repository source for this server.
    source: { kind: 'https', url: ready.url },
    // The saved repository preference the Settings panel would store.
    preferences: { source: { kind: 'https', url: ready.url }, trusted_root: ready.trustedRoot, channel: 'stable' },
    plugin: (id) => ready.plugins.find((entry) => entry.id === id),
    // Every request so far: [{path, range}].
    requests: async () => (await server.request('requests')).requests,
    close: () => server.close(),
  };
}

// A real back end that trusts the server's CA, with the server's fake build
// registered (installation 1) and its repository saved, before any page
// loads: openPage(() => createPackageBackend(server)).
export async function createPackageBackend(server, options = {}) {
  const backend = await createBackend({ ...options, caFile: server.caFile });
  await backend.call('engine_register', { path: server.build });
  await backend.call('set_repository_preferences', { preferences: server.preferences });
  return backend;
}
