import type { ReactNode } from 'react';
import type { PackagePlan } from '../ipc/types';
import { formatBytes } from './format';
import { useRevealed } from './useRevealed';

export interface PackagePlanReviewProps {
  plan: PackagePlan;
  children?: ReactNode;
}

// A plan is drawn only in answer to the user's review; its confirming button
// comes last, so the whole block is brought into view.
export function PackagePlanReview({ plan, children }: PackagePlanReviewProps) {
  const block = useRevealed<HTMLDivElement>(plan);
  return (
    <div className="package-review" ref={block}>
      <h3>Review package plan</h3>
      <p>
        {`${formatBytes(plan.download_bytes)} estimated download · ${formatBytes(plan.installed_bytes)} additional package content`}
      </p>
      <ul>
        {plan.plugins.map((plugin) => (
          <li key={`${plugin.id}@${plugin.version}`}>
            {plugin.id} <strong>{plugin.version}</strong>
            {plugin.requires.length > 0 && <small>{`Requires ${plugin.requires.join(', ')}`}</small>}
          </li>
        ))}
      </ul>
      {children}
    </div>
  );
}
