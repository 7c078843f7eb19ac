// One signed repository of plugin and content packages on a loopback HTTPS
// server, for browser scenarios of the package views over the real back end:
// the test program zoq-e2e-package-server (its path comes from
// ZOQ_E2E_PACKAGE_SERVER_BIN) publishes the packages and a fake local Engine
// build that suits them, has the TUF peer sign the repository and serves it
// with a test CA of its own. Give `caFile` to the back end
// (createBackend({ caFile })), `source` and `trustedRoot` to the repository
// settings, and `build` to engine_register.
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { createBackend } from './backends/real.mjs';

const startTimeout = 60_000;

export const packageServerAvailable = () => Boolean(process.env.ZOQ_E2E_PACKAGE_SERVER_BIN);

export async function startPackageServer() {
  const binary = process.env.ZOQ_E2E_PACKAGE_SERVER_BIN;
  if (!binary) throw new Error('ZOQ_E2E_PACKAGE_SERVER_BIN is not set');
  const directory = await mkdtemp(join(tmpdir(), 'zoq-e2e-packages-'));
  const child = spawn(binary, [directory], { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const waiting = [];
  let failure = null;
  createInterface({ input: child.stdout }).on('line', (line) => waiting.shift()?.resolve(JSON.parse(line)));
  void exited.then(({ code, signal }) => {
    failure = new Error(`zoq-e2e-package-server ended (${code ?? signal})`);
    for (const pending of waiting.splice(0)) pending.reject(failure);
  });
  const next = () =>
    failure ? Promise.reject(failure) : new Promise((resolve, reject) => waiting.push({ resolve, reject }));

  let timer;
  const ready = await Promise.race([
    next(),
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error('zoq-e2e-package-server did not start')), startTimeout);
    }),
  ]).finally(() => clearTimeout(timer));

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
    async requests() {
      const answer = next();
      child.stdin.write('requests\n');
      const value = await answer;
      if (!value.ok) throw new Error(`package server: ${value.error}`);
      return value.requests;
    },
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

// A real back end that trusts the server's CA, with the server's fake build
// registered (installation 1) and its repository saved, before any page
// loads: openPage(() => createPackageBackend(server)).
export async function createPackageBackend(server, options = {}) {
  const backend = await createBackend({ ...options, caFile: server.caFile });
  await backend.call('engine_register', { path: server.build });
  await backend.call('set_repository_preferences', { preferences: server.preferences });
  return backend;
}
