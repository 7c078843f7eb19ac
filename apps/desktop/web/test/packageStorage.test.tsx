import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { PackageStoreObject, PackageStoreReport } from '../src/ipc/types';
import { PackageStoragePanel } from '../src/views/PackageStoragePanel';
import { FakeBackend } from './fakeBackend';

let backend: FakeBackend;
const settle = () => act(async () => {});
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const click = async (name: string) => {
  fireEvent.click(button(name));
  await settle();
};
const choose = async (object: string) => {
  fireEvent.change(screen.getByRole('combobox', { name: 'Installed package' }), { target: { value: object } });
  await settle();
};
const selected = () => screen.queryByRole('group', { name: 'Selected package' });
const review = () => screen.queryByRole('group', { name: 'Removal review' });

const digest = (c: string) => c.repeat(64);
const object = (name: string, over: Partial<PackageStoreObject> = {}): PackageStoreObject => ({
  object: `${digest(name[0])}-0000000${name.length}-0000-4000-8000-000000000000`,
  name,
  id: `org.zoq.${name.toLowerCase()}`,
  version: '1.0.0',
  kind: 'plugin',
  current: true,
  digest: digest(name[0]),
  bytes: 3009,
  retained_by: [],
  ...over,
});
const report = (objects: PackageStoreObject[], over: Partial<PackageStoreReport> = {}): PackageStoreReport => ({
  objects,
  removed: [],
  reclaimable_bytes: objects.filter((o) => o.retained_by.length === 0).reduce((sum, o) => sum + o.bytes, 0),
  ...over,
});

const locked = object('Core', { retained_by: ['project_lock', 'prepared_environment', 'future_reason'] });
// An old copy of Core that nothing keeps, while its current copy is locked.
const oldCore = object('Core', { object: `${digest('C')}-00000009-0000-4000-8000-000000000000`, current: false });
const loose = object('Loose');
const oldLoose = object('Loose', { object: `${digest('L')}-00000009-0000-4000-8000-000000000000`, current: false });
const sample = object('Demo', { kind: 'sample', id: 'org.zoq.demo' });

beforeEach(() => {
  backend = new FakeBackend();
  backend.install();
});
afterEach(() => expect(backend.violations).toEqual([]));

describe('PackageStoragePanel', () => {
  it('inspects once when created and lists every package with what keeps it', async () => {
    backend.on('maintain_packages', report([locked, oldCore, loose, sample]));
    render(<PackageStoragePanel />);
    await settle();
    expect(backend.callsOf('maintain_packages').map((c) => c.args)).toEqual([{ digest: null, apply: false, limit: 32 }]);
    expect(screen.getByRole('heading', { name: 'Package storage' })).toBeTruthy();
    expect(screen.getByText('8.8 KiB reclaimable in the managed store.')).toBeTruthy();
    const options = within(screen.getByRole('combobox', { name: 'Installed package' })).getAllByRole('option');
    expect(options.map((o) => o.textContent)).toEqual([
      'Select a package version',
      'Core 1.0.0',
      'Core 1.0.0 · superseded copy',
      'Loose 1.0.0',
      'Demo 1.0.0',
    ]);
    expect(selected()).toBeNull();

    await choose(locked.object);
    expect(within(selected() as HTMLElement).getByText('org.zoq.core · 1.0.0 · 2.9 KiB')).toBeTruthy();
    expect(within(selected() as HTMLElement).getByText('Protected by Project lock, Prepared environment, future_reason.')).toBeTruthy();
    expect(button('Review removal').disabled).toBe(true);
    expect(button('Pin package').disabled).toBe(false);
  });

  it('offers the removal of a copy only when no copy of its package is kept, and never verifies or pins an old copy', async () => {
    backend.on('maintain_packages', report([locked, oldCore, loose, oldLoose]));
    render(<PackageStoragePanel />);
    await settle();
    const cases: [PackageStoreObject, boolean, boolean][] = [
      [oldCore, false, false], // unprotected, but the current copy of its package is locked
      [oldLoose, true, false],
      [loose, true, true],
    ];
    for (const [copy, removable, current] of cases) {
      await choose(copy.object);
      expect(within(selected() as HTMLElement).queryByText(/^Protected by/)).toBeNull();
      expect(button('Review removal').disabled).toBe(!removable);
      expect(button('Verify files offline').disabled).toBe(!current);
      expect(button('Pin package').disabled).toBe(!current);
    }
  });

  it('pins and releases through the copy\'s own state, inspecting again after each', async () => {
    let pinned = false;
    backend.on('maintain_packages', () => report([object('Loose', { retained_by: pinned ? ['pin'] : [] })]));
    backend.on('pin_package', (args) => {
      pinned = args.retain as boolean;
      return null;
    });
    render(<PackageStoragePanel />);
    await settle();
    await choose(loose.object);
    await click('Pin package');
    expect(within(selected() as HTMLElement).getByText('Protected by Pinned.')).toBeTruthy();
    await click('Release pin');
    expect(backend.callsOf('pin_package').map((c) => c.args)).toEqual([
      { digest: loose.digest, retain: true },
      { digest: loose.digest, retain: false },
    ]);
    expect(backend.callsOf('maintain_packages')).toHaveLength(3);
    expect(button('Pin package')).toBeTruthy();
  });

  it('verifies the selected package offline', async () => {
    backend.on('maintain_packages', report([loose])).on('verify_package', null);
    render(<PackageStoragePanel />);
    await settle();
    await choose(loose.object);
    await click('Verify files offline');
    expect(backend.callsOf('verify_package').map((c) => c.args)).toEqual([{ digest: loose.digest }]);
    expect(screen.getByRole('status').textContent).toBe('Installed package inventory verified.');

    backend.on('verify_package', () =>
      Promise.reject({ code: 'integrity', message: 'target integrity check failed: Content/readme.txt' }),
    );
    await click('Verify files offline');
    expect(screen.getByRole('alert').textContent).toContain('target integrity check failed: Content/readme.txt');
  });

  it('collects garbage after its review and names the number of objects removed', async () => {
    let objects = [locked, loose, oldLoose];
    backend.on('maintain_packages', (args) => {
      if (!args.apply) return report(objects);
      const removed = objects.filter((o) => o.retained_by.length === 0).map((o) => o.object);
      objects = objects.filter((o) => o.retained_by.length > 0);
      return report(objects, { removed });
    });
    render(<PackageStoragePanel />);
    await settle();
    await click('Review garbage collection');
    expect(
      within(review() as HTMLElement).getByText(
        'Collect up to 32 unreferenced objects. Launcher checks protections again before removing files.',
      ),
    ).toBeTruthy();
    await click('Cancel');
    expect(review()).toBeNull();
    expect(backend.callsOf('maintain_packages')).toHaveLength(1);

    await click('Review garbage collection');
    await click('Apply');
    expect(backend.callsOf('maintain_packages').map((c) => c.args).slice(1)).toEqual([
      { digest: null, apply: true, limit: 32 },
      { digest: null, apply: false, limit: 32 },
    ]);
    expect(review()).toBeNull();
    expect(screen.getByRole('status').textContent).toBe('2 package objects removed.');
    expect(screen.getByText('0 B reclaimable in the managed store.')).toBeTruthy();
    expect(button('Review garbage collection').disabled).toBe(true);
  });

  it('keeps a refused removal under review and the last inspection shown', async () => {
    backend.on('maintain_packages', (args) => {
      if (!args.apply) return report([loose, sample]);
      return Promise.reject({
        code: 'metadata',
        message: 'invalid distribution metadata: package is missing or retained; inspect the removal plan for details',
      });
    });
    render(<PackageStoragePanel />);
    await settle();
    await choose(loose.object);
    await click('Review removal');
    expect(
      within(review() as HTMLElement).getByText(
        'Remove unreferenced copies of this package. Launcher checks protections again before removing files.',
      ),
    ).toBeTruthy();
    await click('Apply');
    expect(backend.callsOf('maintain_packages')[1].args).toEqual({ digest: loose.digest, apply: true, limit: 32 });
    expect(screen.getByRole('alert').textContent).toContain('package is missing or retained');
    expect(review()).not.toBeNull();
    expect(selected()).not.toBeNull();

    backend.on('maintain_packages', () => Promise.reject({ code: 'io', message: 'distribution I/O: busy' }));
    await click('Refresh inventory');
    expect(screen.getByRole('alert').textContent).toContain('distribution I/O: busy');
    expect(within(screen.getByRole('combobox', { name: 'Installed package' })).getAllByRole('option')).toHaveLength(3);

    // Another choice drops the review.
    await choose(sample.object);
    expect(review()).toBeNull();
  });

  it('shows repository texts as text', async () => {
    const markup = '<img src=x onerror="window.__pwned=1"><b>bold</b>';
    backend.on('maintain_packages', report([object('Loose', { name: markup, id: markup, version: '1.0.0+<i>x</i>' })]));
    const view = render(<PackageStoragePanel />);
    await settle();
    await choose(loose.object);
    expect(view.container.querySelector('img, b, i')).toBeNull();
    expect(within(selected() as HTMLElement).getByText(`${markup} · 1.0.0+<i>x</i> · 2.9 KiB`)).toBeTruthy();
  });

  it('in the Plugins view lists only plugin packages, without store-wide figures or collection', async () => {
    backend.on('maintain_packages', report([loose, sample]));
    const view = render(<PackageStoragePanel kind="plugin" />);
    await settle();
    expect(screen.getByRole('heading', { name: 'Installed plugin packages' })).toBeTruthy();
    const options = within(screen.getByRole('combobox', { name: 'Installed package' })).getAllByRole('option');
    expect(options.map((o) => o.textContent)).toEqual(['Select a package version', 'Loose 1.0.0']);
    expect(screen.queryByText(/reclaimable/)).toBeNull();
    expect(screen.queryByRole('button', { name: 'Review garbage collection' })).toBeNull();

    backend.on('maintain_packages', report([sample]));
    view.unmount();
    render(<PackageStoragePanel kind="plugin" />);
    await settle();
    expect(screen.getByText('No installed plugin packages.')).toBeTruthy();
    expect(screen.queryByRole('combobox', { name: 'Installed package' })).toBeNull();
  });

  it('says so when the store is empty', async () => {
    backend.on('maintain_packages', report([]));
    render(<PackageStoragePanel />);
    await settle();
    expect(screen.getByText('No installed packages.')).toBeTruthy();
    expect(button('Review garbage collection').disabled).toBe(true);
  });
});
