// The Projects view: the project registry with each project's engine
// association, favourites, relocation and removal, import and discovery of
// manifests, creation through the Editor and from templates, and each
// project's dependency panel.

import { useEffect, useRef, useState } from 'react';
import { invoke } from '../ipc/client';
import { describeError } from '../ipc/errors';
import type { EngineEntry, ProjectEntry } from '../ipc/types';
import { holdFocus, type FocusHold } from '../shared/focus';
import { PathPickerButton } from '../shared/PathPickerButton';
import { ErrorAlert } from '../shared/scopedError';
import { useBusy } from '../shared/useBusy';
import { useFollowedLoad } from '../shared/useFollow';
import { useRevealed } from '../shared/useRevealed';
import { useViewError } from '../shared/viewError';
import type { ProposedRequirement } from './handover';
import { ProjectDependenciesPanel } from './ProjectDependenciesPanel';
import { ReferenceLibraryPanel } from './ReferenceLibraryPanel';

export interface ProjectsViewProps {
  projectActivation: { path: string } | null;
  onProjectActivationHandled(): void;
  dependencyActivation: { id: string } | null;
  onDependencyActivationHandled(): void;
  proposedRequirement: ProposedRequirement | null;
  onProposedRequirementCleared(): void;
  online: boolean;
  onSettings(): void;
  formatDateTime?: (unixSeconds: number) => string;
}

interface ManifestSummary {
  name: string;
  description?: string | null;
  engine_version: string;
  manifest_path: string;
}

interface Discovery {
  projects: ManifestSummary[];
  diagnostics: string[];
}

export const localDateTime = (unixSeconds: number) => new Date(unixSeconds * 1000).toLocaleString();

function manifestOf(project: ProjectEntry): ManifestSummary | null {
  const manifest = project.manifest;
  return typeof manifest === 'object' && manifest !== null ? (manifest as ManifestSummary) : null;
}

export const projectName = (project: ProjectEntry) => manifestOf(project)?.name ?? project.name;
export const projectEngineVersion = (project: ProjectEntry) =>
  manifestOf(project)?.engine_version ?? project.engine_version ?? '';

/** Whether the project is listed under `search` (not trimmed): its name, a blank and its manifest path. */
export function matchesSearch(project: ProjectEntry, search: string): boolean {
  return `${projectName(project)} ${project.manifest_path}`.toLowerCase().includes(search.toLowerCase());
}

const engineOptionText = (engine: EngineEntry, unknown: string) =>
  `#${engine.id} · ${engine.build?.source_version ?? unknown}`;

export function ProjectsView({
  projectActivation,
  onProjectActivationHandled,
  dependencyActivation,
  onDependencyActivationHandled,
  proposedRequirement,
  onProposedRequirementCleared,
  online,
  onSettings,
  formatDateTime = localDateTime,
}: ProjectsViewProps) {
  const [projects, setProjects] = useState<ProjectEntry[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [engines, setEngines] = useState<EngineEntry[]>([]);
  // The card whose dependency panel is open, where the request for it left
  // the focus, and whether it was requested from elsewhere: such a card is
  // listed whatever the search, which the user may have typed meanwhile.
  const [expanded, setExpanded] = useState<{ id: string; from: FocusHold; requested?: boolean } | null>(null);
  const [path, setPath] = useState('');
  const [search, setSearch] = useState('');
  const [discovery, setDiscovery] = useState<Discovery | null>(null);
  const [creationEngine, setCreationEngine] = useState('');
  const [allowUnknown, setAllowUnknown] = useState(false);
  const [status, setStatus] = useState('');
  const error = useViewError();
  const { setError, failQuietly } = error;
  const [busy, setBusy] = useBusy();
  const alive = useRef(true);
  const statusLine = useRevealed<HTMLParagraphElement>(status);
  // Handed over from the Plugins view: the line that says what to do next.
  const handOver = useRevealed<HTMLDivElement>(proposedRequirement);
  // A second launch's project path is reviewed in the import panel, below the top of the view.
  const [requestedPath, setRequestedPath] = useState<object | null>(null);
  const importPanel = useRevealed<HTMLElement>(requestedPath);
  // What "Discover" found opens below its button.
  const discovered = useRevealed<HTMLDivElement>(discovery);
  // The ids listed when "Import" of the typed path ran, until the next
  // action: a card listed since under another id is the imported project's
  // and comes into view wherever the list sorts it, since the panel says
  // nothing else of the import.
  const [importedFrom, setImportedFrom] = useState<{ listed: ReadonlySet<string> } | null>(null);

  // Also after every change of the projects or installations made elsewhere on the page.
  const load = useFollowedLoad(
    ['projects', 'installations'],
    async () => {
      const [listed, registered] = await Promise.all([
        invoke<ProjectEntry[]>('project_list'),
        invoke<EngineEntry[]>('engine_list'),
      ]);
      if (!alive.current) return;
      setProjects(listed);
      setEngines(registered);
      setLoaded(true);
    },
    failQuietly,
    busy,
  );

  useEffect(() => {
    alive.current = true;
    load().catch(failQuietly);
    return () => {
      alive.current = false;
    };
  }, [load, failQuietly]);

  const act = async (work: () => Promise<void>, message = '') => {
    setBusy(true);
    setError('');
    setStatus('');
    setImportedFrom(null);
    try {
      await work();
      await load();
      if (alive.current) setStatus(message);
    } catch (failure) {
      if (alive.current) setError(describeError(failure));
    } finally {
      if (alive.current) setBusy(false);
    }
  };
  const run = (cmd: Parameters<typeof invoke>[0], args: Record<string, unknown>, message = '') =>
    void act(async () => {
      await invoke(cmd, args);
    }, message);

  useEffect(() => {
    if (projectActivation === null || busy) return;
    setPath(projectActivation.path);
    setDiscovery(null);
    setStatus('Review the requested project path before importing.');
    setRequestedPath(projectActivation);
    onProjectActivationHandled();
  }, [projectActivation, busy, onProjectActivationHandled]);

  // A request from elsewhere is served once the list is read: the focus is
  // held from its arrival, so what the user does meanwhile is not undone.
  const requestedFrom = useRef<FocusHold | null>(null);
  const searchedSinceRequest = useRef(false);
  useEffect(() => {
    if (dependencyActivation === null) return;
    requestedFrom.current?.release();
    requestedFrom.current = holdFocus();
    searchedSinceRequest.current = false;
  }, [dependencyActivation]);

  useEffect(() => {
    if (dependencyActivation === null || !loaded || busy) return;
    if (projects.some((project) => project.id === dependencyActivation.id)) {
      setExpanded({ id: dependencyActivation.id, from: requestedFrom.current ?? holdFocus(), requested: true });
      if (!searchedSinceRequest.current) setSearch('');
    } else {
      setStatus('This project is not registered. Import its zoqProject manifest to manage its dependencies.');
    }
    onDependencyActivationHandled();
  }, [dependencyActivation, loaded, busy, projects, onDependencyActivationHandled]);

  const editorEngines = engines.filter((engine) => engine.build?.tools?.includes('editor') === true);
  const listed = projects.filter(
    (project) => (expanded?.requested === true && expanded.id === project.id) || matchesSearch(project, search),
  );
  const blankPath = path.trim() === '';

  return (
    <>
      <ErrorAlert text={error.error} quiet={error.quiet} block />
      {status !== '' && (
        <p role="status" ref={statusLine}>
          {status}
        </p>
      )}

      <ReferenceLibraryPanel
        engines={engines}
        online={online}
        onSettings={onSettings}
        mode="templates"
        onCreated={() => {
          // The created project arrives through the followed load.
        }}
      />

      <section className="panel" aria-label="New project in Editor">
        <h2>New project in Editor</h2>
        <p>
          Use the selected ZOQ Editor&apos;s project creation dialog and templates. Import the resulting project when
          creation is complete.
        </p>
        <div className="engine-form">
          <select
            aria-label="Creation engine"
            value={creationEngine}
            disabled={busy}
            onChange={(event) => setCreationEngine(event.target.value)}
          >
            <option value="">Select an Editor build</option>
            {editorEngines.map((engine) => (
              <option key={engine.id} value={String(engine.id)} title={engine.binary_dir}>
                {engineOptionText(engine, 'Unknown version')}
              </option>
            ))}
          </select>
          <button
            type="button"
            disabled={busy || creationEngine === ''}
            onClick={() =>
              run(
                'project_create',
                { installation: Number(creationEngine) },
                'Editor creation dialog requested; import after the project is created.',
              )
            }
          >
            New project
          </button>
        </div>
      </section>

      <section className="panel" aria-label="Import or discover projects" ref={importPanel}>
        <h2>Import or discover projects</h2>
        <div className="engine-form">
          <input
            aria-label="Project path"
            placeholder="Project manifest, directory, or discovery root"
            value={path}
            onChange={(event) => setPath(event.target.value)}
          />
          <PathPickerButton
            kind="project_manifest"
            label="Choose manifest"
            disabled={busy}
            onSelect={setPath}
            onError={setError}
          />
          <PathPickerButton
            kind="project_directory"
            label="Choose directory"
            disabled={busy}
            onSelect={setPath}
            onError={setError}
          />
          <button
            type="button"
            disabled={busy || blankPath}
            onClick={() => {
              const before = { listed: new Set(projects.map((project) => project.id)) };
              void act(async () => {
                await invoke('project_import', { path });
                if (alive.current) setImportedFrom(before);
              });
            }}
          >
            Import
          </button>
          <button
            type="button"
            disabled={busy || blankPath}
            onClick={() =>
              void act(async () => {
                setDiscovery(null);
                const found = await invoke<Discovery>('project_discover', { path });
                if (alive.current) setDiscovery(found);
              })
            }
          >
            Discover
          </button>
        </div>
        {discovery !== null && (
          <div ref={discovered}>
            {discovery.diagnostics.map((text, index) => (
              <p key={index}>{text}</p>
            ))}
            {discovery.projects.length === 0 && <p>No projects discovered.</p>}
            {discovery.projects.map((found) => (
              <div className="engine-row" key={found.manifest_path}>
                <div>
                  <strong>{found.name}</strong>
                  <p>{found.manifest_path}</p>
                </div>
                <button
                  type="button"
                  disabled={busy || projects.some((project) => project.manifest_path === found.manifest_path)}
                  onClick={() => run('project_import', { path: found.manifest_path })}
                >
                  Import
                </button>
              </div>
            ))}
          </div>
        )}
      </section>

      <section className="panel" aria-label="Projects">
        <div className="section-heading">
          <h2>Projects</h2>
          <button type="button" disabled={busy} onClick={() => void act(async () => {})}>
            Refresh
          </button>
        </div>
        {proposedRequirement !== null && (
          <div className="engine-actions" ref={handOver}>
            <p>{`Choose a project to review adding ${proposedRequirement.plugin} ${proposedRequirement.version}.`}</p>
            <button type="button" data-destructive onClick={onProposedRequirementCleared}>
              Clear proposed requirement
            </button>
          </div>
        )}
        <div className="engine-form">
          <input
            aria-label="Search projects"
            placeholder="Search projects"
            value={search}
            onChange={(event) => {
              searchedSinceRequest.current = true;
              setSearch(event.target.value);
            }}
          />
        </div>
        <label className="distribution-check">
          <input type="checkbox" checked={allowUnknown} onChange={(event) => setAllowUnknown(event.target.checked)} />
          {' Permit unknown engine version when explicitly pinned'}
        </label>
        {listed.length === 0 && <p>No matching registered projects.</p>}
        {listed.map((project) => (
          <ProjectCard
            key={project.id}
            project={project}
            engines={engines}
            busy={busy}
            pathBlank={blankPath}
            expanded={expanded?.id === project.id}
            openedFrom={expanded?.id === project.id ? expanded.from : null}
            revealed={importedFrom !== null && !importedFrom.listed.has(project.id) ? importedFrom : null}
            proposedRequirement={proposedRequirement}
            online={online}
            formatDateTime={formatDateTime}
            onPin={(installation) => run('project_pin', { id: project.id, installation })}
            onOpen={(tool) =>
              run(
                'project_open',
                { id: project.id, installation: null, tool, allowUnknown },
                'Process started. See Engine for session status.',
              )
            }
            onToggle={() => setExpanded(expanded?.id === project.id ? null : { id: project.id, from: holdFocus() })}
            onFavorite={() => run('project_favorite', { id: project.id, favorite: !project.favorite })}
            onRelocate={() => run('project_relocate', { id: project.id, path })}
            onForget={() => run('project_forget', { id: project.id })}
            // The applied change reaches the list through the followed load.
            onDependenciesUpdated={onProposedRequirementCleared}
          />
        ))}
      </section>
    </>
  );
}

interface ProjectCardProps {
  project: ProjectEntry;
  engines: readonly EngineEntry[];
  busy: boolean;
  pathBlank: boolean;
  expanded: boolean;
  /** Where the request for the dependency panel left the focus. */
  openedFrom: FocusHold | null;
  /** Present when this card shows what the user just imported. */
  revealed: object | null;
  proposedRequirement: ProposedRequirement | null;
  online: boolean;
  formatDateTime(unixSeconds: number): string;
  onPin(installation: number | null): void;
  onOpen(tool: 'editor' | 'player'): void;
  onToggle(): void;
  onFavorite(): void;
  onRelocate(): void;
  onForget(): void;
  onDependenciesUpdated(): void;
}

function ProjectCard(props: ProjectCardProps) {
  const { project, engines, busy, pathBlank, expanded, proposedRequirement, formatDateTime } = props;
  const card = useRevealed<HTMLElement>(props.revealed);
  // A reviewed dependency plan is bound to the engine it was made for, so
  // the association stays put while one is shown.
  const [reviewShown, setReviewShown] = useState(false);
  const proposed = proposedRequirement !== null;
  const manifest = manifestOf(project);
  const hasManifest = manifest !== null;
  const diagnostic = typeof project.diagnostic === 'string' ? project.diagnostic : null;
  const description =
    typeof manifest?.description === 'string' && manifest.description.trim() !== '' ? manifest.description : null;
  return (
    <article className="engine-installation" aria-label={projectName(project)} ref={card}>
      <div className="section-heading">
        <strong>
          {projectName(project)}
          {project.favorite && ' · Favorite'}
        </strong>
        <span>{`ZOQ ${projectEngineVersion(project)}`}</span>
      </div>
      <p>{project.manifest_path}</p>
      {description !== null && <p>{description}</p>}
      {project.last_launched !== null && <p>{`Last launched: ${formatDateTime(project.last_launched)}`}</p>}
      {diagnostic !== null && <p role="status">{diagnostic}</p>}
      <label className="engine-project">
        Engine association
        <select
          value={project.installation_id === null ? '' : String(project.installation_id)}
          disabled={busy || reviewShown}
          onChange={(event) => props.onPin(event.target.value === '' ? null : Number(event.target.value))}
        >
          <option value="">Automatically select compatible build</option>
          {engines.map((engine) => (
            <option key={engine.id} value={String(engine.id)} title={engine.binary_dir}>
              {engineOptionText(engine, 'Unknown')}
            </option>
          ))}
        </select>
      </label>
      <div className="engine-actions">
        {(['editor', 'player'] as const).map((tool) => (
          <button
            type="button"
            key={tool}
            disabled={busy || !hasManifest}
            onClick={() => props.onOpen(tool)}
          >
            {tool === 'editor' ? 'Open Editor' : 'Open Player'}
          </button>
        ))}
        <button
          type="button"
          aria-pressed={expanded}
          disabled={busy || !hasManifest}
          onClick={props.onToggle}
        >
          {proposed ? 'Review proposed dependency' : 'Dependencies'}
        </button>
        <button type="button" disabled={busy} onClick={props.onFavorite}>
          {project.favorite ? 'Unfavorite' : 'Favorite'}
        </button>
        {diagnostic !== null && (
          <button type="button" disabled={busy || pathBlank} onClick={props.onRelocate}>
            Relocate to entered path
          </button>
        )}
        <button type="button" data-destructive disabled={busy} onClick={props.onForget}>
          Remove from list
        </button>
      </div>
      {expanded && hasManifest && (
        <ProjectDependenciesPanel
          key={project.id}
          id={project.id}
          engines={engines}
          preferredEngine={project.installation_id}
          online={props.online}
          proposedRequirement={proposedRequirement}
          onUpdated={props.onDependenciesUpdated}
          onReviewShown={setReviewShown}
          openedFrom={props.openedFrom}
        />
      )}
    </article>
  );
}
