import { Placeholder } from './Placeholder';

export function SupportPanel() {
  return <Placeholder title="Support" />;
}
