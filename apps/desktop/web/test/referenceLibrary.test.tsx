import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ContentCatalogEntry, EngineEntry, PackageStoreObject } from '../src/ipc/types';
import { ReferenceLibraryPanel, type ReferenceLibraryPanelProps } from '../src/views/ReferenceLibraryPanel';
import { invoke } from '../src/ipc/client';
import { FakeBackend } from './fakeBackend';

let backend: FakeBackend;
const settle = () => act(async () => {});
const click = (name: string) => fireEvent.click(screen.getByRole('button', { name }));
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const folderField = () => screen.queryByRole('textbox', { name: 'New project folder' }) as HTMLInputElement | null;
const rows = (container: HTMLElement) =>
  [...container.querySelectorAll('.engine-row')].map((row) => (row as HTMLElement).textContent);
const selectRow = (container: HTMLElement, name: string) => {
  const row = [...container.querySelectorAll('.engine-row')].find((r) => r.textContent?.includes(name)) as HTMLElement;
  fireEvent.click(within(row).getByRole('button', { name: 'Select' }));
};

const engines: EngineEntry[] = [
  { id: 4, binary_dir: '/engines/a/bin', is_default: false, build: { source_version: '1.2.3' } },
  { id: 7, binary_dir: '/engines/b/bin', is_default: true, build: { source_version: '1.2.4' } },
];

const stored = (over: Partial<PackageStoreObject>): PackageStoreObject => ({
  object: `${over.digest ?? 'd'}-1`,
  digest: 'd'.repeat(64),
  kind: 'sample',
  id: 'org.zoq.demo',
  name: 'Demo',
  version: '1.0.0',
  bytes: 10,
  current: true,
  retained_by: [],
  ...over,
});

const entry = (over: Partial<ContentCatalogEntry>): ContentCatalogEntry => ({
  id: 'org.zoq.demo',
  version: '1.0.0',
  name: 'Demo',
  digest: 'd'.repeat(64),
  required_components: ['runtime'],
  archive_bytes: 2048,
  incompatibility: null,
  installed: false,
  ...over,
});

const storeReport = (objects: PackageStoreObject[]) => ({ objects, removed: [], reclaimable_bytes: 0 });

const props = (over: Partial<ReferenceLibraryPanelProps> = {}): ReferenceLibraryPanelProps => ({
  engines,
  online: true,
  onSettings: vi.fn(),
  onCreated: vi.fn(),
  ...over,
});

// The panel with the signed library loaded, and the entry named selected.
const withSignedLibrary = async (entries: ContentCatalogEntry[], selected: string) => {
  const { container } = render(<ReferenceLibraryPanel {...props()} />);
  await settle();
  backend.on('content_catalog', entries);
  click('Load signed library');
  await settle();
  selectRow(container, selected);
  return container;
};

beforeEach(() => {
  backend = new FakeBackend();
  backend.install();
  backend.on(
    'maintain_packages',
    storeReport([
      stored({ digest: 'a'.repeat(64), name: 'Harbour' }),
      stored({ digest: 'b'.repeat(64), name: 'Old harbour', current: false }),
      stored({ digest: 'c'.repeat(64), kind: 'template', id: 'org.zoq.starter', name: 'Starter' }),
      stored({ digest: 'e'.repeat(64), kind: 'plugin', id: 'org.zoq.water', name: 'Water' }),
    ]),
  );
});
afterEach(() => expect(backend.violations).toEqual([]));

describe('ReferenceLibraryPanel', () => {
  it('creates a project from an installed sample without a repository, sent offline', async () => {
    const p = props({ online: false });
    const { container } = render(<ReferenceLibraryPanel {...p} />);
    await settle();
    expect(backend.callsOf('maintain_packages')[0].args).toEqual({ digest: null, apply: false, limit: 32 });
    // Current copies of this kind only.
    expect(rows(container)).toEqual(['Harbour 1.0.0InstalledSelect']);
    expect(screen.queryByRole('button', { name: 'Load signed library' })).toBeNull();
    click('Repository settings');
    expect(p.onSettings).toHaveBeenCalledTimes(1);

    selectRow(container, 'Harbour');
    expect(screen.getByRole('button', { name: 'Select', pressed: true })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Install signed reference' })).toBeNull();
    expect(button('Create project').disabled).toBe(true);
    fireEvent.change(folderField()!, { target: { value: '   ' } });
    expect(button('Create project').disabled).toBe(true);
    fireEvent.change(folderField()!, { target: { value: '  /home/u/Projects/Harbour ' } });

    backend.on('create_reference_project', { id: 'p1' });
    click('Create project');
    await settle();
    expect(backend.callsOf('create_reference_project')[0].args).toEqual({
      digest: 'a'.repeat(64),
      installation: 7,
      destination: '/home/u/Projects/Harbour',
      online: false,
    });
    expect(screen.getByRole('status').textContent).toBe('Project created and registered.');
    expect(folderField()!.value).toBe('');
    expect(p.onCreated).toHaveBeenCalledTimes(1);
  });

  it('loads the signed library, shows its texts as text and installs before it offers a folder', async () => {
    const markup = '<img src=x onerror="window.__hit=1">';
    const { container } = render(<ReferenceLibraryPanel {...props()} />);
    await settle();
    backend.on('content_catalog', [
      entry({ name: markup, digest: '1'.repeat(64) }),
      entry({ id: 'org.zoq.arena', name: 'Arena', digest: '2'.repeat(64), incompatibility: `needs ${markup}` }),
      entry({ id: 'org.zoq.bay', name: 'Bay', digest: '3'.repeat(64), installed: true }),
    ]);
    fireEvent.change(screen.getByRole('combobox', { name: 'Engine installation' }), { target: { value: '4' } });
    click('Load signed library');
    await settle();
    expect(backend.callsOf('content_catalog')[0].args).toEqual({ installation: 4, kind: 'sample' });
    expect(rows(container)).toEqual([
      `${markup} 1.0.0` + '2.0 KiB downloadSelect',
      `Arena 1.0.0needs ${markup}Select`,
      'Bay 1.0.0InstalledSelect',
    ]);
    expect(container.querySelector('img')).toBeNull();

    selectRow(container, 'Arena');
    expect(button('Install signed reference').disabled).toBe(true);
    expect(folderField()).toBeNull();

    selectRow(container, markup);
    expect(screen.getByText('Engine components: runtime')).toBeTruthy();
    expect(folderField()).toBeNull();
    backend.on('acquire_content', { digest: '1'.repeat(64), package: {} });
    click('Install signed reference');
    await settle();
    expect(backend.callsOf('acquire_content')[0].args).toEqual({ kind: 'sample', id: 'org.zoq.demo', version: '1.0.0' });
    expect(backend.callsOf('maintain_packages')).toHaveLength(2);
    expect(screen.getByRole('status').textContent).toBe('Reference package installed and verified.');
    expect(screen.queryByRole('button', { name: 'Install signed reference' })).toBeNull();
    expect(folderField()).toBeTruthy();
    expect(container.querySelector('img')).toBeNull();
  });

  it('switching the kind drops the loaded library and the selection; search matches name and id', async () => {
    const container = await withSignedLibrary([entry({ name: 'Signed demo' })], 'Signed demo');
    fireEvent.change(screen.getByRole('combobox', { name: 'Library' }), { target: { value: 'template' } });
    expect(rows(container)).toEqual(['Starter 1.0.0InstalledSelect']);
    expect(container.querySelector('.package-review')).toBeNull();

    const search = screen.getByRole('textbox', { name: 'Search reference projects' });
    fireEvent.change(search, { target: { value: 'ZOQ.STARTER' } });
    expect(rows(container)).toHaveLength(1);
    fireEvent.change(search, { target: { value: 'Starter ' } });
    expect(rows(container)).toHaveLength(1);
    fireEvent.change(search, { target: { value: 'harbour' } });
    expect(screen.getByText('No installed references in this library.')).toBeTruthy();

    backend.on('content_catalog', []);
    click('Load signed library');
    await settle();
    expect(backend.callsOf('content_catalog')[1].args.kind).toBe('template');
    expect(screen.getByText('No references match the current selection.')).toBeTruthy();
  });

  it('keeps the selected entry and its controls while the search hides its row', async () => {
    const { container } = render(<ReferenceLibraryPanel {...props()} />);
    await settle();
    const search = screen.getByRole('textbox', { name: 'Search reference projects' });
    const review = () => container.querySelector('.package-review') as HTMLElement | null;

    // An installed copy: its folder form and "Create project".
    selectRow(container, 'Harbour');
    fireEvent.change(folderField()!, { target: { value: '/p/Harbour' } });
    fireEvent.change(search, { target: { value: 'arena' } });
    expect(screen.getByText('No installed references in this library.')).toBeTruthy();
    expect(within(review()!).getByRole('heading').textContent).toBe('Harbour 1.0.0');
    backend.on('create_reference_project', { id: 'p1' });
    click('Create project');
    await settle();
    expect(backend.callsOf('create_reference_project')[0].args.digest).toBe('a'.repeat(64));

    // A signed entry that is not installed: its install button.
    backend.on('content_catalog', [entry({ name: 'Bay', digest: '3'.repeat(64) }), entry({ name: 'Arena', digest: '2'.repeat(64) })]);
    fireEvent.change(search, { target: { value: '' } });
    click('Load signed library');
    await settle();
    selectRow(container, 'Bay');
    fireEvent.change(search, { target: { value: 'arena' } });
    expect(rows(container)).toEqual(['Arena 1.0.0' + '2.0 KiB downloadSelect']);
    expect(within(review()!).getByRole('heading').textContent).toBe('Bay 1.0.0');
    expect(button('Install signed reference').disabled).toBe(false);
    fireEvent.change(search, { target: { value: '' } });
    expect(screen.getByRole('button', { name: 'Select', pressed: true }).closest('.engine-row')?.textContent).toContain('Bay');
  });

  it('shows failures and keeps what is listed', async () => {
    backend.on('maintain_packages', () => Promise.reject({ code: 'io', message: 'store unreadable' }));
    const { container } = render(<ReferenceLibraryPanel {...props()} />);
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('store unreadable');
    expect(screen.getByText('No installed references in this library.')).toBeTruthy();

    backend.on('content_catalog', [entry({ installed: true })]);
    click('Load signed library');
    await settle();
    selectRow(container, 'Demo');
    fireEvent.change(folderField()!, { target: { value: '/p/Demo' } });
    backend.on('create_reference_project', () => Promise.reject({ code: 'invalid_input', message: 'Project UUID taken' }));
    click('Create project');
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('Project UUID taken');
    expect(rows(container)).toHaveLength(1);
    expect(folderField()!.value).toBe('/p/Demo');
    expect(backend.callsOf('create_reference_project')[0].args.online).toBe(true);
  });

  it('after an install whose store read fails shows that failure alone, with the entry installed', async () => {
    const container = await withSignedLibrary([entry({})], 'Demo');
    backend.on('acquire_content', { digest: 'd'.repeat(64), package: {} });
    backend.on('maintain_packages', () => Promise.reject({ code: 'io', message: 'store unreadable' }));
    click('Install signed reference');
    await settle();
    expect(screen.getAllByRole('alert').map((a) => a.textContent)).toEqual([
      '[io] store unreadable. Check local storage, access and available space.',
    ]);
    expect(screen.queryByText('Reference package installed and verified.')).toBeNull();
    expect(rows(container)).toEqual(['Demo 1.0.0InstalledSelect']);
  });

  it('reads the loaded library again after a change of the store made elsewhere, answered or failed', async () => {
    let installed = false;
    backend.on('content_catalog', () => [entry({ installed })]).on('pin_package', null);
    const { container } = render(<ReferenceLibraryPanel {...props()} />);
    await settle();
    click('Load signed library');
    await settle();
    expect(rows(container)).toEqual(['Demo 1.0.02.0 KiB downloadSelect']);
    installed = true;
    await act(() => invoke('pin_package', { digest: 'e'.repeat(64), retain: true }));
    expect(rows(container)).toEqual(['Demo 1.0.0InstalledSelect']);

    installed = false;
    backend.on('acquire_content', () => Promise.reject({ code: 'io', message: 'archive truncated' }));
    await act(() => invoke('acquire_content', { kind: 'sample', id: 'demo', version: '1.0.0' }).catch(() => {}));
    expect(rows(container)).toEqual(['Demo 1.0.02.0 KiB downloadSelect']);
  });

  it('after a failed install shows its error alone, though the reads that follow it fail too', async () => {
    await withSignedLibrary([entry({})], 'Demo');
    const refuse = (message: string) => () => Promise.reject({ code: 'io', message });
    backend
      .on('acquire_content', refuse('archive truncated'))
      .on('content_catalog', refuse('catalog unreadable'))
      .on('maintain_packages', refuse('store unreadable'));
    click('Install signed reference');
    await settle();
    expect(screen.getAllByRole('alert').map((a) => a.textContent)).toEqual([expect.stringContaining('archive truncated')]);
    expect(backend.callsOf('content_catalog')).toHaveLength(2);
  });

  it('as the Projects view panel lists templates only', async () => {
    const { container } = render(<ReferenceLibraryPanel {...props({ mode: 'templates' })} />);
    await settle();
    expect(screen.getByRole('heading', { name: 'Create from a template' })).toBeTruthy();
    expect(screen.queryByRole('combobox', { name: 'Library' })).toBeNull();
    expect(rows(container)).toEqual(['Starter 1.0.0InstalledSelect']);
  });
});
