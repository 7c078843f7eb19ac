// One project's plugin dependencies for one engine installation: where they
// stand, the package operations that move them on, a requirement change
// reviewed as a plan and applied only with that plan's approval, and an
// explicitly trusted local environment. Every text that comes from a
// repository or a project file is rendered as text.

import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../ipc/client';
import { describeError } from '../ipc/errors';
import type {
  DependencyChange,
  DependencyPlan,
  DependencyState,
  EngineEntry,
  VersionConstraint,
} from '../ipc/types';
import { ActionFeedback } from '../shared/ActionFeedback';
import { EngineSelect } from '../shared/EngineSelect';
import { focusWhereLeft, placeFocus, type FocusHold } from '../shared/focus';
import { describeConstraint } from '../shared/format';
import { PackagePlanReview } from '../shared/PackagePlanReview';
import { PathPickerButton } from '../shared/PathPickerButton';
import { useAction } from '../shared/useAction';
import { useFollowedLoad } from '../shared/useFollow';
import type { ProposedRequirement } from './handover';

export const dependencyStateLabels: Readonly<Record<string, string>> = {
  ready: 'Local preflight ready',
  lock_required: 'Resolution required',
  stale_lock: 'Project lock is stale',
  engine_unavailable: 'Engine unavailable',
  migration_required: 'Migration required',
  restore_required: 'Dependencies require restoration',
  incompatible_engine: 'Incompatible Engine',
};

export const dependencyStateLabel = (state: string) => dependencyStateLabels[state] ?? state;

export const appliedStatus = 'Project dependencies prepared. Reopen any running Editor to activate the new selection.';

export interface RequirementForm {
  plugin: string;
  mode: 'exact' | 'range';
  exact: string;
  minimum: string;
  maximum: string;
  allowPrerelease: boolean;
}

/** The set change the form asks for: trimmed texts, a blank bound left out. */
export function setChange(form: RequirementForm): DependencyChange {
  const plugin = form.plugin.trim();
  if (form.mode === 'exact') return { action: 'set', plugin, version: { exact: form.exact.trim() } };
  const version: VersionConstraint = {};
  if (form.minimum.trim() !== '') version.min_inclusive = form.minimum.trim();
  if (form.maximum.trim() !== '') version.max_exclusive = form.maximum.trim();
  version.allow_prerelease = form.allowPrerelease;
  return { action: 'set', plugin, version };
}

/** The form filled from a requirement's constraint, for editing it. */
export function formOf(plugin: string, version: VersionConstraint): RequirementForm {
  const exact = typeof version.exact === 'string';
  return {
    plugin,
    mode: exact ? 'exact' : 'range',
    exact: exact ? (version.exact as string) : '',
    minimum: version.min_inclusive ?? '',
    maximum: version.max_exclusive ?? '',
    allowPrerelease: version.allow_prerelease === true,
  };
}

/** The plugins selected now that the plan no longer selects at the same version. */
export function droppedPlugins(plan: DependencyPlan): { id: string; version: string }[] {
  return plan.before.filter(
    (was) => !plan.packages.plugins.some((now) => now.id === was.id && now.version === was.version),
  );
}

export interface ProjectDependenciesPanelProps {
  id: string;
  engines: readonly EngineEntry[];
  preferredEngine: number | null;
  online: boolean;
  proposedRequirement: ProposedRequirement | null;
  onUpdated(): void;
  /** Told whether a reviewed plan is shown, so the card can hold still what the plan was made for. */
  onReviewShown?(shown: boolean): void;
  /** Where the request for the panel left the focus: the panel takes it as it appears only if it is still there. */
  openedFrom?: FocusHold | null;
}

// The approval seals the project's files and lock, not the installation, so
// the plan keeps the engine it was reviewed for and is applied for that one
// only; it is dropped as soon as the effective engine moves.
interface Reviewed {
  plan: DependencyPlan;
  change: DependencyChange;
  engine: string;
}

export function ProjectDependenciesPanel({
  id,
  engines,
  preferredEngine,
  online,
  proposedRequirement,
  onUpdated,
  onReviewShown,
  openedFrom = null,
}: ProjectDependenciesPanelProps) {
  const action = useAction(id);
  const { act, setStatus, setError, busy } = action;
  const [explicit, setExplicit] = useState('');
  const [state, setState] = useState<DependencyState | null>(null);
  const [form, setForm] = useState<RequirementForm>(() => ({
    plugin: proposedRequirement?.plugin ?? '',
    mode: 'exact',
    exact: proposedRequirement?.version ?? '',
    minimum: '',
    maximum: '',
    allowPrerelease: false,
  }));
  const [environment, setEnvironment] = useState('');
  const [trusted, setTrusted] = useState(false);
  const [reviewed, setReviewed] = useState<Reviewed | null>(null);
  const alive = useRef(true);
  const panel = useRef<HTMLElement>(null);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // Opened where the user has moved on since the request, it shows in place.
  useEffect(() => {
    const shown = panel.current;
    if (shown === null) return;
    if (openedFrom?.kept() === true) placeFocus(shown, { preventScroll: true });
    openedFrom?.release();
    if (focusWhereLeft(shown)) shown.scrollIntoView?.({ block: 'start' });
  }, [id]);

  const read = useCallback(async () => {
    const answer = await invoke<DependencyState>('project_dependencies', {
      project: id,
      installation: explicit === '' ? null : Number(explicit),
    });
    if (alive.current) setState(answer);
  }, [id, explicit]);
  // Evaluated again after every change of the projects, the package store or
  // the installations made on the page, once this panel's own action has
  // ended; that read's failure does not replace the action's own error.
  const shownError = useRef('');
  shownError.current = action.error;
  const evaluate = useFollowedLoad(
    ['projects', 'packages', 'installations'],
    read,
    (failure) => shownError.current === '' && setError(describeError(failure), true),
    busy,
  );

  useEffect(() => {
    void act(evaluate);
  }, [act, evaluate, read, preferredEngine]);

  const effective =
    explicit !== ''
      ? explicit
      : state !== null && state.installation_id !== null
        ? String(state.installation_id)
        : preferredEngine !== null
          ? String(preferredEngine)
          : '';
  const noEngine = effective === '';
  const shown = reviewed !== null && reviewed.engine === effective ? reviewed : null;

  useEffect(() => {
    if (reviewed !== null && reviewed.engine !== effective) setReviewed(null);
  }, [reviewed, effective]);

  const reviewShown = shown !== null;
  useEffect(() => {
    onReviewShown?.(reviewShown);
  }, [onReviewShown, reviewShown]);
  useEffect(() => () => onReviewShown?.(false), [onReviewShown]);

  const chooseEngine = (value: string) => {
    if (value === effective) return;
    setExplicit(value);
    setReviewed(null);
    setState(null);
  };

  const edit = (change: Partial<RequirementForm>) => {
    setForm((current) => ({ ...current, ...change }));
    setReviewed(null);
  };

  const preview = (change: DependencyChange) => {
    setReviewed(null);
    const engine = effective;
    void act(async () => {
      const plan = await invoke<DependencyPlan>('change_project_dependencies', {
        project: id,
        installation: Number(engine),
        change,
        approval: null,
      });
      if (alive.current) setReviewed({ plan, change, engine });
    });
  };

  const apply = (target: Reviewed) =>
    void act(async () => {
      await invoke('change_project_dependencies', {
        project: id,
        installation: Number(target.engine),
        change: target.change,
        approval: target.plan.approval,
      });
      setReviewed(null);
      // The change is made: the project list follows it whatever the evaluation does.
      try {
        if (alive.current) await evaluate();
      } finally {
        onUpdated();
      }
      if (alive.current) setStatus(appliedStatus);
    });

  const prepare = (operation: 'restore' | 'repair' | 'resolve', message: string) =>
    void act(async () => {
      await invoke('prepare_project_dependencies', {
        project: id,
        installation: Number(effective),
        operation,
        online: operation !== 'restore',
      });
      await evaluate();
      if (alive.current) setStatus(message);
    });

  const prepareLocal = () =>
    void act(async () => {
      await invoke('prepare_explicit_environment', {
        project: id,
        installation: Number(effective),
        environment: environment.trim(),
      });
      await evaluate();
      if (alive.current) setStatus('Exact local environment verified and prepared.');
    });

  const changeEnvironment = (path: string) => {
    setEnvironment(path);
    setTrusted(false);
  };

  const packaged = state !== null && state.artifacts.length > 0 && ['restore_required', 'ready'].includes(state.state);
  const resolvable = state !== null && ['stale_lock', 'lock_required', 'incompatible_engine'].includes(state.state);
  const showForm = online && state?.state !== 'migration_required';
  const previewBlocked =
    busy || noEngine || form.plugin.trim() === '' || (form.mode === 'exact' && form.exact.trim() === '');

  return (
    <section
      className="package-review dependency-panel"
      aria-label="Project dependencies"
      tabIndex={-1}
      ref={panel}
    >
      <h3>Project dependencies</h3>
      <EngineSelect engines={engines} selected={effective} onSelect={chooseEngine} disabled={busy} />
      <ActionFeedback busy={busy} error={action.error} quiet={action.quiet} status={action.status} />

      {state !== null && (
        <>
          <p>
            <strong>{dependencyStateLabel(state.state)}</strong>
            {state.detail !== null && state.detail !== '' && ` · ${state.detail}`}
          </p>
          {state.requirements.length > 0 && (
            <ul aria-label="Plugin requirements">
              {state.requirements.map((requirement, index) => (
                <li key={`${requirement.plugin}#${index}`}>
                  {`${requirement.plugin} · ${describeConstraint(requirement.version)} · ${requirement.mode}`}
                  {online && (
                    <>
                      <button
                        type="button"
                        disabled={busy || noEngine}
                        onClick={() => {
                          setForm(formOf(requirement.plugin, requirement.version));
                          setReviewed(null);
                        }}
                      >
                        Edit version constraint
                      </button>
                      <button
                        type="button"
                        disabled={busy || noEngine}
                        onClick={() => preview({ action: 'remove', plugin: requirement.plugin })}
                      >
                        Review removal
                      </button>
                    </>
                  )}
                </li>
              ))}
            </ul>
          )}
          {state.resolved.length > 0 && (
            <details>
              <summary>Locked dependency versions and artifacts</summary>
              <ul>
                {state.resolved.map((plugin) => (
                  <li key={`${plugin.id}@${plugin.version}`}>{`${plugin.id} ${plugin.version}`}</li>
                ))}
                {state.artifacts.map((artifact, index) => (
                  <li key={`${artifact.artifact}#${index}`}>{artifact.artifact}</li>
                ))}
              </ul>
            </details>
          )}
          <div className="engine-actions">
            <button type="button" disabled={busy} onClick={() => void act(evaluate)}>
              Check readiness
            </button>
            {packaged && (
              <button
                type="button"
                disabled={busy || noEngine}
                onClick={() => prepare('restore', 'Exact locked packages restored from the local store.')}
              >
                Restore offline
              </button>
            )}
            {packaged && online && (
              <button
                type="button"
                disabled={busy || noEngine}
                onClick={() => prepare('repair', 'Locked packages verified or repaired.')}
              >
                Verify and repair
              </button>
            )}
            {resolvable && online && (
              <button
                type="button"
                disabled={busy || noEngine}
                onClick={() => prepare('resolve', 'Project packages resolved and prepared.')}
              >
                Resolve current requirements
              </button>
            )}
          </div>
        </>
      )}

      {showForm && (
        <div className="distribution-form">
          <label>
            Plugin ID
            <input value={form.plugin} disabled={busy} onChange={(event) => edit({ plugin: event.target.value })} />
          </label>
          <label>
            Version constraint
            <select
              value={form.mode}
              disabled={busy}
              onChange={(event) => edit({ mode: event.target.value === 'range' ? 'range' : 'exact' })}
            >
              <option value="exact">Exact version</option>
              <option value="range">Version interval</option>
            </select>
          </label>
          {form.mode === 'exact' ? (
            <label>
              Exact version
              <input value={form.exact} disabled={busy} onChange={(event) => edit({ exact: event.target.value })} />
            </label>
          ) : (
            <>
              <label>
                Minimum version (inclusive)
                <input
                  value={form.minimum}
                  disabled={busy}
                  onChange={(event) => edit({ minimum: event.target.value })}
                />
              </label>
              <label>
                Maximum version (exclusive)
                <input
                  value={form.maximum}
                  disabled={busy}
                  onChange={(event) => edit({ maximum: event.target.value })}
                />
              </label>
              <label className="distribution-check">
                <input
                  type="checkbox"
                  checked={form.allowPrerelease}
                  disabled={busy}
                  onChange={(event) => edit({ allowPrerelease: event.target.checked })}
                />
                {' Allow pre-release versions'}
              </label>
            </>
          )}
          <button type="button" disabled={previewBlocked} onClick={() => preview(setChange(form))}>
            Preview requirement change
          </button>
        </div>
      )}

      <details>
        <summary>Prepare an explicitly trusted local environment</summary>
        <div className="distribution-form">
          <p>Use the exact local lock and environment index produced by the ZOQ SDK for this Engine build.</p>
          <label>
            Local environment index
            <input value={environment} onChange={(event) => changeEnvironment(event.target.value)} />
          </label>
          <PathPickerButton
            kind="plugin_environment"
            label="Choose environment index"
            disabled={busy}
            onSelect={changeEnvironment}
            onError={setError}
          />
          <label className="distribution-check">
            <input type="checkbox" checked={trusted} onChange={(event) => setTrusted(event.target.checked)} />
            {' I trust the source of these native plugin binaries.'}
          </label>
          <button
            type="button"
            disabled={busy || !trusted || noEngine || environment.trim() === ''}
            onClick={prepareLocal}
          >
            Prepare local environment
          </button>
        </div>
      </details>

      {shown !== null && (
        <PackagePlanReview plan={shown.plan.packages}>
          {droppedPlugins(shown.plan).map((plugin) => (
            <p key={`${plugin.id}@${plugin.version}`}>{`${plugin.id} ${plugin.version} will no longer be selected.`}</p>
          ))}
          <button type="button" disabled={busy} onClick={() => apply(shown)}>
            Apply project requirements
          </button>
        </PackagePlanReview>
      )}
    </section>
  );
}
