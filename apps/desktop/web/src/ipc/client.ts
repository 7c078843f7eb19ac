// The one way the page reaches the back end: a named command with a plain
// argument object, answered with the command's JSON or failed with its error
// unchanged. The page never queues, retries or times out a call.

import { bridge } from './bridge';
import type { CommandName } from './commandTable';

export type Args = Readonly<Record<string, unknown>>;

export function invoke<T = unknown>(cmd: CommandName, args: Args = {}): Promise<T> {
  try {
    return bridge().invoke(cmd, args) as Promise<T>;
  } catch (failure) {
    return Promise.reject(failure);
  }
}
