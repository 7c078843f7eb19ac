// Busy, error and status of one component's actions. A second act while busy
// is not refused: the views disable their controls instead.

import { useCallback, useState } from 'react';
import { describeError } from '../ipc/errors';

export interface Action {
  busy: boolean;
  error: string;
  status: string;
  setError(text: string): void;
  setStatus(text: string): void;
  act(work: () => Promise<void>): Promise<void>;
}

export function useAction(): Action {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [status, setStatus] = useState('');
  const act = useCallback(async (work: () => Promise<void>) => {
    setBusy(true);
    setError('');
    setStatus('');
    try {
      await work();
    } catch (failure) {
      setError(describeError(failure));
    } finally {
      setBusy(false);
    }
  }, []);
  return { busy, error, status, setError, setStatus, act };
}
