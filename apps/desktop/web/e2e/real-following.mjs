// Browser scenarios over the real back end: a view opened after a change made
// in another view starts from that change. With the signed package
// repository of package-server.mjs saved, so that Plugins offers its engine
// select.
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { check } from './browser.mjs';
import { createPackageBackend, packageServerAvailable, startPackageServer } from './package-server.mjs';

// A local build of its own beside the repository's, registered as #2.
async function withSecondBuild(server) {
  const backend = await createPackageBackend(server);
  const sdk = join(backend.directory, 'disk', 'zoq');
  const bin = join(sdk, 'Output', 'Bin', 'Dev');
  await mkdir(join(sdk, 'Data'), { recursive: true });
  await writeFile(join(sdk, 'version.txt'), '1.2.4\n');
  await mkdir(bin, { recursive: true });
  await writeFile(join(bin, 'zoqEditor.exe'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  check((await backend.call('engine_register', { path: bin })) === null, 'second build not registered');
  return backend;
}

export const tests = {
  async 'Plugins and Samples opened after "Set default" in Engine choose the new default'({ openPage }) {
    if (!packageServerAvailable()) {
      console.log('     ZOQ_E2E_PACKAGE_SERVER_BIN is not set: skipped');
      return;
    }
    const server = await startPackageServer();
    try {
      const { page, backend, close } = await openPage(() => withSecondBuild(server));
      const nav = page.getByRole('navigation', { name: 'Workspace' });
      // Home lists both, the first the default.
      await page.getByText(/^ZOQ .* · Default$/).waitFor();
      await nav.getByRole('button', { name: 'Engine' }).click();
      const second = page.getByRole('region', { name: 'Registered engines' }).getByRole('article', { name: 'Engine #2' });
      await second.getByRole('button', { name: 'Set default' }).click();
      await second.getByText(/ · Default$/).waitFor();
      const defaults = (await backend.call('engine_list')).map((engine) => `${engine.id}:${engine.is_default}`);
      check(defaults.join(',') === '1:false,2:true', `registry ${defaults}`);

      for (const [view, region] of [['Plugins', 'Plugin catalog'], ['Samples', 'Reference projects']]) {
        await nav.getByRole('button', { name: view }).click();
        const select = page.getByRole('region', { name: region }).getByRole('combobox', { name: 'Engine installation' });
        // The choice is made once, from the list that reads the change, and kept.
        await select.locator('option', { hasText: '#2 · Default' }).waitFor({ state: 'attached' });
        await page.waitForFunction(
          (name) => {
            const panel = document.querySelector(`section[aria-label="${name}"]`);
            const field = [...(panel?.querySelectorAll('label') ?? [])].find((label) => label.textContent?.startsWith('Engine installation'));
            return (field?.querySelector('select')?.value ?? '') !== '';
          },
          region,
        );
        const chosen = await select.inputValue();
        check(chosen === '2', `${view} chose engine ${chosen}`);
      }
      await close();
    } finally {
      await server.close();
    }
  },
};
