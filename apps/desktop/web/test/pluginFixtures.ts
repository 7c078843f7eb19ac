// A signed plugin catalog for one build: a dependency, a package that needs
// it, an artifact of another build; and the plan of installing the second.
import type { PluginCatalogEntry } from '../src/ipc/pluginTypes';
import type { EngineEntry } from '../src/ipc/types';

export const engine: EngineEntry = {
  id: 4,
  binary_dir: '/zoq/Output/Bin/Dev',
  is_default: true,
  managed: false,
  build: { configuration: 'Dev', source_version: '1.2.3', tools: ['editor'] },
  diagnostic: null,
};

export const markup = '<img src=x onerror=alert(1)><b>bold</b> terrain';

export function entry(id: string, over: Partial<PluginCatalogEntry> = {}, manifest: Partial<PluginCatalogEntry['manifest']> = {}): PluginCatalogEntry {
  return {
    manifest: {
      id,
      version: '1.0.0',
      display_name: id.split('.').pop() ?? id,
      description: `About ${id}`,
      category: 'world',
      publisher: 'org.zoq',
      license: 'MIT',
      engine_api: { min_inclusive: '1.0.0' },
      modules: [{ id: 'core', hosts: ['runtime', 'editor'] }],
      ...manifest,
    },
    native: { platform: 'linux', architecture: 'x86_64', configuration: 'shipping', engine_build: 'zoq-1.2.3', abi: 'linux-x86_64-gcc' },
    digest: `${id}-digest`,
    installed: false,
    incompatibility: null,
    archive_bytes: 2048,
    installed_bytes: 4096,
    ...over,
  };
}

export const catalog = [
  entry('org.zoq.core', {}, { category: 'runtime' }),
  entry('org.zoq.terrain', {}, { display_name: 'Terrain', description: markup, dependencies: [{ plugin: 'org.zoq.core', mode: 'required', version: { min_inclusive: '1.0.0' } }] }),
  entry('org.zoq.legacy', { incompatibility: 'invalid distribution metadata: native plugin artifact does not match Engine build, ABI and target' }, { publisher: 'com.other' }),
];
export const plan = { fingerprint: 'f'.repeat(64), plugins: [{ id: 'org.zoq.core', version: '1.0.0', requires: [] }, { id: 'org.zoq.terrain', version: '1.0.0', requires: ['org.zoq.core'] }], download_bytes: 4096, installed_bytes: 8192 };
