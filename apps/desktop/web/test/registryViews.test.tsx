import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { EngineEntry, ProjectEntry } from '../src/ipc/types';
import { EngineRegistryView, launchProject, toolLabel } from '../src/views/EngineRegistryView';
import { matchesSearch, ProjectsView, type ProjectsViewProps } from '../src/views/ProjectsView';
import { FakeBackend } from './fakeBackend';
import { at, layOut } from './layout';

let backend: FakeBackend;
const settle = () => act(async () => {});

const engine = (id: number, over: Partial<EngineEntry> = {}): EngineEntry => ({
  id,
  binary_dir: `/zoq/Output/Bin/B${id}`,
  is_default: id === 1,
  managed: false,
  build: { configuration: 'Dev', source_version: '1.2.3', tools: ['editor', 'player'] },
  diagnostic: null,
  ...over,
});

const project = (id: string, over: Partial<ProjectEntry> = {}): ProjectEntry => ({
  id,
  name: `Registry ${id}`,
  manifest_path: `/p/${id}/zoqProject`,
  engine_version: '1.2.3',
  installation_id: null,
  favorite: false,
  last_launched: null,
  manifest: { name: `Project ${id}`, description: '', engine_version: '1.4.0', manifest_path: `/p/${id}/zoqProject` },
  diagnostic: null,
  ...over,
});

beforeEach(() => {
  backend = new FakeBackend();
  backend.install();
  backend.on('engine_list', [engine(1), engine(2)]).on('project_list', []).on('engine_default', null).on('engine_processes', []);
  backend.on('maintain_packages', { objects: [], removed: [], reclaimable_bytes: 0 });
});
afterEach(() => expect(backend.violations).toEqual([]));

describe('EngineRegistryView', () => {
  it('marks registered discoveries, offers the build\'s launches and sends ids as numbers', async () => {
    backend.on('engine_discover', [
      { binary_dir: '/zoq/Output/Bin/B1', configuration: 'Dev' },
      { binary_dir: '/zoq/Output/Bin/Custom', configuration: null },
    ]);
    render(<EngineRegistryView />);
    await settle();
    const field = screen.getByRole('textbox', { name: 'Engine directory' });
    expect((screen.getByRole('button', { name: 'Discover' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field, { target: { value: ' /zoq ' } });
    fireEvent.submit(field.closest('form') as HTMLFormElement);
    await settle();
    expect(backend.callsOf('engine_discover').map((c) => c.args)).toEqual([{ path: ' /zoq ' }]);
    const found = within(screen.getByRole('region', { name: 'Discover local installations' }));
    expect((found.getByRole('button', { name: 'Registered' }) as HTMLButtonElement).disabled).toBe(true);
    expect(found.getByText('Custom build')).toBeTruthy();

    const second = within(screen.getByRole('article', { name: 'Engine #2' }));
    expect(second.getByText('External')).toBeTruthy();
    expect(second.getByText('Source version: 1.2.3 (not binary-verified)')).toBeTruthy();
    expect(second.getAllByRole('button').map((b) => [b.textContent, (b as HTMLButtonElement).disabled])).toEqual([
      ['Launch Editor', false],
      ['Launch Player', true],
      ['Set default', false],
      ['Unregister', false],
    ]);
    fireEvent.click(second.getByRole('button', { name: 'Set default' }));
    await settle();
    expect(backend.callsOf('engine_default').map((c) => c.args)).toEqual([{ id: 2 }]);
    backend.on('engine_launch', { id: 'p', installation_id: 2, tool: 'editor', pid: 7, state: 'running', exit_code: null, log: '/l', error: null });
    fireEvent.click(second.getByRole('button', { name: 'Launch Editor' }));
    await settle();
    expect(backend.callsOf('engine_launch').map((c) => c.args)).toEqual([{ id: 2, tool: 'editor', project: null }]);
    expect(backend.callsOf('engine_processes').length).toBeGreaterThan(0);
  });

  it('shows an unavailable build and a failed action with its guidance', async () => {
    backend
      .on('engine_list', [engine(3, { build: null, diagnostic: 'Directory has no ZOQ Editor or Player executable' })])
      .on('engine_unregister', () => Promise.reject({ code: 'io', message: 'Resource temporarily unavailable (os error 11)' }));
    render(<EngineRegistryView />);
    await settle();
    const card = within(screen.getByRole('article', { name: 'Engine #3' }));
    expect(card.getByText('Local build #3')).toBeTruthy();
    expect(card.getByRole('status').textContent).toBe('Unavailable: Directory has no ZOQ Editor or Player executable');
    expect(card.queryByRole('button', { name: /^Launch/ })).toBeNull();
    fireEvent.click(card.getByRole('button', { name: 'Unregister' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe(
      '[io] Resource temporarily unavailable (os error 11). Check local storage, access and available space.',
    );
  });

  it.each([
    ['editor', '/p', '/p'],
    ['player', ' ', null],
    ['inspector', '/p', null],
    ['editor', '', null],
  ])('launches %s with the field %j as project %j', (tool, field, expected) => {
    expect(launchProject(tool, field)).toBe(expected);
  });

  it('labels known tools and shows unknown ones unchanged', () => {
    expect(['mcp', 'fileserve', 'constructor', 'x'].map(toolLabel)).toEqual(['MCP Gateway', 'FileServe', 'constructor', 'x']);
  });
});

function renderProjects(over: Partial<ProjectsViewProps> = {}) {
  const props: ProjectsViewProps = {
    projectActivation: null,
    onProjectActivationHandled: () => {},
    dependencyActivation: null,
    onDependencyActivationHandled: () => {},
    proposedRequirement: null,
    onProposedRequirementCleared: () => {},
    online: false,
    onSettings: () => {},
    formatDateTime: (s) => `at ${s}`,
    ...over,
  };
  return render(<ProjectsView {...props} />);
}

describe('ProjectsView', () => {
  it('sends pins, favourites and relocations as the registry expects, then loads again', async () => {
    const lost = project('b', { manifest: null, diagnostic: 'No such file or directory (os error 2)', favorite: true });
    backend
      .on('project_list', [project('a', { installation_id: 2, last_launched: 5 }), lost])
      .on('project_pin', null)
      .on('project_favorite', null)
      .on('project_relocate', null);
    renderProjects();
    await settle();
    const first = within(screen.getByRole('article', { name: 'Project a' }));
    expect(first.getByText('ZOQ 1.4.0')).toBeTruthy();
    expect(first.getByText('Last launched: at 5')).toBeTruthy();
    expect(first.queryByRole('button', { name: 'Relocate to entered path' })).toBeNull();
    fireEvent.change(first.getByRole('combobox', { name: 'Engine association' }), { target: { value: '' } });
    await settle();
    fireEvent.click(first.getByRole('button', { name: 'Favorite' }));
    await settle();

    const second = within(screen.getByRole('article', { name: 'Registry b' }));
    expect(second.getByText('Registry b · Favorite')).toBeTruthy();
    expect(second.getByText('ZOQ 1.2.3')).toBeTruthy();
    expect((second.getByRole('button', { name: 'Open Editor' }) as HTMLButtonElement).disabled).toBe(true);
    const relocate = second.getByRole('button', { name: 'Relocate to entered path' }) as HTMLButtonElement;
    expect(relocate.disabled).toBe(true);
    fireEvent.change(screen.getByRole('textbox', { name: 'Project path' }), { target: { value: ' /moved/b ' } });
    fireEvent.click(relocate);
    await settle();

    expect(backend.callsOf('project_pin').map((c) => c.args)).toEqual([{ id: 'a', installation: null }]);
    expect(backend.callsOf('project_favorite').map((c) => c.args)).toEqual([{ id: 'a', favorite: true }]);
    expect(backend.callsOf('project_relocate').map((c) => c.args)).toEqual([{ id: 'b', path: ' /moved/b ' }]);
    expect(backend.callsOf('project_list').length).toBe(4);
  });

  it('disables importing a discovered manifest that is already registered', async () => {
    backend.on('project_list', [project('a')]).on('project_discover', {
      projects: [
        { name: 'A', manifest_path: '/p/a/zoqProject', description: '', engine_version: '1.0.0' },
        { name: 'C', manifest_path: '/p/c/zoqProject', description: '', engine_version: '1.0.0' },
      ],
      diagnostics: ['/p/broken: Expected exactly one string value'],
    });
    renderProjects();
    await settle();
    fireEvent.change(screen.getByRole('textbox', { name: 'Project path' }), { target: { value: '/p' } });
    fireEvent.click(screen.getByRole('button', { name: 'Discover' }));
    await settle();
    const panel = within(screen.getByRole('region', { name: 'Import or discover projects' }));
    expect(panel.getByText('/p/broken: Expected exactly one string value')).toBeTruthy();
    const imports = panel.getAllByRole('button', { name: 'Import' }).map((b) => (b as HTMLButtonElement).disabled);
    expect(imports).toEqual([false, true, false]);
  });

  it('opens one dependency panel with the proposed requirement and clears the proposal once it is applied', async () => {
    let cleared = 0;
    const plan = {
      approval: 'c'.repeat(64),
      before: [],
      packages: { fingerprint: 'f'.repeat(64), plugins: [{ id: 'org.zoq.water', version: '2.0.0', requires: [] }], download_bytes: 1, installed_bytes: 1 },
      index: null,
    };
    backend
      .on('project_list', [project('a', { installation_id: 2 }), project('b')])
      .on('project_dependencies', { installation_id: 2, state: 'ready', detail: null, requirements: [], resolved: [], artifacts: [], index: null })
      .on('change_project_dependencies', plan);
    renderProjects({
      online: true,
      proposedRequirement: { plugin: 'org.zoq.water', version: '2.0.0' },
      onProposedRequirementCleared: () => (cleared += 1),
    });
    await settle();
    const card = within(screen.getByRole('article', { name: 'Project a' }));
    fireEvent.click(card.getByRole('button', { name: 'Review proposed dependency' }));
    await settle();
    const panel = within(card.getByRole('region', { name: 'Project dependencies' }));
    expect(backend.callsOf('project_dependencies').map((c) => c.args)).toEqual([{ project: 'a', installation: null }]);
    expect((panel.getByRole('textbox', { name: 'Exact version' }) as HTMLInputElement).value).toBe('2.0.0');
    const association = card.getByRole('combobox', { name: 'Engine association' }) as HTMLSelectElement;
    expect(association.disabled).toBe(false);
    fireEvent.click(panel.getByRole('button', { name: 'Preview requirement change' }));
    await settle();
    // The plan is bound to the engine it was reviewed for: the association holds still meanwhile.
    expect(association.disabled).toBe(true);
    fireEvent.click(panel.getByRole('button', { name: 'Apply project requirements' }));
    await settle();
    expect(association.disabled).toBe(false);
    expect(backend.callsOf('change_project_dependencies').map((c) => [c.args.installation, c.args.approval])).toEqual([
      [2, null],
      [2, 'c'.repeat(64)],
    ]);
    expect(cleared).toBe(1);
    expect(backend.callsOf('project_list').length).toBe(2);

    fireEvent.click(within(screen.getByRole('article', { name: 'Project b' })).getByRole('button', { name: 'Review proposed dependency' }));
    expect(screen.getAllByRole('region', { name: 'Project dependencies' }).length).toBe(1);
  });

  it('draws a description paragraph only for a project that has a description', async () => {
    const described = (id: string, description: unknown) =>
      project(id, { manifest: { name: `Project ${id}`, description, engine_version: '1.4.0', manifest_path: `/p/${id}/zoqProject` } });
    const withoutField = project('absent', { manifest: { name: 'Project absent', engine_version: '1.4.0', manifest_path: '/p/absent/zoqProject' } });
    backend.on('project_list', [described('empty', ''), described('null', null), described('blank', '  '), withoutField, described('told', 'A harbour at dusk')]);
    renderProjects();
    await settle();
    const paragraphs = (id: string) =>
      [...screen.getByRole('article', { name: `Project ${id}` }).querySelectorAll('p')].map((p) => p.textContent);
    for (const id of ['empty', 'null', 'blank', 'absent']) expect([id, paragraphs(id)]).toEqual([id, [`/p/${id}/zoqProject`]]);
    expect(paragraphs('told')).toEqual(['/p/told/zoqProject', 'A harbour at dusk']);
  });

  it('answers a dependency request for an unregistered project with guidance', async () => {
    let handled = 0;
    renderProjects({ dependencyActivation: { id: 'zz' }, onDependencyActivationHandled: () => (handled += 1) });
    await settle();
    expect(handled).toBe(1);
    expect(screen.getByText('This project is not registered. Import its zoqProject manifest to manage its dependencies.')).toBeTruthy();
  });

  it('searches the shown name and the manifest path, untrimmed and case-blind', () => {
    const p = project('a');
    expect(['project A', '/P/A/', ' ', 'registry'].map((s) => matchesSearch(p, s))).toEqual([true, true, true, false]);
  });
});

describe('feedback of an action far down the view', () => {
  // The view's feedback block is drawn at its top, `top` px from the window's top edge.
  const feedbackAt = (top: number) => layOut(at('.error, [role=status]:not(article [role=status])', top));
  const openFails = () =>
    backend
      .on('project_list', [project('a')])
      .on('project_open', ({ tool }) => (tool === 'player' ? Promise.reject({ code: 'not_found', message: 'no Player' }) : null));

  it.each([
    [-1000, true],
    [-10, true],
    [100, false],
    [740, true],
    [2000, true],
  ])('brings the alert of a failed card action at %i px into view: %s', async (top, scrolled) => {
    openFails();
    const scrolls = feedbackAt(top);
    renderProjects();
    await settle();
    fireEvent.click(within(screen.getByRole('article', { name: 'Project a' })).getByRole('button', { name: 'Open Player' }));
    await settle();
    const alert = screen.getByRole('alert');
    expect(scrolls).toEqual(scrolled ? [{ into: alert, options: { block: 'nearest' } }] : []);
  });

  it('brings each new status of the view into view, the same text again too', async () => {
    openFails();
    const scrolls = feedbackAt(-1000);
    renderProjects();
    await settle();
    const card = within(screen.getByRole('article', { name: 'Project a' }));
    fireEvent.click(card.getByRole('button', { name: 'Open Editor' }));
    await settle();
    fireEvent.click(card.getByRole('button', { name: 'Open Editor' }));
    await settle();
    const status = screen.getByText('Process started. See Engine for session status.');
    expect(scrolls).toEqual([0, 1].map(() => ({ into: status, options: { block: 'nearest' } })));
  });

  it('brings the engine registry\'s error into view', async () => {
    backend.on('engine_unregister', () => Promise.reject({ code: 'io', message: 'busy' }));
    const scrolls = feedbackAt(-1000);
    render(<EngineRegistryView />);
    await settle();
    fireEvent.click(within(screen.getByRole('article', { name: 'Engine #2' })).getByRole('button', { name: 'Unregister' }));
    await settle();
    expect(scrolls).toEqual([{ into: screen.getByRole('alert'), options: { block: 'nearest' } }]);
  });
});
