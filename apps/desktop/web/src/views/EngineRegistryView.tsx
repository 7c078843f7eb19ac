import { Placeholder } from './Placeholder';

export function EngineRegistryView() {
  return <Placeholder title="Engine installations" />;
}
