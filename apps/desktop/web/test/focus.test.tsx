// A control disabled while its command runs gets the keyboard's focus back
// when the command ends. jsdom leaves the focus on a disabled control, where
// a browser moves it to the body: the tests move it as a browser does
// (e2e/real-controls.mjs has the flow in Chromium).
import { fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { CommandName } from '../src/ipc/commandTable';
import type { ProjectEntry } from '../src/ipc/types';
import { LauncherShell } from '../src/shell/LauncherShell';
import { deferredAnswers, type FakeBackend } from './fakeBackend';
import { go, managedEngine, pageBackend, settle } from './pageKit';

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
async function useHeld(row: Row) {
  render(<LauncherShell />);
  await settle();
  await go(row.view);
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
});
