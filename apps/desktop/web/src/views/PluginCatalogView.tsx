// The Plugins view: the signed plugin catalog of one Engine installation,
// filtered on the page, one plugin's details, and its packages installed,
// verified or repaired through a plan the user reviews first and a second
// call confirms by the plan's fingerprint. Every text from the repository is
// rendered as React text, never as markup.

import { useRef, useState } from 'react';
import { invoke } from '../ipc/client';
import { describeError } from '../ipc/errors';
import type { PluginCatalogEntry } from '../ipc/pluginTypes';
import { stateChanges, type StateChange } from '../ipc/stateChanges';
import type { EngineEntry, PackagePlan, PackageStoreReport } from '../ipc/types';
import { ActionFeedback } from '../shared/ActionFeedback';
import { EngineSelect, useDefaultEngine } from '../shared/EngineSelect';
import { describeConstraint, formatBytes } from '../shared/format';
import { PackagePlanReview } from '../shared/PackagePlanReview';
import { useAction } from '../shared/useAction';
import { useFollowedReload, useStateChanges } from '../shared/useFollow';
import { useRevealed } from '../shared/useRevealed';
import type { ProposedRequirement } from './handover';
import { PackageStoragePanel } from './PackageStoragePanel';

export interface PluginCatalogViewProps {
  engines: readonly EngineEntry[];
  /** Whether `engines` reads the last change of the installations; the default engine waits for it. */
  enginesCurrent?: boolean;
  online: boolean;
  onSettings(): void;
  onAddToProject(requirement: ProposedRequirement): void;
}

interface ReviewedPlan {
  plan: PackagePlan;
  repair: boolean;
}

export interface CatalogFilter {
  search: string;
  category: string;
  publisher: string;
}

export function listedEntries(catalog: readonly PluginCatalogEntry[], filter: CatalogFilter): PluginCatalogEntry[] {
  const needle = filter.search.trim().toLowerCase();
  return catalog.filter(
    ({ manifest }) =>
      (filter.category === '' || manifest.category === filter.category) &&
      (filter.publisher === '' || manifest.publisher === filter.publisher) &&
      `${manifest.display_name} ${manifest.id} ${manifest.description}`.toLowerCase().includes(needle),
  );
}

function distinct(values: string[]): string[] {
  return [...new Set(values)].sort();
}

function entryState(entry: PluginCatalogEntry): string {
  if (entry.incompatibility !== null) return 'Incompatible';
  return entry.installed ? 'Installed' : 'Available';
}

/**
 * The catalog after `plan` was confirmed for `confirmed`: that entry and each
 * package the plan installed with it read installed, so a dependency is
 * offered for repair next, not for a fresh installation.
 */
function markInstalled(
  catalog: readonly PluginCatalogEntry[],
  confirmed: PluginCatalogEntry,
  plan: PackagePlan,
): PluginCatalogEntry[] {
  const planned = ({ manifest }: PluginCatalogEntry) =>
    plan.plugins.some(({ id, version }) => id === manifest.id && version === manifest.version);
  return catalog.map((item) => (item.digest === confirmed.digest || planned(item) ? { ...item, installed: true } : item));
}

/**
 * The catalog after a removal from the package store: each entry whose
 * package the removal took (the current copy of its digest) reads available
 * again. Removing a superseded copy leaves its package installed.
 */
export function markRemoved(catalog: PluginCatalogEntry[], report: PackageStoreReport): PluginCatalogEntry[] {
  const removed = new Set(report.removed);
  const gone = new Set(report.objects.filter((o) => o.current && removed.has(o.object)).map((o) => o.digest));
  if (gone.size === 0) return catalog;
  return catalog.map((item) => (item.installed && gone.has(item.digest) ? { ...item, installed: false } : item));
}

const changesPackages = (change: StateChange) => stateChanges[change.command]?.kinds.includes('packages') === true;

export function PluginCatalogView({
  engines,
  enginesCurrent = true,
  online,
  onSettings,
  onAddToProject,
}: PluginCatalogViewProps) {
  const action = useAction();
  const { busy } = action;
  const [engine, setEngine] = useState('');
  const [otherBuilds, setOtherBuilds] = useState(false);
  const [catalog, setCatalog] = useState<PluginCatalogEntry[] | null>(null);
  const [search, setSearch] = useState('');
  const [category, setCategory] = useState('');
  const [publisher, setPublisher] = useState('');
  const [digest, setDigest] = useState('');
  const [reviewed, setReviewed] = useState<ReviewedPlan | null>(null);
  // Only the answer of the latest catalog request is applied, and none for a
  // build or choice the user has left since.
  const request = useRef(0);
  const readCatalog = async () => {
    request.current += 1;
    const started = request.current;
    const answer = await invoke<PluginCatalogEntry[]>('plugin_catalog', {
      installation: Number(engine),
      includeOtherBuilds: otherBuilds,
    });
    if (started === request.current) setCatalog(answer);
    return started === request.current;
  };
  const dropCatalog = () => {
    request.current += 1;
    setCatalog(null);
    setReviewed(null);
  };

  // The loaded catalog follows every change of the package store made on the
  // page: a removal below updates it in place from its report, this view's
  // own confirmation marks what its plan installed; after anything else (an
  // engine installed with its profile's plugins, a project's packages, any
  // failed call) it is read again once this view's own action has ended.
  useStateChanges((change) => {
    if (change.failed === true || change.command !== 'maintain_packages') return;
    const report = change.answer as PackageStoreReport;
    setCatalog((current) => (current === null ? null : markRemoved(current, report)));
  });
  const shownError = useRef('');
  shownError.current = action.error;
  useFollowedReload(
    (change) =>
      changesPackages(change) &&
      (change.failed === true || (change.command !== 'maintain_packages' && change.command !== 'acquire_plugin')),
    async () => {
      if (catalog !== null) await readCatalog();
    },
    // Nobody asked for it: its failure shows where it is, unless the action
    // that made the change has shown its own.
    (failure) => shownError.current === '' && action.setError(describeError(failure), true),
    busy,
  );

  const chooseEngine = (id: string) => {
    setEngine(id);
    dropCatalog();
  };
  useDefaultEngine(engines, engine, chooseEngine, enginesCurrent);

  const load = () =>
    action.act(async () => {
      setReviewed(null);
      if (!(await readCatalog())) return;
      setCategory('');
      setPublisher('');
    });

  const selected = catalog?.find((entry) => entry.digest === digest) ?? null;

  const review = (entry: PluginCatalogEntry) =>
    action.act(async () => {
      const repair = entry.installed;
      const plan = await invoke<PackagePlan>('acquire_plugin', {
        installation: Number(engine),
        id: entry.manifest.id,
        version: entry.manifest.version,
        confirmed: null,
        repair,
      });
      setReviewed({ plan, repair });
    });

  const confirm = (entry: PluginCatalogEntry, { plan, repair }: ReviewedPlan) =>
    action.act(async () => {
      await invoke<PackagePlan>('acquire_plugin', {
        installation: Number(engine),
        id: entry.manifest.id,
        version: entry.manifest.version,
        confirmed: plan.fingerprint ?? '',
        repair,
      });
      setReviewed(null);
      setCatalog((current) => (current === null ? null : markInstalled(current, entry, plan)));
      action.setStatus(repair ? 'Plugin package verified or repaired.' : 'Plugin package installed and verified.');
    });

  const listed = catalog === null ? [] : listedEntries(catalog, { search, category, publisher });

  return (
    <>
      <section className="panel" aria-label="Plugin catalog">
        <h2>Plugin catalog</h2>
        {online ? (
          <form className="distribution-form" onSubmit={(event) => event.preventDefault()}>
            <EngineSelect engines={engines} selected={engine} onSelect={chooseEngine} disabled={busy} />
            <label className="distribution-check">
              <input
                type="checkbox"
                checked={otherBuilds}
                disabled={busy}
                onChange={(event) => {
                  setOtherBuilds(event.target.checked);
                  dropCatalog();
                }}
              />
              Include artifacts for other Engine builds
            </label>
            <button type="button" disabled={busy || engine === ''} onClick={() => void load()}>
              Load signed catalog
            </button>
          </form>
        ) : (
          <>
            <p>Configure an authenticated repository to discover packages. Installed versions remain available below.</p>
            <button type="button" onClick={onSettings}>
              Repository settings
            </button>
          </>
        )}
        <ActionFeedback busy={busy} error={action.error} status={action.status} />
        {catalog !== null && (
          <form className="distribution-form" onSubmit={(event) => event.preventDefault()}>
            <label>
              Search plugins
              <input type="search" value={search} onChange={(event) => setSearch(event.target.value)} />
            </label>
            <label>
              Category
              <select value={category} onChange={(event) => setCategory(event.target.value)}>
                <option value="">All categories</option>
                {distinct(catalog.map((entry) => entry.manifest.category)).map((value) => (
                  <option key={value} value={value}>
                    {value}
                  </option>
                ))}
              </select>
            </label>
            <label>
              Publisher
              <select value={publisher} onChange={(event) => setPublisher(event.target.value)}>
                <option value="">All publishers</option>
                {distinct(catalog.map((entry) => entry.manifest.publisher)).map((value) => (
                  <option key={value} value={value}>
                    {value}
                  </option>
                ))}
              </select>
            </label>
          </form>
        )}
        {catalog !== null && listed.length === 0 && <p>No signed artifacts match the current selection.</p>}
        {listed.map((entry) => (
          <div className="engine-row" key={entry.digest}>
            <div>
              <strong>{`${entry.manifest.display_name} ${entry.manifest.version}`}</strong>
              <div>{`${entry.manifest.publisher} · ${entry.manifest.category} · ${entryState(entry)}`}</div>
            </div>
            <button
              type="button"
              disabled={busy}
              aria-pressed={entry.digest === digest}
              onClick={() => {
                if (entry.digest !== digest) setReviewed(null);
                setDigest(entry.digest);
              }}
            >
              Details
            </button>
          </div>
        ))}
      </section>
      {selected !== null && (
        <PluginDetails
          entry={selected}
          online={online}
          busy={busy}
          onReview={() => void review(selected)}
          onAddToProject={() => onAddToProject({ plugin: selected.manifest.id, version: selected.manifest.version })}
        />
      )}
      {selected !== null && reviewed !== null && (
        <section className="panel" aria-label="Package plan">
          <PackagePlanReview plan={reviewed.plan}>
            <button type="button" disabled={busy} onClick={() => void confirm(selected, reviewed)}>
              {reviewed.repair ? 'Verify and repair' : 'Install package version'}
            </button>
          </PackagePlanReview>
        </section>
      )}
      <PackageStoragePanel kind="plugin" />
    </>
  );
}

interface PluginDetailsProps {
  entry: PluginCatalogEntry;
  online: boolean;
  busy: boolean;
  onReview(): void;
  onAddToProject(): void;
}

function PluginDetails({ entry, online, busy, onReview, onAddToProject }: PluginDetailsProps) {
  const { manifest, native } = entry;
  const title = `${manifest.display_name} ${manifest.version}`;
  // Opened by the user's "Details", below the catalog's rows.
  const panel = useRevealed<HTMLElement>(entry.digest);
  const dependencies = manifest.dependencies ?? [];
  const capabilities = manifest.capabilities ?? [];
  return (
    <section className="panel" aria-label={title} ref={panel}>
      <h2>{title}</h2>
      <p>{manifest.description}</p>
      <dl className="details">
        <dt>Publisher</dt>
        <dd>{`${manifest.publisher} · Signed catalog`}</dd>
        <dt>Engine API</dt>
        <dd>{describeConstraint(manifest.engine_api)}</dd>
        <dt>Native build</dt>
        <dd>{`${native.platform} / ${native.architecture} / ${native.configuration}`}</dd>
        <dt>Archive</dt>
        <dd>{`${formatBytes(entry.archive_bytes)} download · ${formatBytes(entry.installed_bytes)} installed`}</dd>
        <dt>License</dt>
        <dd>{manifest.license}</dd>
      </dl>
      {entry.incompatibility !== null && <p role="status">{entry.incompatibility}</p>}
      <details>
        <summary>Dependencies, capabilities, and modules</summary>
        <p>
          {dependencies.length === 0
            ? 'No authored dependencies.'
            : dependencies
                .map((d) => `${d.plugin} · ${d.mode} · ${describeConstraint(d.version)}`)
                .join(' / ')}
        </p>
        {capabilities.length > 0 && <p>{capabilities.map((c) => c.id).join(', ')}</p>}
        <ul>
          {manifest.modules.map((module) => (
            <li key={module.id}>{`${module.id} · ${module.hosts.join(', ')}`}</li>
          ))}
        </ul>
        <p className="path-value">{`${native.engine_build} · ${native.abi}`}</p>
        {(manifest.documentation ?? []).map((line, index) => (
          <p className="path-value" key={index}>
            {line}
          </p>
        ))}
      </details>
      {online && entry.incompatibility === null && (
        <div className="engine-actions">
          <button type="button" disabled={busy} onClick={onReview}>
            {entry.installed ? 'Review verification and repair' : 'Review installation'}
          </button>
          <button type="button" disabled={busy} onClick={onAddToProject}>
            Add to a project
          </button>
        </div>
      )}
    </section>
  );
}
