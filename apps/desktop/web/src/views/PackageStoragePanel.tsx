// The managed package store: its installed objects with what keeps each,
// offline verification, pins, and removals that are reviewed first. In
// Settings it covers every kind and the whole store's collection; with a
// kind (the Plugins view) it lists only that kind and offers no store-wide
// figures. Names and versions come from repositories: shown as text only.

import { useEffect, useState } from 'react';
import { invoke } from '../ipc/client';
import { describeError } from '../ipc/errors';
import type { PackageStoreObject, PackageStoreReport } from '../ipc/types';
import { ActionFeedback } from '../shared/ActionFeedback';
import { formatBytes } from '../shared/format';
import { useAction } from '../shared/useAction';
import { useFollowedLoad } from '../shared/useFollow';
import { useRevealed } from '../shared/useRevealed';

export const retentionLabels: Readonly<Record<string, string>> = {
  project_lock: 'Project lock',
  project_requirements: 'Project requirements',
  prepared_environment: 'Prepared environment',
  pin: 'Pinned',
  package_dependency: 'Installed dependency',
  active_host: 'Running Engine',
  legacy_object: 'Older package without a host lease',
};

export const retentionLabel = (code: string) => (Object.hasOwn(retentionLabels, code) ? retentionLabels[code] : code);

// Removals per call; the review's text names the same figure.
const removalLimit = 32;

// The pending review: the whole store's collection, or one package digest.
type Review = { kind: 'collection' } | { kind: 'package'; digest: string };

export interface PackageStoragePanelProps {
  kind?: 'plugin';
}

export function PackageStoragePanel({ kind }: PackageStoragePanelProps) {
  const { busy, error, quiet, status, setError, setStatus, act, load } = useAction();
  const [inspection, setInspection] = useState<PackageStoreReport | null>(null);
  const [selected, setSelected] = useState('');
  const [review, setReview] = useState<Review | null>(null);

  // Inspected again after every change of the store made elsewhere on the
  // page; nobody asked for that, so its failure shows where it is.
  const inspect = useFollowedLoad(
    ['packages'],
    async () => {
      setInspection(await invoke<PackageStoreReport>('maintain_packages', { digest: null, apply: false, limit: removalLimit }));
    },
    (failure) => setError(describeError(failure), true),
    busy,
  );
  useEffect(() => {
    void load(inspect);
    // Inspected once when the panel is created; "Refresh inventory" after.
  }, []);

  const listed = inspection === null ? [] : inspection.objects.filter((o) => kind === undefined || o.kind === kind);
  const chosen = listed.find((o) => o.object === selected) ?? null;
  const pinned = chosen !== null && chosen.retained_by.includes('pin');
  // Another copy of the same package that is kept keeps this one's removal from being offered.
  const removable =
    chosen !== null && inspection !== null && inspection.objects.every((o) => o.digest !== chosen.digest || o.retained_by.length === 0);
  const title = kind === undefined ? 'Package storage' : 'Installed plugin packages';
  const choice = useRevealed<HTMLDivElement>(chosen === null ? '' : chosen.object);
  const reviewBlock = useRevealed<HTMLDivElement>(review);

  const pin = (object: PackageStoreObject) =>
    void act(async () => {
      await invoke('pin_package', { digest: object.digest, retain: !object.retained_by.includes('pin') });
      await inspect();
    });
  const verify = (object: PackageStoreObject) =>
    void act(async () => {
      await invoke('verify_package', { digest: object.digest });
      setStatus('Installed package inventory verified.');
    });
  const apply = (pending: Review) =>
    void act(async () => {
      const answer = await invoke<PackageStoreReport>('maintain_packages', {
        digest: pending.kind === 'collection' ? null : pending.digest,
        apply: true,
        limit: removalLimit,
      });
      setReview(null);
      await inspect();
      setStatus(`${answer.removed.length} package objects removed.`);
    });

  return (
    <section className="panel" aria-label={title}>
      <div className="section-heading">
        <h2>{title}</h2>
        <button type="button" disabled={busy} onClick={() => void act(inspect)}>
          Refresh inventory
        </button>
      </div>
      <ActionFeedback busy={busy} error={error} quiet={quiet} status={status} />
      {kind === undefined && inspection !== null && (
        <p>{`${formatBytes(inspection.reclaimable_bytes)} reclaimable in the managed store.`}</p>
      )}
      {inspection !== null && listed.length === 0 && (
        <p>{`No installed ${kind === undefined ? 'packages' : 'plugin packages'}.`}</p>
      )}
      {listed.length > 0 && (
        <label>
          Installed package
          <select
            value={chosen === null ? '' : chosen.object}
            disabled={busy}
            onChange={(event) => {
              setSelected(event.target.value);
              setReview(null);
            }}
          >
            <option value="">Select a package version</option>
            {listed.map((o) => (
              <option key={o.object} value={o.object}>
                {`${o.name} ${o.version}${o.current ? '' : ' · superseded copy'}`}
              </option>
            ))}
          </select>
        </label>
      )}
      {chosen !== null && (
        <div className="package-review" role="group" aria-label="Selected package" ref={choice}>
          <p>{`${chosen.id} · ${chosen.version} · ${formatBytes(chosen.bytes)}`}</p>
          {chosen.retained_by.length > 0 && (
            <p>{`Protected by ${chosen.retained_by.map(retentionLabel).join(', ')}.`}</p>
          )}
          <div className="engine-actions">
            <button type="button" disabled={busy || !chosen.current} onClick={() => verify(chosen)}>
              Verify files offline
            </button>
            <button type="button" data-destructive={pinned || undefined} disabled={busy || !chosen.current} onClick={() => pin(chosen)}>
              {pinned ? 'Release pin' : 'Pin package'}
            </button>
            <button
              type="button"
              disabled={busy || !removable}
              onClick={() => setReview({ kind: 'package', digest: chosen.digest })}
            >
              Review removal
            </button>
          </div>
        </div>
      )}
      {kind === undefined && inspection !== null && (
        <div className="engine-actions">
          <button
            type="button"
            disabled={busy || inspection.reclaimable_bytes === 0}
            onClick={() => setReview({ kind: 'collection' })}
          >
            Review garbage collection
          </button>
        </div>
      )}
      {review !== null && (
        <div className="package-review" role="group" aria-label="Removal review" ref={reviewBlock}>
          <p>
            {review.kind === 'collection'
              ? `Collect up to ${removalLimit} unreferenced objects. Launcher checks protections again before removing files.`
              : 'Remove unreferenced copies of this package. Launcher checks protections again before removing files.'}
          </p>
          <div className="engine-actions">
            <button type="button" data-destructive disabled={busy} onClick={() => apply(review)}>
              Apply
            </button>
            <button type="button" data-destructive disabled={busy} onClick={() => setReview(null)}>
              Cancel
            </button>
          </div>
        </div>
      )}
    </section>
  );
}
