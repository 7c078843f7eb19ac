// Connects a browser page to a back end through the page bridge's contract:
// the page posts {id, cmd, args} as JSON text, the back end's answer returns
// through __ZOQ_IPC__.__answer as data. The back end is chosen by
// ZOQ_E2E_BACKEND; each one exports createBackend() with handle(cmd, args).
import { mkdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';

const bridgeScript = await readFile(new URL('./bridge-script.js', import.meta.url), 'utf8');

export async function loadBackend(name = process.env.ZOQ_E2E_BACKEND ?? 'fake') {
  if (!/^[a-z][a-z0-9-]*$/.test(name)) throw new Error(`bad back end name ${name}`);
  const module = await import(new URL(`./backends/${name}.mjs`, import.meta.url));
  return module.createBackend();
}

// `onUnanswered(error)` hears of a call the back end did not answer in time
// (its message names the command); the page then gets that text as the
// call's failure, so it never waits for good.
export async function connect(page, backend, onUnanswered = () => {}) {
  const commands = [];
  const answer = async (id, ok, value) => {
    try {
      await page.evaluate(([callId, answerOk, payload]) => window.__ZOQ_IPC__.__answer(callId, answerOk, payload), [
        id,
        ok,
        JSON.stringify(value ?? null),
      ]);
    } catch {
      // The page went away (reload, close): the answer has nowhere to go.
    }
  };
  await page.exposeFunction('__zoqPost', (text) => {
    const { id, cmd, args } = JSON.parse(text);
    commands.push(cmd);
    void backend.handle(cmd, args).then(
      ({ ok, value }) => answer(id, ok, value),
      (failure) => {
        // A poll still in flight when its back end closes (a restart) has no answer to give.
        if (failure?.timedOut !== true) return;
        onUnanswered(failure);
        return answer(id, false, failure.message);
      },
    );
  });
  // Progress channels, for a back end that sends frames.
  backend.onChannel?.(({ kind, channel, index, value }) => {
    const deliver =
      kind === 'frame'
        ? page.evaluate(([c, i, payload]) => window.__ZOQ_IPC__.__frame(c, i, payload), [channel, index, JSON.stringify(value)])
        : page.evaluate(([c, i]) => window.__ZOQ_IPC__.__end(c, i), [channel, index]);
    deliver.catch(() => {});
  });
  await page.addInitScript({ content: bridgeScript });
  return { commands };
}

// The back end with the page's calls of `cmd` held, so that the page can be
// seen while such a call runs: each waits until the test lets it through.
// `nextCall()` resolves, once the next one has come, with its release.
export function holding(backend, cmd) {
  const arrived = [];
  const waiting = [];
  const hold = (release) => (waiting.length > 0 ? waiting.shift()(release) : arrived.push(release));
  return {
    ...backend,
    handle(name, args) {
      if (name !== cmd) return backend.handle(name, args);
      return new Promise(hold).then(() => backend.handle(name, args));
    },
    nextCall: () => (arrived.length > 0 ? Promise.resolve(arrived.shift()) : new Promise((resolve) => waiting.push(resolve))),
  };
}

// Saves a fresh report from the support panel into a new "exports" folder of
// the back end's, picked through its dialog; resolves once the saved line shows.
export async function exportFreshReport(support, backend) {
  const folder = join(backend.directory, 'exports');
  await mkdir(folder);
  await backend.dialogAnswer(folder);
  await support.getByRole('button', { name: 'Export fresh report' }).click();
  const saved = support.getByText(/^Saved \d+ bytes to /);
  await saved.waitFor();
  return { saved, folder };
}
