// Keeps the page in step with the shell's lifecycle: the refusal notice and
// the banner of operations that block quitting in every view, and in Settings
// the tray and notification preferences with Hide and Quit.

import { useState } from 'react';
import { invoke } from '../ipc/client';
import { ErrorAlert, useScopedError } from '../shared/scopedError';
import { useBusy } from '../shared/useBusy';
import type { LifecycleStatus, OperationCount } from '../ipc/types';
import { useLatestPoll, usePollGuard } from './useLatestPoll';

export interface LifecyclePanelProps {
  settings: boolean;
}

export function operationsText(active: readonly OperationCount[]): string {
  return active.map(({ label, count }) => (count > 1 ? `${label} (${count})` : label)).join(' · ');
}

export function LifecyclePanel({ settings }: LifecyclePanelProps) {
  const [status, setStatus] = useState<LifecycleStatus | null>(null);
  // A failed poll concerns every view; a failed preference, Hide or Quit
  // belongs to the Settings panel that ran it and clears when the user leaves.
  const pollError = useScopedError();
  const actionError = useScopedError(settings);
  const [acting, setActing] = useBusy();
  const guard = usePollGuard();

  const showPollError = pollError.show;
  useLatestPoll<LifecycleStatus>('lifecycle_status', 1000, guard, setStatus, (text) => showPollError(text, true));

  const act = async (run: () => Promise<unknown>) => {
    if (guard.acting.current) return;
    guard.acting.current = true;
    guard.sequence.current += 1;
    setActing(true);
    pollError.clear();
    actionError.clear();
    const fail = actionError.fail;
    try {
      await run();
    } catch (failure) {
      fail(failure);
    }
    // Asked even after a refusal, so that the refusal notice shows at once.
    try {
      setStatus(await invoke<LifecycleStatus>('lifecycle_status'));
    } catch (failure) {
      fail(failure);
    } finally {
      guard.acting.current = false;
      setActing(false);
    }
  };

  const active = status?.active ?? [];
  const trayReady = status?.tray_ready === true;
  const closeToTray = status?.close_to_tray ?? false;
  const notifications = status?.notifications ?? false;

  return (
    <>
      <ErrorAlert text={actionError.error} quiet={actionError.quiet} />
      <ErrorAlert text={pollError.error} quiet={pollError.quiet} />
      {status?.notice != null && status.notice !== '' && (
        <p className="error" role="status">
          {status.notice}
        </p>
      )}
      {active.length > 0 && (
        <section className="panel lifecycle-activity" role="status">
          <strong>Launcher operations active</strong>
          <p>{operationsText(active)}</p>
          <p>Quit is blocked until operations finish. Cancellable downloads can be stopped in Downloads or Maintenance.</p>
        </section>
      )}
      {settings && (
        <section className="panel">
          <h2>Application lifecycle</h2>
          <p>
            Preferences apply for this Launcher session. Closing the window normally quits; optional tray mode keeps the
            current process running.
          </p>
          <label className="distribution-check">
            <input
              type="checkbox"
              checked={status?.close_to_tray === true}
              disabled={acting || !trayReady}
              onChange={(event) => {
                const value = event.target.checked;
                void act(() => invoke('lifecycle_preferences', { closeToTray: value, notifications }));
              }}
            />
            Close window to system tray
          </label>
          {!trayReady && <p>System tray unavailable. Normal window lifecycle retained.</p>}
          <label className="distribution-check">
            <input
              type="checkbox"
              checked={status?.notifications === true}
              disabled={acting || status === null}
              onChange={(event) => {
                const value = event.target.checked;
                void act(() => invoke('lifecycle_preferences', { closeToTray, notifications: value }));
              }}
            />
            Native download and installation notifications
          </label>
          <div className="engine-actions">
            <button type="button" disabled={acting || !trayReady} onClick={() => void act(() => invoke('lifecycle_hide'))}>
              Hide to tray
            </button>
            <button
              type="button"
              disabled={acting || status === null || active.length > 0}
              onClick={() => void act(() => invoke('lifecycle_quit'))}
            >
              Quit Launcher
            </button>
          </div>
          <p>Engine applications are separate processes. Quitting Launcher does not terminate them; session process tracking ends.</p>
        </section>
      )}
    </>
  );
}
