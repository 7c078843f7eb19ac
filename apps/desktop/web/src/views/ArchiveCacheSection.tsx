// The archive cache's usage and quota, drawn on the maintenance panel's
// frame: the figures come from the latest snapshot, the quota and trim go
// through cache_policy on the runner, which refreshes the snapshot after.
// The target's text belongs to the panel, so it outlives this section.

import { invoke } from '../ipc/client';
import { formatGiB, gibToBytes } from '../shared/format';
import type { MaintenanceFrame } from './maintenanceFrame';

export interface ArchiveCacheSectionProps {
  frame: MaintenanceFrame;
  target: string;
  onTarget(text: string): void;
}

export function ArchiveCacheSection({ frame, target, onTarget }: ArchiveCacheSectionProps) {
  const cache = frame.snapshot?.cache ?? null;
  const bytes = target.trim() === '' ? null : gibToBytes(target, 'nonNegative');
  const { busy } = frame;

  const policy = (action: Record<string, unknown>, message: string) =>
    frame.run(async () => {
      await invoke('cache_policy', { action });
      frame.setMessage(message);
    });

  return (
    <section className="panel" aria-label="Archive cache">
      <h2>Archive cache</h2>
      {cache !== null ? (
        <dl className="details">
          <dt>Archives</dt>
          <dd>{`${formatGiB(cache.archive_bytes)} · ${cache.archive_count} files`}</dd>
          <dt>Partials</dt>
          <dd>{`${formatGiB(cache.partial_bytes)} · ${cache.partial_count} files`}</dd>
          <dt>Quota</dt>
          <dd>{cache.maximum_bytes === null ? 'Unlimited' : formatGiB(cache.maximum_bytes)}</dd>
        </dl>
      ) : (
        <p>{frame.snapshot?.cache_error ?? 'Cache information unavailable.'}</p>
      )}
      <p>
        Quotas limit new downloads. Trimming deletes only recognized cached archives and abandoned partials; installed
        engines are unaffected.
      </p>
      <form className="distribution-form" onSubmit={(event) => event.preventDefault()}>
        <label>
          Storage target (GiB)
          <input
            type="number"
            min={0}
            step={1}
            value={target}
            disabled={busy}
            onChange={(event) => onTarget(event.target.value)}
          />
        </label>
        <div className="engine-actions">
          <button
            type="button"
            disabled={busy || bytes === null}
            onClick={() => void policy({ kind: 'set_quota', bytes }, 'Quota saved.')}
          >
            Set quota
          </button>
          <button type="button" data-destructive disabled={busy} onClick={() => void policy({ kind: 'clear_quota' }, 'Quota cleared.')}>
            Clear quota
          </button>
          <button
            type="button"
            data-destructive
            disabled={busy || bytes === null}
            onClick={() => void policy({ kind: 'trim', bytes }, 'Cache trimmed.')}
          >
            Trim cache
          </button>
        </div>
      </form>
    </section>
  );
}
