// Busy, error and status of one component's actions. A second act while busy
// is not refused: the views disable their controls instead. The error belongs
// to the action: the next act clears it, and so does a change of the scope
// the owner passes (the view or item the action was about). What the user
// did not start (a panel's first load, a follow-up reload) runs as a load:
// the same, but its failure is quiet, shown where it is.

import { useCallback, useState } from 'react';
import { useScopedError } from './scopedError';
import { useBusy } from './useBusy';

export interface Action {
  busy: boolean;
  error: string;
  /** The error comes from a load, not from the user's own action. */
  quiet: boolean;
  status: string;
  setError(text: string, quiet?: boolean): void;
  setStatus(text: string): void;
  act(work: () => Promise<void>): Promise<void>;
  load(work: () => Promise<void>): Promise<void>;
}

export function useAction(scope: unknown = null): Action {
  const [busy, setBusy] = useBusy();
  const errors = useScopedError(scope);
  const { fail, clear, show } = errors;
  const [status, setStatus] = useState('');
  const run = useCallback(
    async (work: () => Promise<void>, quiet: boolean) => {
      setBusy(true);
      clear();
      setStatus('');
      try {
        await work();
      } catch (failure) {
        fail(failure, quiet);
      } finally {
        setBusy(false);
      }
    },
    [fail, clear, setBusy],
  );
  const act = useCallback((work: () => Promise<void>) => run(work, false), [run]);
  const load = useCallback((work: () => Promise<void>) => run(work, true), [run]);
  const setError = useCallback(
    (text: string, quiet = false) => (text === '' ? clear() : show(text, quiet)),
    [clear, show],
  );
  return { busy, error: errors.error, quiet: errors.quiet, status, setError, setStatus, act, load };
}
