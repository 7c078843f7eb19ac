// The launcher's own version and self-update. A build without a publisher
// endpoint and key only says so; otherwise the user checks the publisher and
// installs an announced release after ticking the statement.

import { useEffect, useState } from 'react';
import { invoke } from '../ipc/client';
import { withProgress } from '../ipc/channel';
import { describeError } from '../ipc/errors';
import type { UpdateAnnouncement, UpdateProgress, UpdateStatus } from '../ipc/types';
import { useAction } from '../shared/useAction';

export function LauncherUpdatesPanel() {
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  const [announcement, setAnnouncement] = useState<UpdateAnnouncement | null>(null);
  const [confirmed, setConfirmed] = useState(false);
  const [frame, setFrame] = useState<UpdateProgress | null>(null);
  const [message, setMessage] = useState('');
  const action = useAction();
  const { setError } = action;

  useEffect(() => {
    let live = true;
    invoke<UpdateStatus>('update_status').then(
      (answer) => {
        if (live) setStatus(answer);
      },
      (failure) => {
        if (live) setError(describeError(failure));
      },
    );
    return () => {
      live = false;
    };
  }, [setError]);

  const run = (work: () => Promise<void>) => {
    setMessage('');
    return action.act(work);
  };

  const check = () =>
    run(async () => {
      setAnnouncement(null);
      setConfirmed(false);
      setFrame(null);
      const answer = await invoke<UpdateAnnouncement | null>('update_check');
      setAnnouncement(answer);
      if (answer === null) setMessage('No newer release announced.');
    });

  const install = () =>
    run(async () => {
      if (announcement === null) return;
      setFrame(null);
      const version = announcement.version;
      setAnnouncement(null);
      setConfirmed(false);
      await withProgress<UpdateProgress, unknown>(setFrame, (progress) =>
        invoke('update_apply', { version, confirmed: true, progress }),
      );
      setMessage('Native update applied. Quit and reopen Launcher to use the new version.');
    });

  const busy = action.busy;
  const downloading = busy && frame !== null && frame.phase === 'download';
  return (
    <section className="panel" aria-label="Launcher updates">
      <h2>Launcher updates</h2>
      <p>Installed version: {status?.current_version ?? 'Unknown'}</p>
      {status?.reason != null && <p>{status.reason}</p>}
      {status?.enabled === true && (
        <>
          <p>Check the publisher for a newer Launcher release. This does not update engine installations.</p>
          <button type="button" disabled={busy} onClick={() => void check()}>
            Check for updates
          </button>
          {announcement !== null && (
            <div className="engine-installation">
              <strong>Version {announcement.version} announced</strong>
              <p>
                The package signature and signed version are verified before installation. Save your work and close
                independent Launcher CLI operations first.
              </p>
              <label className="distribution-check">
                <input
                  type="checkbox"
                  checked={confirmed}
                  disabled={busy}
                  onChange={(event) => setConfirmed(event.target.checked)}
                />
                Install this Launcher update; the application may close.
              </label>
              <button type="button" disabled={busy || !confirmed} onClick={() => void install()}>
                Download and install
              </button>
            </div>
          )}
        </>
      )}
      {busy && (
        <p role="status">
          {frame?.phase === 'verify_and_install'
            ? 'Verifying signature and applying native update'
            : 'Checking or downloading update'}
        </p>
      )}
      {downloading &&
        frame !== null &&
        (frame.total === null || frame.total === 0 ? (
          <progress aria-label="Update download" />
        ) : (
          <progress aria-label="Update download" max={frame.total} value={frame.received} />
        ))}
      {message !== '' && <p role="status">{message}</p>}
      {action.error !== '' && (
        <p className="error" role="alert">
          {action.error}
        </p>
      )}
    </section>
  );
}
