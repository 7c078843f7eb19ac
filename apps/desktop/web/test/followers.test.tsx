// Every command that changes a kind of state, called from anywhere on the
// page, answered or failed, brings the panel that shows that kind up to date
// at once (the timers are fake and never advanced, so no poll helps); the
// commands that only read until a second, confirming call change nothing.
import { render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { progressChannel } from '../src/ipc/channel';
import { invoke } from '../src/ipc/client';
import type { Args, CommandName } from '../src/ipc/commandTable';
import type { StateKind } from '../src/ipc/stateChanges';
import type { DownloadJob, EngineEntry, PackageStoreObject, ProjectEntry } from '../src/ipc/types';
import { LauncherShell } from '../src/shell/LauncherShell';
import type { FakeBackend } from './fakeBackend';
import { downloadJob, go, managedEngine, pageBackend, preference, settle } from './pageKit';

let backend: FakeBackend;
let engines: EngineEntry[];
let projects: ProjectEntry[];
let objects: PackageStoreObject[];
let downloads: DownloadJob[];

const project = (n: number): ProjectEntry => ({
  id: `p${n}`,
  name: `Project ${n}`,
  manifest_path: `/work/p${n}/project.zoq`,
  installation_id: null,
  favorite: false,
  last_launched: null,
});
const stored = (n: number): PackageStoreObject => ({
  object: `o${n}`,
  name: `Package ${n}`,
  id: `org.zoq.p${n}`,
  version: '1.0.0',
  kind: 'plugin',
  current: true,
  digest: String(n).padStart(64, '0'),
  bytes: 1,
  retained_by: [],
});

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout'] });
  engines = [managedEngine(1)];
  projects = [];
  objects = [];
  downloads = [];
  backend = pageBackend()
    .on('engine_list', () => engines)
    .on('project_list', () => projects)
    .on('maintain_packages', () => ({ objects, removed: [], reclaimable_bytes: 0 }))
    .on('maintenance_snapshot', () => ({ engines, projects: [], downloads, removals: [], cache: null, cache_error: null }));
});
afterEach(() => {
  vi.useRealTimers();
  expect(backend.violations).toEqual([]);
});

// One panel per kind, in the view that shows it, following that kind alone
// where one does (the queue also follows the installations and projects); `show(n)` changes the back
// end's state, `shown()` reads the panel.
const followers: Record<StateKind, { view: string; show(n: number): void; shown(): string[]; expected(n: number): string[] }> = {
  installations: {
    view: 'Engine',
    show: (n) => void (engines = [managedEngine(1), managedEngine(n)]),
    shown: () =>
      within(screen.getByRole('region', { name: 'Registered engines' }))
        .queryAllByRole('article')
        .map((card) => card.getAttribute('aria-label') ?? ''),
    expected: (n) => ['Engine #1', `Engine #${n}`],
  },
  // Home's recent projects, which follow the projects alone.
  projects: {
    view: 'Home',
    show: (n) => void (projects = [project(n)]),
    shown: () =>
      [...screen.getByRole('heading', { name: 'Recent projects' }).closest('section')!.querySelectorAll('strong')].map(
        (name) => name.textContent ?? '',
      ),
    expected: (n) => [`Project ${n}`],
  },
  packages: {
    view: 'Settings',
    show: (n) => void (objects = [stored(n)]),
    shown: () =>
      within(screen.getByRole('region', { name: 'Package storage' }))
        .queryAllByRole('option')
        .map((option) => option.textContent ?? ''),
    expected: (n) => ['Select a package version', `Package ${n} 1.0.0`],
  },
  downloads: {
    view: 'Downloads',
    show: (n) => void (downloads = [downloadJob(`j${n}`)]),
    shown: () => screen.queryAllByRole('article').map((card) => card.getAttribute('aria-label') ?? ''),
    expected: (n) => [`Download job j${n}`],
  },
};

const source = { repository: preference.source, trusted_root: preference.trusted_root, channel: 'stable' };
const release = {
  repository: preference.source,
  trustedRoot: preference.trusted_root,
  channel: 'stable',
  release: 'zoq-2.0.0',
  expectedSha256: 'cd'.repeat(32),
  components: ['runtime'],
};
const progress = () => progressChannel(() => {});
const operation = { project: 'p1', installation: 1, operation: 'resolve' };
const setTerrain = { action: 'set', plugin: 'org.zoq.terrain', version: { exact: '1.0.0' } };

// What each command changes, stated here apart from the page's table.
const changing: [CommandName, () => Args, StateKind[]][] = [
  ['engine_register', () => ({ path: '/builds/zoq' }), ['installations']],
  ['engine_default', () => ({ id: 1 }), ['installations']],
  ['engine_unregister', () => ({ id: 1 }), ['installations', 'projects']],
  ['project_import', () => ({ path: '/work/p1/project.zoq' }), ['projects', 'packages']],
  ['project_relocate', () => ({ id: 'p1', path: '/work/q/project.zoq' }), ['projects', 'packages']],
  ['project_pin', () => ({ id: 'p1', installation: 1 }), ['projects']],
  ['project_favorite', () => ({ id: 'p1', favorite: true }), ['projects']],
  ['project_forget', () => ({ id: 'p1' }), ['projects', 'packages']],
  ['project_open', () => ({ id: 'p1', installation: null, tool: 'editor', allowUnknown: false }), ['projects']],
  ['project_packages', () => ({ ...operation, repository: null, trustedRoot: null }), ['packages', 'projects', 'downloads']],
  [
    'install_content',
    () => ({ repository: preference.source, trustedRoot: preference.trusted_root, kind: 'sample', id: 'demo', version: '1.0.0' }),
    ['packages', 'downloads'],
  ],
  [
    'create_from_content',
    () => ({ digest: 'a'.repeat(64), installation: 1, destination: '/work/new', repository: null, trustedRoot: null }),
    ['packages', 'projects', 'downloads'],
  ],
  ['maintain_packages', () => ({ digest: null, apply: true, limit: 32 }), ['packages']],
  ['pin_package', () => ({ digest: 'a'.repeat(64), retain: true }), ['packages']],
  [
    'distribution_install',
    () => ({ ...release, profile: null, maximumInstalledBytes: 100, progress: progress() }),
    ['installations', 'packages', 'downloads'],
  ],
  [
    'acquire_plugin',
    () => ({ installation: 1, id: 'org.zoq.terrain', version: '1.0.0', confirmed: 'f'.repeat(64), repair: false }),
    ['packages', 'downloads'],
  ],
  ['acquire_content', () => ({ kind: 'sample', id: 'demo', version: '1.0.0' }), ['packages', 'downloads']],
  [
    'create_reference_project',
    () => ({ digest: 'a'.repeat(64), installation: 1, destination: '/work/new', online: true }),
    ['packages', 'projects', 'downloads'],
  ],
  [
    'change_project_dependencies',
    () => ({ project: 'p1', installation: 1, change: setTerrain, approval: 'a'.repeat(64) }),
    ['packages', 'projects', 'downloads'],
  ],
  ['prepare_project_dependencies', () => ({ ...operation, online: true }), ['packages', 'projects', 'downloads']],
  ['prepare_explicit_environment', () => ({ project: 'p1', installation: 1, environment: '/env/index.json' }), ['packages', 'projects']],
  [
    'maintenance_replace',
    () => ({ id: 1, source, replacement: { kind: 'repair' }, maximumInstalledBytes: 100, progress: progress() }),
    ['installations', 'downloads'],
  ],
  ['maintenance_migrate', () => ({ source: 1, destination: 2, projects: ['p1'] }), ['projects']],
  ['maintenance_uninstall', () => ({ id: 1, confirmedClosed: true }), ['installations']],
  ['maintenance_removal', () => ({ id: 'u1', action: 'restore', confirmedClosed: true, confirmedPermanent: false }), ['installations']],
  ['maintenance_recover', () => ({}), ['installations']],
  [
    'download_enqueue',
    () => ({
      request: { repository: '/mirror', https: false, trusted_root: '/roots/root.json', channel: 'stable', release: 'zoq-2.0.0', components: ['runtime'] },
      expectedSha256: 'cd'.repeat(32),
    }),
    ['downloads'],
  ],
  ['download_run', () => ({ id: 'j1', progress: progress() }), ['downloads']],
  ['download_cancel', () => ({ id: 'j1' }), ['downloads']],
  ['download_retry', () => ({ id: 'j1' }), ['downloads']],
  ['download_recover', () => ({}), ['downloads']],
  ['cache_policy', () => ({ action: { kind: 'clear_quota' } }), ['downloads']],
];

// The first, reading call of a command that changes state only when confirmed.
const reading: [CommandName, Args][] = [
  ['maintain_packages', { digest: null, apply: false, limit: 32 }],
  ['acquire_plugin', { installation: 1, id: 'org.zoq.terrain', version: '1.0.0', confirmed: null, repair: false }],
  ['change_project_dependencies', { project: 'p1', installation: 1, change: setTerrain, approval: null }],
];

const kinds = Object.keys(followers) as StateKind[];

describe.each(kinds)('the %s follower', (kind) => {
  const follower = followers[kind];

  it.each(['answered', 'failed'] as const)('shows the change of every command of its kind, %s', async (outcome) => {
    const answer = () => (outcome === 'answered' ? null : Promise.reject({ code: 'io', message: 'failed midway' }));
    for (const [command] of [...changing, ...reading]) {
      if (command !== 'maintain_packages') backend.on(command, answer);
    }
    backend.on('maintain_packages', ({ apply }) =>
      apply === true ? answer() : { objects, removed: [], reclaimable_bytes: 0 },
    );
    render(<LauncherShell />);
    await settle();
    await go(follower.view);

    let n = 10;
    for (const [command, args] of changing.filter(([, , changed]) => changed.includes(kind))) {
      n += 1;
      follower.show(n);
      await invoke(command, args()).catch(() => {});
      await settle();
      expect(follower.shown(), `${command} ${outcome}`).toEqual(follower.expected(n));
    }
    for (const [command, args] of reading) {
      follower.show(n + 1);
      await invoke(command, args).catch(() => {});
      await settle();
      expect(follower.shown(), `${command} reading`).toEqual(follower.expected(n));
    }
  });
});
