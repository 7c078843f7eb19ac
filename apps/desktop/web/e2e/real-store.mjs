// Browser scenario of the package storage panel over the real back end: the
// Terrain plugin (with its Core Kit dependency) acquired from the signed
// package repository (package-server.mjs), beside packages that
// zoq-e2e-store-seed puts into the store (ZOQ_E2E_STORE_SEED_BIN): a
// project's locked package, a package an engine host holds open (this
// process holds its lease file) and a sample that nothing keeps.
import { execFile } from 'node:child_process';
import { access, open } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { artifacts, check } from './browser.mjs';
import { createBackend } from './backends/real.mjs';
import { packageServerAvailable, startPackageServer } from './package-server.mjs';

const exists = (path) => access(path).then(() => true, () => false);

async function acquire(backend, installation, id, version) {
  const request = { installation, id, version, confirmed: null, repair: false };
  const plan = await backend.call('acquire_plugin', request);
  return backend.call('acquire_plugin', { ...request, confirmed: plan.fingerprint });
}

export const tests = {
  async 'a pinned package and the packages in use survive a collection, each shown with its reasons'({ openPage }) {
    if (!packageServerAvailable() || !process.env.ZOQ_E2E_STORE_SEED_BIN) {
      console.log('     ZOQ_E2E_PACKAGE_SERVER_BIN or ZOQ_E2E_STORE_SEED_BIN is not set: skipped');
      return;
    }
    const server = await startPackageServer();
    let host = null;
    try {
      const { page, backend, close } = await openPage(() => createBackend({ caFile: server.caFile }));
      check((await backend.call('engine_register', { path: server.build })) === null, 'build not registered');
      await backend.call('set_repository_preferences', { preferences: server.preferences });
      const acquired = await acquire(backend, 1, 'org.zoq.terrain', '1.0.0');
      check(acquired.plugins.length === 2, `acquisition ${JSON.stringify(acquired)}`);

      const data = join(backend.directory, 'data', 'zoq-launcher');
      const seeded = JSON.parse((await promisify(execFile)(process.env.ZOQ_E2E_STORE_SEED_BIN, [data, join(backend.directory, 'disk', 'Game')])).stdout);
      check((await backend.call('project_import', { path: dirname(seeded.project.manifest) })) === null, 'project not imported');
      const seed = (id) => seeded.packages.find((p) => p.id === id);
      host = await open(seed('org.zoq.host').lease, 'r');

      await page.getByRole('navigation', { name: 'Workspace' }).getByRole('button', { name: 'Settings' }).click();
      const panel = page.getByRole('region', { name: 'Package storage' });
      const select = panel.getByRole('combobox', { name: 'Installed package' });
      const chosen = panel.getByRole('group', { name: 'Selected package' });
      const protection = (text) => chosen.getByText(text, { exact: true });
      const choose = async (label) => select.selectOption({ label });
      await select.waitFor();
      const options = await select.getByRole('option').allTextContents();
      for (const label of ['Core Kit 1.0.0', 'Terrain 1.0.0', 'Lock Kit 1.0.0', 'Host Kit 1.0.0', 'Example sample 1.0.0'])
        check(options.includes(label), `${label} not listed: ${options}`);

      await choose('Lock Kit 1.0.0');
      await protection('Protected by Project lock, Prepared environment.').waitFor();
      await choose('Core Kit 1.0.0');
      await protection('Protected by Installed dependency.').waitFor();
      await choose('Host Kit 1.0.0');
      await protection('Protected by Running Engine.').waitFor();

      // Terrain itself is kept by nothing until it is pinned.
      await choose('Terrain 1.0.0');
      check((await chosen.getByText(/^Protected by/).count()) === 0, 'Terrain kept before its pin');
      await chosen.getByRole('button', { name: 'Pin package' }).click();
      await protection('Protected by Pinned.').waitFor();
      const terrain = server.plugin('org.zoq.terrain');
      check(await exists(join(data, 'package-store', 'pins', terrain.digest)), 'no pin file');
      await chosen.getByRole('button', { name: 'Verify files offline' }).click();
      await panel.getByRole('status').filter({ hasText: 'Installed package inventory verified.' }).waitFor();

      await panel.getByRole('button', { name: 'Review garbage collection' }).click();
      const review = panel.getByRole('group', { name: 'Removal review' });
      await review.getByText('Collect up to 32 unreferenced objects. Launcher checks protections again before removing files.').waitFor();
      await review.getByRole('button', { name: 'Apply' }).click();
      await panel.getByRole('status').filter({ hasText: '1 package objects removed.' }).waitFor();
      const sample = seed('org.zoq.example');
      check(!(await exists(join(data, 'package-store', 'objects', sample.object))), 'the sample was kept');
      const after = await select.getByRole('option').allTextContents();
      check(!after.includes('Example sample 1.0.0'), `the sample is still listed: ${after}`);
      for (const id of ['org.zoq.locked', 'org.zoq.host'])
        check(await exists(join(data, 'package-store', 'objects', seed(id).object)), `${id} was removed`);
      await panel.getByText('0 B reclaimable in the managed store.').waitFor();
      await choose('Lock Kit 1.0.0');
      await protection('Protected by Project lock, Prepared environment.').waitFor();
      await page.screenshot({ path: join(artifacts, 'real-package-storage.png'), fullPage: true });

      // The host ends: its package is no longer kept and goes on its own review.
      await host.close();
      host = null;
      await panel.getByRole('button', { name: 'Refresh inventory' }).click();
      await choose('Host Kit 1.0.0');
      await chosen.getByRole('button', { name: 'Review removal' }).and(page.locator(':enabled')).waitFor();
      await chosen.getByRole('button', { name: 'Review removal' }).click();
      await review.getByRole('button', { name: 'Apply' }).click();
      await panel.getByRole('status').filter({ hasText: '1 package objects removed.' }).waitFor();
      check(!(await exists(join(data, 'package-store', 'objects', seed('org.zoq.host').object))), 'the host package was kept');
      await close();
    } finally {
      await host?.close();
      await server.close();
    }
  },
};
