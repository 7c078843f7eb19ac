import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { EngineEntry, ProjectEntry, StartupSnapshot } from '../src/ipc/types';
import { LauncherShell } from '../src/shell/LauncherShell';
import { workspaceViews } from '../src/shell/workspace';
import { deferred, deferredAnswers, FakeBackend } from './fakeBackend';
import { layOut } from './layout';

let backend: FakeBackend;

const snapshot: StartupSnapshot = {
  settings: { theme: 'dark' },
  diagnostics: {
    version: '0.4.2',
    platform: 'linux',
    architecture: 'x86_64',
    database_ready: true,
    paths: { data: '/d', config: '/c', cache: '/k', logs: '/d/logs', database: '/d/launcher.db' },
  },
};

const project = (n: number, over: Partial<ProjectEntry> = {}): ProjectEntry => ({
  id: `p${n}`,
  name: `Project ${n}`,
  manifest_path: `/p${n}/zoqProject`,
  installation_id: null,
  favorite: false,
  last_launched: null,
  ...over,
});

beforeEach(() => {
  backend = new FakeBackend();
  backend.install();
  backend
    .on('startup_snapshot', snapshot)
    .on('repository_preferences', null)
    .on('engine_list', [])
    .on('project_list', [])
    .on('engine_processes', [])
    .on('maintenance_snapshot', { engines: [], projects: [], downloads: [], removals: [], cache: null, cache_error: null })
    .on('maintain_packages', { objects: [], removed: [], reclaimable_bytes: 0 })
    .on('activation_next', null)
    .on('update_status', { enabled: false, current_version: '0.1.0', reason: 'No publisher update endpoint and key were provisioned in this build.' })
    .on('lifecycle_status', { active: [], tray_ready: false, close_to_tray: false, notifications: false, notice: null });
});
afterEach(() => expect(backend.violations).toEqual([]));

const settle = () => act(async () => {});
const nav = () => within(screen.getByRole('navigation', { name: 'Workspace' }));

describe('LauncherShell', () => {
  it('starts in Home with "system" and "Launcher" until the snapshot arrives', async () => {
    const start = deferred<StartupSnapshot>();
    backend.on('startup_snapshot', () => start.promise);
    render(<LauncherShell />);
    await settle();
    expect(document.documentElement.getAttribute('data-theme')).toBe('system');
    expect(screen.getByText('Launcher')).toBeTruthy();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Home');
    expect(nav().getAllByRole('button').map((b) => b.textContent)).toEqual([...workspaceViews]);
    expect(nav().getByRole('button', { name: 'Home' }).getAttribute('aria-current')).toBe('page');
    start.resolve(snapshot);
    await settle();
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(screen.getByText('v0.4.2')).toBeTruthy();
  });

  it('lists the first five projects in the order received and the engines', async () => {
    backend.on('project_list', [
      project(1, { last_launched: 1_700_000_000, favorite: true }),
      project(2, { last_launched: 0 }),
      project(3),
      project(4),
      project(5),
      project(6),
    ]);
    const engines: EngineEntry[] = [
      { id: 1, binary_dir: '/e1', is_default: true, build: { source_version: '2.0.1' } },
      { id: 2, binary_dir: '/e2', is_default: false, build: { source_version: null } },
      { id: 3, binary_dir: '/e3', is_default: false, build: null },
    ];
    backend.on('engine_list', engines);
    render(<LauncherShell />);
    await settle();
    expect(screen.getAllByText(/^Project \d$/).map((n) => n.textContent)).toEqual([1, 2, 3, 4, 5].map((n) => `Project ${n}`));
    expect(screen.getAllByText(/^Last opened /)).toHaveLength(1);
    expect(screen.getAllByRole('listitem').map((n) => n.textContent)).toEqual(['ZOQ 2.0.1 · Default', 'Engine #2', 'Engine #3']);
  });

  it('ignores a list answer that arrives after the view changed', async () => {
    const lists = deferredAnswers(backend, 'project_list');
    render(<LauncherShell />);
    await settle();
    fireEvent.click(nav().getByRole('button', { name: 'Projects' }));
    lists[0].resolve([project(1)]);
    await settle();
    fireEvent.click(nav().getByRole('button', { name: 'Home' }));
    await settle();
    expect(screen.queryByText('Project 1')).toBeNull();
    expect(screen.getByText('Import a project or create one to get started.')).toBeTruthy();
  });

  it('changes the theme attribute through set_theme and keeps the stored one on failure', async () => {
    let fail = false;
    backend.on('set_theme', (args) => (fail ? Promise.reject({ code: 'storage', message: 'read only' }) : { theme: args.theme }));
    render(<LauncherShell />);
    await settle();
    fireEvent.click(nav().getByRole('button', { name: 'Settings' }));
    await settle();
    const select = screen.getByRole('combobox', { name: 'Theme' }) as HTMLSelectElement;
    fireEvent.change(select, { target: { value: 'light' } });
    await settle();
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    fail = true;
    fireEvent.change(select, { target: { value: 'system' } });
    await settle();
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    expect(select.value).toBe('light');
    expect(screen.getByRole('alert').textContent).toBe('[storage] read only. Check the Launcher database and local storage.');
    expect(backend.callsOf('set_theme').map((c) => c.args)).toEqual([{ theme: 'light' }, { theme: 'system' }]);
  });

  it('keeps a failed list load in the view that made it, and a failed theme change in Settings', async () => {
    let engineFailures = 1;
    backend.on('engine_list', () => (engineFailures-- > 0 ? Promise.reject({ code: 'storage', message: 'database is locked' }) : []));
    backend.on('set_theme', () => Promise.reject({ code: 'io', message: 'read only' }));
    render(<LauncherShell />);
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('[storage] database is locked. Check the Launcher database and local storage.');
    fireEvent.click(nav().getByRole('button', { name: 'Projects' }));
    await settle();
    expect(screen.queryByRole('alert')).toBeNull();
    // Returning loads again; the retry succeeds and nothing is left over.
    fireEvent.click(nav().getByRole('button', { name: 'Home' }));
    await settle();
    expect(screen.queryByRole('alert')).toBeNull();

    fireEvent.click(nav().getByRole('button', { name: 'Settings' }));
    await settle();
    fireEvent.change(screen.getByRole('combobox', { name: 'Theme' }), { target: { value: 'light' } });
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('[io] read only. Check local storage, access and available space.');
    fireEvent.click(nav().getByRole('button', { name: 'Home' }));
    await settle();
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.click(nav().getByRole('button', { name: 'Settings' }));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('drops a list failure that arrives after the user left the view', async () => {
    const lists = deferredAnswers(backend, 'engine_list');
    render(<LauncherShell />);
    await settle();
    fireEvent.click(nav().getByRole('button', { name: 'Engine' }));
    lists[0].reject({ code: 'storage', message: 'late' });
    await settle();
    fireEvent.click(nav().getByRole('button', { name: 'Home' }));
    await settle();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows the directories in the order received, or "Diagnostics unavailable." after a failed snapshot', async () => {
    render(<LauncherShell />);
    await settle();
    fireEvent.click(nav().getByRole('button', { name: 'Settings' }));
    expect([...document.querySelectorAll('.paths dt')].map((n) => n.textContent)).toEqual(['data', 'config', 'cache', 'logs', 'database']);
  });

  it('keeps the defaults when the snapshot fails', async () => {
    backend.on('startup_snapshot', () => Promise.reject({ code: 'storage', message: 'database is locked' }));
    render(<LauncherShell />);
    await settle();
    fireEvent.click(nav().getByRole('button', { name: 'Settings' }));
    expect(screen.getByText('Diagnostics unavailable.')).toBeTruthy();
    expect((screen.getByRole('combobox', { name: 'Theme' }) as HTMLSelectElement).disabled).toBe(true);
    expect(screen.getByText('Launcher')).toBeTruthy();
    expect(document.documentElement.getAttribute('data-theme')).toBe('system');
    expect(screen.getByRole('alert').textContent).toContain('[storage] database is locked');
  });

  it('follows a workspace request to Settings only after "Open workspace"', async () => {
    backend.on('activation_next', { id: 1, destination: { kind: 'workspace', page: 'Settings' } });
    backend.on('activation_acknowledge', true);
    render(<LauncherShell />);
    await settle();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Home');
    fireEvent.click(screen.getByRole('button', { name: 'Open workspace' }));
    await settle();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Settings');
    expect(screen.getByRole('region', { name: 'Archive cache' })).toBeTruthy();
  });

  it.each([
    ['Home', [], false],
    ['Engine', ['Install Engine from a signed release'], true],
    ['Downloads', ['Persistent download queue'], true],
    ['Settings', ['Archive cache', 'Distribution repository', 'Package storage'], false],
    ['Plugins', ['Plugin catalog', 'Installed plugin packages'], false],
    ['Samples', ['Reference projects'], false],
  ])('%s shows its panels in order', async (view, panels, distributionShown) => {
    render(<LauncherShell />);
    await settle();
    fireEvent.click(nav().getByRole('button', { name: view }));
    await settle();
    // The panels shown, in document order.
    const built = ['Install Engine from a signed release', 'Persistent download queue', 'Archive cache', 'Distribution repository',
      'Package storage', 'Plugin catalog', 'Installed plugin packages', 'Reference projects']
      .map((name) => `section[aria-label="${name}"]`)
      .join(', ');
    const shown = [...document.querySelectorAll(built)]
      .filter((node) => !node.closest('[hidden]'))
      .map((node) => node.getAttribute('aria-label'));
    expect(shown).toEqual(panels);
    expect((document.querySelector('.distribution-holder') as HTMLElement).hidden).toBe(!distributionShown);
  });

  it('opens Projects for "Project readiness" and "Manage projects"', async () => {
    backend.on('project_list', [project(1)]);
    render(<LauncherShell />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Project readiness' }));
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Projects');
    fireEvent.click(nav().getByRole('button', { name: 'Home' }));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Manage Engine' }));
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Engine');
  });

  it('opens each new view at its top, whatever opened it, and the dependency panel still scrolls to itself', async () => {
    const manifest = { name: 'Harbour', description: '', engine_version: '1.2.3', manifest_path: '/p1/zoqProject' };
    const sample = { object: 's-1', digest: 'a'.repeat(64), kind: 'sample', id: 'org.zoq.demo', name: 'Demo', version: '1.0.0', bytes: 1, current: true, retained_by: [] };
    let request: unknown = { id: 1, destination: { kind: 'workspace', page: 'Settings' } };
    backend
      .on('project_list', [project(1, { manifest })])
      .on('engine_list', [{ id: 4, binary_dir: '/e4', is_default: true, build: { source_version: '1.2.3' } }])
      .on('activation_next', () => request)
      .on('activation_acknowledge', () => ((request = null), true))
      .on('maintain_packages', { objects: [sample], removed: [], reclaimable_bytes: 0 })
      .on('create_reference_project', { id: 'p2' })
      .on('project_dependencies', { installation_id: 4, state: 'ready', detail: null, requirements: [], resolved: [], artifacts: [] });
    const scrolls = layOut();
    const log = () => scrolls.splice(0).map((s) => ('to' in s ? 'top' : (s.into as HTMLElement).getAttribute('aria-label')));
    const click = async (name: string, scope: Pick<typeof screen, 'getByRole'> = screen) => {
      fireEvent.click(scope.getByRole('button', { name }));
      await settle();
    };
    render(<LauncherShell />);
    await settle();
    expect(log()).toEqual([]);

    await click('Open workspace');
    await click('Engine', nav());
    await click('Engine', nav());
    await click('Home', nav());
    await click('Manage Engine');
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Engine');
    // Settings, Engine, Home and Engine again: a click on the shown view moves nothing.
    expect(log()).toEqual(['top', 'top', 'top', 'top']);

    await click('Samples', nav());
    fireEvent.click(within(screen.getByRole('region', { name: 'Reference projects' })).getByRole('button', { name: 'Select' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'New project folder' }), { target: { value: '/home/u/Demo' } });
    await click('Create project');
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Projects');
    expect(log()).toEqual(['top', 'top']);

    await click('Home', nav());
    await click('Project readiness');
    expect(log()).toEqual(['top', 'top', 'Project dependencies']);
  });

  it('renders hostile outside text literally', async () => {
    const hostile = '"\\</script><img src=x onerror="window.__pwned=1">\u2028';
    backend.on('project_list', [project(1, { name: hostile })]);
    render(<LauncherShell />);
    await settle();
    expect(screen.getByText((_, node) => node?.tagName === 'STRONG' && node.textContent === hostile)).toBeTruthy();
    expect(document.querySelector('img')).toBeNull();
  });
});

describe('state across views', () => {
  const go = async (view: string) => {
    fireEvent.click(nav().getByRole('button', { name: view }));
    await settle();
  };
  const cacheField = () => screen.getByRole('spinbutton', { name: 'Storage target (GiB)' }) as HTMLInputElement;

  it('keeps the typed cache target while the user visits other views and sections', async () => {
    backend.on('cache_policy', {});
    render(<LauncherShell />);
    await settle();
    await go('Settings');
    fireEvent.change(cacheField(), { target: { value: '7' } });
    for (const away of ['Home', 'Downloads', 'Engine', 'Projects']) {
      await go(away);
      await go('Settings');
      expect(cacheField().value).toBe('7');
    }
    fireEvent.click(screen.getByRole('button', { name: 'Set quota' }));
    await settle();
    expect(backend.callsOf('cache_policy').map((c) => c.args)).toEqual([{ action: { kind: 'set_quota', bytes: 7 * 1024 ** 3 } }]);
  });

  it('follows a download run started in Downloads through Engine, Settings and Home, and keeps its outcome', async () => {
    const queued = {
      id: 'j1', release_id: 'zoq-1.2.3', state: 'queued', cancel_requested: false, attempts: 0,
      completed_archives: 0, total_archives: 1, completed_bytes: 0, total_bytes: 6, diagnostic: null,
    };
    backend.on('maintenance_snapshot', { engines: [], projects: [], downloads: [queued], removals: [], cache: null, cache_error: null });
    const run = deferred<unknown>();
    let frame: (index: number, payload: unknown) => void = () => {};
    backend.on('download_run', (_args, context) => {
      frame = context.frame;
      return run.promise;
    });
    render(<LauncherShell />);
    await settle();
    await go('Downloads');
    fireEvent.click(within(screen.getByRole('article', { name: 'Download job j1' })).getByRole('button', { name: 'Run' }));
    await settle();
    act(() => frame(0, { target: 'archives/runtime.zip', received: 3, total: 6 }));
    const progress = () => screen.queryByText(/^archives\/runtime\.zip: /);
    for (const view of ['Engine', 'Settings', 'Home', 'Downloads']) {
      await go(view);
      const shown = view !== 'Home';
      expect([view, progress() !== null, screen.queryByText('Operation in progress. Keep Launcher open.') !== null]).toEqual([view, shown, shown]);
    }
    await go('Engine');
    await act(async () => run.resolve({ ...queued, state: 'completed', attempts: 1, completed_archives: 1 }));
    for (const view of ['Engine', 'Home', 'Settings', 'Downloads']) {
      await go(view);
      expect([view, screen.queryAllByText('Download completed: zoq-1.2.3').length]).toEqual([view, view === 'Home' ? 0 : 1]);
      expect(progress()).toBeNull();
    }
  });
});

describe('installation completing in Engine', () => {
  const preference = {
    source: { kind: 'https', url: 'https://mirror.test/' },
    trusted_root: '/roots/root.json',
    channel: 'stable',
    root_identity: 'ab'.repeat(32),
  };
  const registered = (id: number) => ({ id, binary_dir: `/data/engines/e${id}/bin`, is_default: id === 1, managed: true, build: null, diagnostic: null });

  it('lists the new engine at once and keeps what the user entered until "View installed engines"', async () => {
    let listed = [registered(1)];
    backend
      .on('repository_preferences', preference)
      .on('engine_list', () => listed)
      .on('engine_discover', [{ binary_dir: '/src/zoq/Output/Bin', configuration: 'Dev' }])
      .on('distribution_catalog', { channel: 'stable', releases: [{ release_id: 'zoq-2.0.0', version: '2.0.0', platform: 'linux', architecture: 'x86_64', configuration: 'shipping' }] })
      .on('distribution_release', {
        manifest: { requirements: { os_baseline: 'glibc 2.36', system_dependencies: [] }, default_components: ['runtime'], components: [{ id: 'runtime', dependencies: [] }] },
        sha256: 'cd'.repeat(32),
        profiles: [],
      })
      .on('distribution_plan', { components: ['runtime'], download_bytes: 10, installed_bytes: 20 });
    const install = deferred<unknown>();
    backend.on('distribution_install', () => install.promise);
    render(<LauncherShell />);
    await settle();
    fireEvent.click(nav().getByRole('button', { name: 'Engine' }));
    await settle();
    const directory = () => screen.getByRole('textbox', { name: 'Engine directory' }) as HTMLInputElement;
    const launch = () => screen.getByRole('textbox', { name: 'Optional Editor project / required Player project' }) as HTMLInputElement;
    fireEvent.change(directory(), { target: { value: '/src/zoq' } });
    fireEvent.click(screen.getByRole('button', { name: 'Discover' }));
    await settle();
    fireEvent.change(launch(), { target: { value: '/p/harbour/zoqProject' } });
    for (const name of ['Load compatible stable releases', 'Select', 'Resolve installation plan', 'Install selected components']) {
      fireEvent.click(screen.getByRole('button', { name }));
      await settle();
    }
    listed = [registered(1), registered(2)];
    await act(async () => install.resolve(null));

    const cards = () => screen.getByRole('region', { name: 'Registered engines' }).querySelectorAll('.engine-installation');
    expect(cards()).toHaveLength(2);
    expect([directory().value, launch().value]).toEqual(['/src/zoq', '/p/harbour/zoqProject']);
    expect(screen.getByText('/src/zoq/Output/Bin')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'View installed engines' }));
    await settle();
    expect([directory().value, launch().value]).toEqual(['', '']);
    expect(cards()).toHaveLength(2);
  });
});

describe('mount', () => {
  it('stops with "Missing application root" when the page has no root', async () => {
    document.body.innerHTML = '';
    await expect(import('../src/main')).rejects.toThrow('Missing application root');
  });
});
