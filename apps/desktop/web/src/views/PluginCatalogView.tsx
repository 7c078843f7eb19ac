import type { EngineEntry } from '../ipc/types';
import type { ProposedRequirement } from './handover';
import { Placeholder } from './Placeholder';

export interface PluginCatalogViewProps {
  engines: readonly EngineEntry[];
  online: boolean;
  onSettings(): void;
  onAddToProject(requirement: ProposedRequirement): void;
}

export function PluginCatalogView(_props: PluginCatalogViewProps) {
  return <Placeholder title="Plugin catalog" />;
}
