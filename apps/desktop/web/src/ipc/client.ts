// The one way the page reaches the back end: a named command with a plain
// argument object, answered with the command's JSON or failed with its error
// unchanged. The page never queues, retries or times out a call.

import { bridge } from './bridge';
import type { Args, CommandName } from './commandTable';
import { noteSettled } from './stateChanges';

export const loneSurrogateMessage =
  'A text holds a character that cannot be sent (a lone UTF-16 surrogate); retype or paste it again';

// JSON.stringify writes a lone surrogate as an escape that no JSON reader on
// the other side accepts, so such a call is refused before it is sent.
const loneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

function holdsLoneSurrogate(value: unknown, seen: Set<object> = new Set()): boolean {
  if (typeof value === 'string') return loneSurrogate.test(value);
  if (typeof value !== 'object' || value === null || seen.has(value)) return false;
  seen.add(value);
  const written = (value as { toJSON?: unknown }).toJSON;
  if (typeof written === 'function') return holdsLoneSurrogate((written as () => unknown).call(value), seen);
  return Object.entries(value).some(([key, item]) => holdsLoneSurrogate(key, seen) || holdsLoneSurrogate(item, seen));
}

export function invoke<T = unknown>(cmd: CommandName, args: Args = {}): Promise<T> {
  try {
    if (holdsLoneSurrogate(args)) return Promise.reject({ code: 'invalid_input', message: loneSurrogateMessage });
    const call = bridge().invoke(cmd, args) as Promise<T>;
    // Registered before the caller's own handlers, so the panels that follow
    // the state hear of the change before the caller goes on. A failed call
    // may have changed state before it failed, so it is reported too.
    call.then(
      (answer) => noteSettled(cmd, args, { answer }),
      () => noteSettled(cmd, args, { failed: true }),
    );
    return call;
  } catch (failure) {
    return Promise.reject(failure);
  }
}
