// A test server child that speaks one JSON line per answer: its first line
// says it is ready, then each command written to its standard input gets one
// line back. The release and package servers are driven this way.
import { spawn } from 'node:child_process';
import { rm } from 'node:fs/promises';
import { createInterface } from 'node:readline';

const startTimeout = 60_000;

// Starts `binary` with `args`; `directory` is its scratch folder, removed on
// close. Resolves once the ready line arrives.
export async function startLineServer(name, binary, args, directory) {
  const child = spawn(binary, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const waiting = [];
  let failure = null;
  createInterface({ input: child.stdout }).on('line', (line) => waiting.shift()?.resolve(JSON.parse(line)));
  void exited.then(({ code, signal }) => {
    failure = new Error(`${name} ended (${code ?? signal})`);
    for (const pending of waiting.splice(0)) pending.reject(failure);
  });
  const next = () =>
    failure ? Promise.reject(failure) : new Promise((resolve, reject) => waiting.push({ resolve, reject }));

  let timer;
  const ready = await Promise.race([
    next(),
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${name} did not start`)), startTimeout);
    }),
  ]).finally(() => clearTimeout(timer));

  return {
    ready,
    // One command line; its answer, or a throw when it is not ok.
    async request(line) {
      const answer = next();
      child.stdin.write(`${line}\n`);
      const value = await answer;
      if (!value.ok) throw new Error(`${name}: ${value.error}`);
      return value;
    },
    async close() {
      child.stdin.end();
      const ended = await Promise.race([exited, new Promise((resolve) => setTimeout(() => resolve(null), 5000))]);
      if (ended === null) {
        child.kill('SIGKILL');
        await exited;
      }
      await rm(directory, { recursive: true, force: true });
    },
  };
}
