import type { RepositoryPreference } from '../ipc/types';
import { Placeholder } from './Placeholder';

export type MaintenanceSection = 'engines' | 'downloads' | 'storage';

export interface MaintenancePanelProps {
  visible: boolean;
  queueNavigation: number;
  section: MaintenanceSection;
  repositoryPreference: RepositoryPreference | null;
}

const titles: Record<MaintenanceSection, string> = {
  engines: 'Managed engines',
  downloads: 'Download queue',
  storage: 'Archive cache',
};

export function MaintenancePanel({ visible, section }: MaintenancePanelProps) {
  if (!visible) return null;
  return <Placeholder title={titles[section]} />;
}
