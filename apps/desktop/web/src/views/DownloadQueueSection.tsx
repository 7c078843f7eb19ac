// The persistent download queue, drawn on the maintenance panel's frame: the
// jobs of the latest snapshot, run one at a time only when the user asks,
// with the run's archive frames on the frame's progress display. Cancel does
// not go through the runner, so a running job can be stopped.

import { withProgress } from '../ipc/channel';
import { invoke } from '../ipc/client';
import { describeError } from '../ipc/errors';
import type { ArchiveFrame, DownloadJob } from '../ipc/types';
import { formatGiB } from '../shared/format';
import type { MaintenanceFrame } from './maintenanceFrame';

const requeueable = new Set(['failed', 'cancelled', 'interrupted']);

export function DownloadQueueSection({ frame }: { frame: MaintenanceFrame }) {
  const jobs: DownloadJob[] = frame.snapshot?.downloads ?? [];
  const { busy } = frame;

  const runJob = (id: string | null) =>
    frame.run(async () => {
      // The first frame means the job has left the queue: the snapshot is
      // read at once, so the job reads running beside its progress. A failure
      // of that read is left to the read the runner makes at the end.
      let started = false;
      const onFrame = (progress: ArchiveFrame) => {
        if (!started) {
          started = true;
          frame.requestSnapshot().catch(() => {});
        }
        frame.setFrame(progress);
      };
      const answer = await withProgress<ArchiveFrame, DownloadJob | null>(onFrame, (progress) =>
        invoke('download_run', { id, progress }),
      );
      if (answer === null) {
        frame.setMessage('No queued job available.');
        return;
      }
      frame.setMessage(`Download ${answer.state}: ${answer.release_id}`);
      if (answer.state === 'failed' && answer.diagnostic) frame.setError(answer.diagnostic);
    });

  const recover = () =>
    frame.run(async () => {
      await invoke('download_recover');
      frame.setMessage('Abandoned jobs reconciled.');
    });

  const requeue = (id: string) =>
    frame.run(async () => {
      await invoke('download_retry', { id });
    });

  const cancel = async (id: string) => {
    try {
      await invoke('download_cancel', { id });
      await frame.requestSnapshot();
    } catch (failure) {
      frame.setError(describeError(failure));
    }
  };

  return (
    <section className="panel" aria-label="Persistent download queue">
      <h2>Persistent download queue</h2>
      <p>Queue archives from Downloads. Run one job explicitly; completed jobs do not guarantee archives are still cached.</p>
      <div className="engine-actions">
        <button type="button" disabled={busy} onClick={() => void runJob(null)}>
          Run next job
        </button>
        <button type="button" disabled={busy} onClick={() => void recover()}>
          Recover interrupted jobs
        </button>
      </div>
      {jobs.length === 0 && <p>No download jobs.</p>}
      {jobs.map((job) => (
        <article className="engine-installation" key={job.id} aria-label={`Download job ${job.id}`}>
          <strong>
            {`${job.release_id} · ${job.state}`}
            {job.cancel_requested && job.state === 'running' ? ' (cancelling)' : ''}
          </strong>
          <div>{`${job.id} · Attempts: ${job.attempts}`}</div>
          <div>
            {`${job.completed_archives}/${job.total_archives} verified archives · ${formatGiB(job.completed_bytes)} / ${formatGiB(job.total_bytes)}`}
          </div>
          <progress max={Math.max(1, job.total_archives)} value={job.completed_archives} />
          {job.diagnostic && <p>{job.diagnostic}</p>}
          <div className="engine-actions">
            {job.state === 'queued' && (
              <button type="button" disabled={busy} onClick={() => void runJob(job.id)}>
                Run
              </button>
            )}
            {(job.state === 'queued' || job.state === 'running') && (
              <button type="button" data-destructive disabled={job.cancel_requested} onClick={() => void cancel(job.id)}>
                Cancel
              </button>
            )}
            {requeueable.has(job.state) && (
              <button type="button" disabled={busy} onClick={() => void requeue(job.id)}>
                Requeue
              </button>
            )}
          </div>
        </article>
      ))}
    </section>
  );
}
