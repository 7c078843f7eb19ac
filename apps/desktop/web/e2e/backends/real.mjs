// The real dispatcher and database behind the loopback test bridge
// (zoq-e2e-backend, a test-only build target; its path comes from
// ZOQ_E2E_BACKEND_BIN). Each back end is one child process with its own state
// directory, removed on close() unless the caller gave it (a restart then
// starts a new back end on the same directory). `caFile` is the test CA of a
// loopback HTTPS repository (release-server.mjs), which the back end then
// trusts. Lines of JSON go both ways: the page's {id, cmd, args} out, answers
// (and channel frames) back.
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { createConnection } from 'node:net';
import { availableParallelism, tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const startTimeout = 15_000;
// Measured on 8 cores and stretched on fewer, as scripts/scaled-timeout
// stretches the suite's own limits.
const cores = availableParallelism();
const callTimeout = 30_000 * (cores >= 8 ? 1 : Math.ceil(8 / cores));

function withTimeout(promise, ms, fail) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(typeof fail === 'string' ? new Error(fail) : fail()), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

// A call the back end left unanswered: `timedOut` tells it from a closed
// connection, which a restart causes on purpose.
const unanswered = (what) =>
  Object.assign(new Error(`no answer to ${what} within ${callTimeout / 1000} s`), { timedOut: true });

function waitForPort(child) {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      const match = /^listening 127\.0\.0\.1:(\d+)$/.exec(line);
      if (match) resolve(Number(match[1]));
    });
    child.once('error', reject);
    child.once('exit', (code, signal) => reject(new Error(`zoq-e2e-backend ended before listening (${code ?? signal})`)));
  });
}

export async function createBackend({ caFile = null, directory: given = null } = {}) {
  const binary = process.env.ZOQ_E2E_BACKEND_BIN;
  if (!binary) throw new Error('ZOQ_E2E_BACKEND_BIN is not set');
  const directory = given ?? (await mkdtemp(join(tmpdir(), 'zoq-e2e-')));
  const removeDirectory = () => (given ? Promise.resolve() : rm(directory, { recursive: true, force: true }));
  const args = caFile ? [directory, '--ca-file', caFile] : [directory];
  const child = spawn(binary, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  let port;
  try {
    port = await withTimeout(waitForPort(child), startTimeout, 'zoq-e2e-backend did not start listening');
  } catch (failure) {
    child.kill('SIGKILL');
    await removeDirectory();
    throw failure;
  }

  const socket = createConnection({ host: '127.0.0.1', port });
  await withTimeout(
    new Promise((resolve, reject) => {
      socket.once('connect', resolve);
      socket.once('error', reject);
    }),
    startTimeout,
    'cannot connect to zoq-e2e-backend',
  );
  const calls = new Map();
  const controls = new Map();
  let nextId = 1;
  let onChannel = () => {};
  const failAll = (reason) => {
    for (const pending of [...calls.values(), ...controls.values()]) pending.reject(reason);
    calls.clear();
    controls.clear();
  };
  socket.on('error', (error) => failAll(error));
  socket.on('close', () => failAll(new Error('zoq-e2e-backend connection closed')));
  createInterface({ input: socket }).on('line', (line) => {
    const message = JSON.parse(line);
    if (message.type === 'answer') {
      calls.get(message.id)?.resolve({ ok: message.ok, value: JSON.parse(message.payload) });
      calls.delete(message.id);
    } else if (message.type === 'control') {
      const pending = controls.get(message.ref);
      controls.delete(message.ref);
      if (message.ok) pending?.resolve(message.value);
      else pending?.reject(new Error(message.value));
    } else if (message.type === 'frame') {
      onChannel({ kind: 'frame', channel: message.channel, index: message.index, value: JSON.parse(message.payload) });
    } else if (message.type === 'end') {
      onChannel({ kind: 'end', channel: message.channel, index: message.index });
    }
  });

  const send = (table, message, what) => {
    const id = nextId++;
    const answer = new Promise((resolve, reject) => table.set(id, { resolve, reject }));
    socket.write(`${JSON.stringify({ ...message, [table === calls ? 'id' : 'ref']: id })}\n`);
    return withTimeout(answer, callTimeout, () => unanswered(what));
  };

  return {
    name: 'real',
    // The state directory: data/, config/ and cache/ of the bridge's paths.
    directory,
    // The page's call, answered {ok, value} as the shell answers it.
    handle(cmd, args) {
      return send(calls, { cmd, args }, cmd);
    },
    // A call of the test itself; a failure throws.
    async call(cmd, args = {}) {
      const { ok, value } = await send(calls, { cmd, args }, cmd);
      if (!ok) throw new Error(`${cmd} failed: ${JSON.stringify(value)}`);
      return value;
    },
    // A second launch of the program with this command line (argument 0
    // included) from the directory `cwd`, forwarded to the running instance.
    secondLaunch(argv, cwd = null) {
      return send(controls, { control: 'second_launch', arguments: argv, cwd }, 'second_launch');
    },
    // What every later native dialog answers: this location, or null for a cancel.
    dialogAnswer(path) {
      return send(controls, { control: 'dialog_answer', path }, 'dialog_answer');
    },
    // Frames and end markers of progress channels: {kind, channel, index, value}.
    onChannel(listener) {
      onChannel = listener;
    },
    async close() {
      socket.destroy();
      child.stdin.end();
      const ended = await Promise.race([exited, new Promise((resolve) => setTimeout(() => resolve(null), 5000))]);
      if (ended === null) {
        child.kill('SIGKILL');
        await exited;
      }
      await removeDirectory();
      if (ended === null || ended.code !== 0) {
        throw new Error(`zoq-e2e-backend did not end cleanly (${ended === null ? 'killed' : ended.code ?? ended.signal})`);
      }
    },
  };
}
