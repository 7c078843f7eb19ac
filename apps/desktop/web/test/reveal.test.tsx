// What answers the user's own action is brought into view, wherever on the
// long page it opens; what a poll or a panel's first load shows stays where
// it is. jsdom lays nothing out: `layOut` places the elements and logs every
// scroll the page asks for.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFocusKeeper } from '../src/shared/focus';
import { LauncherShell } from '../src/shell/LauncherShell';
import { EngineDistributionPanel } from '../src/views/EngineDistributionPanel';
import { MaintenancePanel } from '../src/views/MaintenancePanel';
import { PackageStoragePanel } from '../src/views/PackageStoragePanel';
import { PluginCatalogView } from '../src/views/PluginCatalogView';
import { ReferenceLibraryPanel } from '../src/views/ReferenceLibraryPanel';
import { deferred, type FakeBackend } from './fakeBackend';
import { layOut, observeResizes, type Box, type Scroll } from './layout';
import { click, downloadJob as job, go, installationSteps, pageBackend, preference, settle } from './pageKit';
import { catalog, engine, plan } from './pluginFixtures';

let backend: FakeBackend;

const sample = { object: 's-1', digest: 'a'.repeat(64), kind: 'sample', id: 'org.zoq.demo', name: 'Demo', version: '1.0.0', bytes: 1, current: true, retained_by: [] };

beforeEach(() => {
  backend = pageBackend().on('maintain_packages', { objects: [sample], removed: [], reclaimable_bytes: 1 });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  expect(backend.violations).toEqual([]);
});

// Every element a screen below the window, so any reveal the page asks for shows in the log.
const below: () => Box = () => ({ top: 2000, height: 40 });
/** The scrolls asked for since the last look: "top", or what was brought into view (its name or its first words). */
const taken = (scrolls: Scroll[]) =>
  scrolls.splice(0).map((s) => {
    if ('to' in s) return 'top';
    const element = s.into as HTMLElement;
    return element.getAttribute('aria-label') ?? element.textContent?.slice(0, 30);
  });

describe('what the user\'s own action brings up comes into view', () => {
  it('the hand-over line of "Add to a project", below the top of Projects', async () => {
    backend.on('plugin_catalog', catalog);
    const scrolls = layOut((element) =>
      element.classList.contains('engine-actions') && element.textContent?.startsWith('Choose a project') ? { top: 930, height: 40 } : null,
    );
    render(<LauncherShell />);
    await settle();
    await go('Plugins');
    await click('Load signed catalog');
    await click('Details', within(document.querySelectorAll('.engine-row')[1] as HTMLElement));
    taken(scrolls);
    await click('Add to a project');
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Projects');
    expect(taken(scrolls)).toEqual(['top', 'Choose a project to review add']);
    // The same hand-over met again on a later visit stays where it is.
    await go('Home');
    await go('Projects');
    expect(taken(scrolls)).toEqual(['top', 'top']);
  });

  it('each step of an engine installation: the releases, the configuration, the plan, the progress and its end', async () => {
    const scrolls = layOut(below);
    const install = deferred<unknown>();
    backend.on('distribution_install', () => install.promise);
    render(
      <EngineDistributionPanel platform="linux" architecture="x86_64" repository={preference} showCatalog
        onSettings={() => {}} onInstalled={() => {}} onQueued={() => {}} />,
    );
    for (const name of [...installationSteps, 'Install selected components']) await click(name);
    await act(async () => install.resolve(null));
    expect(taken(scrolls)).toEqual([
      'Available releases',
      'Configure installation',
      'Installation plan',
      'Installation progress',
      'Installation registered',
    ]);
  });

  it('the plan of "Review installation" and the details it was reviewed from', async () => {
    backend.on('plugin_catalog', catalog).on('acquire_plugin', plan);
    const scrolls = layOut(below);
    render(<PluginCatalogView engines={[engine]} online onSettings={() => {}} onAddToProject={() => {}} />);
    await settle();
    await click('Load signed catalog');
    await click('Details', within(document.querySelectorAll('.engine-row')[1] as HTMLElement));
    await click('Review installation');
    expect(taken(scrolls)).toEqual(['Terrain 1.0.0', 'Review package plan4.0 KiB est']);
  });

  it('the progress of a job run from a card far below the panel\'s top', async () => {
    backend.on('maintenance_snapshot', { engines: [], projects: [], downloads: [job('j1'), job('j2')], removals: [], cache: null, cache_error: null });
    const run = deferred<unknown>();
    let frame: (index: number, payload: unknown) => void = () => {};
    backend.on('download_run', (_args, context) => {
      frame = context.frame;
      return run.promise;
    });
    const scrolls = layOut((element) => (element.getAttribute('aria-label') === 'Maintenance' ? { top: -900, height: 300 } : null));
    render(<MaintenancePanel visible queueNavigation={0} section="downloads" repositoryPreference={null} />);
    await settle();
    await click('Run', within(screen.getByRole('article', { name: 'Download job j2' })));
    act(() => frame(0, { target: 'archives/runtime.zip', received: 0, total: 10 }));
    act(() => frame(1, { target: 'archives/runtime.zip', received: 5, total: 10 }));
    expect(taken(scrolls)).toEqual(['Maintenance']);
    screen.getByText('Operation in progress. Keep Launcher open.');
    await act(async () => run.resolve({ ...job('j2'), state: 'completed' }));
  });

  it('the confirmation a maintenance action asks for, and the storage choices under review', async () => {
    const scrolls = layOut(below);
    const { unmount } = render(<MaintenancePanel visible queueNavigation={0} section="engines" repositoryPreference={null} />);
    await settle();
    fireEvent.change(screen.getByRole('combobox', { name: 'Installation' }), { target: { value: '1' } });
    await click('Uninstall to quarantine');
    expect(taken(scrolls)).toEqual(['Confirm operation']);
    unmount();

    render(<PackageStoragePanel />);
    await settle();
    fireEvent.change(screen.getByRole('combobox', { name: 'Installed package' }), { target: { value: 's-1' } });
    await settle();
    await click('Review removal');
    expect(taken(scrolls)).toEqual(['Selected package', 'Removal review']);
  });

  it('the reference chosen for a new project', async () => {
    const scrolls = layOut(below);
    render(<ReferenceLibraryPanel engines={[engine]} online={false} onSettings={() => {}} onCreated={() => {}} />);
    await settle();
    await click('Select');
    expect(taken(scrolls)).toEqual(['Demo 1.0.0New project folderTh']);
  });

  it('the card of the project that "Import" of the typed path lists, and no card listed by a later action', async () => {
    const entry = (id: string, name: string) => ({
      id, name, manifest_path: `/p/${id}/zoqProject`, engine_version: '1.2.3', installation_id: null,
      favorite: false, last_launched: null, manifest: null, diagnostic: null,
    });
    // Sorted by name, as the registry lists them: the imported one is not last.
    let listed = [entry('a', 'Alpha'), entry('c', 'Gamma')];
    backend
      .on('project_list', () => listed)
      .on('project_import', () => {
        listed = [listed[0], entry('b', 'Beta'), listed[1]];
        return null;
      });
    const scrolls = layOut(below);
    render(<LauncherShell />);
    await settle();
    await go('Projects');
    fireEvent.change(screen.getByRole('textbox', { name: 'Project path' }), { target: { value: '/p/b' } });
    taken(scrolls);
    await click('Import');
    expect(taken(scrolls)).toEqual(['Beta']);
    listed = [...listed, entry('d', 'Delta')];
    await click('Refresh');
    expect(screen.getByRole('article', { name: 'Delta' })).toBeTruthy();
    expect(taken(scrolls)).toEqual([]);
  });

  it('the registry rebuilt by "View installed engines" while Engine shows, at the top, and stays there as it fills in', async () => {
    backend.on('distribution_install', null);
    const scrolls = layOut(below);
    const { resize } = observeResizes();
    render(<LauncherShell />);
    await settle();
    await go('Engine');
    for (const name of [...installationSteps, 'Install selected components']) await click(name);
    taken(scrolls);
    await click('View installed engines');
    resize();
    expect(taken(scrolls)).toEqual(['top']);
  });

  it('the request of a second launch, once however often the inbox poll answers it again', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout'] });
    backend.on('activation_next', { id: 7, destination: { kind: 'project', path: '/games/harbour/zoqProject' } });
    const scrolls = layOut(below);
    render(<LauncherShell />);
    await settle();
    await act(async () => void (await vi.advanceTimersByTimeAsync(3000)));
    expect(backend.callsOf('activation_next').length).toBeGreaterThan(2);
    expect(taken(scrolls)).toEqual(['External activation']);
  });

  it.each([
    ['a failed theme change', 'Settings', async () => {
      backend.on('set_theme', () => Promise.reject({ code: 'storage', message: 'read only' }));
      fireEvent.change(screen.getByRole('combobox', { name: 'Theme' }), { target: { value: 'light' } });
      await settle();
    }],
    ['a refused quit', 'Settings', async () => {
      backend.on('lifecycle_quit', () => Promise.reject({ code: 'lifecycle', message: 'operations active' }));
      await click('Quit Launcher');
    }],
    ['a failed catalog load', 'Engine', async () => {
      backend.on('distribution_catalog', () => Promise.reject({ code: 'trust', message: 'expired' }));
      await click('Load compatible stable releases');
    }],
  ])('the alert of %s, above the window', async (_what, view, fail) => {
    const scrolls = layOut((element) => (element.getAttribute('role') === 'alert' ? { top: -500, height: 40 } : null));
    render(<LauncherShell />);
    await settle();
    await go(view);
    taken(scrolls);
    await fail();
    const alert = screen.getByRole('alert');
    expect(scrolls).toEqual([{ into: alert, options: { block: 'nearest' } }]);
  });
});

describe('what nobody asked for stays where it is', () => {
  it.each([
    ['a failing package inspection as Plugins opens', 'Plugins', 0],
    ['a failing package inspection as Settings opens', 'Settings', 0],
    ['a failing process poll in Engine', 'Engine', 2000],
    ['a failing maintenance poll in Downloads', 'Downloads', 4000],
    ['a failing lifecycle poll', 'Home', 1000],
  ])('%s', async (_what, view, wait) => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout'] });
    const scrolls = layOut(below);
    render(<LauncherShell />);
    await settle();
    const refuse = () => Promise.reject({ code: 'io', message: 'unreadable' });
    if (wait === 0) backend.on('maintain_packages', refuse);
    await go(view);
    if (wait > 0) {
      backend.on(view === 'Engine' ? 'engine_processes' : view === 'Downloads' ? 'maintenance_snapshot' : 'lifecycle_status', refuse);
      await act(async () => void (await vi.advanceTimersByTimeAsync(wait)));
    }
    expect(screen.getAllByRole('alert').map((alert) => alert.textContent)).toContain(
      '[io] unreadable. Check local storage, access and available space.',
    );
    expect(taken(scrolls).filter((scroll) => scroll !== 'top')).toEqual([]);
  });
});

describe('what was brought into view is held there as it fills in, until the user looks elsewhere', () => {
  const field = () => screen.getByRole('textbox', { name: 'New project folder' });
  it.each([
    ['nothing else happens', () => {}, true],
    ['the user types into its field', () => fireEvent.keyDown(field(), { key: 'ArrowDown' }), true],
    ['the user clicks into it', () => fireEvent.click(field()), true],
    ['the user turns the wheel', () => fireEvent.wheel(document.body), false],
    ['the scroll that brought it into view is reported', () => fireEvent.scroll(document), true],
    ['the document is scrolled elsewhere, by the scrollbar say', () => {
      vi.spyOn(window, 'scrollY', 'get').mockReturnValue(300);
      fireEvent.scroll(document);
    }, false],
    ['the user presses PageDown', () => fireEvent.keyDown(document.body, { key: 'PageDown' }), false],
    ['the user clicks elsewhere', () => fireEvent.click(screen.getByRole('heading', { name: 'Reference projects' })), false],
    ['the user types elsewhere', () => fireEvent.keyDown(screen.getByRole('textbox', { name: 'Search reference projects' }), { key: 'a' }), false],
  ])('%s', async (_what, then, followed) => {
    const scrolls = layOut(below);
    const { resize } = observeResizes();
    render(<ReferenceLibraryPanel engines={[engine]} online={false} onSettings={() => {}} onCreated={() => {}} />);
    await settle();
    await click('Select');
    expect(taken(scrolls)).toEqual(['Demo 1.0.0New project folderTh']);
    then();
    resize();
    expect(taken(scrolls)).toEqual(followed ? ['Demo 1.0.0New project folderTh'] : []);
  });
});

describe('an answer that arrives once the user has moved on shows in place, and the focus stays in the window', () => {
  let uninstall = () => {};
  beforeEach(() => {
    uninstall = installFocusKeeper();
  });
  afterEach(() => uninstall());

  const releasesAt = (top: number, height = 40) => (element: Element) =>
    element.getAttribute('aria-label') === 'Available releases' ? { top, height } : null;

  /** Enter on "Load compatible stable releases" at the window's top, then `meanwhile`, then the releases. */
  async function loadReleases(meanwhile: () => void, place = releasesAt(2000)) {
    const scrolls = layOut(place);
    const { resize } = observeResizes();
    const answer = deferred<unknown>();
    backend.on('distribution_catalog', () => answer.promise);
    render(
      <main>
        <input aria-label="Engine directory" />
        <EngineDistributionPanel platform="linux" architecture="x86_64" repository={preference} showCatalog
          onSettings={() => {}} onInstalled={() => {}} onQueued={() => {}} />
      </main>,
    );
    await settle();
    const load = screen.getByRole('button', { name: 'Load compatible stable releases' });
    load.focus();
    fireEvent.keyDown(load, { key: 'Enter' });
    fireEvent.click(load);
    await settle();
    meanwhile();
    await act(async () => answer.resolve({ channel: 'stable', releases: [{ release_id: 'zoq-2.0.0', version: '2.0.0', platform: 'linux', architecture: 'x86_64', configuration: 'shipping' }] }));
    await settle();
    const shown = taken(scrolls);
    resize();
    return { shown, held: taken(scrolls), load };
  }

  const field = () => screen.getByRole('textbox', { name: 'Engine directory' });
  it.each([
    ['the focus stays on the button', () => {}, ['Available releases']],
    ['the user moves to a field and types', () => {
      field().focus();
      fireEvent.keyDown(field(), { key: 'a' });
      fireEvent.keyDown(field(), { key: ' ' });
    }, []],
    ['the user clicks into a field', () => {
      fireEvent.pointerDown(field());
      field().focus();
      fireEvent.click(field());
    }, []],
  ])('%s', async (_what, meanwhile, revealed) => {
    const { shown, held } = await loadReleases(meanwhile);
    expect(shown).toEqual(revealed);
    expect(held).toEqual(revealed);
    screen.getByRole('region', { name: 'Available releases' });
  });

  it('hands the focus to the answer when it and the button do not fit the window together, and keeps it on a button that fits', async () => {
    const far = await loadReleases(() => {});
    expect(document.activeElement).toBe(screen.getByRole('region', { name: 'Available releases' }));
    expect(far.shown).toEqual(['Available releases']);
    cleanup();
    const near = await loadReleases(() => {}, releasesAt(400, 200));
    expect(document.activeElement).toBe(near.load);
    expect(near.shown).toEqual([]);
  });
});
