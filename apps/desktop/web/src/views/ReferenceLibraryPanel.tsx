import type { EngineEntry } from '../ipc/types';
import { Placeholder } from './Placeholder';

export interface ReferenceLibraryPanelProps {
  engines: readonly EngineEntry[];
  online: boolean;
  onSettings(): void;
  onCreated(): void;
  mode?: 'samples' | 'templates';
}

export function ReferenceLibraryPanel(_props: ReferenceLibraryPanelProps) {
  return <Placeholder title="Samples and templates" />;
}
