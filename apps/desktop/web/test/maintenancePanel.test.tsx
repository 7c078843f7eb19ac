import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { EngineEntry, MaintenanceSnapshot, RemovalJob } from '../src/ipc/types';
import { MaintenancePanel, type MaintenancePanelProps } from '../src/views/MaintenancePanel';
import { deferred, deferredAnswers, FakeBackend } from './fakeBackend';
import { at, layOut } from './layout';

let backend: FakeBackend;
const settle = () => act(async () => {});

const engine = (id: number, managed: boolean, over: Partial<EngineEntry> = {}): EngineEntry => ({
  id,
  binary_dir: `/data/engines/e${id}/bin`,
  is_default: id === 1,
  managed,
  build: { configuration: 'shipping', source_version: '1.2.3', tools: ['editor'] },
  diagnostic: null,
  ...over,
});

const removal = (id: string, state: string): RemovalJob => ({
  id,
  registry_id: 9,
  root_path: `/data/engines/${id}`,
  release_id: 'zoq-1.2.3',
  state,
});

const snapshot = (over: Partial<MaintenanceSnapshot> = {}): MaintenanceSnapshot => ({
  engines: [engine(1, true), engine(2, false), engine(3, true)],
  projects: [
    { id: 'p1', name: 'Harbour', installation_id: 1 },
    { id: 'p2', name: 'Tide', installation_id: 3 },
  ],
  downloads: [],
  removals: [],
  cache: null,
  cache_error: null,
  ...over,
});

const props = (over: Partial<MaintenancePanelProps> = {}): MaintenancePanelProps => ({
  visible: true,
  queueNavigation: 0,
  section: 'engines',
  repositoryPreference: null,
  ...over,
});

const buttonNames = (scope: HTMLElement) => within(scope).queryAllByRole('button').map((b) => b.textContent);
const confirmRegion = () => screen.queryByRole('region', { name: 'Confirm operation' });
const confirmButton = () =>
  within(confirmRegion() as HTMLElement).getByRole('button', { name: 'Confirm operation' }) as HTMLButtonElement;
const tick = (label: string) => fireEvent.click(within(confirmRegion() as HTMLElement).getByRole('checkbox', { name: label }));
const closedLabel = 'All affected engine applications are closed.';
const permanentLabel = 'I confirm permanent deletion of this quarantine.';

beforeEach(() => {
  backend = new FakeBackend();
  backend.install();
  backend.on('maintenance_snapshot', snapshot());
});
afterEach(() => {
  vi.useRealTimers();
  expect(backend.violations).toEqual([]);
});

describe('MaintenancePanel frame', () => {
  it('polls only while visible and drops an answer that arrives after it hid', async () => {
    vi.useFakeTimers();
    const answers = deferredAnswers(backend, 'maintenance_snapshot');
    const view = render(<MaintenancePanel {...props({ visible: false })} />);
    await act(async () => void (await vi.advanceTimersByTimeAsync(8000)));
    expect(answers).toHaveLength(0);

    view.rerender(<MaintenancePanel {...props()} />);
    await settle();
    expect(answers).toHaveLength(1);
    await act(async () => void (await vi.advanceTimersByTimeAsync(4000)));
    expect(answers).toHaveLength(2);
    await act(async () => answers[1].resolve(snapshot()));
    expect(screen.queryByText('Maintenance state unavailable. Refresh to retry.')).toBeNull();

    view.rerender(<MaintenancePanel {...props({ visible: false })} />);
    await act(async () => answers[0].resolve(snapshot({ engines: [] })));
    view.rerender(<MaintenancePanel {...props()} />);
    await settle();
    // The late answer was not applied: the managed engines of the applied one are still offered.
    expect(screen.getByRole('option', { name: '#3 · /data/engines/e3/bin' })).toBeTruthy();
    await act(async () => void (await vi.advanceTimersByTimeAsync(12000)));
    expect(answers).toHaveLength(6);
  });

  it('shows a failed poll and keeps the last snapshot', async () => {
    render(<MaintenancePanel {...props()} />);
    await settle();
    backend.on('maintenance_snapshot', () => Promise.reject({ code: 'storage', message: 'database operation failed: disk I/O error' }));
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('database operation failed: disk I/O error');
    expect(screen.getByRole('option', { name: '#1 · Default · /data/engines/e1/bin' })).toBeTruthy();
  });
});

describe('MaintenancePanel engines', () => {
  const choose = async (id: string) => {
    fireEvent.change(screen.getByRole('combobox', { name: 'Installation' }), { target: { value: id } });
    await settle();
  };

  it('offers only managed engines and quarantines the chosen one after confirmation', async () => {
    render(<MaintenancePanel {...props()} />);
    await settle();
    const options = within(screen.getByRole('combobox', { name: 'Installation' })).getAllByRole('option');
    expect(options.map((o) => o.textContent)).toEqual([
      'Select managed engine',
      '#1 · Default · /data/engines/e1/bin',
      '#3 · /data/engines/e3/bin',
    ]);
    await choose('1');
    expect(screen.getByText('Configure a trusted repository in Settings to repair or upgrade this installation.')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Repair as new copy' }) as HTMLButtonElement).disabled).toBe(true);
    // Only the projects pinned to the chosen engine can be moved.
    expect(screen.getAllByRole('checkbox').map((c) => c.parentElement?.textContent)).toEqual(['Harbour']);

    fireEvent.click(screen.getByRole('button', { name: 'Uninstall to quarantine' }));
    expect(backend.callsOf('maintenance_uninstall')).toHaveLength(0);
    expect(within(confirmRegion() as HTMLElement).getByRole('heading').textContent).toBe('Quarantine engine #1');
    expect(within(confirmRegion() as HTMLElement).queryByRole('checkbox', { name: permanentLabel })).toBeNull();
    expect(confirmButton().disabled).toBe(true);
    tick(closedLabel);
    backend.on('maintenance_uninstall', null);
    const before = backend.callsOf('maintenance_snapshot').length;
    fireEvent.click(confirmButton());
    await settle();
    expect(backend.callsOf('maintenance_uninstall').map((c) => c.args)).toEqual([{ id: 1, confirmedClosed: true }]);
    expect(backend.callsOf('maintenance_snapshot').length).toBe(before + 1);
    expect(screen.getByText('Installation quarantined.')).toBeTruthy();
    expect((screen.getByRole('combobox', { name: 'Installation' }) as HTMLSelectElement).value).toBe('');
    expect(confirmRegion()).toBeNull();
  });

  it('shows a refused uninstall and refreshes all the same', async () => {
    render(<MaintenancePanel {...props()} />);
    await settle();
    await choose('3');
    backend.on('maintenance_uninstall', () =>
      Promise.reject({ code: 'blocked', message: 'removal blocked: project p2 still references this installation' }),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Uninstall to quarantine' }));
    tick(closedLabel);
    const before = backend.callsOf('maintenance_snapshot').length;
    fireEvent.click(confirmButton());
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('removal blocked: project p2 still references this installation');
    expect(backend.callsOf('maintenance_snapshot').length).toBe(before + 1);
    expect(screen.queryByText('Installation quarantined.')).toBeNull();
  });

  it('brings its message and its error into view when they appear above the confirmation', async () => {
    const scrolls = layOut(at('section[aria-label="Maintenance"] > p', -800));
    render(<MaintenancePanel {...props()} />);
    await settle();
    const quarantine = async () => {
      await choose('3');
      fireEvent.click(screen.getByRole('button', { name: 'Uninstall to quarantine' }));
      tick(closedLabel);
      fireEvent.click(confirmButton());
      await settle();
    };
    backend.on('maintenance_uninstall', null);
    await quarantine();
    backend.on('maintenance_uninstall', () => Promise.reject({ code: 'blocked', message: 'removal blocked' }));
    await quarantine();
    expect(scrolls.map((s) => ('into' in s ? s.into.textContent : s))).toEqual([
      'Installation quarantined.',
      '[blocked] removal blocked. Resolve the reported constraint before retrying.',
    ]);
  });

  it('drops a waiting confirmation when the engine or the toggle changes, or the panel hides', async () => {
    const view = render(<MaintenancePanel {...props()} />);
    await settle();
    const ask = async () => {
      await choose('1');
      fireEvent.click(screen.getByRole('button', { name: 'Uninstall to quarantine' }));
      expect(confirmRegion()).not.toBeNull();
    };
    await ask();
    await choose('3');
    expect(confirmRegion()).toBeNull();
    await ask();
    fireEvent.click(screen.getByRole('button', { name: 'Removed installations' }));
    expect(confirmRegion()).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Engines' }));
    await ask();
    // Downloads keeps it, hidden; Home drops it.
    view.rerender(<MaintenancePanel {...props({ section: 'downloads' })} />);
    expect(confirmRegion()).toBeNull();
    view.rerender(<MaintenancePanel {...props()} />);
    expect(confirmRegion()).not.toBeNull();
    view.rerender(<MaintenancePanel {...props({ visible: false })} />);
    view.rerender(<MaintenancePanel {...props()} />);
    await settle();
    expect(confirmRegion()).toBeNull();
  });

  it('lists the outcome of each recovered publication', async () => {
    backend.on('maintenance_recover', [
      { id: 'u1', state: 'completed', detail: 'Registered engine #7' },
      { id: 'u2', state: 'interrupted', detail: 'No published tree; retry installation. Staging files are preserved.' },
    ]);
    render(<MaintenancePanel {...props()} />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Recover pending installations' }));
    await settle();
    expect(screen.getAllByRole('listitem').map((li) => li.textContent)).toEqual([
      'u1 · completed: Registered engine #7',
      'u2 · interrupted: No published tree; retry installation. Staging files are preserved.',
    ]);
  });
});

describe('MaintenancePanel removal journal', () => {
  const showJournal = async (removals: RemovalJob[]) => {
    backend.on('maintenance_snapshot', snapshot({ removals }));
    render(<MaintenancePanel {...props()} />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Removed installations' }));
    expect(screen.getByRole('button', { name: 'Removed installations' }).getAttribute('aria-pressed')).toBe('true');
  };

  it('offers the actions each journal state allows', async () => {
    const states = ['pending', 'quarantined', 'restoring', 'restored', 'purging', 'purged'];
    await showJournal(states.map((state) => removal(`u-${state}`, state)));
    expect(states.map((state) => buttonNames(screen.getByRole('article', { name: `Removal u-${state}` })))).toEqual([
      ['Resume quarantine'],
      ['Restore', 'Permanently purge'],
      ['Restore'],
      [],
      ['Permanently purge'],
      [],
    ]);
  });

  it('purges only after both statements are ticked, and restores after one', async () => {
    await showJournal([removal('u1', 'quarantined')]);
    backend.on('maintenance_removal', null);
    const card = screen.getByRole('article', { name: 'Removal u1' });
    fireEvent.click(within(card).getByRole('button', { name: 'Permanently purge' }));
    expect(within(confirmRegion() as HTMLElement).getByRole('heading').textContent).toBe('Permanently purge');
    tick(closedLabel);
    expect(confirmButton().disabled).toBe(true);
    tick(permanentLabel);
    expect(confirmButton().disabled).toBe(false);
    fireEvent.click(confirmButton());
    await settle();
    fireEvent.click(within(card).getByRole('button', { name: 'Restore' }));
    expect(within(confirmRegion() as HTMLElement).queryByRole('checkbox', { name: permanentLabel })).toBeNull();
    tick(closedLabel);
    fireEvent.click(confirmButton());
    await settle();
    expect(backend.callsOf('maintenance_removal').map((c) => c.args)).toEqual([
      { id: 'u1', action: 'purge', confirmedClosed: true, confirmedPermanent: true },
      { id: 'u1', action: 'restore', confirmedClosed: true, confirmedPermanent: false },
    ]);
    expect(screen.getByText('Removal operation completed.')).toBeTruthy();
  });

  it('goes back to the engines each time a download is queued, dropping a confirmation asked in the journal', async () => {
    backend.on('maintenance_snapshot', snapshot({ removals: [removal('u1', 'quarantined')] }));
    const view = render(<MaintenancePanel {...props()} />);
    await settle();
    // Queueing moves to Downloads; Engine shows again later.
    const queue = async (count: number) => {
      view.rerender(<MaintenancePanel {...props({ queueNavigation: count, section: 'downloads' })} />);
      view.rerender(<MaintenancePanel {...props({ queueNavigation: count })} />);
      await settle();
    };
    const heading = () => within(confirmRegion() as HTMLElement).getByRole('heading').textContent;

    // Already on the engines the toggle does not change, so their confirmation stays.
    fireEvent.change(screen.getByRole('combobox', { name: 'Installation' }), { target: { value: '1' } });
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Uninstall to quarantine' }));
    await queue(1);
    expect(heading()).toBe('Quarantine engine #1');

    for (const count of [2, 3]) {
      fireEvent.click(screen.getByRole('button', { name: 'Removed installations' }));
      fireEvent.click(within(screen.getByRole('article', { name: 'Removal u1' })).getByRole('button', { name: 'Permanently purge' }));
      expect(heading()).toBe('Permanently purge');
      await queue(count);
      expect(screen.getByRole('region', { name: 'Managed engines' })).toBeTruthy();
      expect(screen.queryByRole('region', { name: 'Removal journal' })).toBeNull();
      expect(confirmRegion()).toBeNull();
    }
    expect(backend.callsOf('maintenance_removal')).toHaveLength(0);
  });
});

describe('MaintenancePanel repair, upgrade and migration', () => {
  const preference = {
    source: { kind: 'https', url: 'https://mirror.test/' },
    trusted_root: '/roots/root.json',
    channel: 'stable',
    root_identity: 'ab'.repeat(32),
  } as MaintenancePanelProps['repositoryPreference'];
  const source = { repository: { kind: 'https', url: 'https://mirror.test/' }, trusted_root: '/roots/root.json', channel: 'stable' };
  const release = (id: string, version: string) => ({
    release_id: id,
    version,
    platform: 'linux',
    architecture: 'x86_64',
    configuration: 'shipping',
    manifest: { path: `releases/${id}/release.json`, size: 10, sha256: `${version}`.padEnd(64, '0') },
  });
  const choose = async (id: string) => {
    fireEvent.change(screen.getByRole('combobox', { name: 'Installation' }), { target: { value: id } });
    await settle();
  };
  const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;

  it('repairs with progress, lists updates and upgrades to the chosen one', async () => {
    render(<MaintenancePanel {...props({ repositoryPreference: preference })} />);
    await settle();
    await choose('1');
    const done = deferred<unknown>();
    let frame: (index: number, payload: unknown) => void = () => {};
    backend.on('maintenance_replace', (_args, context) => {
      frame = context.frame;
      return done.promise;
    });
    fireEvent.click(button('Repair as new copy'));
    await settle();
    expect(backend.callsOf('maintenance_replace')[0].args).toMatchObject({
      id: 1,
      source,
      replacement: { kind: 'repair' },
      maximumInstalledBytes: 50 * 1024 ** 3,
    });
    act(() => frame(0, { target: 'archives/runtime.zip', received: 0, total: 6 }));
    expect(screen.getByText(/^archives\/runtime\.zip: /)).toBeTruthy();
    expect(button('Check updates').disabled).toBe(true);
    await act(async () => done.resolve({ registry_id: 4, abi_changed: null }));
    expect(screen.getByText('New managed engine #4 registered. Original retained.')).toBeTruthy();
    expect(screen.queryByText(/^archives\/runtime\.zip: /)).toBeNull();
    // A frame that arrives after the call settled does not bring the progress back.
    act(() => frame(1, { target: 'archives/late.zip', received: 6, total: 6 }));
    expect(screen.queryByText(/^archives\/late\.zip: /)).toBeNull();

    backend.on('maintenance_updates', { registry_id: 1, installed: {}, channel: 'stable', releases: [] });
    fireEvent.click(button('Check updates'));
    await settle();
    expect(backend.callsOf('maintenance_updates')[0].args).toEqual({ id: 1, source });
    expect(screen.getByText('No compatible newer versions found.')).toBeTruthy();

    const newer = release('zoq-1.3.0', '1.3.0');
    backend.on('maintenance_updates', { registry_id: 1, installed: {}, channel: 'stable', releases: [newer, release('zoq-1.2.4', '1.2.4')] });
    fireEvent.click(button('Check updates'));
    await settle();
    const rows = screen.getAllByRole('button', { name: 'Install upgrade' });
    expect(rows).toHaveLength(2);
    expect(screen.getByText('1.3.0 · shipping')).toBeTruthy();
    backend.on('maintenance_replace', { registry_id: 5, abi_changed: true });
    fireEvent.click(rows[0]);
    await settle();
    expect(backend.callsOf('maintenance_replace')[1].args).toMatchObject({
      replacement: { kind: 'upgrade', release_id: 'zoq-1.3.0', expected_sha256: newer.manifest.sha256 },
    });
    expect(
      screen.getByText('New managed engine #5 registered. Original retained. ABI changed; rebuild native project plugins as needed.'),
    ).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Install upgrade' })).toBeNull();
  });

  it('needs a usable size for a replacement and shows a refusal', async () => {
    render(<MaintenancePanel {...props({ repositoryPreference: preference })} />);
    await settle();
    await choose('3');
    const size = screen.getByRole('spinbutton', { name: 'Maximum installed size (GiB)' });
    for (const text of ['', '0']) {
      fireEvent.change(size, { target: { value: text } });
      expect(button('Repair as new copy').disabled).toBe(true);
    }
    fireEvent.change(size, { target: { value: '0.5' } });
    backend.on('maintenance_replace', () =>
      Promise.reject({ code: 'blocked', message: 'maintenance identity mismatch: replacement exceeds selected byte budget' }),
    );
    fireEvent.click(button('Repair as new copy'));
    await settle();
    expect(backend.callsOf('maintenance_replace')[0].args).toMatchObject({ id: 3, maximumInstalledBytes: 1024 ** 3 / 2 });
    expect(screen.getByRole('alert').textContent).toContain('replacement exceeds selected byte budget');
  });

  it('moves the ticked projects to the destination after confirmation', async () => {
    backend.on(
      'maintenance_snapshot',
      snapshot({
        projects: [
          { id: 'p1', name: 'Harbour', installation_id: 1 },
          { id: 'p3', name: 'Reef', installation_id: 1 },
          { id: 'p2', name: 'Tide', installation_id: 3 },
        ],
      }),
    );
    render(<MaintenancePanel {...props()} />);
    await settle();
    await choose('1');
    const destinations = within(screen.getByRole('combobox', { name: 'Destination' })).getAllByRole('option');
    expect(destinations.map((o) => o.textContent)).toEqual(['Select destination', '#3 · /data/engines/e3/bin']);
    expect(button('Migrate selected pins').disabled).toBe(true);
    fireEvent.change(screen.getByRole('combobox', { name: 'Destination' }), { target: { value: '3' } });
    fireEvent.click(screen.getByRole('checkbox', { name: 'Reef' }));
    fireEvent.click(button('Migrate selected pins'));
    expect(within(confirmRegion() as HTMLElement).getByRole('heading').textContent).toBe('Move selected project pins');
    // Ticking another project drops the waiting confirmation.
    fireEvent.click(screen.getByRole('checkbox', { name: 'Harbour' }));
    expect(confirmRegion()).toBeNull();
    fireEvent.click(button('Migrate selected pins'));
    tick(closedLabel);
    backend.on('maintenance_migrate', 2);
    fireEvent.click(confirmButton());
    await settle();
    expect(backend.callsOf('maintenance_migrate').map((c) => c.args)).toEqual([
      { source: 1, destination: 3, projects: ['p3', 'p1'] },
    ]);
    expect(screen.getByText('2 project associations moved.')).toBeTruthy();
    expect(screen.getAllByRole('checkbox').every((c) => !(c as HTMLInputElement).checked)).toBe(true);
  });
});
