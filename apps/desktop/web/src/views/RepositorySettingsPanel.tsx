import type { RepositoryPreference } from '../ipc/types';
import { Placeholder } from './Placeholder';

export interface RepositorySettingsPanelProps {
  repository: RepositoryPreference | null;
  onChange(value: RepositoryPreference | null): void;
}

export function RepositorySettingsPanel(_props: RepositorySettingsPanelProps) {
  return <Placeholder title="Distribution repository" />;
}
