// Browser scenario of the reference library over the real back end and the
// signed package repository on a loopback HTTPS server (package-server.mjs):
// a sample is installed from the signed library and made into a project by
// the build's archive tool, then shown by Projects as the database holds it.
import { join } from 'node:path';
import { artifacts, check } from './browser.mjs';
import { createBackend } from './backends/real.mjs';
import { packageServerAvailable, startPackageServer } from './package-server.mjs';

export const tests = {
  async 'a sample from the signed library is installed and becomes a registered project'({ openPage }) {
    if (!packageServerAvailable()) {
      console.log('     ZOQ_E2E_PACKAGE_SERVER_BIN is not set: skipped');
      return;
    }
    const server = await startPackageServer();
    try {
      const { page, backend, close } = await openPage(() => createBackend({ caFile: server.caFile }));
      // The build and the repository, as Engine and Settings save them; the
      // page reads both when it starts.
      await backend.call('engine_register', { path: server.build });
      await backend.call('set_repository_preferences', { preferences: server.preferences });
      await page.reload({ waitUntil: 'load' });

      const sample = server.content.find((entry) => entry.kind === 'sample');
      await page.getByRole('navigation', { name: 'Workspace' }).getByRole('button', { name: 'Samples' }).click();
      const library = page.getByRole('region', { name: 'Reference projects' });
      await library.getByText('No installed references in this library.').waitFor();
      await library.getByRole('button', { name: 'Load signed library' }).click();
      const row = library.locator('.engine-row').filter({ hasText: `${sample.name} ${sample.version}` });
      await row.getByText(' download', { exact: false }).waitFor();
      await row.getByRole('button', { name: 'Select' }).click();
      const review = library.locator('.package-review');
      await review.getByText('Engine components: runtime').waitFor();
      await review.getByRole('button', { name: 'Install signed reference' }).click();
      await library.getByRole('status').filter({ hasText: 'Reference package installed and verified.' }).waitFor();
      await row.getByText('Installed', { exact: true }).waitFor();
      const fetched = (await server.requests()).filter((r) => r.path.endsWith('/payload.zip'));
      check(fetched.length === 1 && fetched[0].path.includes(`content/sample/${sample.id}/`),
        `payload requests ${JSON.stringify(fetched)}`);

      const destination = join(backend.directory, 'projects', 'Harbour Demo');
      await review.getByRole('textbox', { name: 'New project folder' }).fill(`  ${destination} `);
      await page.screenshot({ path: join(artifacts, 'real-reference-library.png'), fullPage: true });
      await review.getByRole('button', { name: 'Create project' }).click();
      // A refusal would keep the view on Samples: its text is the failure.
      const alert = library.getByRole('alert');
      await Promise.race([page.getByRole('heading', { level: 1, name: 'Projects' }).waitFor(), alert.waitFor()]);
      check(!(await alert.isVisible()), `creation failed: ${await alert.textContent().catch(() => '')}`);

      const registered = await backend.call('project_list');
      check(registered.length === 1 && registered[0].manifest_path === join(destination, 'zoqProject'),
        `registry ${JSON.stringify(registered)}`);
      const list = page.getByRole('region', { name: 'Projects' });
      await list.getByRole('article', { name: registered[0].name }).waitFor();
      await page.screenshot({ path: join(artifacts, 'real-project-from-sample.png'), fullPage: true });
      await close();
    } finally {
      await server.close();
    }
  },
};
