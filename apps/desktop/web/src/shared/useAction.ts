// Busy, error and status of one component's actions. A second act while busy
// is not refused: the views disable their controls instead. The error belongs
// to the action: the next act clears it, and so does a change of the scope
// the owner passes (the view or item the action was about).

import { useCallback, useState } from 'react';
import { useScopedError } from './scopedError';

export interface Action {
  busy: boolean;
  error: string;
  status: string;
  setError(text: string): void;
  setStatus(text: string): void;
  act(work: () => Promise<void>): Promise<void>;
}

export function useAction(scope: unknown = null): Action {
  const [busy, setBusy] = useState(false);
  const errors = useScopedError(scope);
  const { fail, clear, show } = errors;
  const [status, setStatus] = useState('');
  const act = useCallback(
    async (work: () => Promise<void>) => {
      setBusy(true);
      clear();
      setStatus('');
      try {
        await work();
      } catch (failure) {
        fail(failure);
      } finally {
        setBusy(false);
      }
    },
    [fail, clear],
  );
  const setError = useCallback((text: string) => (text === '' ? clear() : show(text)), [clear, show]);
  return { busy, error: errors.error, status, setError, setStatus, act };
}
