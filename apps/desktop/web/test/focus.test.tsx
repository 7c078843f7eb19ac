// A control disabled while its command runs gets the keyboard's focus back
// when the command ends, or hands it on when it is still disabled or gone;
// so does a control that anything else takes away.
// jsdom leaves the focus on a disabled control, where a browser moves it to
// the body: the tests move it as a browser does (e2e/real-controls.mjs and
// e2e/real-focus.mjs have the flows in Chromium).
import { fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { CommandName } from '../src/ipc/commandTable';
import type { ProjectEntry } from '../src/ipc/types';
import { LauncherShell } from '../src/shell/LauncherShell';
import { deferredAnswers, type FakeBackend } from './fakeBackend';
import { downloadJob, go, managedEngine, pageBackend, settle } from './pageKit';

let backend: FakeBackend;

const project: ProjectEntry = {
  id: 'p1',
  name: 'Harbour',
  manifest_path: '/p/harbour/zoqProject',
  engine_version: '1.2.3',
  installation_id: 2,
  favorite: false,
  last_launched: null,
  manifest: null,
  diagnostic: null,
};

beforeEach(() => {
  backend = pageBackend()
    .on('engine_list', [managedEngine(1), managedEngine(2)])
    .on('project_list', [project]);
});
afterEach(() => expect(backend.violations).toEqual([]));

interface Row {
  control: string;
  view: string;
  cmd: CommandName;
  answer: unknown;
  find(): HTMLElement;
  use(control: HTMLElement): void;
}

const change = (value: string) => (control: HTMLElement) => fireEvent.change(control, { target: { value } });
const press = (control: HTMLElement) => fireEvent.click(control);

// A control of each kind of busy flag: the shell's, the two views with commands
// of their own, a panel's action (useAction) and the lifecycle panel's.
const rows: Row[] = [
  {
    control: 'Settings, "Theme"',
    view: 'Settings',
    cmd: 'set_theme',
    answer: { theme: 'light' },
    find: () => screen.getByRole('combobox', { name: 'Theme' }),
    use: change('light'),
  },
  {
    control: 'a project card\'s "Engine association"',
    view: 'Projects',
    cmd: 'project_pin',
    answer: null,
    find: () => within(screen.getByRole('article', { name: 'Harbour' })).getByRole('combobox', { name: /^Engine association/ }),
    use: change('1'),
  },
  {
    control: 'Engine, "Refresh" of the registered engines',
    view: 'Engine',
    cmd: 'engine_list',
    answer: [managedEngine(1), managedEngine(2)],
    find: () => within(screen.getByRole('region', { name: 'Registered engines' })).getByRole('button', { name: 'Refresh' }),
    use: press,
  },
  {
    control: 'Settings, "Refresh inventory" (an action of a panel)',
    view: 'Settings',
    cmd: 'maintain_packages',
    answer: { objects: [], removed: [], reclaimable_bytes: 0 },
    find: () => screen.getByRole('button', { name: 'Refresh inventory' }),
    use: press,
  },
  {
    control: 'Settings, the notifications checkbox',
    view: 'Settings',
    cmd: 'lifecycle_preferences',
    answer: null,
    find: () => screen.getByRole('checkbox', { name: 'Native download and installation notifications' }),
    use: press,
  },
];

/** What the browser does to a focused control that is disabled (jsdom's own blur() ignores one). */
function loseFocus(control: HTMLElement) {
  const disabled = control as HTMLInputElement;
  disabled.disabled = false;
  control.blur();
  disabled.disabled = true;
  expect(document.activeElement).toBe(document.body);
}

/** Uses the row's control from the keyboard and holds its command: the control, disabled, has lost the focus. */
async function useHeld(row: Pick<Row, 'view' | 'cmd' | 'answer' | 'find' | 'use'>) {
  render(<LauncherShell />);
  await settle();
  if (row.view !== 'Home') await go(row.view);
  const answers = deferredAnswers(backend, row.cmd);
  const control = row.find();
  control.focus();
  row.use(control);
  await settle();
  expect(control.matches(':disabled')).toBe(true);
  loseFocus(control);
  // Ends the latest call of the command.
  const end = async () => {
    answers[answers.length - 1].resolve(row.answer);
    await settle();
  };
  return { control, end };
}

describe('the focus across a command', () => {
  it.each(rows)('$control gets it back when its command ends', async (row) => {
    const { control, end } = await useHeld(row);
    await end();
    expect(control.matches(':disabled')).toBe(false);
    expect(document.activeElement).toBe(control);
  });

  it('goes back only where nothing else took it meanwhile: not from another control, nor after a press elsewhere', async () => {
    const { control, end } = await useHeld(rows[0]);
    const again = async (value: string) => {
      control.focus();
      fireEvent.change(control, { target: { value } });
      await settle();
      loseFocus(control);
    };
    await end();
    expect(document.activeElement).toBe(control);

    await again('dark');
    const elsewhere = within(screen.getByRole('navigation', { name: 'Workspace' })).getByRole('button', { name: 'Settings' });
    elsewhere.focus();
    await end();
    expect(document.activeElement).toBe(elsewhere);

    await again('system');
    fireEvent.pointerDown(screen.getByRole('heading', { level: 1 }));
    await end();
    expect(document.activeElement).toBe(document.body);
  });

  it('is let go as soon as the focus moves, though it falls to the body again before the command ends', async () => {
    render(<LauncherShell />);
    await settle();
    // Settings from the sidebar: the package-storage panel's first load starts with the sidebar's button focused.
    const loads = deferredAnswers(backend, 'maintain_packages');
    const settings = within(screen.getByRole('navigation', { name: 'Workspace' })).getByRole('button', { name: 'Settings' });
    settings.focus();
    fireEvent.click(settings);
    await settle();
    expect(loads).toHaveLength(1);
    const themes = deferredAnswers(backend, 'set_theme');
    const theme = rows[0].find();
    theme.focus();
    change('light')(theme);
    await settle();
    loseFocus(theme);
    loads[0].resolve({ objects: [], removed: [], reclaimable_bytes: 0 });
    await settle();
    expect(document.activeElement).toBe(document.body);
    themes[0].resolve({ theme: 'light' });
    await settle();
    expect(document.activeElement).toBe(theme);
  });
});

const card = (name: string) => screen.getByRole('article', { name });
const manifested = (id: string, name: string): ProjectEntry => ({
  ...project,
  id,
  name,
  manifest_path: `/p/${id}/zoqProject`,
  manifest: { name, description: '', engine_version: '1.2.3', manifest_path: `/p/${id}/zoqProject` },
});

interface LostRow extends Omit<Row, 'control'> {
  action: string;
  goesTo: string;
  /** Sets the back end up; returns the change the command makes, applied as it ends. */
  given(): () => void;
  expected(): HTMLElement;
}

// Removes one of two projects, Harbour and Lantern, listed in that order.
function removal(name: string, goesTo: string, expected: () => HTMLElement): LostRow {
  return {
    action: `"Remove from list" of ${name}`,
    goesTo,
    view: 'Projects',
    cmd: 'project_forget',
    answer: null,
    given: () => {
      let listed = [manifested('p1', 'Harbour'), manifested('p2', 'Lantern')];
      backend.on('project_list', () => listed);
      return () => {
        listed = listed.filter((entry) => entry.name !== name);
      };
    },
    find: () => within(card(name)).getByRole('button', { name: 'Remove from list' }),
    use: press,
    expected,
  };
}

// A request of a second launch, shown on Home until it is acknowledged.
function request(destination: object): () => () => void {
  return () => {
    let next: object | null = { id: 7, destination };
    backend.on('activation_next', () => next).on('activation_acknowledge', true);
    return () => {
      next = null;
    };
  };
}
const prompt = () => screen.getByRole('region', { name: 'External activation' });

const lostRows: LostRow[] = [
  {
    action: '"Set default" of an engine card',
    goesTo: 'its card as a whole, the button staying disabled and "Unregister" next to it',
    view: 'Engine',
    cmd: 'engine_default',
    answer: null,
    given: () => {
      let listed = [managedEngine(1), managedEngine(2)];
      backend.on('engine_list', () => listed);
      return () => {
        listed = [{ ...managedEngine(1), is_default: false }, { ...managedEngine(2), is_default: true }];
      };
    },
    find: () => within(card('Engine #2')).getByRole('button', { name: 'Set default' }),
    use: press,
    expected: () => card('Engine #2'),
  },
  removal('Harbour', 'the card that took its place', () => card('Lantern')),
  removal('Lantern', 'the card before it, not its "Remove from list", as no card follows', () => card('Harbour')),
  {
    action: '"Run" of a queued download',
    goesTo: 'the line that says how it ended, which the run brought up',
    view: 'Downloads',
    cmd: 'download_run',
    answer: downloadJob('j1', { state: 'completed' }),
    given: () => {
      let jobs = [downloadJob('j1')];
      backend.on('maintenance_snapshot', () => ({ engines: [], projects: [], downloads: jobs, removals: [], cache: null, cache_error: null }));
      return () => {
        jobs = [downloadJob('j1', { state: 'completed' })];
      };
    },
    find: () => within(card('Download job j1')).getByRole('button', { name: 'Run' }),
    use: press,
    expected: () => screen.getByText('Download completed: zoq-2.0.0'),
  },
  {
    action: '"Dismiss" of a second launch\'s request',
    goesTo: 'the view\'s first panel below the request, not the sidebar',
    view: 'Home',
    cmd: 'activation_acknowledge',
    answer: true,
    given: request({ kind: 'workspace', page: 'Settings' }),
    find: () => within(prompt()).getByRole('button', { name: 'Dismiss' }),
    use: press,
    expected: () => screen.getByRole('heading', { name: 'Recent projects' }).closest('section')!,
  },
  {
    action: '"Review project" of a second launch\'s project path',
    goesTo: 'the line Projects brings up for it once it opens',
    view: 'Home',
    cmd: 'activation_acknowledge',
    answer: true,
    given: request({ kind: 'project', path: '/p/new/zoqProject' }),
    find: () => within(prompt()).getByRole('button', { name: 'Review project' }),
    use: press,
    expected: () => screen.getByText('Review the requested project path before importing.'),
  },
];

describe('the focus when the control used is disabled or gone as its command ends', () => {
  it.each(lostRows)('after $action goes to $goesTo', async (row) => {
    const changed = row.given();
    const { control, end } = await useHeld(row);
    changed();
    await end();
    expect(!control.isConnected || control.matches(':disabled')).toBe(true);
    expect(document.activeElement).toBe(row.expected());
  });

  it('goes to what the command brought up before it ended: the run\'s line, shown while the refresh after it is read', async () => {
    const row = lostRows.find((lost) => lost.cmd === 'download_run')!;
    const changed = row.given();
    const { end } = await useHeld(row);
    changed();
    const refreshes = deferredAnswers(backend, 'maintenance_snapshot');
    await end();
    expect(row.expected()).toBeTruthy();
    expect(document.activeElement).toBe(document.body);
    const completed = { engines: [], projects: [], downloads: [downloadJob('j1', { state: 'completed' })], removals: [], cache: null, cache_error: null };
    for (const refresh of refreshes) refresh.resolve(completed);
    await settle();
    expect(document.activeElement).toBe(row.expected());
  });
});

describe('a dependency panel opened from Home', () => {
  it.each([
    ['takes the focus as it appears', false],
    ['leaves it where the user moved it while the list was read', true],
  ])('%s', async (_, moved) => {
    backend
      .on('project_list', [manifested('p1', 'Harbour')])
      .on('project_dependencies', { installation_id: 2, state: 'ready', detail: null, requirements: [], resolved: [], artifacts: [] });
    render(<LauncherShell />);
    await settle();
    const lists = deferredAnswers(backend, 'project_list');
    const readiness = screen.getByRole('button', { name: 'Project readiness' });
    readiness.focus();
    fireEvent.click(readiness);
    await settle();
    const search = screen.getByRole('textbox', { name: 'Search projects' });
    if (moved) search.focus();
    for (const list of lists) list.resolve([manifested('p1', 'Harbour')]);
    await settle();
    const panel = screen.getByRole('region', { name: 'Project dependencies' });
    expect(document.activeElement).toBe(moved ? search : panel);
  });

  it('keeps a search typed while the list was read, with the requested card listed whatever it', async () => {
    const listed = [manifested('p1', 'Harbour'), manifested('p2', 'Quay')];
    backend
      .on('project_list', listed)
      .on('project_dependencies', { installation_id: 2, state: 'ready', detail: null, requirements: [], resolved: [], artifacts: [] });
    render(<LauncherShell />);
    await settle();
    const lists = deferredAnswers(backend, 'project_list');
    fireEvent.click(screen.getAllByRole('button', { name: 'Project readiness' })[0]);
    await settle();
    const search = screen.getByRole('textbox', { name: 'Search projects' });
    search.focus();
    fireEvent.change(search, { target: { value: 'Qu' } });
    for (const list of lists) list.resolve(listed);
    await settle();
    expect(search).toHaveProperty('value', 'Qu');
    within(screen.getByRole('article', { name: 'Harbour' })).getByRole('region', { name: 'Project dependencies' });
    screen.getByRole('article', { name: 'Quay' });
    // Closed, the requested card is searched like any other.
    fireEvent.click(within(screen.getByRole('article', { name: 'Harbour' })).getByRole('button', { name: 'Dependencies' }));
    await settle();
    expect(screen.queryByRole('article', { name: 'Harbour' })).toBeNull();
  });
});

interface TakenRow {
  action: string;
  goesTo: string;
  view: string;
  /** Sets the back end up before the page starts. */
  given?(): void;
  /** Brings the control up in its view. */
  prepare?(): Promise<void>;
  find(): HTMLElement;
  expected(): HTMLElement;
}

// Something other than a command takes the control the user pressed.
const takenRows: TakenRow[] = [
  {
    action: 'Home\'s "Manage projects"',
    goesTo: 'the heading of Projects, which it opens',
    view: 'Home',
    find: () => screen.getByRole('button', { name: 'Manage projects' }),
    expected: () => screen.getByRole('heading', { level: 1, name: 'Projects' }),
  },
  {
    action: '"Cancel" of the confirmation "Uninstall to quarantine" asked for',
    goesTo: '"Uninstall to quarantine", which opened it',
    view: 'Engine',
    prepare: async () => {
      fireEvent.change(screen.getByRole('combobox', { name: 'Installation' }), { target: { value: '1' } });
      await settle();
      const uninstall = screen.getByRole('button', { name: 'Uninstall to quarantine' });
      uninstall.focus();
      fireEvent.click(uninstall);
      await settle();
    },
    find: () => within(screen.getByRole('region', { name: 'Confirm operation' })).getByRole('button', { name: 'Cancel' }),
    expected: () => screen.getByRole('button', { name: 'Uninstall to quarantine' }),
  },
  {
    action: '"Cancel" of a queued download',
    goesTo: 'its card, cancelled now',
    view: 'Downloads',
    given: () => {
      let jobs = [downloadJob('j1')];
      backend.on('maintenance_snapshot', () => ({ engines: [], projects: [], downloads: jobs, removals: [], cache: null, cache_error: null }));
      backend.on('download_cancel', () => {
        jobs = [downloadJob('j1', { state: 'cancelled' })];
        return jobs[0];
      });
    },
    find: () => within(card('Download job j1')).getByRole('button', { name: 'Cancel' }),
    expected: () => card('Download job j1'),
  },
];

describe('the focus when something other than a command takes the control used', () => {
  it.each(takenRows)('after $action goes to $goesTo', async (row) => {
    row.given?.();
    render(<LauncherShell />);
    await settle();
    if (row.view !== 'Home') await go(row.view);
    await row.prepare?.();
    const control = row.find();
    control.focus();
    fireEvent.click(control);
    await settle();
    expect(control.isConnected).toBe(false);
    expect(document.activeElement).toBe(row.expected());
  });
});
