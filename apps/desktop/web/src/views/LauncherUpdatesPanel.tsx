import { Placeholder } from './Placeholder';

export function LauncherUpdatesPanel() {
  return <Placeholder title="Launcher updates" />;
}
