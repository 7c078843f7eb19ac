// The whole page over a fake back end that keeps its own registry, journal
// and queue: what one panel changes shows in every other panel on screen at
// once, without a refresh and without waiting for a poll (the timers are fake
// and never advanced).
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DownloadJob, EngineEntry, RemovalJob } from '../src/ipc/types';
import { LauncherShell } from '../src/shell/LauncherShell';
import { invoke } from '../src/ipc/client';
import { deferred, type Deferred, type FakeBackend } from './fakeBackend';
import { catalog } from './pluginFixtures';
import { click, downloadJob, go, installationSteps, managedEngine as managed, pageBackend, settle } from './pageKit';

let backend: FakeBackend;

// The back end's state, changed by the commands as the real one changes it.
let engines: EngineEntry[];
let removals: RemovalJob[];
let downloads: DownloadJob[];

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout'] });
  engines = [managed(1), managed(3)];
  removals = [];
  downloads = [];
  backend = pageBackend()
    .on('engine_list', () => engines)
    .on('maintenance_snapshot', () => ({ engines, projects: [], downloads, removals, cache: null, cache_error: null }));
});
afterEach(() => {
  vi.useRealTimers();
  expect(backend.violations).toEqual([]);
});

const registryCards = () =>
  within(screen.getByRole('region', { name: 'Registered engines' }))
    .queryAllByRole('article')
    .map((card) => card.getAttribute('aria-label'));
const managedChoices = () =>
  within(screen.getByRole('combobox', { name: 'Installation' }))
    .getAllByRole('option')
    .map((option) => option.getAttribute('value'));
const confirm = async () => {
  const region = within(screen.getByRole('region', { name: 'Confirm operation' }));
  fireEvent.click(region.getByRole('checkbox', { name: 'All affected engine applications are closed.' }));
  await click('Confirm operation', region);
};

describe('the engine registry follows maintenance', () => {
  it('lists an upgrade\'s new engine, drops a quarantined one and lists it again once restored', async () => {
    backend
      .on('maintenance_updates', {
        releases: [{ release_id: 'zoq-1.3.0', version: '1.3.0', configuration: 'shipping', manifest: { sha256: 'e'.repeat(64) } }],
      })
      .on('maintenance_replace', () => {
        engines = [...engines, managed(4)];
        return { registry_id: 4, abi_changed: false };
      })
      .on('maintenance_uninstall', ({ id }) => {
        engines = engines.filter((engine) => engine.id !== id);
        removals = [{ id: 'u3', registry_id: 3, root_path: '/data/engines/u3', release_id: 'zoq-1.2.3', state: 'quarantined' }];
        return null;
      })
      .on('maintenance_removal', () => {
        engines = [...engines, managed(3)];
        removals = [{ ...removals[0], state: 'restored' }];
        return null;
      });
    render(<LauncherShell />);
    await settle();
    await go('Engine');
    expect(registryCards()).toEqual(['Engine #1', 'Engine #3']);

    fireEvent.change(screen.getByRole('combobox', { name: 'Installation' }), { target: { value: '3' } });
    await click('Check updates');
    await click('Install upgrade');
    screen.getByText('New managed engine #4 registered. Original retained.');
    expect(registryCards()).toEqual(['Engine #1', 'Engine #3', 'Engine #4']);

    fireEvent.change(screen.getByRole('combobox', { name: 'Installation' }), { target: { value: '3' } });
    await click('Uninstall to quarantine');
    await confirm();
    screen.getByText('Installation quarantined.');
    expect(registryCards()).toEqual(['Engine #1', 'Engine #4']);
    expect(managedChoices()).toEqual(['', '1', '4']);

    await click('Removed installations');
    await click('Restore', within(screen.getByRole('article', { name: 'Removal u3' })));
    await confirm();
    screen.getByText('Removal operation completed.');
    expect(registryCards()).toEqual(['Engine #1', 'Engine #4', 'Engine #3']);
  });
});

describe('the queue and the managed engines at once', () => {
  const job = downloadJob('j1');

  const planInstallation = async () => {
    await go('Engine');
    for (const name of installationSteps) await click(name);
  };

  it('opens Downloads on the job just queued', async () => {
    backend.on('download_enqueue', () => {
      downloads = [job];
      return job;
    });
    render(<LauncherShell />);
    await settle();
    await planInstallation();
    await click('Queue archives only');
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Downloads');
    screen.getByRole('article', { name: 'Download job j1' });
    expect(screen.queryByText('No download jobs.')).toBeNull();
  });

  it('offers the engine an installation registered in the maintenance choices once it completes', async () => {
    backend.on('distribution_install', () => {
      engines = [...engines, managed(5)];
      return null;
    });
    render(<LauncherShell />);
    await settle();
    await planInstallation();
    expect(managedChoices()).toEqual(['', '1', '3']);
    await click('Install selected components');
    screen.getByRole('status', { name: 'Installation registered' });
    expect(managedChoices()).toEqual(['', '1', '3', '5']);
    expect(registryCards()).toEqual(['Engine #1', 'Engine #3', 'Engine #5']);
  });
});

describe('a view opened after a change of the installations', () => {
  const setDefault = (id: number) => {
    engines = engines.map((engine) => ({ ...engine, is_default: engine.id === id }));
    return null;
  };
  const chosenEngine = () => (screen.getByRole('combobox', { name: 'Engine installation' }) as HTMLSelectElement).value;

  it.each(['Plugins', 'Samples'])('%s starts from the default set in Engine', async (view) => {
    backend.on('engine_default', ({ id }) => setDefault(id as number)).on('content_catalog', []).on('plugin_catalog', []);
    render(<LauncherShell />);
    await settle();
    await go('Engine');
    await click('Set default', within(screen.getByRole('article', { name: 'Engine #3' })));
    await go(view);
    expect(chosenEngine()).toBe('3');
  });

  it('picks no engine until the list that reads the change has come', async () => {
    const held: Deferred<unknown>[] = [];
    let hold = false;
    backend.on('engine_list', () => {
      if (!hold) return engines;
      const answer = deferred();
      held.push(answer);
      return answer.promise;
    });
    backend.on('engine_default', ({ id }) => setDefault(id as number)).on('plugin_catalog', []);
    render(<LauncherShell />);
    await settle();
    hold = true;
    // "Set default" anywhere: while its list is on its way, Plugins opens.
    await act(() => invoke('engine_default', { id: 3 }).then(() => {}));
    await go('Plugins');
    expect(chosenEngine()).toBe('');
    await act(async () => held.forEach((answer) => answer.resolve(engines)));
    expect(chosenEngine()).toBe('3');
  });
});

describe('what a call changes while another view shows', () => {
  const startInstallation = async () => {
    const install = deferred();
    backend.on('distribution_install', () => install.promise);
    await go('Engine');
    for (const name of installationSteps) await click(name);
    await click('Install selected components');
    return install;
  };

  it('an installation ending while Plugins shows marks the plugins it installed', async () => {
    let installed = false;
    backend.on('plugin_catalog', () => catalog.map((entry) => ({ ...entry, installed })));
    render(<LauncherShell />);
    await settle();
    const install = await startInstallation();
    await go('Plugins');
    await click('Load signed catalog');
    screen.getByText('org.zoq · world · Available');
    installed = true;
    engines = [...engines, managed(5)];
    await act(async () => install.resolve(null));
    expect(screen.queryByText('org.zoq · world · Available')).toBeNull();
    expect(screen.getAllByText('org.zoq · world · Installed')).toHaveLength(1);
  });

  it('an installation that fails after storing its profile packages shows them in Settings; Engine keeps its error', async () => {
    const storedProfile = { object: 'o1', name: 'Starter', id: 'org.zoq.starter', version: '1.0.0', kind: 'plugin', current: true, digest: 'e'.repeat(64), bytes: 1, retained_by: [] };
    let objects: unknown[] = [];
    backend.on('maintain_packages', () => ({ objects, removed: [], reclaimable_bytes: 0 }));
    render(<LauncherShell />);
    await settle();
    const install = await startInstallation();
    await go('Settings');
    const storage = () => within(screen.getByRole('region', { name: 'Package storage' }));
    storage().getByText('No installed packages.');
    objects = [storedProfile];
    await act(async () => install.reject({ code: 'io', message: 'engine archive truncated' }));
    storage().getByRole('option', { name: 'Starter 1.0.0' });
    await go('Engine');
    expect(screen.getByRole('alert').textContent).toContain('engine archive truncated');
  });

  it("a download run's first frame shows its job running before the run ends", async () => {
    const run = deferred();
    downloads = [downloadJob('j1')];
    backend.on('download_run', (_args, { frame }) => {
      downloads = [downloadJob('j1', { state: 'running' })];
      frame(0, { target: 'runtime.tar.zst', received: 4, total: 10 });
      return run.promise;
    });
    render(<LauncherShell />);
    await settle();
    await go('Downloads');
    const job = () => within(screen.getByRole('article', { name: 'Download job j1' }));
    job().getByText('zoq-2.0.0 · queued');
    await click('Run', job());
    job().getByText('zoq-2.0.0 · running');
    downloads = [downloadJob('j1', { state: 'completed', completed_archives: 1, completed_bytes: 10 })];
    await act(async () => run.resolve(downloads[0]));
    job().getByText('zoq-2.0.0 · completed');
  });
});
