// The root of the page: the sidebar of seven views, the start-up calls, the
// theme attribute, Home and the Settings panels of its own, and the hand-over
// of requests between views. All state is in memory; a reload starts afresh
// while the back end carries on.

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { invoke } from '../ipc/client';
import { installFocusKeeper } from '../shared/focus';
import { ErrorAlert, useScopedError } from '../shared/scopedError';
import { useBusy } from '../shared/useBusy';
import { useStateRevision } from '../shared/useFollow';
import { releaseRevealed } from '../shared/useRevealed';
import type {
  Diagnostics,
  EngineEntry,
  ProjectEntry,
  RepositoryPreference,
  Settings,
  StartupSnapshot,
  Theme,
} from '../ipc/types';
import { EngineDistributionPanel } from '../views/EngineDistributionPanel';
import { EngineRegistryView } from '../views/EngineRegistryView';
import type { ProposedRequirement } from '../views/handover';
import { LauncherUpdatesPanel } from '../views/LauncherUpdatesPanel';
import { MaintenancePanel } from '../views/MaintenancePanel';
import { PackageStoragePanel } from '../views/PackageStoragePanel';
import { PluginCatalogView } from '../views/PluginCatalogView';
import { ProjectsView } from '../views/ProjectsView';
import { ReferenceLibraryPanel } from '../views/ReferenceLibraryPanel';
import { RepositorySettingsPanel } from '../views/RepositorySettingsPanel';
import { SupportPanel } from '../views/SupportPanel';
import { ActivationPrompt } from './ActivationPrompt';
import { HomeView } from './HomeView';
import { LifecyclePanel } from './LifecyclePanel';
import { ApplicationDirectories, Appearance } from './SettingsPanels';
import { isWorkspaceView, workspaceViews, type WorkspaceView } from './workspace';

export function LauncherShell() {
  const [view, setView] = useState<WorkspaceView>('Home');
  // Fresh objects, so that the same path requested twice is still a new request.
  const [projectActivation, setProjectActivation] = useState<{ path: string } | null>(null);
  const [dependencyActivation, setDependencyActivation] = useState<{ id: string } | null>(null);
  const [proposedRequirement, setProposedRequirement] = useState<ProposedRequirement | null>(null);
  const [queueNavigation, setQueueNavigation] = useState(0);
  // "Repository settings" opens Settings to show that one panel.
  const [repositoryRequest, setRepositoryRequest] = useState<object | null>(null);
  const [engineRevision, setEngineRevision] = useState(0);
  const [repository, setRepository] = useState<RepositoryPreference | null>(null);
  const [repositoryLoaded, setRepositoryLoaded] = useState(false);
  const [engines, setEngines] = useState<EngineEntry[]>([]);
  const [recentProjects, setRecentProjects] = useState<ProjectEntry[]>([]);
  const [settings, setSettings] = useState<Settings | null>(null);
  const [diagnostics, setDiagnostics] = useState<Diagnostics | null>(null);
  const [busy, setBusy] = useBusy();
  // The start-up calls concern every view, so their failure stays; the list
  // loads belong to the view that made them, the theme change to Settings.
  const startupError = useScopedError();
  const listError = useScopedError(view);
  const themeError = useScopedError(view);
  const { fail: startupFail, clear: startupClear } = startupError;
  const { fail: listFail, clear: listClear } = listError;

  // Wherever the page takes the focus away, it is placed again (focus.ts).
  useLayoutEffect(() => installFocusKeeper(), []);

  useEffect(() => {
    setBusy(true);
    startupClear();
    invoke<StartupSnapshot>('startup_snapshot')
      .then(
        (snapshot) => {
          setSettings(snapshot.settings);
          setDiagnostics(snapshot.diagnostics);
        },
        (failure: unknown) => startupFail(failure, true),
      )
      .finally(() => setBusy(false));
    invoke<RepositoryPreference | null>('repository_preferences')
      .then(
        (preference) => setRepository(preference),
        (failure: unknown) => startupFail(failure, true),
      )
      .finally(() => setRepositoryLoaded(true));
  }, [startupFail, startupClear]);

  useEffect(() => {
    document.documentElement.setAttribute('data-theme', settings?.theme ?? 'system');
  }, [settings]);

  // The document is the one scroller, so a view would open where the last one
  // was left; so would the Engine view built afresh after an installation.
  // What the last view held in view is let go. Before paint, and before any
  // passive effect of the new view, so a panel that scrolls to itself when it
  // opens still has the last word.
  const shownView = useRef({ view, engineRevision });
  useLayoutEffect(() => {
    const shown = shownView.current;
    if (shown.view === view && shown.engineRevision === engineRevision) return;
    shownView.current = { view, engineRevision };
    releaseRevealed();
    window.scrollTo(0, 0);
  }, [view, engineRevision]);

  // Home, Plugins and Samples show the shell's engine list, and the last two
  // pick their default engine from it as they open. So the list follows
  // every change of the installations made on the page whichever view
  // shows, is read again as one of those views opens, and knows the change
  // it reads. Only the latest answer is applied; a failure shows only in a
  // view that shows the list.
  const installations = useStateRevision('installations');
  const [enginesRead, setEnginesRead] = useState(0);
  const listing = view === 'Home' || view === 'Plugins' || view === 'Samples' ? view : null;
  const engineLoad = useRef({ count: 0, revision: -1 });
  useEffect(() => {
    const loads = engineLoad.current;
    if (listing === null && loads.revision === installations) return;
    loads.count += 1;
    loads.revision = installations;
    const load = loads.count;
    const fail = listFail;
    if (listing !== null) listClear();
    invoke<EngineEntry[]>('engine_list').then(
      (answer) => {
        if (load !== engineLoad.current.count) return;
        setEngines(answer);
        setEnginesRead(installations);
      },
      (failure: unknown) => load === engineLoad.current.count && listing !== null && fail(failure, true),
    );
  }, [listing, installations, listFail, listClear]);
  // A view opened after a change waits for the list that reads it before it
  // picks a default engine.
  const enginesCurrent = enginesRead >= installations;

  // Home's recent projects follow every change of the projects made on the
  // page; an answer that arrives after Home was left is dropped.
  const projectsRevision = useStateRevision('projects');
  const projectLoad = useRef(0);
  useEffect(() => {
    projectLoad.current += 1;
    if (view !== 'Home') return;
    const load = projectLoad.current;
    listClear();
    invoke<ProjectEntry[]>('project_list').then(
      (answer) => load === projectLoad.current && setRecentProjects(answer.slice(0, 5)),
      (failure: unknown) => load === projectLoad.current && listFail(failure, true),
    );
  }, [view, projectsRevision, listFail, listClear]);

  const changeTheme = (theme: Theme) => {
    setBusy(true);
    themeError.clear();
    const fail = themeError.fail;
    invoke<Settings>('set_theme', { theme })
      .then(setSettings, (failure: unknown) => fail(failure))
      .finally(() => setBusy(false));
  };

  const toSettings = useCallback(() => {
    setRepositoryRequest({});
    setView('Settings');
  }, []);
  const onWorkspace = useCallback((page: string) => {
    if (isWorkspaceView(page)) setView(page);
  }, []);
  const onProject = useCallback((path: string) => {
    setProjectActivation({ path });
    setView('Projects');
  }, []);
  const onProjectPlugins = useCallback((id: string) => {
    setDependencyActivation({ id });
    setView('Projects');
  }, []);

  const online = repository !== null;
  const distributionKey = repository === null ? 'none' : JSON.stringify([repository.root_identity, repository.channel]);
  const section = view === 'Downloads' ? 'downloads' : view === 'Settings' ? 'storage' : 'engines';

  return (
    <div className="shell">
      <aside className="sidebar">
        <div className="brand">
          <strong>ZOQ</strong>
          <span>LAUNCHER</span>
        </div>
        <nav aria-label="Workspace">
          <p className="eyebrow">WORKSPACE</p>
          {workspaceViews.map((name) => (
            <button
              type="button"
              key={name}
              className="nav-item"
              aria-current={view === name ? 'page' : undefined}
              onClick={() => setView(name)}
            >
              {name}
            </button>
          ))}
        </nav>
        <div className="sidebar-footer">ZOQ Technologies</div>
      </aside>
      <main>
        <header>
          <div>
            <p className="eyebrow">ZOQ TECHNOLOGIES</p>
            <h1>{view}</h1>
          </div>
          <span className="version">{diagnostics === null ? 'Launcher' : `v${diagnostics.version}`}</span>
        </header>
        <ErrorAlert text={startupError.error} quiet={startupError.quiet} block />
        <ErrorAlert text={listError.error} quiet={listError.quiet} block />
        <ErrorAlert text={themeError.error} quiet={themeError.quiet} block />
        <LifecyclePanel settings={view === 'Settings'} />
        <ActivationPrompt onProject={onProject} onProjectPlugins={onProjectPlugins} onWorkspace={onWorkspace} />
        {view === 'Home' && (
          <HomeView
            projects={recentProjects}
            engines={engines}
            onManageProjects={() => setView('Projects')}
            onProjectReadiness={onProjectPlugins}
            onManageEngine={() => setView('Engine')}
          />
        )}
        {view === 'Projects' && (
          <ProjectsView
            projectActivation={projectActivation}
            onProjectActivationHandled={() => setProjectActivation(null)}
            dependencyActivation={dependencyActivation}
            onDependencyActivationHandled={() => setDependencyActivation(null)}
            proposedRequirement={proposedRequirement}
            onProposedRequirementCleared={() => setProposedRequirement(null)}
            online={online}
            onSettings={toSettings}
          />
        )}
        {view === 'Engine' && <EngineRegistryView key={engineRevision} />}
        {view === 'Plugins' && (
          <PluginCatalogView
            engines={engines}
            enginesCurrent={enginesCurrent}
            online={online}
            onSettings={toSettings}
            onAddToProject={(requirement) => {
              setProposedRequirement({ ...requirement });
              setView('Projects');
            }}
          />
        )}
        {view === 'Samples' && (
          <ReferenceLibraryPanel
            engines={engines}
            enginesCurrent={enginesCurrent}
            online={online}
            onSettings={toSettings}
            onCreated={() => setView('Projects')}
          />
        )}
        {view === 'Settings' && (
          <>
            <Appearance settings={settings} busy={busy} onTheme={changeTheme} />
            <ApplicationDirectories diagnostics={diagnostics} />
          </>
        )}
        <div className="distribution-holder" hidden={view !== 'Engine' && view !== 'Downloads'}>
          <EngineDistributionPanel
            key={distributionKey}
            platform={diagnostics?.platform}
            architecture={diagnostics?.architecture}
            repository={repository}
            showCatalog={view === 'Engine'}
            onSettings={toSettings}
            onInstalled={() => {
              setEngineRevision((revision) => revision + 1);
              setView('Engine');
            }}
            onQueued={() => {
              setQueueNavigation((count) => count + 1);
              setView('Downloads');
            }}
          />
        </div>
        <MaintenancePanel
          visible={view === 'Engine' || view === 'Downloads' || view === 'Settings'}
          queueNavigation={queueNavigation}
          section={section}
          repositoryPreference={repository}
        />
        {view === 'Settings' && (
          <>
            {repositoryLoaded && (
              <RepositorySettingsPanel repository={repository} onChange={setRepository} revealed={repositoryRequest} />
            )}
            <PackageStoragePanel />
            <LauncherUpdatesPanel />
            <SupportPanel />
          </>
        )}
      </main>
    </div>
  );
}
