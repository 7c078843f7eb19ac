// What each command changes of the back end's state, by kind, so that every
// panel that shows a kind follows a change made anywhere on the page: the
// command client reports each call as it settles, answered or failed, and
// the panels read the kinds' revisions. Nothing here calls the back end.

import type { Args, CommandName } from './commandTable';

/**
 * `installations`: the registry and the removal journal; `packages`: the
 * package store and what protects its objects; `projects`: the project
 * registry; `downloads`: the download queue and the archive cache.
 */
export type StateKind = 'installations' | 'packages' | 'projects' | 'downloads';

interface Changes {
  readonly kinds: readonly StateKind[];
  /** For commands that only read until a second, confirming call. */
  readonly when?: (args: Args) => boolean;
}

const changes = (...kinds: StateKind[]): Changes => ({ kinds });
const confirmedBy = (key: string, ...kinds: StateKind[]): Changes => ({ kinds, when: (args) => args[key] != null });

// A project's lock, requirements and prepared environment protect store
// objects, so a change of the project registry changes those protections.
// Whatever fetches package archives fetches them through the archive cache.
export const stateChanges: Readonly<Partial<Record<CommandName, Changes>>> = {
  engine_register: changes('installations'),
  engine_default: changes('installations'),
  engine_unregister: changes('installations', 'projects'),
  project_import: changes('projects', 'packages'),
  project_relocate: changes('projects', 'packages'),
  project_pin: changes('projects'),
  project_favorite: changes('projects'),
  project_forget: changes('projects', 'packages'),
  project_open: changes('projects'),
  project_packages: changes('packages', 'projects', 'downloads'),
  install_content: changes('packages', 'downloads'),
  create_from_content: changes('packages', 'projects', 'downloads'),
  maintain_packages: { kinds: ['packages'], when: (args) => args.apply === true },
  pin_package: changes('packages'),
  distribution_install: changes('installations', 'packages', 'downloads'),
  acquire_plugin: confirmedBy('confirmed', 'packages', 'downloads'),
  acquire_content: changes('packages', 'downloads'),
  create_reference_project: changes('packages', 'projects', 'downloads'),
  change_project_dependencies: confirmedBy('approval', 'packages', 'projects', 'downloads'),
  prepare_project_dependencies: changes('packages', 'projects', 'downloads'),
  prepare_explicit_environment: changes('packages', 'projects'),
  maintenance_replace: changes('installations', 'downloads'),
  maintenance_migrate: changes('projects'),
  maintenance_uninstall: changes('installations'),
  maintenance_removal: changes('installations'),
  maintenance_recover: changes('installations'),
  download_enqueue: changes('downloads'),
  download_run: changes('downloads'),
  download_cancel: changes('downloads'),
  download_retry: changes('downloads'),
  download_recover: changes('downloads'),
  cache_policy: changes('downloads'),
};

/**
 * The commands that change none of the kinds above: they read, start a
 * process whose registry rows they do not touch, or keep their state where
 * only their own panel shows it (the theme, the repository, the lifecycle).
 */
export const changesNothing: readonly CommandName[] = [
  'get_settings',
  'startup_snapshot',
  'set_theme',
  'diagnostics',
  'engine_verify',
  'engine_discover',
  'engine_list',
  'engine_launch',
  'engine_processes',
  'project_list',
  'project_discover',
  'project_create',
  'support_report',
  'support_export',
  'update_status',
  'update_check',
  'update_apply',
  'pick_native_path',
  'activation_next',
  'activation_acknowledge',
  'lifecycle_quit',
  'lifecycle_hide',
  'lifecycle_preferences',
  'lifecycle_status',
  'distribution_catalog',
  'distribution_release',
  'distribution_plan',
  'distribution_cancel',
  'repository_preferences',
  'set_repository_preferences',
  'plugin_catalog',
  'content_catalog',
  'project_dependencies',
  'verify_package',
  'maintenance_snapshot',
  'maintenance_updates',
];

/** How a call settled: with its answer, or failed (its failure is the caller's to show). */
export type Outcome = { readonly answer: unknown; readonly failed?: undefined } | { readonly failed: true };

/** One settled call that may have changed state. */
export type StateChange = { readonly command: CommandName; readonly args: Args } & Outcome;

type Listener = (change: StateChange) => void;

let changeCount = 0;
// The change count at each kind's last change: a revision that only grows.
const revisions: Record<StateKind, number> = { installations: 0, packages: 0, projects: 0, downloads: 0 };
const listeners = new Set<Listener>();

/**
 * Called by the command client when a call has settled. A failed call counts
 * as a change too: it may have changed state before it failed (a profile's
 * packages stored before the engine's archive failed). Its failure stays the
 * action's own to show; a follower's reload only reads the state again.
 */
export function noteSettled(command: CommandName, args: Args, outcome: Outcome): void {
  const entry = stateChanges[command];
  if (entry === undefined || (entry.when !== undefined && !entry.when(args))) return;
  changeCount += 1;
  for (const kind of entry.kinds) revisions[kind] = changeCount;
  const change: StateChange = { command, args, ...outcome };
  for (const listener of [...listeners]) {
    try {
      listener(change);
    } catch (failure) {
      // A panel's failure must not keep the others from following.
      queueMicrotask(() => {
        throw failure;
      });
    }
  }
}

/** The latest revision among `kinds`. */
export function revisionOf(kinds: readonly StateKind[]): number {
  return kinds.reduce((latest, kind) => Math.max(latest, revisions[kind]), 0);
}

export function subscribeToChanges(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
