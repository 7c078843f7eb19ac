// Samples and templates: the signed library of one kind for one engine build
// (with a saved repository), or the references the package store already
// holds; a chosen package is installed, then made into a new project of the
// user's own. Every text here comes from a repository and is shown as text.

import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../ipc/client';
import { describeError } from '../ipc/errors';
import { stateChanges } from '../ipc/stateChanges';
import type { ContentCatalogEntry, ContentKind, EngineEntry, PackageStoreObject, PackageStoreReport } from '../ipc/types';
import { ActionFeedback } from '../shared/ActionFeedback';
import { EngineSelect, useDefaultEngine } from '../shared/EngineSelect';
import { formatBytes } from '../shared/format';
import { useAction } from '../shared/useAction';
import { useFollowedLoad, useFollowedReload } from '../shared/useFollow';
import { useRevealed } from '../shared/useRevealed';

export interface ReferenceLibraryPanelProps {
  engines: readonly EngineEntry[];
  /** Whether `engines` reads the last change of the installations; the default engine waits for it. */
  enginesCurrent?: boolean;
  online: boolean;
  onSettings(): void;
  onCreated(): void;
  mode?: 'samples' | 'templates';
}

// Inspection only: the limit bounds removals, which an inspection makes none of.
const inspection = { digest: null, apply: false, limit: 32 };

// A stored copy as a library entry: installed, and judged only when the
// signed library is loaded.
const storedEntry = (object: PackageStoreObject): ContentCatalogEntry => ({
  digest: object.digest,
  id: object.id,
  name: object.name,
  version: object.version,
  installed: true,
  incompatibility: null,
  archive_bytes: 0,
  required_components: [],
});

export function ReferenceLibraryPanel({
  engines,
  enginesCurrent = true,
  online,
  onSettings,
  onCreated,
  mode = 'samples',
}: ReferenceLibraryPanelProps) {
  const templatesOnly = mode === 'templates';
  const { busy, error, quiet, status, setError, setStatus, act } = useAction();
  const [kind, setKind] = useState<ContentKind>(templatesOnly ? 'template' : 'sample');
  const [engine, setEngine] = useState('');
  const [library, setLibrary] = useState<ContentCatalogEntry[] | null>(null);
  const [installed, setInstalled] = useState<PackageStoreObject[]>([]);
  const [search, setSearch] = useState('');
  const [selected, setSelected] = useState('');
  const [folder, setFolder] = useState('');
  // Only the answer of the latest library request is applied, and none for a
  // build or library the user has left since.
  const request = useRef(0);
  const changeEngine = useCallback((value: string) => {
    request.current += 1;
    setEngine(value);
    setLibrary(null);
  }, []);
  useDefaultEngine(engines, engine, changeEngine, enginesCurrent);

  // A failed read empties the list and fails the caller, so that an action
  // reading again ends with the read's failure instead of its own message.
  // Read again after every change of the package store made on the page;
  // the failure of a read nobody asked for does not replace the error of
  // the action that made the change.
  const failQuietly = (failure: unknown) => setError(describeError(failure), true);
  const shownError = useRef('');
  shownError.current = error;
  const followFailed = (failure: unknown) => shownError.current === '' && failQuietly(failure);
  const readInstalled = useFollowedLoad(
    ['packages'],
    async () => {
      try {
        const report = await invoke<PackageStoreReport>('maintain_packages', inspection);
        setInstalled(report.objects);
      } catch (failure) {
        setInstalled([]);
        throw failure;
      }
    },
    followFailed,
    busy,
  );
  // Read when the panel is created; after that on each change heard, and
  // by the install itself.
  useEffect(() => {
    readInstalled().catch(failQuietly);
  }, []);

  const readLibrary = async () => {
    request.current += 1;
    const started = request.current;
    const answer = await invoke<ContentCatalogEntry[]>('content_catalog', { installation: Number(engine), kind });
    if (started === request.current) setLibrary(answer);
  };
  // The signed library's marks follow the store too: the install below marks
  // its entry in place; after any other change, or a failed call, the loaded
  // library is read again once this panel's own action has ended.
  useFollowedReload(
    (change) =>
      stateChanges[change.command]?.kinds.includes('packages') === true &&
      (change.failed === true || change.command !== 'acquire_content'),
    async () => {
      if (library !== null) await readLibrary();
    },
    followFailed,
    busy,
  );

  const changeKind = (value: ContentKind) => {
    request.current += 1;
    setKind(value);
    setLibrary(null);
    setSelected('');
  };

  const needle = search.toLowerCase();
  const stored = installed.filter((object) => object.current && object.kind === kind).map(storedEntry);
  const entries = library ?? stored;
  const listed = entries.filter((entry) => `${entry.name} ${entry.id}`.toLowerCase().includes(needle));
  // The search narrows the rows only: the selection and its controls stay.
  const chosen = entries.find((entry) => entry.digest === selected) ?? null;
  const choice = useRevealed<HTMLDivElement>(chosen === null ? '' : chosen.digest);

  const load = () => act(readLibrary);

  const install = (entry: ContentCatalogEntry) =>
    act(async () => {
      await invoke('acquire_content', { kind, id: entry.id, version: entry.version });
      setLibrary((current) =>
        current === null ? current : current.map((e) => (e.digest === entry.digest ? { ...e, installed: true } : e)),
      );
      await readInstalled();
      setStatus('Reference package installed and verified.');
    });

  const create = (entry: ContentCatalogEntry) =>
    act(async () => {
      await invoke('create_reference_project', {
        digest: entry.digest,
        installation: Number(engine),
        destination: folder.trim(),
        online,
      });
      setFolder('');
      setStatus('Project created and registered.');
      onCreated();
    });

  return (
    <section className="panel" aria-label={templatesOnly ? 'Create from a template' : 'Reference projects'}>
      <h2>{templatesOnly ? 'Create from a template' : 'Reference projects'}</h2>
      <form className="distribution-form" onSubmit={(event) => event.preventDefault()}>
        {!templatesOnly && (
          <label>
            Library
            <select value={kind} disabled={busy} onChange={(event) => changeKind(event.target.value as ContentKind)}>
              <option value="sample">Samples</option>
              <option value="template">Templates</option>
            </select>
          </label>
        )}
        <EngineSelect engines={engines} selected={engine} onSelect={changeEngine} disabled={busy} />
        {online ? (
          <button type="button" disabled={busy || engine === ''} onClick={() => void load()}>
            Load signed library
          </button>
        ) : (
          <button type="button" onClick={onSettings}>
            Repository settings
          </button>
        )}
        <label>
          Search reference projects
          <input value={search} onChange={(event) => setSearch(event.target.value)} />
        </label>
      </form>
      <ActionFeedback busy={busy} error={error} quiet={quiet} status={status} />
      {listed.length === 0 && (
        <p>{library !== null ? 'No references match the current selection.' : 'No installed references in this library.'}</p>
      )}
      {listed.map((entry) => (
        <div className="engine-row" key={entry.digest}>
          <div>
            <strong>{`${entry.name} ${entry.version}`}</strong>
            <p>
              {entry.incompatibility ??
                (entry.installed ? 'Installed' : `${formatBytes(entry.archive_bytes)} download`)}
            </p>
          </div>
          <button
            type="button"
            disabled={busy}
            aria-pressed={entry.digest === selected}
            onClick={() => setSelected(entry.digest)}
          >
            Select
          </button>
        </div>
      ))}
      {chosen !== null && (
        <div className="package-review" ref={choice}>
          <h3>{`${chosen.name} ${chosen.version}`}</h3>
          {chosen.required_components.length > 0 && (
            <p>{`Engine components: ${chosen.required_components.join(', ')}`}</p>
          )}
          {!chosen.installed && online && (
            <button
              type="button"
              disabled={busy || chosen.incompatibility !== null}
              onClick={() => void install(chosen)}
            >
              Install signed reference
            </button>
          )}
          {chosen.installed && (
            <form className="distribution-form" onSubmit={(event) => event.preventDefault()}>
              <label>
                New project folder
                <input
                  value={folder}
                  disabled={busy}
                  placeholder="Full path to a new folder including the project name"
                  onChange={(event) => setFolder(event.target.value)}
                />
              </label>
              <p>The folder name becomes the project name. Launcher registers a new editable project.</p>
              <button
                type="button"
                disabled={busy || folder.trim() === '' || engine === '' || chosen.incompatibility !== null}
                onClick={() => void create(chosen)}
              >
                Create project
              </button>
            </form>
          )}
        </div>
      )}
    </section>
  );
}
