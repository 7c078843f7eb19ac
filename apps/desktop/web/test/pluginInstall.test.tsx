// The Plugins view with its real package panel: what a confirmed plan
// installed, or a removal took, shows in both at once.
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, expect, it } from 'vitest';
import type { PackageStoreObject } from '../src/ipc/types';
import { markRemoved, PluginCatalogView } from '../src/views/PluginCatalogView';
import { FakeBackend } from './fakeBackend';
import { catalog, engine, entry, plan } from './pluginFixtures';

let backend: FakeBackend;
const settle = () => act(async () => {});

const stored = (id: string, name: string): PackageStoreObject => ({
  object: `${id}-object`,
  digest: `${id}-digest`,
  kind: 'plugin',
  id,
  name,
  version: '1.0.0',
  bytes: 4096,
  current: true,
  retained_by: [],
});

beforeEach(() => {
  backend = new FakeBackend();
  backend.install();
});
afterEach(() => expect(backend.violations).toEqual([]));

it('after a confirmed plan lists its packages as installed, the dependency too, and keeps the filters and the selection', async () => {
  let store: PackageStoreObject[] = [];
  backend
    .on('plugin_catalog', [...catalog, entry('org.zoq.core', { digest: 'core-2-digest' }, { version: '2.0.0', category: 'runtime' })])
    .on('maintain_packages', () => ({ objects: store, removed: [], reclaimable_bytes: 0 }))
    .on('acquire_plugin', ({ confirmed }) => {
      if (confirmed !== null) store = [stored('org.zoq.core', 'Core'), stored('org.zoq.terrain', 'Terrain')];
      return plan;
    });
  render(<PluginCatalogView engines={[engine]} online onSettings={() => {}} onAddToProject={() => {}} />);
  await settle();
  const packages = within(screen.getByRole('region', { name: 'Installed plugin packages' }));
  packages.getByText('No installed plugin packages.');
  fireEvent.click(screen.getByRole('button', { name: 'Load signed catalog' }));
  await settle();
  fireEvent.change(screen.getByRole('searchbox', { name: 'Search plugins' }), { target: { value: 'org.zoq' } });
  fireEvent.change(screen.getByRole('combobox', { name: 'Publisher' }), { target: { value: 'org.zoq' } });
  const rows = () => [...document.querySelectorAll('.engine-row')].map((row) => row.textContent);
  fireEvent.click(within(document.querySelectorAll('.engine-row')[1] as HTMLElement).getByRole('button', { name: 'Details' }));
  fireEvent.click(screen.getByRole('button', { name: 'Review installation' }));
  await settle();
  fireEvent.click(screen.getByRole('button', { name: 'Install package version' }));
  await settle();

  screen.getByText('Plugin package installed and verified.');
  expect(rows()).toEqual([
    'core 1.0.0org.zoq · runtime · InstalledDetails',
    'Terrain 1.0.0org.zoq · world · InstalledDetails',
    'core 2.0.0org.zoq · runtime · AvailableDetails',
  ]);
  const options = within(packages.getByRole('combobox', { name: 'Installed package' })).getAllByRole('option');
  expect(options.map((o) => o.textContent)).toEqual(['Select a package version', 'Core 1.0.0', 'Terrain 1.0.0']);
  expect(backend.callsOf('plugin_catalog')).toHaveLength(1);
  expect(backend.callsOf('maintain_packages').map((c) => c.args)).toEqual([0, 1].map(() => ({ digest: null, apply: false, limit: 32 })));
  expect((screen.getByRole('searchbox', { name: 'Search plugins' }) as HTMLInputElement).value).toBe('org.zoq');
  expect((screen.getByRole('combobox', { name: 'Publisher' }) as HTMLSelectElement).value).toBe('org.zoq');
  screen.getByRole('region', { name: 'Terrain 1.0.0' });

  // The dependency is now offered for verification and repair.
  fireEvent.click(within(document.querySelectorAll('.engine-row')[0] as HTMLElement).getByRole('button', { name: 'Details' }));
  screen.getByRole('button', { name: 'Review verification and repair' });
});

it('after a confirmed repair lists the plan\'s packages as installed, the dependency it brought too', async () => {
  backend
    .on('plugin_catalog', catalog.map((item) => (item.manifest.id === 'org.zoq.terrain' ? { ...item, installed: true } : item)))
    .on('maintain_packages', { objects: [stored('org.zoq.terrain', 'Terrain')], removed: [], reclaimable_bytes: 0 })
    .on('acquire_plugin', plan);
  render(<PluginCatalogView engines={[engine]} online onSettings={() => {}} onAddToProject={() => {}} />);
  await settle();
  fireEvent.click(screen.getByRole('button', { name: 'Load signed catalog' }));
  await settle();
  fireEvent.click(within(document.querySelectorAll('.engine-row')[1] as HTMLElement).getByRole('button', { name: 'Details' }));
  fireEvent.click(screen.getByRole('button', { name: 'Review verification and repair' }));
  await settle();
  fireEvent.click(screen.getByRole('button', { name: 'Verify and repair' }));
  await settle();
  screen.getByText('Plugin package verified or repaired.');
  expect(backend.callsOf('acquire_plugin').map((c) => [c.args.repair, c.args.confirmed])).toEqual([
    [true, null],
    [true, plan.fingerprint],
  ]);
  expect([...document.querySelectorAll('.engine-row')].map((row) => row.textContent)).toEqual([
    'core 1.0.0org.zoq · runtime · InstalledDetails',
    'Terrain 1.0.0org.zoq · world · InstalledDetails',
    'legacy 1.0.0com.other · world · IncompatibleDetails',
  ]);
});

it('after a removal below lists the removed package as available again, without reloading the catalog', async () => {
  let store = [stored('org.zoq.core', 'Core'), stored('org.zoq.terrain', 'Terrain')];
  backend
    .on('plugin_catalog', catalog.map((item) => ({ ...item, installed: item.incompatibility === null })))
    .on('maintain_packages', ({ apply, digest }) => {
      if (!apply) return { objects: store, removed: [], reclaimable_bytes: 0 };
      const removed = store.filter((o) => o.digest === digest);
      store = store.filter((o) => o.digest !== digest);
      return { objects: removed, removed: removed.map((o) => o.object), reclaimable_bytes: 0 };
    });
  render(<PluginCatalogView engines={[engine]} online onSettings={() => {}} onAddToProject={() => {}} />);
  await settle();
  fireEvent.click(screen.getByRole('button', { name: 'Load signed catalog' }));
  await settle();
  fireEvent.click(within(document.querySelectorAll('.engine-row')[1] as HTMLElement).getByRole('button', { name: 'Details' }));
  screen.getByRole('button', { name: 'Review verification and repair' });
  const packages = within(screen.getByRole('region', { name: 'Installed plugin packages' }));
  fireEvent.change(packages.getByRole('combobox', { name: 'Installed package' }), { target: { value: 'org.zoq.terrain-object' } });
  fireEvent.click(packages.getByRole('button', { name: 'Review removal' }));
  fireEvent.click(packages.getByRole('button', { name: 'Apply' }));
  await settle();

  packages.getByText('1 package objects removed.');
  expect([...document.querySelectorAll('.engine-row')].map((row) => row.textContent)).toEqual([
    'core 1.0.0org.zoq · runtime · InstalledDetails',
    'Terrain 1.0.0org.zoq · world · AvailableDetails',
    'legacy 1.0.0com.other · world · IncompatibleDetails',
  ]);
  screen.getByRole('button', { name: 'Review installation' });
  expect(backend.callsOf('plugin_catalog')).toHaveLength(1);
});

it.each([
  ['the current copy', false, [{ object: 'd-1', digest: 'd', current: true }], ['d-1']],
  ['a superseded copy only', true, [{ object: 'd-0', digest: 'd', current: false }, { object: 'd-1', digest: 'd', current: true }], ['d-0']],
  ['a trash entry of an earlier run', true, [{ object: 'd-1', digest: 'd', current: true }], ['d-9']],
])('after a removal of %s the entry still reads installed: %s', (_what, installed, objects, removed) => {
  const report = { objects: objects.map((o) => ({ ...stored('org.zoq.core', 'Core'), ...o })), removed, reclaimable_bytes: 0 };
  const [after] = markRemoved([entry('org.zoq.core', { digest: 'd', installed: true })], report);
  expect(after.installed).toBe(installed);
});
