import { Placeholder } from './Placeholder';

export function PackageStoragePanel() {
  return <Placeholder title="Package storage" />;
}
