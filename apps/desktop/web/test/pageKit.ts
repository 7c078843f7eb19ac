// The whole page over the fake back end: the answers every view's start-up
// and polls need, a repository saved for one release on this machine, and
// the clicks the scenarios make.
import { act, fireEvent, screen, within } from '@testing-library/react';
import type { DownloadJob, EngineEntry } from '../src/ipc/types';
import { FakeBackend } from './fakeBackend';

export const settle = () => act(async () => {});

export const preference = {
  source: { kind: 'https', url: 'https://mirror.test/' },
  trusted_root: '/roots/root.json',
  channel: 'stable',
  root_identity: 'ab'.repeat(32),
} as const;

export const managedEngine = (id: number): EngineEntry => ({
  id,
  binary_dir: `/data/engines/e${id}/bin`,
  is_default: id === 1,
  managed: true,
  build: { configuration: 'shipping', source_version: '1.2.3', tools: ['editor'] },
  diagnostic: null,
});

/** A job of the download queue for zoq-2.0.0: one archive of 10 bytes, queued. */
export const downloadJob = (id: string, over: Partial<DownloadJob> = {}): DownloadJob => ({
  id,
  release_id: 'zoq-2.0.0',
  state: 'queued',
  cancel_requested: false,
  attempts: 0,
  completed_archives: 0,
  total_archives: 1,
  completed_bytes: 0,
  total_bytes: 10,
  diagnostic: null,
  ...over,
});

/** A back end installed for the page, with a saved repository whose catalog holds zoq-2.0.0 for linux x86_64. */
export function pageBackend(): FakeBackend {
  const backend = new FakeBackend();
  backend.install();
  return backend
    .on('startup_snapshot', {
      settings: { theme: 'dark' },
      diagnostics: { version: '0.4.2', platform: 'linux', architecture: 'x86_64', database_ready: true, paths: {} },
    })
    .on('repository_preferences', preference)
    .on('engine_list', [managedEngine(1)])
    .on('project_list', [])
    .on('engine_processes', [])
    .on('maintenance_snapshot', { engines: [managedEngine(1)], projects: [], downloads: [], removals: [], cache: null, cache_error: null })
    .on('maintain_packages', { objects: [], removed: [], reclaimable_bytes: 0 })
    .on('update_status', { enabled: false, current_version: '0.1.0', reason: 'off' })
    .on('activation_next', null)
    .on('lifecycle_status', { active: [], tray_ready: false, close_to_tray: false, notifications: false, notice: null })
    .on('distribution_catalog', {
      channel: 'stable',
      releases: [{ release_id: 'zoq-2.0.0', version: '2.0.0', platform: 'linux', architecture: 'x86_64', configuration: 'shipping' }],
    })
    .on('distribution_release', {
      manifest: {
        requirements: { os_baseline: 'glibc 2.36', system_dependencies: [] },
        default_components: ['runtime'],
        components: [{ id: 'runtime', dependencies: [] }],
      },
      sha256: 'cd'.repeat(32),
      profiles: [],
    })
    .on('distribution_plan', { components: ['runtime'], download_bytes: 10, installed_bytes: 20 });
}

export const click = async (name: string, scope: Pick<typeof screen, 'getByRole'> = screen) => {
  fireEvent.click(scope.getByRole('button', { name }));
  await settle();
};

export const go = (view: string) => click(view, within(screen.getByRole('navigation', { name: 'Workspace' })));

/** Through the installation panel of the Engine view, up to its plan. */
export const installationSteps = ['Load compatible stable releases', 'Select', 'Resolve installation plan'];
