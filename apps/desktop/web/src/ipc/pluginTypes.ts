// The plugin catalog as plugin_catalog answers it.

import type { VersionConstraint } from './types';

export interface PluginManifestRecord {
  id: string;
  version: string;
  display_name: string;
  description: string;
  category: string;
  publisher: string;
  license: string;
  engine_api: VersionConstraint;
  dependencies?: { plugin: string; mode: string; version: VersionConstraint }[];
  capabilities?: { id: string }[];
  modules: { id: string; hosts: string[] }[];
  documentation?: string[];
}

export interface NativeRecord {
  platform: string;
  architecture: string;
  configuration: string;
  engine_build: string;
  abi: string;
}

export interface PluginCatalogEntry {
  manifest: PluginManifestRecord;
  native: NativeRecord;
  digest: string;
  installed: boolean;
  incompatibility: string | null;
  archive_bytes: number;
  installed_bytes: number;
}
