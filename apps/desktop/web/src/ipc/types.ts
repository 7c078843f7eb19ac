// JSON forms of the back end's answers, as far as the page reads them.

export type Theme = 'system' | 'light' | 'dark';

export interface Settings {
  theme: Theme;
}

export interface Diagnostics {
  version: string;
  platform: string;
  architecture: string;
  database_ready: boolean;
  paths: Record<string, string>;
}

export interface StartupSnapshot {
  settings: Settings;
  diagnostics: Diagnostics;
}

export interface EngineBuild {
  configuration?: string | null;
  source_version: string | null;
  tools?: string[];
}

export interface EngineEntry {
  id: number;
  binary_dir: string;
  is_default: boolean;
  managed?: boolean;
  build: EngineBuild | null;
  diagnostic?: string | null;
}

export interface ProjectEntry {
  id: string;
  name: string;
  manifest_path: string;
  engine_version?: string;
  installation_id: number | null;
  favorite: boolean;
  last_launched: number | null;
  diagnostic?: string | null;
  manifest?: unknown;
}

export type RepositorySource = { kind: 'local'; path: string } | { kind: 'https'; url: string };

export interface RepositoryPreference {
  source: RepositorySource;
  trusted_root: string;
  channel: string;
  root_identity: string;
}

export type ActivationDestination =
  | { kind: 'project'; path: string }
  | { kind: 'project_plugins'; id: string }
  | { kind: 'workspace'; page: string };

export interface ActivationRequest {
  id: number;
  destination: ActivationDestination;
}

export interface OperationCount {
  label: string;
  count: number;
}

export interface LifecycleStatus {
  active: OperationCount[];
  tray_ready: boolean;
  close_to_tray: boolean;
  notifications: boolean;
  notice: string | null;
}

export interface PlannedPlugin {
  id: string;
  version: string;
  requires: string[];
}

export interface PackagePlan {
  download_bytes: number;
  installed_bytes: number;
  plugins: PlannedPlugin[];
  fingerprint?: string;
}

export interface PackageStoreObject {
  object: string;
  name: string;
  id: string;
  version: string;
  kind: string;
  current: boolean;
  digest: string;
  bytes: number;
  retained_by: string[];
}

export type ContentKind = 'sample' | 'template';

// One sample or template of the signed library, judged for one engine build.
export interface ContentCatalogEntry {
  id: string;
  version: string;
  name: string;
  digest: string;
  required_components: string[];
  archive_bytes: number;
  incompatibility: string | null;
  installed: boolean;
}

export interface PackageStoreReport {
  objects: PackageStoreObject[];
  removed: string[];
  reclaimable_bytes: number;
}

export interface VersionConstraint {
  exact?: string | null;
  min_inclusive?: string | null;
  max_exclusive?: string | null;
  allow_prerelease?: boolean | null;
}

export type PickKind =
  | 'project_manifest'
  | 'plugin_environment'
  | 'project_directory'
  | 'engine_directory'
  | 'repository_directory'
  | 'trusted_root';

export interface UpdateStatus {
  enabled: boolean;
  current_version: string;
  reason: string | null;
}

export interface UpdateAnnouncement {
  version: string;
}

export interface UpdateProgress {
  phase: 'download' | 'verify_and_install';
  received: number;
  total: number | null;
}

export type SupportSection<T> =
  | { status: 'available'; data: T }
  | { status: 'unavailable'; error: { code: string; guidance: string } };

export interface SupportReport {
  schema_version: number;
  launcher_version: string;
  platform: string;
  architecture: string;
  debug_build: boolean;
  registry: SupportSection<Record<string, number>>;
  cache: SupportSection<Record<string, number | null>>;
}

export interface SupportExport {
  path: string;
  bytes: number;
}

export interface DownloadJob {
  id: string;
  release_id: string;
  state: string;
  cancel_requested: boolean;
  attempts: number;
  completed_archives: number;
  total_archives: number;
  completed_bytes: number;
  total_bytes: number;
  diagnostic: string | null;
  created_at?: number;
  updated_at?: number;
}

export interface RemovalJob {
  id: string;
  registry_id?: number;
  root_path: string;
  release_id: string;
  state: string;
  created_at?: number;
  updated_at?: number;
}

export interface CacheUsage {
  archive_bytes: number;
  partial_bytes: number;
  archive_count: number;
  partial_count: number;
  maximum_bytes: number | null;
}

export interface MaintenanceSnapshot {
  engines: EngineEntry[];
  projects: { id: string; name: string; installation_id: number | null }[];
  downloads: DownloadJob[];
  removals: RemovalJob[];
  cache: CacheUsage | null;
  cache_error: string | null;
}

export interface ArchiveFrame {
  target: string;
  received: number;
  total: number;
}

export interface DependencyRequirement {
  plugin: string;
  version: VersionConstraint;
  mode: string;
  scope?: unknown;
}

/** Where a project's plugin dependencies stand for one engine installation. */
export interface DependencyState {
  installation_id: number | null;
  state: string;
  detail: string | null;
  requirements: DependencyRequirement[];
  resolved: PlannedPlugin[];
  artifacts: { artifact: string; [key: string]: unknown }[];
  index?: string | null;
}

export type DependencyChange =
  | { action: 'set'; plugin: string; version: VersionConstraint }
  | { action: 'remove'; plugin: string };

export interface DependencyPlan {
  approval: string;
  before: { id: string; version: string }[];
  requirements?: DependencyRequirement[];
  packages: PackagePlan;
  index?: string | null;
}
