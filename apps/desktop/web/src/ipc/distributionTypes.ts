// Answers and progress frames of the release and installation commands, as
// far as the page reads them (the queue's rows are in types.ts).

export interface CatalogEntry {
  release_id: string;
  version: string;
  platform: string;
  architecture: string;
  configuration: string;
}

export interface ReleaseCatalog {
  channel: string;
  releases: CatalogEntry[];
}

export interface ReleaseComponent {
  id: string;
  dependencies: string[];
}

export interface ReleaseProfileEntry {
  profile: { id: string; name: string; components: string[] };
  fingerprint: string;
  plugins: { id: string; version: string }[];
  content: string[];
  download_bytes: number;
  installed_bytes: number;
}

export interface ReleaseDetail {
  manifest: {
    requirements: { os_baseline: string; system_dependencies: string[] };
    default_components: string[];
    components: ReleaseComponent[];
  };
  sha256: string;
  profiles: ReleaseProfileEntry[];
}

export interface InstallationPlan {
  components: string[];
  download_bytes: number;
  installed_bytes: number;
}

export interface InstallFrame {
  phase: 'download' | 'publish' | 'profile';
  target: string | null;
  received: number;
  total: number;
}
