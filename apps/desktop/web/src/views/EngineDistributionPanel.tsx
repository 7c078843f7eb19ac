import type { RepositoryPreference } from '../ipc/types';
import { Placeholder } from './Placeholder';

export interface EngineDistributionPanelProps {
  platform?: string;
  architecture?: string;
  repository: RepositoryPreference | null;
  showCatalog: boolean;
  onSettings(): void;
  onInstalled(): void;
  onQueued(): void;
}

export function EngineDistributionPanel({ showCatalog }: EngineDistributionPanelProps) {
  return showCatalog ? <Placeholder title="Engine distribution" /> : null;
}
