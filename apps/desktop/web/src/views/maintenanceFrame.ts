// The frame of the maintenance panel: the snapshot it polls every 4000 ms
// while visible, the runner that lets one action run at a time and refreshes
// the snapshot after it, the progress frame, message and error, and the
// operation waiting for the user's confirmation. Only the answer of the latest
// snapshot request is applied, and none after the panel hid. The snapshot is
// also requested at once after every change of what it shows made elsewhere
// on the page.

import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../ipc/client';
import { describeError } from '../ipc/errors';
import type { ArchiveFrame, MaintenanceSnapshot } from '../ipc/types';
import { useBusy } from '../shared/useBusy';
import { useFollowedLoad } from '../shared/useFollow';

export const snapshotPollMs = 4000;

export interface PendingConfirmation {
  label: string;
  detail: string;
  action: () => Promise<void>;
  permanent: boolean;
}

export interface MaintenanceFrame {
  snapshot: MaintenanceSnapshot | null;
  busy: boolean;
  error: string;
  /** The error comes from a poll or a follow-up request, not from the user's own action. */
  errorQuiet: boolean;
  message: string;
  frame: ArchiveFrame | null;
  pending: PendingConfirmation | null;
  setMessage(text: string): void;
  setError(text: string): void;
  setFrame(frame: ArchiveFrame): void;
  requestSnapshot(): Promise<void>;
  run(work: () => Promise<void>): Promise<void>;
  ask(confirmation: PendingConfirmation): void;
  dropPending(): void;
  confirm(): void;
}

export function useMaintenanceFrame(visible: boolean): MaintenanceFrame {
  const [snapshot, setSnapshot] = useState<MaintenanceSnapshot | null>(null);
  const [busy, setBusy] = useBusy();
  const [error, setErrorText] = useState({ text: '', quiet: false });
  const [message, setMessage] = useState('');
  const [frame, setFrameState] = useState<ArchiveFrame | null>(null);
  const [pending, setPending] = useState<PendingConfirmation | null>(null);
  const running = useRef(false);
  // Whether the running action has shown an error of its own, such as a
  // failed job's diagnostic, which the refresh after it must not replace.
  const errorShown = useRef(false);
  const setError = useCallback((text: string) => {
    errorShown.current = text !== '';
    setErrorText({ text, quiet: false });
  }, []);
  const failQuietly = useCallback((failure: unknown) => {
    errorShown.current = true;
    setErrorText({ text: describeError(failure), quiet: true });
  }, []);
  const sequence = useRef(0);
  const shown = useRef(visible);
  shown.current = visible;

  const askSnapshot = useCallback(async () => {
    sequence.current += 1;
    const started = sequence.current;
    const answer = await invoke<MaintenanceSnapshot>('maintenance_snapshot');
    if (started === sequence.current && shown.current) setSnapshot(answer);
  }, []);
  // A hidden panel asks nothing: it asks at once when it shows again.
  const requestSnapshot = useFollowedLoad(
    ['installations', 'projects', 'downloads'],
    () => (shown.current ? askSnapshot() : Promise.resolve()),
    failQuietly,
    busy,
  );

  useEffect(() => {
    if (!visible) return;
    const poll = () => void askSnapshot().catch(failQuietly);
    poll();
    const timer = window.setInterval(poll, snapshotPollMs);
    return () => {
      window.clearInterval(timer);
      sequence.current += 1;
      setPending(null);
    };
  }, [visible, askSnapshot, failQuietly]);

  const run = useCallback(
    async (work: () => Promise<void>) => {
      if (running.current) return;
      running.current = true;
      setBusy(true);
      setError('');
      setMessage('');
      setFrameState(null);
      try {
        await work();
      } catch (failure) {
        setError(describeError(failure));
      }
      try {
        await requestSnapshot();
      } catch (failure) {
        if (!errorShown.current) setError(describeError(failure));
      }
      running.current = false;
      setBusy(false);
      setFrameState(null);
    },
    [requestSnapshot, setError],
  );

  const confirm = () => {
    if (pending === null) return;
    const { action } = pending;
    setPending(null);
    void run(action);
  };

  return {
    snapshot,
    busy,
    error: error.text,
    errorQuiet: error.quiet,
    message,
    frame,
    pending,
    setMessage,
    setError,
    setFrame: setFrameState,
    requestSnapshot,
    run,
    ask: setPending,
    dropPending: () => setPending(null),
    confirm,
  };
}
