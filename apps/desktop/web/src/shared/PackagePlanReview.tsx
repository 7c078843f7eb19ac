import type { ReactNode } from 'react';
import type { PackagePlan } from '../ipc/types';
import { formatBytes } from './format';

export interface PackagePlanReviewProps {
  plan: PackagePlan;
  children?: ReactNode;
}

export function PackagePlanReview({ plan, children }: PackagePlanReviewProps) {
  return (
    <div className="package-review">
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
