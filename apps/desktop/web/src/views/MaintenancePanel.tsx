// One panel over the maintenance snapshot, drawn in one of its sections by
// the view that shows it: in Engine the managed engines or, by a toggle, the
// removal journal; in Downloads the download queue; in Settings the archive
// cache. The panel stays mounted for the whole page, so its snapshot,
// choices and message survive view changes; it polls only while visible.

import { useEffect, useState } from 'react';
import { invoke } from '../ipc/client';
import type { RemovalJob, RepositoryPreference } from '../ipc/types';
import { formatGiB } from '../shared/format';
import { usePinned } from '../shared/usePinned';
import { useRevealed } from '../shared/useRevealed';
import { ArchiveCacheSection } from './ArchiveCacheSection';
import { DownloadQueueSection } from './DownloadQueueSection';
import { ManagedEnginesSection, useEngineChoices } from './ManagedEnginesSection';
import { useMaintenanceFrame, type MaintenanceFrame, type PendingConfirmation } from './maintenanceFrame';

export type MaintenanceSection = 'engines' | 'downloads' | 'storage';

export interface MaintenancePanelProps {
  visible: boolean;
  queueNavigation: number;
  section: MaintenanceSection;
  repositoryPreference: RepositoryPreference | null;
}

type Toggle = 'Engines' | 'Removed installations';

export function MaintenancePanel({ visible, queueNavigation, section, repositoryPreference }: MaintenancePanelProps) {
  const frame = useMaintenanceFrame(visible);
  const choices = useEngineChoices();
  const [toggle, setToggle] = useState<Toggle>('Engines');
  const [cacheTarget, setCacheTarget] = useState('20');
  const [closedTicked, setClosedTicked] = useState(false);
  const [permanentTicked, setPermanentTicked] = useState(false);
  const messageLine = useRevealed<HTMLParagraphElement>(frame.message);
  const errorLine = useRevealed<HTMLParagraphElement>(frame.errorQuiet ? '' : frame.error);
  // A run's progress shows at the panel's top, whichever card was pressed.
  const framePanel = useRevealed<HTMLElement>(frame.frame !== null);
  const confirmation = useRevealed<HTMLElement>(frame.pending);
  usePinned(confirmation, visible && section === 'engines' && frame.pending !== null);

  // Setting the toggle back is a change of the toggle, so a confirmation asked
  // for in the journal does not come back under the managed engines.
  useEffect(() => {
    if (queueNavigation > 0 && toggle !== 'Engines') {
      frame.dropPending();
      setToggle('Engines');
    }
  }, [queueNavigation]);

  const ask = (confirmation: PendingConfirmation) => {
    setClosedTicked(false);
    setPermanentTicked(false);
    frame.ask(confirmation);
  };

  if (!visible) return null;
  const displayed =
    section === 'downloads' ? 'Download jobs' : section === 'storage' ? 'Storage' : toggle;
  const { busy, pending } = frame;

  return (
    <>
      <section className="panel" aria-label="Maintenance" ref={framePanel}>
        <div className="section-heading">
          <h2>Maintenance</h2>
          <button type="button" disabled={busy} onClick={() => void frame.run(async () => {})}>
            Refresh
          </button>
        </div>
        {section === 'engines' && (
          <div className="engine-actions" role="group" aria-label="Installation maintenance">
            {(['Engines', 'Removed installations'] as const).map((choice) => (
              <button
                type="button"
                key={choice}
                aria-pressed={displayed === choice}
                onClick={() => {
                  frame.dropPending();
                  setToggle(choice);
                }}
              >
                {choice}
              </button>
            ))}
          </div>
        )}
        {busy && <p role="status">Operation in progress. Keep Launcher open.</p>}
        {frame.frame !== null && (
          <div role="status">
            <p>{`${frame.frame.target}: ${formatGiB(frame.frame.received)} / ${formatGiB(frame.frame.total)}`}</p>
            <progress max={Math.max(1, frame.frame.total)} value={frame.frame.received} />
          </div>
        )}
        {frame.message !== '' && (
          <p role="status" ref={messageLine}>
            {frame.message}
          </p>
        )}
        {frame.error !== '' && (
          <p className="error" role="alert" ref={errorLine}>
            {frame.error}
          </p>
        )}
      </section>
      {frame.snapshot === null && <p>Maintenance state unavailable. Refresh to retry.</p>}
      {displayed === 'Engines' && (
        <ManagedEnginesSection frame={frame} choices={choices} repositoryPreference={repositoryPreference} ask={ask} />
      )}
      {displayed === 'Removed installations' && <RemovalJournal frame={frame} ask={ask} />}
      {displayed === 'Download jobs' && <DownloadQueueSection frame={frame} />}
      {displayed === 'Storage' && <ArchiveCacheSection frame={frame} target={cacheTarget} onTarget={setCacheTarget} />}
      {section === 'engines' && pending !== null && (
        <section className="panel maintenance-confirm" role="region" aria-label="Confirm operation" ref={confirmation}>
          <h2>{pending.label}</h2>
          <p>{pending.detail}</p>
          <label className="distribution-check">
            <input type="checkbox" checked={closedTicked} onChange={(event) => setClosedTicked(event.target.checked)} />
            All affected engine applications are closed.
          </label>
          {pending.permanent && (
            <label className="distribution-check">
              <input
                type="checkbox"
                checked={permanentTicked}
                onChange={(event) => setPermanentTicked(event.target.checked)}
              />
              I confirm permanent deletion of this quarantine.
            </label>
          )}
          <div className="engine-actions">
            <button type="button" data-destructive onClick={frame.dropPending}>
              Cancel
            </button>
            <button
              type="button"
              data-destructive
              disabled={busy || !closedTicked || (pending.permanent && !permanentTicked)}
              onClick={frame.confirm}
            >
              Confirm operation
            </button>
          </div>
        </section>
      )}
    </>
  );
}

const removalButtons: { label: string; action: 'recover' | 'restore' | 'purge'; states: string[] }[] = [
  { label: 'Resume quarantine', action: 'recover', states: ['pending'] },
  { label: 'Restore', action: 'restore', states: ['quarantined', 'restoring'] },
  { label: 'Permanently purge', action: 'purge', states: ['quarantined', 'purging'] },
];

function RemovalJournal({ frame, ask }: { frame: MaintenanceFrame; ask(confirmation: PendingConfirmation): void }) {
  const removals: RemovalJob[] = frame.snapshot?.removals ?? [];
  const start = (record: RemovalJob, label: string, action: 'recover' | 'restore' | 'purge') => {
    const purge = action === 'purge';
    ask({
      label,
      detail: purge
        ? 'Permanently delete this journaled quarantine. Untracked files block initial purge. This cannot be undone.'
        : 'Close all applications using this installation. Registry and inventory checks still apply.',
      permanent: purge,
      action: async () => {
        await invoke('maintenance_removal', { id: record.id, action, confirmedClosed: true, confirmedPermanent: purge });
        frame.setMessage('Removal operation completed.');
      },
    });
  };
  return (
    <section className="panel" aria-label="Removal journal">
      <h2>Removal journal</h2>
      <p>Restore a verified quarantine or explicitly purge its authorized files. Purge is irreversible.</p>
      {removals.length === 0 && <p>No removal records.</p>}
      {removals.map((record) => (
        <article className="engine-installation" key={record.id} aria-label={`Removal ${record.id}`}>
          <strong>{`${record.release_id} · ${record.state}`}</strong>
          <p>{record.id}</p>
          <p>{record.root_path}</p>
          <div className="engine-actions">
            {removalButtons
              .filter((button) => button.states.includes(record.state))
              .map((button) => (
                <button
                  type="button"
                  key={button.action}
                  disabled={frame.busy}
                  onClick={() => start(record, button.label, button.action)}
                >
                  {button.label}
                </button>
              ))}
          </div>
        </article>
      ))}
    </section>
  );
}
