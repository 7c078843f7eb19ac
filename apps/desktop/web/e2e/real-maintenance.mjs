// The life of managed installations driven from the maintenance panel over
// the real back end and a signed repository of two releases on loopback
// HTTPS: install, upgrade, move a project, uninstall into quarantine, restore,
// uninstall again and purge, with the panel's snapshot compared with the
// database file after each step, and the engine registry beside the panel
// listing the same engines without a refresh.
import { execFile } from 'node:child_process';
import { mkdir, stat, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { artifacts, check, saveRepositoryInSettings } from './browser.mjs';
import { createBackend } from './backends/real.mjs';
import { releaseServerAvailable, startReleaseServer } from './release-server.mjs';

const run = promisify(execFile);

// Rows of `query` read from the launcher's database by the sqlite3 program.
async function rows(backend, query) {
  const database = join(backend.directory, 'data', 'zoq-launcher', 'launcher.sqlite3');
  const { stdout } = await run('sqlite3', ['-readonly', '-json', database, query]);
  return stdout.trim() === '' ? [] : JSON.parse(stdout);
}

// The snapshot's registries and removal journal, and the same read from the database.
async function snapshotMatchesDatabase(backend, step) {
  const snapshot = await backend.call('maintenance_snapshot');
  const shown = {
    engines: snapshot.engines.map((e) => e.id).sort((a, b) => a - b),
    projects: snapshot.projects.map((p) => [p.id, p.installation_id]),
    removals: snapshot.removals.map((r) => [r.id, r.state]),
  };
  const stored = {
    engines: (await rows(backend, 'SELECT id FROM installations ORDER BY id')).map((r) => r.id),
    projects: (await rows(backend, 'SELECT id, installation_id FROM projects ORDER BY id')).map((r) => [r.id, r.installation_id]),
    removals: (await rows(backend, 'SELECT id, state FROM removal_jobs ORDER BY created_at DESC, id')).map((r) => [r.id, r.state]),
  };
  check(JSON.stringify(shown) === JSON.stringify(stored), `${step}: snapshot ${JSON.stringify(shown)} database ${JSON.stringify(stored)}`);
  return stored;
}

async function until(condition, text, tries = 200) {
  for (let i = 0; i < tries; i += 1) {
    if (await condition()) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(text);
}

// The failure with the page's alert texts added to what the runner prints.
function withAlerts(failure, alerts) {
  if (alerts.length === 0) return failure;
  const text = alerts.map((alert) => `alert: ${alert}`).join('\n');
  if (failure instanceof Error) {
    failure.stack = `${failure.stack ?? failure.message}\n${text}`;
    return failure;
  }
  return new Error(`${String(failure)}\n${text}`);
}

export const tests = {
  async 'a managed engine is installed, upgraded, its project moved, quarantined, restored and purged from the maintenance panel'({ openPage }) {
    if (!releaseServerAvailable()) {
      console.log('     ZOQ_E2E_RELEASE_SERVER_BIN is not set: skipped');
      return;
    }
    const release = await startReleaseServer({ nextVersion: '1.3.0' });
    let session = null;
    try {
      session = await openPage(() => createBackend({ caFile: release.caFile }));
      const { page, backend } = session;
      const nav = page.getByRole('navigation', { name: 'Workspace' });

      await saveRepositoryInSettings(page, release.url, release.trustedRoot);

      // Install: the runtime of 1.2.3 from the Engine view.
      await nav.getByRole('button', { name: 'Engine' }).click();
      await page.getByRole('button', { name: 'Load compatible stable releases' }).click();
      const releases = page.getByRole('region', { name: 'Available releases' });
      await releases.locator('.engine-row').filter({ hasText: 'ZOQ 1.2.3 · shipping' }).getByRole('button', { name: 'Select' }).click();
      await page.getByRole('region', { name: 'Configure installation' }).getByRole('button', { name: 'Resolve installation plan' }).click();
      await page.getByRole('article', { name: 'Installation plan' }).getByRole('button', { name: 'Install selected components' }).click();
      await page.getByRole('status', { name: 'Installation registered' }).waitFor({ timeout: 60_000 });
      await snapshotMatchesDatabase(backend, 'install');

      // A project of that engine, registered beside it.
      const id = '33333333-3333-4333-8333-333333333333';
      const project = join(backend.directory, 'disk', 'Delta');
      await mkdir(project, { recursive: true });
      await writeFile(
        join(project, 'zoqProject'),
        `Project {\n  unsigned_int32 %FormatVersion{1}\n  string %ID{"${id}"}\n  unsigned_int32 %EngineVersion{1,2,0}\n` +
          '  string %Name{"Delta"}\n}\n',
      );
      check((await backend.call('project_import', { path: project })) === null, 'project not imported');
      check((await backend.call('project_pin', { id, installation: 1 })) === null, 'project not pinned');

      const engines = page.getByRole('region', { name: 'Managed engines' });
      const status = page.getByRole('region', { name: 'Maintenance' }).getByRole('status');
      const confirm = async (permanent = false) => {
        const region = page.getByRole('region', { name: 'Confirm operation' });
        await region.getByRole('checkbox', { name: 'All affected engine applications are closed.' }).check();
        if (permanent) await region.getByRole('checkbox', { name: 'I confirm permanent deletion of this quarantine.' }).check();
        await region.getByRole('button', { name: 'Confirm operation' }).click();
        await region.waitFor({ state: 'detached' });
      };
      // The registry above the panel has no poll of its own: it lists what it followed.
      const registered = page.getByRole('region', { name: 'Registered engines' }).getByRole('article');
      const registryLists = async (ids, step) => {
        const cards = () => registered.evaluateAll((all) => all.map((card) => card.getAttribute('aria-label')));
        const expected = JSON.stringify(ids.map((n) => `Engine #${n}`));
        await until(async () => JSON.stringify(await cards()) === expected, `${step}: the registry lists ${JSON.stringify(await cards())}`);
      };
      const choose = async (value) => {
        // The panel polls its snapshot; wait until it offers the engine.
        await engines.locator(`select option[value="${value}"]`).waitFor({ state: 'attached', timeout: 10_000 });
        await engines.getByRole('combobox', { name: 'Installation' }).selectOption(String(value));
      };
      await page.getByRole('region', { name: 'Maintenance' }).getByRole('button', { name: 'Refresh' }).click();

      // Upgrade: the listed newer release becomes managed engine #2.
      await choose(1);
      await engines.getByRole('button', { name: 'Check updates' }).click();
      const upgrade = engines.locator('.engine-row').filter({ hasText: '1.3.0 · shipping' });
      await upgrade.getByText(release.next.release, { exact: true }).waitFor();
      await page.screenshot({ path: join(artifacts, 'real-maintenance-updates.png'), fullPage: true });
      await upgrade.getByRole('button', { name: 'Install upgrade' }).click();
      await status.filter({ hasText: 'New managed engine #2 registered. Original retained.' }).waitFor({ timeout: 60_000 });
      let stored = await snapshotMatchesDatabase(backend, 'upgrade');
      check(stored.engines.join(',') === '1,2', `engines after the upgrade: ${stored.engines}`);
      await registryLists([1, 2], 'upgrade');
      const upgraded = await rows(backend, "SELECT release_id FROM installation_jobs WHERE registry_id = 2");
      check(upgraded[0]?.release_id === release.next.release, `engine #2 is ${JSON.stringify(upgraded)}`);

      // Migrate: the project's pin moves to #2.
      await engines.getByRole('combobox', { name: 'Destination' }).selectOption('2');
      await engines.getByRole('checkbox', { name: 'Delta' }).check();
      await engines.getByRole('button', { name: 'Migrate selected pins' }).click();
      await confirm();
      await status.filter({ hasText: '1 project associations moved.' }).waitFor();
      stored = await snapshotMatchesDatabase(backend, 'migrate');
      check(JSON.stringify(stored.projects) === JSON.stringify([[id, 2]]), `project after the move: ${stored.projects}`);

      // Uninstall: #1 goes into quarantine.
      await engines.getByRole('button', { name: 'Uninstall to quarantine' }).click();
      await confirm();
      await status.filter({ hasText: 'Installation quarantined.' }).waitFor();
      stored = await snapshotMatchesDatabase(backend, 'uninstall');
      check(stored.engines.join(',') === '2' && stored.removals.length === 1 && stored.removals[0][1] === 'quarantined',
        `after the uninstall: ${JSON.stringify(stored)}`);
      await registryLists([2], 'uninstall');
      await page.screenshot({ path: join(artifacts, 'real-maintenance-registry-after-quarantine.png'), fullPage: true });
      const uuid = stored.removals[0][0];
      const quarantine = join(backend.directory, 'data', 'zoq-launcher', 'engines', `.zoq-removed-${uuid}`);
      await stat(join(quarantine, 'bin', 'zoqEditor.exe'));

      // Restore: the quarantined tree is registered again under a new id.
      await page.getByRole('group', { name: 'Installation maintenance' }).getByRole('button', { name: 'Removed installations' }).click();
      const card = page.getByRole('region', { name: 'Removal journal' }).getByRole('article', { name: `Removal ${uuid}` });
      await card.getByText('zoq-1.2.3 · quarantined').waitFor();
      await page.screenshot({ path: join(artifacts, 'real-maintenance-quarantine.png'), fullPage: true });
      await card.getByRole('button', { name: 'Restore' }).click();
      await confirm();
      await card.getByText('zoq-1.2.3 · restored').waitFor({ timeout: 10_000 });
      stored = await snapshotMatchesDatabase(backend, 'restore');
      check(stored.engines.join(',') === '2,3', `engines after the restore: ${stored.engines}`);
      await registryLists([2, 3], 'restore');

      // Uninstall again, then purge for good.
      await page.getByRole('group', { name: 'Installation maintenance' }).getByRole('button', { name: 'Engines' }).click();
      await choose(3);
      await engines.getByRole('button', { name: 'Uninstall to quarantine' }).click();
      await confirm();
      await status.filter({ hasText: 'Installation quarantined.' }).waitFor();
      await snapshotMatchesDatabase(backend, 'second uninstall');
      await registryLists([2], 'second uninstall');
      await page.getByRole('group', { name: 'Installation maintenance' }).getByRole('button', { name: 'Removed installations' }).click();
      await card.getByText('zoq-1.2.3 · quarantined').waitFor();
      await card.getByRole('button', { name: 'Permanently purge' }).click();
      await confirm(true);
      await card.getByText('zoq-1.2.3 · purged').waitFor({ timeout: 10_000 });
      stored = await snapshotMatchesDatabase(backend, 'purge');
      check(stored.engines.join(',') === '2' && stored.removals[0][1] === 'purged', `after the purge: ${JSON.stringify(stored)}`);
      await until(async () => stat(quarantine).then(() => false, () => true), 'the quarantined tree is still on disk');
      await page.screenshot({ path: join(artifacts, 'real-maintenance-purged.png'), fullPage: true });
      const ending = session;
      session = null;
      await ending.close();
    } catch (failure) {
      // What the panel said is what explains a refused step.
      const alerts = await session?.page.getByRole('alert').allTextContents().catch(() => []);
      throw withAlerts(failure, alerts ?? []);
    } finally {
      // A failed run ends its back end and removes its state folder too; the
      // failure above is the one to report.
      await session?.close().catch(() => {});
      await release.close();
    }
  },
};
