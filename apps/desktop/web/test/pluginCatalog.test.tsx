import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { listedEntries, PluginCatalogView } from '../src/views/PluginCatalogView';
import { FakeBackend } from './fakeBackend';
import { catalog, engine, markup, plan } from './pluginFixtures';

// The storage panel below the catalog has its own tests and its own commands.
vi.mock('../src/views/PackageStoragePanel', () => ({
  PackageStoragePanel: ({ kind }: { kind?: string }) => <section aria-label={`Package storage ${kind}`} />,
}));

let backend: FakeBackend;
const settle = () => act(async () => {});

function view(online = true) {
  const onSettings = vi.fn();
  const onAddToProject = vi.fn();
  render(<PluginCatalogView engines={[engine]} online={online} onSettings={onSettings} onAddToProject={onAddToProject} />);
  return { onSettings, onAddToProject };
}

async function loaded() {
  const handlers = view();
  await settle();
  fireEvent.click(screen.getByRole('button', { name: 'Load signed catalog' }));
  await settle();
  return handlers;
}

const details = (name: string) => {
  const row = screen.getByText(name, { selector: 'strong' }).closest('.engine-row') as HTMLElement;
  fireEvent.click(within(row).getByRole('button', { name: 'Details' }));
};

beforeEach(() => {
  backend = new FakeBackend();
  backend.install();
  backend.on('plugin_catalog', catalog).on('acquire_plugin', plan);
});
afterEach(() => expect(backend.violations).toEqual([]));

describe('PluginCatalogView', () => {
  it('without a repository offers the settings and still the installed packages', async () => {
    const { onSettings } = view(false);
    await settle();
    screen.getByText('Configure an authenticated repository to discover packages. Installed versions remain available below.');
    expect(screen.queryByRole('button', { name: 'Load signed catalog' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Repository settings' }));
    expect(onSettings).toHaveBeenCalledOnce();
    screen.getByRole('region', { name: 'Package storage plugin' });
    expect(backend.calls).toEqual([]);
  });

  it('loads the catalog of the chosen build, filters it and shows repository texts as text', async () => {
    await loaded();
    expect(backend.callsOf('plugin_catalog').map((c) => c.args)).toEqual([{ installation: 4, includeOtherBuilds: false }]);
    const options = (name: string) => within(screen.getByRole('combobox', { name })).getAllByRole('option').map((o) => o.textContent);
    expect(options('Category')).toEqual(['All categories', 'runtime', 'world']);
    expect(options('Publisher')).toEqual(['All publishers', 'com.other', 'org.zoq']);
    screen.getByText('legacy 1.0.0');
    screen.getByText('com.other · world · Incompatible');

    fireEvent.change(screen.getByRole('searchbox', { name: 'Search plugins' }), { target: { value: '  BOLD ' } });
    expect(screen.queryByText('core 1.0.0')).toBeNull();
    details('Terrain 1.0.0');
    const panel = within(screen.getByRole('region', { name: 'Terrain 1.0.0' }));
    panel.getByText(markup);
    expect(document.querySelector('img')).toBeNull();
    expect(document.querySelector('section b')).toBeNull();
    panel.getByText('org.zoq.core · required · ≥ 1.0.0');
    panel.getByText('2.0 KiB download · 4.0 KiB installed');

    fireEvent.change(screen.getByRole('combobox', { name: 'Category' }), { target: { value: 'runtime' } });
    screen.getByText('No signed artifacts match the current selection.');

    // Loading again keeps the search text and the selected entry, not the filters.
    fireEvent.click(screen.getByRole('button', { name: 'Load signed catalog' }));
    await settle();
    expect((screen.getByRole('combobox', { name: 'Category' }) as HTMLSelectElement).value).toBe('');
    expect((screen.getByRole('searchbox', { name: 'Search plugins' }) as HTMLInputElement).value).toBe('  BOLD ');
    screen.getByRole('region', { name: 'Terrain 1.0.0' });
  });

  it('installs after a reviewed plan and marks the entry installed without reloading', async () => {
    await loaded();
    details('Terrain 1.0.0');
    fireEvent.click(screen.getByRole('button', { name: 'Review installation' }));
    await settle();
    const review = within(screen.getByRole('region', { name: 'Package plan' }));
    review.getByText('4.0 KiB estimated download · 8.0 KiB additional package content');
    review.getByText('Requires org.zoq.core');

    // A refused confirmation keeps the plan for another review and its
    // error; the catalog is read again, as a failed call may have stored
    // part of a plan.
    backend.on('acquire_plugin', () => Promise.reject({ code: 'invalid_input', message: 'The signed resolution changed. Review the package plan again.' }));
    fireEvent.click(review.getByRole('button', { name: 'Install package version' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('The signed resolution changed.');
    screen.getByRole('region', { name: 'Package plan' });
    expect(backend.callsOf('plugin_catalog')).toHaveLength(2);

    backend.on('acquire_plugin', plan);
    fireEvent.click(screen.getByRole('button', { name: 'Install package version' }));
    await settle();
    const base = { installation: 4, id: 'org.zoq.terrain', version: '1.0.0', repair: false };
    expect(backend.callsOf('acquire_plugin').map((c) => c.args)).toEqual([
      { ...base, confirmed: null },
      { ...base, confirmed: plan.fingerprint },
      { ...base, confirmed: plan.fingerprint },
    ]);
    screen.getByText('Plugin package installed and verified.');
    expect(screen.queryByRole('region', { name: 'Package plan' })).toBeNull();
    screen.getByText('org.zoq · world · Installed');
    expect(backend.callsOf('plugin_catalog')).toHaveLength(2);

    // An installed entry is reviewed for repair, and confirmed the same way.
    fireEvent.click(screen.getByRole('button', { name: 'Review verification and repair' }));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Verify and repair' }));
    await settle();
    expect(backend.callsOf('acquire_plugin').slice(3).map((c) => c.args.repair)).toEqual([true, true]);
    screen.getByText('Plugin package verified or repaired.');
  });

  it('after a failed confirmation shows its error alone, though the catalog read after it fails', async () => {
    await loaded();
    details('Terrain 1.0.0');
    fireEvent.click(screen.getByRole('button', { name: 'Review installation' }));
    await settle();
    backend
      .on('acquire_plugin', () => Promise.reject({ code: 'io', message: 'archive truncated' }))
      .on('plugin_catalog', () => Promise.reject({ code: 'io', message: 'catalog unreadable' }));
    fireEvent.click(screen.getByRole('button', { name: 'Install package version' }));
    await settle();
    expect(backend.callsOf('plugin_catalog')).toHaveLength(2);
    expect(screen.getAllByRole('alert').map((a) => a.textContent)).toEqual([expect.stringContaining('archive truncated')]);
    screen.getByText('org.zoq · world · Available');
  });

  it('shows why an entry is incompatible and offers no actions on it; hands a version to Projects', async () => {
    const { onAddToProject } = await loaded();
    details('legacy 1.0.0');
    const legacy = within(screen.getByRole('region', { name: 'legacy 1.0.0' }));
    legacy.getByText(catalog[2].incompatibility as string);
    expect(legacy.queryByRole('button', { name: 'Review installation' })).toBeNull();
    expect(legacy.queryByRole('button', { name: 'Add to a project' })).toBeNull();

    details('core 1.0.0');
    fireEvent.click(screen.getByRole('button', { name: 'Add to a project' }));
    expect(onAddToProject).toHaveBeenCalledWith({ plugin: 'org.zoq.core', version: '1.0.0' });
  });

  it('drops the catalog and the plan when the other-builds choice changes', async () => {
    await loaded();
    details('core 1.0.0');
    fireEvent.click(screen.getByRole('button', { name: 'Review installation' }));
    await settle();
    fireEvent.click(screen.getByRole('checkbox', { name: 'Include artifacts for other Engine builds' }));
    expect(screen.queryByRole('region', { name: 'Package plan' })).toBeNull();
    expect(screen.queryByText('core 1.0.0')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Load signed catalog' }));
    await settle();
    expect(backend.callsOf('plugin_catalog').at(-1)?.args).toEqual({ installation: 4, includeOtherBuilds: true });
  });
});

describe('listedEntries', () => {
  it('matches name, id and description case-insensitively within the chosen category and publisher', () => {
    const ids = (filter: Parameters<typeof listedEntries>[1]) => listedEntries(catalog, filter).map((e) => e.manifest.id);
    expect(ids({ search: ' TERRAIN ', category: '', publisher: '' })).toEqual(['org.zoq.terrain']);
    expect(ids({ search: 'about', category: '', publisher: 'org.zoq' })).toEqual(['org.zoq.core']);
    expect(ids({ search: '', category: 'world', publisher: '' })).toEqual(['org.zoq.terrain', 'org.zoq.legacy']);
  });
});
