// Browser scenarios of the Plugins view over the real back end and the signed
// package repository of package-server.mjs on loopback HTTPS: an acquisition
// and a removal both show in the loaded catalog without loading it again.
import { join } from 'node:path';
import { artifacts, check } from './browser.mjs';
import { createPackageBackend, packageServerAvailable, startPackageServer } from './package-server.mjs';

export const tests = {
  async 'plugins of a registered build are browsed, markup in a description stays text, and one is acquired after its plan and removed again'({ openPage }) {
    if (!packageServerAvailable()) {
      console.log('     ZOQ_E2E_PACKAGE_SERVER_BIN is not set: skipped');
      return;
    }
    const server = await startPackageServer();
    try {
      const { page, backend, link, close } = await openPage(() => createPackageBackend(server));
      const dialogs = [];
      page.on('dialog', (dialog) => {
        dialogs.push(dialog.message());
        void dialog.dismiss();
      });
      await page.getByRole('navigation', { name: 'Workspace' }).getByRole('button', { name: 'Plugins' }).click();
      const catalog = page.getByRole('region', { name: 'Plugin catalog' });
      const packages = page.getByRole('region', { name: 'Installed plugin packages' });
      await packages.getByText('No installed plugin packages.').waitFor();
      await catalog.getByRole('button', { name: 'Load signed catalog' }).and(page.locator(':enabled')).click();
      await catalog.getByText('Core Kit 1.0.0').waitFor();
      await catalog.getByText('org.zoq · world · Available').waitFor();
      check((await catalog.getByText('Legacy Tools 1.0.0').count()) === 0, 'another build\'s artifact listed');

      const terrain = page.getByRole('region', { name: 'Terrain 1.0.0' });
      await catalog.locator('.engine-row').filter({ hasText: 'Terrain 1.0.0' }).getByRole('button', { name: 'Details' }).click();
      await terrain.getByText(server.markup, { exact: true }).waitFor();
      check((await page.locator('img').count()) === 0, 'description markup became an image');
      check((await terrain.locator('b').count()) === 0, 'description markup became bold text');
      await terrain.getByText('Dependencies, capabilities, and modules').click();
      await terrain.getByText('org.zoq.core · required · ≥ 1.0.0').waitFor();
      await page.screenshot({ path: join(artifacts, 'real-plugin-details.png'), fullPage: true });

      await terrain.getByRole('button', { name: 'Review installation' }).click();
      const plan = page.getByRole('region', { name: 'Package plan' });
      await plan.getByText('Requires org.zoq.core').waitFor();
      check((await plan.getByRole('listitem').count()) === 2, 'plan does not list the plugin and its dependency');
      await page.screenshot({ path: join(artifacts, 'real-plugin-plan.png'), fullPage: true });
      await plan.getByRole('button', { name: 'Install package version' }).click();
      await catalog.getByRole('status').filter({ hasText: 'Plugin package installed and verified.' }).waitFor({ timeout: 30_000 });
      await catalog.getByText('org.zoq · world · Installed').waitFor();
      // Its dependency too, and the packages panel lists both: no refresh, no second catalog load.
      await catalog.locator('.engine-row').filter({ hasText: 'Core Kit 1.0.0' }).getByText('org.zoq · runtime · Installed').waitFor();
      const stored = packages.getByRole('combobox', { name: 'Installed package' });
      await stored.waitFor();
      const options = (await stored.locator('option').allTextContents()).slice(1).sort();
      check(options.join(',') === 'Core Kit 1.0.0,Terrain 1.0.0', `installed plugin packages: ${options}`);
      const calls = (cmd) => link.commands.filter((name) => name === cmd).length;
      check(calls('plugin_catalog') === 1 && calls('maintain_packages') === 2,
        `catalog loads ${calls('plugin_catalog')}, inspections ${calls('maintain_packages')}`);
      await page.screenshot({ path: join(artifacts, 'real-plugin-installed.png'), fullPage: true });

      // The back end agrees: both packages of the plan are in the store.
      const listed = await backend.call('plugin_catalog', { installation: 1, includeOtherBuilds: false });
      const installed = listed.filter((entry) => entry.installed).map((entry) => entry.digest).sort();
      const expected = ['org.zoq.core', 'org.zoq.terrain'].map((id) => server.plugin(id).digest).sort();
      check(JSON.stringify(installed) === JSON.stringify(expected), `installed ${JSON.stringify(installed)}`);

      // Terrain removed below: its entry reads available again, still without a second catalog load.
      await stored.selectOption({ label: 'Terrain 1.0.0' });
      await packages.getByRole('group', { name: 'Selected package' }).getByRole('button', { name: 'Review removal' }).click();
      await packages.getByRole('group', { name: 'Removal review' }).getByRole('button', { name: 'Apply' }).click();
      await packages.getByRole('status').filter({ hasText: '1 package objects removed.' }).waitFor();
      const terrainRow = catalog.locator('.engine-row').filter({ hasText: 'Terrain 1.0.0' });
      await terrainRow.getByText('org.zoq · world · Available').waitFor();
      await terrainRow.getByRole('button', { name: 'Details' }).click();
      await terrain.getByRole('button', { name: 'Review installation' }).waitFor();
      await catalog.locator('.engine-row').filter({ hasText: 'Core Kit 1.0.0' }).getByText('org.zoq · runtime · Installed').waitFor();
      check(calls('plugin_catalog') === 1, `catalog loads after the removal: ${calls('plugin_catalog')}`);
      const left = (await backend.call('plugin_catalog', { installation: 1, includeOtherBuilds: false }))
        .filter((entry) => entry.installed)
        .map((entry) => entry.digest);
      check(JSON.stringify(left) === JSON.stringify([server.plugin('org.zoq.core').digest]), `installed after the removal ${JSON.stringify(left)}`);
      await page.screenshot({ path: join(artifacts, 'real-plugin-removed.png'), fullPage: true });

      // Other builds' artifacts are listed with the reason they do not fit.
      await catalog.getByRole('checkbox', { name: 'Include artifacts for other Engine builds' }).check();
      await catalog.getByRole('button', { name: 'Load signed catalog' }).click();
      await catalog.getByText('org.zoq · tools · Incompatible').waitFor();
      check(dialogs.length === 0, `the page opened dialogs: ${dialogs}`);
      await close();
    } finally {
      await server.close();
    }
  },
};
