import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DependencyPlan, DependencyState, EngineEntry } from '../src/ipc/types';
import {
  appliedStatus,
  ProjectDependenciesPanel,
  type ProjectDependenciesPanelProps,
} from '../src/views/ProjectDependenciesPanel';
import { invoke } from '../src/ipc/client';
import { FakeBackend } from './fakeBackend';

let backend: FakeBackend;
const settle = () => act(async () => {});
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const field = (name: string) => screen.getByRole('textbox', { name }) as HTMLInputElement;
const enter = (name: string, value: string) => fireEvent.change(field(name), { target: { value } });

const engine = (id: number): EngineEntry => ({
  id,
  binary_dir: `/zoq/B${id}`,
  is_default: id === 1,
  build: { configuration: 'Dev', source_version: '1.2.3', tools: ['editor'] },
  diagnostic: null,
});

const state = (over: Partial<DependencyState> = {}): DependencyState => ({
  installation_id: 1,
  state: 'ready',
  detail: null,
  requirements: [{ plugin: 'org.zoq.terrain', version: { min_inclusive: '1.0.0' }, mode: 'required' }],
  resolved: [{ id: 'org.zoq.terrain', version: '1.0.0', requires: [] }],
  artifacts: [{ artifact: 'terrain-linux' }],
  index: '/data/plugin-environments/p/ab.json',
  ...over,
});

const plan = (plugins: [string, string][], before: [string, string][] = []): DependencyPlan => ({
  approval: 'a'.repeat(64),
  before: before.map(([id, version]) => ({ id, version })),
  packages: {
    fingerprint: 'f'.repeat(64),
    plugins: plugins.map(([id, version]) => ({ id, version, requires: [] })),
    download_bytes: 2048,
    installed_bytes: 4096,
  },
  index: null,
});

function renderPanel(over: Partial<ProjectDependenciesPanelProps> = {}) {
  const props: ProjectDependenciesPanelProps = {
    id: 'p',
    engines: [engine(1), engine(2)],
    preferredEngine: null,
    online: true,
    proposedRequirement: null,
    onUpdated: () => {},
    ...over,
  };
  return render(<ProjectDependenciesPanel {...props} />);
}

beforeEach(() => {
  backend = new FakeBackend();
  backend.install();
  backend.on('project_dependencies', state());
});
afterEach(() => expect(backend.violations).toEqual([]));

describe('ProjectDependenciesPanel', () => {
  it('offers only the offline operations without a saved repository', async () => {
    backend.on('prepare_project_dependencies', { project: 'p', engine_build: 'zoq-1.2.3', artifacts: [], index: '/i' });
    renderPanel({ online: false });
    await settle();
    expect(backend.callsOf('project_dependencies')[0].args).toEqual({ project: 'p', installation: null });
    expect(screen.getByText('Local preflight ready')).toBeTruthy();
    expect(screen.getByText('org.zoq.terrain · ≥ 1.0.0 · required')).toBeTruthy();
    const offered = screen.getAllByRole('button').map((b) => b.textContent);
    expect(offered).toEqual(['Check readiness', 'Restore offline', 'Choose environment index', 'Prepare local environment']);
    expect(screen.queryByRole('textbox', { name: 'Plugin ID' })).toBeNull();

    fireEvent.click(button('Restore offline'));
    await settle();
    expect(backend.callsOf('prepare_project_dependencies')[0].args).toEqual({
      project: 'p',
      installation: 1,
      operation: 'restore',
      online: false,
    });
    expect(backend.callsOf('project_dependencies').length).toBe(2);
    expect(screen.getByRole('status').textContent).toBe('Exact locked packages restored from the local store.');
  });

  it.each([
    ['restore_required', [], ['Check readiness']],
    ['restore_required', [{ artifact: 'x' }], ['Check readiness', 'Restore offline', 'Verify and repair']],
    ['stale_lock', [{ artifact: 'x' }], ['Check readiness', 'Resolve current requirements']],
    ['lock_required', [], ['Check readiness', 'Resolve current requirements']],
    ['engine_unavailable', [], ['Check readiness']],
  ])('in state %s with artifacts %j offers %j', async (code, artifacts, expected) => {
    backend.on('project_dependencies', state({ state: code, artifacts, requirements: [] }));
    renderPanel();
    await settle();
    const row = screen.getByRole('button', { name: 'Check readiness' }).parentElement as HTMLElement;
    expect(within(row).getAllByRole('button').map((b) => b.textContent)).toEqual(expected);
  });

  it('hides the requirement form while the project needs migration, and labels unknown states as they are', async () => {
    backend.on('project_dependencies', state({ state: 'migration_required', detail: 'Migrate first.' }));
    const { unmount } = renderPanel();
    await settle();
    expect(screen.getByText('Migration required')).toBeTruthy();
    expect(screen.getByText(/· Migrate first\./)).toBeTruthy();
    expect(screen.queryByRole('textbox', { name: 'Plugin ID' })).toBeNull();
    unmount();
    backend.on('project_dependencies', state({ state: 'future_state' }));
    renderPanel();
    await settle();
    expect(screen.getByText('future_state')).toBeTruthy();
  });

  it('previews a proposed requirement, drops the plan on any edit and applies only the reviewed change', async () => {
    const onUpdated = vi.fn();
    const reviewed = plan([['org.zoq.water', '2.0.0']], [['org.zoq.terrain', '1.0.0'], ['org.zoq.water', '2.0.0']]);
    backend.on('change_project_dependencies', (args) => {
      if (args.approval === null) return reviewed;
      return { ...reviewed, index: '/data/plugin-environments/p/cd.json' };
    });
    renderPanel({ proposedRequirement: { plugin: 'org.zoq.water', version: '2.0.0' }, onUpdated });
    await settle();
    expect(field('Plugin ID').value).toBe('org.zoq.water');
    expect(field('Exact version').value).toBe('2.0.0');

    fireEvent.click(button('Preview requirement change'));
    await settle();
    expect(backend.callsOf('change_project_dependencies')[0].args).toEqual({
      project: 'p',
      installation: 1,
      change: { action: 'set', plugin: 'org.zoq.water', version: { exact: '2.0.0' } },
      approval: null,
    });
    expect(screen.getByText('org.zoq.terrain 1.0.0 will no longer be selected.')).toBeTruthy();
    expect(screen.queryByText(/org.zoq.water 2.0.0 will no longer/)).toBeNull();

    // An outdated plan can never be applied from the page.
    enter('Plugin ID', 'org.zoq.waterx');
    expect(screen.queryByRole('button', { name: 'Apply project requirements' })).toBeNull();
    enter('Plugin ID', ' org.zoq.water ');
    fireEvent.click(button('Preview requirement change'));
    await settle();

    backend.on('change_project_dependencies', (args) => {
      if (args.approval !== null) throw { code: 'invalid_input', message: 'The project or signed resolution changed. Review the dependency plan again.' };
      return reviewed;
    });
    fireEvent.click(button('Apply project requirements'));
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('Review the dependency plan again.');
    expect(button('Apply project requirements')).toBeTruthy();
    expect(onUpdated).not.toHaveBeenCalled();

    backend.on('change_project_dependencies', { ...reviewed, index: '/i' });
    fireEvent.click(button('Apply project requirements'));
    await settle();
    const applied = backend.callsOf('change_project_dependencies').at(-1)!;
    expect(applied.args).toEqual({
      project: 'p',
      installation: 1,
      change: { action: 'set', plugin: 'org.zoq.water', version: { exact: '2.0.0' } },
      approval: 'a'.repeat(64),
    });
    expect(onUpdated).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('status').textContent).toBe(appliedStatus);
    expect(screen.queryByRole('button', { name: 'Apply project requirements' })).toBeNull();
  });

  it('keeps a reviewed plan only while the effective engine is the one it was reviewed for', async () => {
    let evaluatedFor = 1;
    backend.on('project_dependencies', () => state({ installation_id: evaluatedFor }));
    backend.on('change_project_dependencies', plan([['org.zoq.water', '2.0.0']]));
    const props = (preferredEngine: number): ProjectDependenciesPanelProps => ({
      id: 'p', engines: [engine(1), engine(2)], preferredEngine, online: true,
      proposedRequirement: { plugin: 'org.zoq.water', version: '2.0.0' }, onUpdated: () => {},
    });
    const view = render(<ProjectDependenciesPanel {...props(2)} />);
    await settle();
    const applyShown = () => screen.queryByRole('button', { name: 'Apply project requirements' }) !== null;
    const previewFor = async () => {
      fireEvent.click(button('Preview requirement change'));
      await settle();
      return backend.callsOf('change_project_dependencies').at(-1)!.args.installation;
    };
    expect(await previewFor()).toBe(1);
    fireEvent.click(button('Check readiness'));
    await settle();
    expect(applyShown()).toBe(true);

    // The back end now evaluates for another build: the plan was not made for it.
    evaluatedFor = 2;
    fireEvent.click(button('Check readiness'));
    await settle();
    expect(applyShown()).toBe(false);
    expect(await previewFor()).toBe(2);
    expect(applyShown()).toBe(true);

    // A new association of the project moves the evaluation back.
    evaluatedFor = 1;
    view.rerender(<ProjectDependenciesPanel {...props(1)} />);
    await settle();
    expect(applyShown()).toBe(false);
    expect(await previewFor()).toBe(1);
    fireEvent.click(button('Apply project requirements'));
    await settle();
    expect(backend.callsOf('change_project_dependencies').at(-1)!.args).toMatchObject({ installation: 1, approval: 'a'.repeat(64) });
  });

  it('after an applied change reloads the projects even when the evaluation fails', async () => {
    const onUpdated = vi.fn();
    backend.on('change_project_dependencies', plan([['org.zoq.water', '2.0.0']]));
    renderPanel({ proposedRequirement: { plugin: 'org.zoq.water', version: '2.0.0' }, onUpdated });
    await settle();
    fireEvent.click(button('Preview requirement change'));
    await settle();
    backend.on('project_dependencies', () => Promise.reject({ code: 'storage', message: 'database is locked' }));
    fireEvent.click(button('Apply project requirements'));
    await settle();
    expect(onUpdated).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('alert').textContent).toContain('[storage] database is locked');
    expect(screen.queryByText(appliedStatus)).toBeNull();
    expect(screen.queryByRole('button', { name: 'Apply project requirements' })).toBeNull();
  });

  it('sends an interval without its blank bounds and fills the form from a requirement to edit', async () => {
    backend.on('change_project_dependencies', plan([['org.zoq.terrain', '1.0.0']]));
    renderPanel();
    await settle();
    fireEvent.click(button('Edit version constraint'));
    expect(field('Plugin ID').value).toBe('org.zoq.terrain');
    expect((screen.getByRole('combobox', { name: 'Version constraint' }) as HTMLSelectElement).value).toBe('range');
    expect(field('Minimum version (inclusive)').value).toBe('1.0.0');
    enter('Minimum version (inclusive)', '  ');
    enter('Maximum version (exclusive)', ' 2.0.0 ');
    fireEvent.click(button('Preview requirement change'));
    await settle();
    expect(backend.callsOf('change_project_dependencies')[0].args.change).toEqual({
      action: 'set',
      plugin: 'org.zoq.terrain',
      version: { max_exclusive: '2.0.0', allow_prerelease: false },
    });
    // The whole plan keeps its plugins: nothing is reported dropped.
    expect(screen.queryByText(/will no longer be selected/)).toBeNull();

    fireEvent.change(screen.getByRole('combobox', { name: 'Version constraint' }), { target: { value: 'exact' } });
    enter('Exact version', ' ');
    expect(button('Preview requirement change').disabled).toBe(true);
    fireEvent.click(button('Review removal'));
    await settle();
    expect(backend.callsOf('change_project_dependencies')[1].args.change).toEqual({
      action: 'remove',
      plugin: 'org.zoq.terrain',
    });
  });

  it('shows repository and project texts as text, never as markup', async () => {
    const markup = '<img src=x onerror="window.__pwned=1">';
    backend.on(
      'project_dependencies',
      state({
        state: 'restore_required',
        detail: markup,
        requirements: [{ plugin: markup, version: { exact: '<b>1</b>' }, mode: 'required' }],
        resolved: [{ id: markup, version: '1.0.0', requires: [] }],
      }),
    );
    const { container } = renderPanel();
    await settle();
    expect(container.querySelector('img')).toBeNull();
    expect(container.querySelector('b')).toBeNull();
    expect(container.textContent).toContain(`· ${markup}`);
    expect(container.textContent).toContain(`${markup} · <b>1</b> · required`);
  });

  it('evaluates again for a chosen engine and prepares a trusted local environment', async () => {
    backend.on('prepare_explicit_environment', { project: 'p', engine_build: 'zoq-1.2.3', artifacts: [], index: '/i' });
    renderPanel({ preferredEngine: 2 });
    await settle();
    const select = screen.getByRole('combobox', { name: 'Engine installation' }) as HTMLSelectElement;
    expect(select.value).toBe('1'); // the evaluated installation wins over the preferred one
    fireEvent.change(select, { target: { value: '2' } });
    await settle();
    expect(backend.callsOf('project_dependencies').at(-1)!.args).toEqual({ project: 'p', installation: 2 });

    const trust = screen.getByRole('checkbox', { name: 'I trust the source of these native plugin binaries.' });
    enter('Local environment index', ' /sdk/index.json ');
    expect(button('Prepare local environment').disabled).toBe(true);
    fireEvent.click(trust);
    enter('Local environment index', ' /sdk/index.json');
    expect((trust as HTMLInputElement).checked).toBe(false);
    fireEvent.click(trust);
    fireEvent.click(button('Prepare local environment'));
    await settle();
    expect(backend.callsOf('prepare_explicit_environment')[0].args).toEqual({
      project: 'p',
      installation: 2,
      environment: '/sdk/index.json',
    });
    expect(screen.getByRole('status').textContent).toBe('Exact local environment verified and prepared.');
  });

  it('is evaluated again after a change made elsewhere, and after its own failed action, keeping that error', async () => {
    let current = state({ state: 'restore_required' });
    backend.on('project_dependencies', () => current).on('pin_package', null);
    renderPanel();
    await settle();
    screen.getByText('Dependencies require restoration');

    current = state();
    await act(() => invoke('pin_package', { digest: 'e'.repeat(64), retain: false }));
    screen.getByText('Local preflight ready');

    // A restore that fails midway may have restored some packages.
    current = state({ state: 'restore_required', detail: 'One package left' });
    backend.on('prepare_project_dependencies', () => Promise.reject({ code: 'io', message: 'store full' }));
    fireEvent.click(button('Restore offline'));
    await settle();
    screen.getByText('One package left', { exact: false });
    expect(screen.getByRole('alert').textContent).toContain('store full');

    // A read that fails after that failure leaves the action's own error.
    backend.on('project_dependencies', () => Promise.reject({ code: 'io', message: 'lock unreadable' }));
    fireEvent.click(button('Restore offline'));
    await settle();
    expect(screen.getAllByRole('alert').map((alert) => alert.textContent)).toEqual([expect.stringContaining('store full')]);
  });
});
