// The back end's 68 commands with the wire key and kind of each payload
// argument, in declaration order. The page imports only the names (as a type)
// so that a misspelt command fails to compile; the fake back end of the tests
// reads the kinds to refuse a missing, extra or mistyped argument the way the
// dispatcher does.

export type ArgKind =
  | 'text'
  | 'integer'
  | 'unsigned'
  | 'boolean'
  | 'path'
  | 'texts'
  | 'progress'
  | 'Theme'
  | 'Tool'
  | 'PickKind'
  | 'Channel'
  | 'ContentKind'
  | 'PackageOperation'
  | 'RepositorySource'
  | 'RepositoryPreferences'
  | 'ApprovedProfile'
  | 'DependencyChange'
  | 'Source'
  | 'Replacement'
  | 'RemovalAction'
  | 'DownloadRequest'
  | 'CacheAction';

export interface ArgSpec {
  readonly key: string;
  readonly kind: ArgKind;
  readonly optional?: boolean;
}

export interface CommandSpec {
  readonly run: 'async' | 'sync';
  readonly args: readonly ArgSpec[];
}

const a = (key: string, kind: ArgKind, optional = false): ArgSpec => ({ key, kind, optional });
const async_ = (...args: ArgSpec[]): CommandSpec => ({ run: 'async', args });
const sync_ = (...args: ArgSpec[]): CommandSpec => ({ run: 'sync', args });

export const commandTable = {
  // main
  get_settings: async_(),
  startup_snapshot: async_(),
  set_theme: async_(a('theme', 'Theme')),
  diagnostics: async_(),
  engine_verify: async_(a('id', 'integer')),
  engine_discover: async_(a('path', 'path')),
  engine_register: async_(a('path', 'path')),
  engine_list: async_(),
  engine_default: async_(a('id', 'integer')),
  engine_unregister: async_(a('id', 'integer')),
  engine_launch: async_(a('id', 'integer'), a('tool', 'Tool'), a('project', 'path', true)),
  engine_processes: async_(),
  project_list: async_(),
  project_discover: async_(a('path', 'path')),
  project_import: async_(a('path', 'path')),
  project_relocate: async_(a('id', 'text'), a('path', 'path')),
  project_pin: async_(a('id', 'text'), a('installation', 'integer', true)),
  project_favorite: async_(a('id', 'text'), a('favorite', 'boolean')),
  project_forget: async_(a('id', 'text')),
  project_create: async_(a('installation', 'integer')),
  project_open: async_(
    a('id', 'text'),
    a('installation', 'integer', true),
    a('tool', 'Tool'),
    a('allowUnknown', 'boolean'),
  ),
  // support
  support_report: async_(),
  support_export: async_(),
  // updater
  update_status: sync_(),
  update_check: async_(),
  update_apply: async_(a('version', 'text'), a('confirmed', 'boolean'), a('progress', 'progress')),
  // platform
  pick_native_path: async_(a('kind', 'PickKind')),
  activation_next: sync_(),
  activation_acknowledge: sync_(a('id', 'unsigned')),
  // lifecycle
  lifecycle_quit: sync_(),
  lifecycle_hide: sync_(),
  lifecycle_preferences: sync_(a('closeToTray', 'boolean'), a('notifications', 'boolean')),
  lifecycle_status: sync_(),
  // distribution
  project_packages: async_(
    a('project', 'text'),
    a('installation', 'integer'),
    a('operation', 'PackageOperation'),
    a('repository', 'RepositorySource', true),
    a('trustedRoot', 'path', true),
  ),
  install_content: async_(
    a('repository', 'RepositorySource'),
    a('trustedRoot', 'path'),
    a('kind', 'ContentKind'),
    a('id', 'text'),
    a('version', 'text'),
  ),
  create_from_content: async_(
    a('digest', 'text'),
    a('installation', 'integer'),
    a('destination', 'path'),
    a('repository', 'RepositorySource', true),
    a('trustedRoot', 'path', true),
  ),
  maintain_packages: async_(a('digest', 'text', true), a('apply', 'boolean'), a('limit', 'unsigned')),
  pin_package: async_(a('digest', 'text'), a('retain', 'boolean')),
  distribution_catalog: async_(a('repository', 'RepositorySource'), a('trustedRoot', 'path'), a('channel', 'Channel')),
  distribution_release: async_(
    a('repository', 'RepositorySource'),
    a('trustedRoot', 'path'),
    a('channel', 'Channel'),
    a('release', 'text'),
  ),
  distribution_plan: async_(
    a('repository', 'RepositorySource'),
    a('trustedRoot', 'path'),
    a('channel', 'Channel'),
    a('release', 'text'),
    a('expectedSha256', 'text'),
    a('components', 'texts'),
  ),
  distribution_install: async_(
    a('repository', 'RepositorySource'),
    a('trustedRoot', 'path'),
    a('channel', 'Channel'),
    a('release', 'text'),
    a('expectedSha256', 'text'),
    a('components', 'texts'),
    a('profile', 'ApprovedProfile', true),
    a('maximumInstalledBytes', 'unsigned'),
    a('progress', 'progress'),
  ),
  distribution_cancel: sync_(),
  // packages
  repository_preferences: async_(),
  set_repository_preferences: async_(a('preferences', 'RepositoryPreferences', true)),
  plugin_catalog: async_(a('installation', 'integer'), a('includeOtherBuilds', 'boolean')),
  acquire_plugin: async_(
    a('installation', 'integer'),
    a('id', 'text'),
    a('version', 'text'),
    a('confirmed', 'text', true),
    a('repair', 'boolean'),
  ),
  content_catalog: async_(a('installation', 'integer'), a('kind', 'ContentKind')),
  acquire_content: async_(a('kind', 'ContentKind'), a('id', 'text'), a('version', 'text')),
  create_reference_project: async_(
    a('digest', 'text'),
    a('installation', 'integer'),
    a('destination', 'path'),
    a('online', 'boolean'),
  ),
  project_dependencies: async_(a('project', 'text'), a('installation', 'integer', true)),
  change_project_dependencies: async_(
    a('project', 'text'),
    a('installation', 'integer'),
    a('change', 'DependencyChange'),
    a('approval', 'text', true),
  ),
  prepare_project_dependencies: async_(
    a('project', 'text'),
    a('installation', 'integer'),
    a('operation', 'PackageOperation'),
    a('online', 'boolean'),
  ),
  verify_package: async_(a('digest', 'text')),
  prepare_explicit_environment: async_(a('project', 'text'), a('installation', 'integer'), a('environment', 'path')),
  // maintenance
  maintenance_snapshot: async_(),
  maintenance_updates: async_(a('id', 'integer'), a('source', 'Source')),
  maintenance_replace: async_(
    a('id', 'integer'),
    a('source', 'Source'),
    a('replacement', 'Replacement'),
    a('maximumInstalledBytes', 'unsigned'),
    a('progress', 'progress'),
  ),
  maintenance_migrate: async_(a('source', 'integer'), a('destination', 'integer'), a('projects', 'texts')),
  maintenance_uninstall: async_(a('id', 'integer'), a('confirmedClosed', 'boolean')),
  maintenance_removal: async_(
    a('id', 'text'),
    a('action', 'RemovalAction'),
    a('confirmedClosed', 'boolean'),
    a('confirmedPermanent', 'boolean'),
  ),
  maintenance_recover: async_(),
  download_enqueue: async_(a('request', 'DownloadRequest'), a('expectedSha256', 'text')),
  download_run: async_(a('id', 'text', true), a('progress', 'progress')),
  download_cancel: async_(a('id', 'text')),
  download_retry: async_(a('id', 'text')),
  download_recover: async_(),
  cache_policy: async_(a('action', 'CacheAction')),
} as const satisfies Record<string, CommandSpec>;

export type CommandName = keyof typeof commandTable;

/** A call's plain argument object, keyed as the table above. */
export type Args = Readonly<Record<string, unknown>>;
