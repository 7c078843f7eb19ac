// A typed fake of the back end behind window.__ZOQ_IPC__. Every call goes
// through the wire form (JSON text, channels as references) and is checked
// against the command table: a missing, extra, absent-instead-of-null or
// mistyped argument is recorded as a violation and refused the way the
// dispatcher refuses it, so the test that caused it fails.

import { commandTable, type ArgKind, type CommandName } from '../src/ipc/commandTable';
import type { ChannelEndHandler, ChannelMessageHandler, IpcBridge, IpcChannel } from '../src/ipc/bridge';

type Json = unknown;
export type Handler = (args: Record<string, Json>, context: CallContext) => unknown;

export interface CallContext {
  /** Sends one frame on the call's progress channel. */
  frame(index: number, payload: Json): void;
  end(index: number): void;
}

export interface Call {
  cmd: string;
  args: Record<string, Json>;
}

export const enums: Partial<Record<ArgKind, readonly string[]>> = {
  Theme: ['system', 'light', 'dark'],
  Tool: ['editor', 'player', 'inspector', 'mcp', 'fileserve'],
  PickKind: [
    'project_manifest',
    'plugin_environment',
    'project_directory',
    'engine_directory',
    'repository_directory',
    'trusted_root',
  ],
  Channel: ['stable', 'preview', 'candidate', 'nightly'],
  ContentKind: ['sample', 'template'],
  PackageOperation: ['resolve', 'restore', 'update', 'repair'],
  RemovalAction: ['recover', 'restore', 'purge'],
};

const isObject = (v: Json): v is Record<string, Json> => typeof v === 'object' && v !== null && !Array.isArray(v);
const isText = (v: Json) => typeof v === 'string';
const isInteger = (v: Json) => typeof v === 'number' && Number.isSafeInteger(v);
const isUnsigned = (v: Json) => isInteger(v) && (v as number) >= 0;

/** Null when the object has exactly these keys, each passing its check; else the problem. */
function shape(value: Json, fields: Record<string, (v: Json) => string | null>): string | null {
  if (!isObject(value)) return 'expected an object';
  const keys = Object.keys(value);
  for (const key of keys) if (!(key in fields)) return `unexpected key \`${key}\``;
  for (const [key, check] of Object.entries(fields)) {
    if (!(key in value)) return `missing key \`${key}\``;
    const problem = check(value[key]);
    if (problem !== null) return `key \`${key}\`: ${problem}`;
  }
  return null;
}

const want = (ok: (v: Json) => boolean, what: string) => (v: Json) => (ok(v) ? null : `expected ${what}, got ${JSON.stringify(v)}`);
const text = want(isText, 'a text');
const bool = want((v) => typeof v === 'boolean', 'a boolean');
const unsigned = want(isUnsigned, 'an unsigned integer');
const texts = want((v) => Array.isArray(v) && v.every(isText), 'a list of texts');
const oneOf = (values: readonly string[]) => want((v) => typeof v === 'string' && values.includes(v), values.join('|'));
const literal = (value: string) => want((v) => v === value, JSON.stringify(value));

function repositorySource(v: Json): string | null {
  if (isObject(v) && v.kind === 'https') return shape(v, { kind: literal('https'), url: text });
  return shape(v, { kind: literal('local'), path: text });
}

function versionRange(v: Json): string | null {
  if (!isObject(v)) return 'expected an object';
  if ('exact' in v) return shape(v, { exact: text });
  const allowed = new Set(['min_inclusive', 'max_exclusive', 'allow_prerelease']);
  for (const key of Object.keys(v)) if (!allowed.has(key)) return `unexpected key \`${key}\``;
  if (typeof v.allow_prerelease !== 'boolean') return 'interval ranges always carry `allow_prerelease`';
  for (const key of ['min_inclusive', 'max_exclusive']) if (key in v && !isText(v[key])) return `\`${key}\` must be a text`;
  return null;
}

const named: Partial<Record<ArgKind, (v: Json) => string | null>> = {
  RepositorySource: repositorySource,
  RepositoryPreferences: (v) => shape(v, { source: repositorySource, trusted_root: text, channel: oneOf(enums.Channel!) }),
  ApprovedProfile: (v) => shape(v, { id: text, fingerprint: text }),
  DependencyChange: (v) =>
    isObject(v) && v.action === 'remove'
      ? shape(v, { action: literal('remove'), plugin: text })
      : shape(v, { action: literal('set'), plugin: text, version: versionRange }),
  Source: (v) => shape(v, { repository: repositorySource, trusted_root: text, channel: oneOf(enums.Channel!) }),
  Replacement: (v) =>
    isObject(v) && v.kind === 'upgrade'
      ? shape(v, { kind: literal('upgrade'), release_id: text, expected_sha256: text })
      : shape(v, { kind: literal('repair') }),
  DownloadRequest: (v) =>
    shape(v, {
      repository: text,
      https: bool,
      trusted_root: text,
      channel: oneOf(enums.Channel!),
      release: text,
      components: texts,
    }),
  CacheAction: (v) => {
    if (isObject(v) && v.kind === 'clear_quota') return shape(v, { kind: literal('clear_quota') });
    if (isObject(v) && v.kind === 'trim') return shape(v, { kind: literal('trim'), bytes: unsigned });
    return shape(v, { kind: literal('set_quota'), bytes: unsigned });
  },
};

export function checkArgument(kind: ArgKind, value: Json, channels: ReadonlySet<number>): string | null {
  switch (kind) {
    case 'text':
    case 'path':
      return text(value);
    case 'integer':
      return want(isInteger, 'an integer')(value);
    case 'unsigned':
      return unsigned(value);
    case 'boolean':
      return bool(value);
    case 'texts':
      return texts(value);
    case 'progress':
      return isObject(value) && typeof value.__zoq_channel === 'number' && channels.has(value.__zoq_channel)
        ? null
        : `expected a progress channel, got ${JSON.stringify(value)}`;
  }
  const values = enums[kind];
  if (values !== undefined) return oneOf(values)(value);
  return named[kind]!(value);
}

/** Every problem of one call's wire arguments against the table; empty when the dispatcher would accept them. */
export function checkCall(cmd: string, args: Json, channels: ReadonlySet<number> = new Set()): string[] {
  if (!Object.hasOwn(commandTable, cmd)) return [`Command ${cmd} not found`];
  if (!isObject(args)) return [`arguments of ${cmd} are not an object`];
  const spec = commandTable[cmd as CommandName];
  const problems: string[] = [];
  const declared = new Set(spec.args.map((arg) => arg.key));
  for (const key of Object.keys(args)) if (!declared.has(key)) problems.push(`${cmd}: undeclared key \`${key}\``);
  for (const arg of spec.args) {
    if (!(arg.key in args)) {
      problems.push(`${cmd}: missing key \`${arg.key}\``);
      continue;
    }
    const value = args[arg.key];
    if (value === null) {
      if (!arg.optional) problems.push(`${cmd}: \`${arg.key}\` is required`);
      continue;
    }
    const problem = checkArgument(arg.kind, value, channels);
    if (problem !== null) problems.push(`${cmd}: \`${arg.key}\`: ${problem}`);
  }
  return problems;
}

// Far above what any one scenario calls.
const callCap = 2000;

export class FakeBackend {
  readonly calls: Call[] = [];
  readonly violations: string[] = [];
  private readonly handlers = new Map<string, Handler>();
  private readonly channels = new Map<number, { onMessage: ChannelMessageHandler; onEnd?: ChannelEndHandler }>();
  private nextChannel = 1;
  released: number[] = [];

  /** Sets the answer of a command: a value, or a function of the call's arguments. */
  on(cmd: CommandName, handler: Handler): this;
  on(cmd: CommandName, answer: Json): this;
  on(cmd: CommandName, handler: Handler | Json): this {
    this.handlers.set(cmd, typeof handler === 'function' ? (handler as Handler) : () => handler);
    return this;
  }

  callsOf(cmd: CommandName): Call[] {
    return this.calls.filter((call) => call.cmd === cmd);
  }

  frame(channel: number, index: number, payload: Json): void {
    this.channels.get(channel)?.onMessage(JSON.parse(JSON.stringify(payload)), index);
  }

  end(channel: number, index: number): void {
    this.channels.get(channel)?.onEnd?.(index);
  }

  get openChannels(): number {
    return this.channels.size;
  }

  install(target: Window = window): void {
    const bridge: IpcBridge = {
      invoke: (cmd, args) => this.invoke(cmd, args),
      channel: (onMessage, onEnd) => {
        const id = this.nextChannel++;
        this.channels.set(id, { onMessage, onEnd });
        const channel: IpcChannel = {
          id,
          toJSON: () => ({ __zoq_channel: id }),
          release: () => {
            this.released.push(id);
            this.channels.delete(id);
          },
        };
        return channel;
      },
    };
    target.__ZOQ_IPC__ = bridge;
  }

  private invoke(cmd: string, args: object): Promise<unknown> {
    // A page that calls again on each answer (a load that counts as a change
    // it follows) would keep the test's microtasks busy for ever: past the
    // cap it gets no answer, and the test fails on the violation.
    if (this.calls.length >= callCap) {
      if (this.calls.length === callCap) this.violations.push(`${cmd}: more than ${callCap} calls in one test, each answer asking again`);
      this.calls.push({ cmd, args: {} });
      return new Promise(() => {});
    }
    // The wire form: what JSON.stringify drops (undefined) never arrives.
    const wire = JSON.parse(JSON.stringify(args ?? null)) as Json;
    this.calls.push({ cmd, args: wire as Record<string, Json> });
    const problems = checkCall(cmd, wire, new Set(this.channels.keys()));
    if (problems.length > 0) {
      if (Object.hasOwn(commandTable, cmd)) this.violations.push(...problems);
      return Promise.reject(problems[0]);
    }
    const handler = this.handlers.get(cmd);
    if (handler === undefined) {
      this.violations.push(`${cmd}: no answer set up in this test`);
      return Promise.reject(`no answer for ${cmd}`);
    }
    const wireArgs = wire as Record<string, Json>;
    const progress = wireArgs.progress as { __zoq_channel?: number } | undefined;
    const context: CallContext = {
      frame: (index, payload) => progress?.__zoq_channel !== undefined && this.frame(progress.__zoq_channel, index, payload),
      end: (index) => progress?.__zoq_channel !== undefined && this.end(progress.__zoq_channel, index),
    };
    try {
      return Promise.resolve(handler(wireArgs, context)).then((value) => JSON.parse(JSON.stringify(value ?? null)));
    } catch (failure) {
      return Promise.reject(failure);
    }
  }
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(failure: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (failure: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

/** Answers a command with a fresh deferred per call, kept in order for the test to settle. */
export function deferredAnswers(backend: FakeBackend, cmd: CommandName): Deferred<unknown>[] {
  const pending: Deferred<unknown>[] = [];
  backend.on(cmd, () => {
    const next = deferred();
    pending.push(next);
    return next.promise;
  });
  return pending;
}
