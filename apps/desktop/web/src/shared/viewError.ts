// The error line of a view that runs its own commands (Engine, Projects):
// the failure of the user's own action is brought into view, one of a load
// the user did not start (the first load, a poll, a follow-up load) shows
// where it is.

import { useCallback } from 'react';
import { useScopedError } from './scopedError';

export interface ViewError {
  readonly error: string;
  readonly quiet: boolean;
  /** Shows a text for the user's own action; an empty text clears. */
  setError(text: string): void;
  /** Shows a load's failure quietly. */
  failQuietly(failure: unknown): void;
}

export function useViewError(): ViewError {
  const { error, quiet, show, fail, clear } = useScopedError();
  const setError = useCallback((text: string) => (text === '' ? clear() : show(text)), [clear, show]);
  const failQuietly = useCallback((failure: unknown) => fail(failure, true), [fail]);
  return { error, quiet, setError, failQuietly };
}
