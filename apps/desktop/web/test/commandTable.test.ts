import { describe, expect, inject, it } from 'vitest';
import { commandTable } from '../src/ipc/commandTable';
import { changesNothing, stateChanges } from '../src/ipc/stateChanges';
import { checkCall, enums } from './fakeBackend';

declare module 'vitest' {
  export interface ProvidedContext {
    backendTablePath: string;
    backendTable: string | null;
  }
}

interface BackendTable {
  commands: { name: string; run: 'async' | 'sync'; args: { key: string; kind: string; optional: boolean }[] }[];
  enumerations: Record<string, string[]>;
}

function backendTable(): BackendTable {
  const text = inject('backendTable');
  if (text === null) {
    throw new Error(
      `no back-end command table at ${inject('backendTablePath')}: build the C++ tree first ` +
        '(it writes apps/desktop/command_table.json) or set ZOQ_COMMAND_TABLE_JSON',
    );
  }
  return JSON.parse(text) as BackendTable;
}

describe('command table', () => {
  it("is the back end's table: names, run modes, argument keys, kinds and enumeration names", () => {
    const backend = backendTable();
    const page = Object.entries(commandTable).map(([name, spec]) => ({
      name,
      run: spec.run,
      args: spec.args.map((arg) => ({ key: arg.key, kind: arg.kind, optional: arg.optional ?? false })),
    }));
    expect(page).toEqual(backend.commands.map(({ name, run, args }) => ({ name, run, args })));
    expect(enums).toEqual(backend.enumerations);
  });

  it("names each of the back end's commands once, as changing state or as known to change none the page follows", () => {
    const classified = [...Object.keys(stateChanges), ...changesNothing].sort();
    expect(classified).toEqual(backendTable().commands.map(({ name }) => name).sort());
  });

  it('holds the 68 commands, eight of them synchronous', () => {
    const names = Object.keys(commandTable);
    expect(names).toHaveLength(68);
    expect(
      names.filter((name) => commandTable[name as keyof typeof commandTable].run === 'sync').sort(),
    ).toEqual(
      [
        'activation_acknowledge',
        'activation_next',
        'distribution_cancel',
        'lifecycle_hide',
        'lifecycle_preferences',
        'lifecycle_quit',
        'lifecycle_status',
        'update_status',
      ].sort(),
    );
  });

  it.each([
    ['project_open', { id: 'p', installation: null, tool: 'editor', allowUnknown: false }, []],
    ['project_open', { id: 'p', installation: null, tool: 'editor' }, ['project_open: missing key `allowUnknown`']],
    [
      'project_open',
      { id: 'p', installation: null, tool: 'editor', allow_unknown: false },
      ['project_open: undeclared key `allow_unknown`', 'project_open: missing key `allowUnknown`'],
    ],
    ['project_open', { id: 'p', tool: 'editor', allowUnknown: true }, ['project_open: missing key `installation`']],
    ['project_pin', { id: 'p', installation: '3' }, ['project_pin: `installation`: expected an integer, got "3"']],
    ['project_create', { installation: null }, ['project_create: `installation` is required']],
    ['project_forget', { id: 7 }, ['project_forget: `id`: expected a text, got 7']],
    ['activation_acknowledge', { id: -1 }, ['activation_acknowledge: `id`: expected an unsigned integer, got -1']],
    ['set_theme', { theme: 'Dark' }, ['set_theme: `theme`: expected system|light|dark, got "Dark"']],
    ['pick_native_path', { kind: 'trusted_root' }, []],
    ['maintain_packages', { digest: null, apply: false, limit: 32 }, []],
    [
      'maintenance_updates',
      { id: 1, source: { repository: { kind: 'local', path: '/m' }, trustedRoot: '/r', channel: 'stable' } },
      ['maintenance_updates: `source`: unexpected key `trustedRoot`'],
    ],
    [
      'download_enqueue',
      {
        request: { repository: '/m', https: false, trusted_root: '/r', channel: 'stable', release: 'r1', components: ['runtime'] },
        expectedSha256: 'ab',
      },
      [],
    ],
    [
      'change_project_dependencies',
      { project: 'p', installation: 1, change: { action: 'set', plugin: 'x', version: { min_inclusive: '1.0.0' } }, approval: null },
      ['change_project_dependencies: `change`: key `version`: interval ranges always carry `allow_prerelease`'],
    ],
    ['cache_policy', { action: { kind: 'trim', bytes: 0 } }, []],
    ['lifecycle_status', {}, []],
    ['lifecycle_stauts', {}, ['Command lifecycle_stauts not found']],
  ])('%s %j', (cmd, args, problems) => {
    expect(checkCall(cmd, args)).toEqual(problems);
  });
});
