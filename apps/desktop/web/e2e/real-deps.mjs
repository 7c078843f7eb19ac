// Browser scenario of the project dependencies panel over the real back end
// and a signed package repository on loopback HTTPS (package-server.mjs).
import { mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { artifacts, check } from './browser.mjs';
import { createBackend } from './backends/real.mjs';
import { packageServerAvailable, startPackageServer } from './package-server.mjs';

const projectId = '22222222-2222-4222-8222-222222222222';

export const tests = {
  async 'a plugin joins a project\'s dependencies only through its reviewed and approved plan'({ openPage }) {
    if (!packageServerAvailable()) {
      console.log('     ZOQ_E2E_PACKAGE_SERVER_BIN is not set: skipped');
      return;
    }
    const server = await startPackageServer();
    const project = join(server.build, '..', '..', '..', '..', 'projects', 'Gamma');
    try {
      await mkdir(project, { recursive: true });
      await writeFile(
        join(project, 'zoqProject'),
        `Project {\n  unsigned_int32 %FormatVersion{1}\n  string %ID{"${projectId}"}\n  unsigned_int32 %EngineVersion{1,2,3}\n` +
          '  string %Name{"Gamma"}\n}\n',
      );
      const prepared = async () => {
        const backend = await createBackend({ caFile: server.caFile });
        await backend.call('set_repository_preferences', { preferences: server.preferences });
        await backend.call('engine_register', { path: server.build });
        await backend.call('project_import', { path: project });
        return backend;
      };
      const { page, backend, close } = await openPage(prepared);
      await page.getByRole('navigation', { name: 'Workspace' }).getByRole('button', { name: 'Projects' }).click();
      const card = page.getByRole('region', { name: 'Projects' }).getByRole('article', { name: 'Gamma' });
      await card.getByRole('button', { name: 'Dependencies' }).click();
      const panel = card.getByRole('region', { name: 'Project dependencies' });
      await panel.getByText('Local preflight ready').waitFor();

      const terrain = server.plugin('org.zoq.terrain');
      await panel.getByRole('textbox', { name: 'Plugin ID' }).fill(terrain.id);
      await panel.getByRole('textbox', { name: 'Exact version' }).fill(terrain.version);
      await panel.getByRole('button', { name: 'Preview requirement change' }).click();
      const review = panel.locator('div.package-review');
      await review.getByRole('heading', { name: 'Review package plan' }).waitFor();
      await review.locator('li', { hasText: 'org.zoq.core 1.0.0' }).waitFor();
      await review.locator('li', { hasText: 'org.zoq.terrain 1.0.0' }).getByText('Requires org.zoq.core').waitFor();
      const manifestBefore = await readFile(join(project, 'zoqProject'), 'utf8');
      check(!manifestBefore.includes('PluginRequirements'), 'the preview wrote the manifest');
      await page.screenshot({ path: join(artifacts, 'real-deps-plan.png'), fullPage: true });

      await panel.getByRole('button', { name: 'Apply project requirements' }).click();
      await panel
        .getByText('Project dependencies prepared. Reopen any running Editor to activate the new selection.')
        .waitFor({ timeout: 60_000 });
      await panel.getByText(`${terrain.id} · ${terrain.version} · required`).waitFor();
      await panel.getByText('Local preflight ready').waitFor();
      await page.screenshot({ path: join(artifacts, 'real-deps-applied.png'), fullPage: true });

      const manifest = await readFile(join(project, 'zoqProject'), 'utf8');
      check(/PluginRequirements-[0-9a-f-]{36}\.json/.test(manifest), `manifest reference: ${manifest}`);
      const status = await backend.call('project_dependencies', { project: projectId, installation: null });
      const resolved = status.resolved.map((plugin) => plugin.id).sort();
      check(status.state === 'ready' && resolved.join(',') === 'org.zoq.core,org.zoq.terrain', `state ${JSON.stringify(status)}`);
      const fetched = (await server.requests()).map((request) => request.path);
      check(fetched.some((path) => path.includes('org.zoq.terrain') || path.includes('terrain')), `requests ${fetched}`);
      await close();
    } finally {
      await rm(project, { recursive: true, force: true });
      await server.close();
    }
  },
};
